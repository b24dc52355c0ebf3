/*
 * Ties one files table's header, its View Options menus and the user defaults to a single list of
 * column identifiers. Header signals and menu items reach handlers that change the list, the
 * widths or the sort, and then write the column state back to the defaults. A position in the list
 * is used as the header's logical section number, so a changed list has to go through
 * setupTableView, which rebuilds the model. While the code lays out the table itself, a flag makes
 * the resize and move handlers ignore the signals this causes. The font size sets the row height
 * and, together with the Date Modified width, the date style.
 */
#include "browser/TAFilesViewColumns.h"

#include <algorithm>
#include <chrono>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>

#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesViewController.h"
#include "browser/TAListingOrder.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"

namespace {

QSUserDefaults& defaults() { return QSUserDefaults::standardUserDefaults(); }

// The registered values of the table's defaults, once per process.
void registerTableDefaults() {
    // Both the constructor and tableProperties call this, so the static width getters also work
    // before a view exists. The flag is a plain bool without a lock, which relies on the main
    // thread rule.
    static bool registered = false;
    if (registered) return;
    registered = true;
    // A width of 0 leaves the defaultWidth key out altogether. defaultWidthForColumnId then
    // answers 0, and applySavedColumnWidths leaves such a column at the width the header gave it.
    auto entry = [](double min, double max, double width) {
        PlistDictionary d{{"minWidth", PlistValue(min)}, {"maxWidth", PlistValue(max)}};
        if (width > 0) d["defaultWidth"] = PlistValue(width);
        return PlistValue(d);
    };
    // Offered columns without an entry here, such as Creator, Group, Owner, Permissions and Type,
    // take the 40 to 1000 limits of the default entry.
    PlistDictionary settings{
        {TAFilesViewColumns::kDefaultColumnKey, entry(40, 1000, 0)},
        {TAColumn::Name, entry(80, 2000, 260)},
        {TAColumn::Label, entry(20, 80, 56)},
        {TAColumn::Size, entry(50, 200, 96)},
        {TAColumn::DateModified, entry(80, 400, 210)},
        {TAColumn::DateCreated, entry(80, 400, 210)},
        {TAColumn::Kind, entry(60, 400, 170)},
        {TAColumn::Path, entry(80, 2000, 260)},
    };
    defaults().registerDefaults({
        {TAFilesViewColumns::kFontSizeKey, PlistValue(11.0)},
        {TAFilesViewColumns::kAlternatingRowsKey, PlistValue(true)},
        {TAFilesViewColumns::kColumnSettingsKey, PlistValue(settings)},
    });
}

// The titles of the View Options menu, in its order.
struct ColumnTitle {
    const char* identifier;
    const char* title;
};
// The translation context has to stay TAFilesViewController, since generateViewOptionsMenu looks
// the titles up with that class's tr. The identifier becomes the action's data, by which the
// handlers find the column.
constexpr ColumnTitle kOfferedColumns[] = {
    {TAColumn::Name, QT_TRANSLATE_NOOP("TAFilesViewController", "Name")},
    {TAColumn::Creator, QT_TRANSLATE_NOOP("TAFilesViewController", "Creator")},
    {TAColumn::DateCreated, QT_TRANSLATE_NOOP("TAFilesViewController", "Date Created")},
    {TAColumn::DateModified, QT_TRANSLATE_NOOP("TAFilesViewController", "Date Modified")},
    {TAColumn::Group, QT_TRANSLATE_NOOP("TAFilesViewController", "Group")},
    {TAColumn::Kind, QT_TRANSLATE_NOOP("TAFilesViewController", "Kind")},
    {TAColumn::Label, QT_TRANSLATE_NOOP("TAFilesViewController", "Label")},
    {TAColumn::Owner, QT_TRANSLATE_NOOP("TAFilesViewController", "Owner")},
    {TAColumn::Path, QT_TRANSLATE_NOOP("TAFilesViewController", "Path")},
    {TAColumn::Permissions, QT_TRANSLATE_NOOP("TAFilesViewController", "Permissions")},
    {TAColumn::Size, QT_TRANSLATE_NOOP("TAFilesViewController", "Size")},
    {TAColumn::Type, QT_TRANSLATE_NOOP("TAFilesViewController", "Type")},
};

// The fallback works key by key: a column whose own entry lacks the key still gets it from the
// default entry. With the registered values, Owner has no entry, so its minWidth is 40. The answer
// 0 means no value was found, and callers treat it as no limit or no preferred width.
double columnSetting(const std::string& identifier, const char* key, bool fallBack) {
    const auto settings = TAFilesViewColumns::tableProperties();
    for (const std::string& id : {identifier, std::string(TAFilesViewColumns::kDefaultColumnKey)}) {
        if (auto it = settings.find(id); it != settings.end())
            if (const PlistValue* v = it->second.objectForKey(key)) return v->doubleValue();
        if (!fallBack) break;
    }
    return 0;
}

// A missing or non-numeric value counts as the largest size. A number comes back as stored, even
// outside 9 to 16, so callers have to limit it themselves.
double storedFontSize() {
    auto value = defaults().objectForKey(TAFilesViewColumns::kFontSizeKey);
    if (!value || !value->isNumber()) return TAFilesViewColumns::kMaxFontSize;
    return value->doubleValue();
}

}  // namespace

TAFilesViewColumns::TAFilesViewColumns(TAFilesViewController& view)
    : view_(view), sortIdentifier_(TAColumn::Name) {
    registerTableDefaults();
    columns_ = preferredColumnIdentifiers();
}

// ---- Columns ----

std::vector<std::string> TAFilesViewColumns::defaultColumnIdentifiers() {
    return {TAColumn::Name, TAColumn::Label, TAColumn::Size, TAColumn::DateModified, TAColumn::Kind};
}

// Stored items that are not strings are skipped. A list without Name is dropped as a whole, not
// repaired: a stored Size and Kind gives the five default columns, because Name must be among the
// columns shown.
std::vector<std::string> TAFilesViewColumns::preferredColumnIdentifiers() {
    std::vector<std::string> out;
    if (auto stored = defaults().arrayForKey(kVisibleColumnsKey))
        for (const auto& v : *stored)
            if (v.asString()) out.push_back(*v.asString());
    if (out.empty() || std::find(out.begin(), out.end(), std::string(TAColumn::Name)) == out.end())
        return defaultColumnIdentifiers();
    return out;
}

PlistDictionary TAFilesViewColumns::tableProperties() {
    registerTableDefaults();
    return defaults().dictionaryForKey(kColumnSettingsKey).value_or(PlistDictionary{});
}

double TAFilesViewColumns::minWidthForColumnId(const std::string& id) { return columnSetting(id, "minWidth", true); }
double TAFilesViewColumns::maxWidthForColumnId(const std::string& id) { return columnSetting(id, "maxWidth", true); }
// Does not fall back to the default entry, so a column without a width of its own answers 0 and is
// not given some general width.
double TAFilesViewColumns::defaultWidthForColumnId(const std::string& id) {
    return columnSetting(id, "defaultWidth", false);
}

// Dates and sizes start with the newest or largest on top; other columns start ascending.
bool TAFilesViewColumns::sortsDescendingFirst(const std::string& id) {
    return id == TAColumn::DateModified || id == TAColumn::Size || id == TAColumn::DateCreated;
}

QMenu* TAFilesViewColumns::generateViewOptionsMenu(QWidget* parent) {
    auto* menu = new QMenu(TAFilesViewController::tr("View Options"), parent);
    for (const auto& column : kOfferedColumns) {
        QAction* action = menu->addAction(TAFilesViewController::tr(column.title));
        action->setData(QString::fromLatin1(column.identifier));
        action->setCheckable(true);
        // Name stays checked and disabled and gets no "action" property, so connectViewOptionsMenu
        // does not connect it and the user cannot hide it.
        if (std::string(column.identifier) == TAColumn::Name) {
            action->setChecked(true);
            action->setEnabled(false);
            continue;
        }
        action->setProperty("action", "viewOptionsMenuItemChanged");
    }
    menu->addSeparator();
    QAction* reset = menu->addAction(TAFilesViewController::tr("Reset to Default"));
    reset->setProperty("action", "resetViewOptionsToDefaults");
    return menu;
}

// The "action" property names the handler. Items without one, such as separators, the heading and
// Name, are skipped. With this object as the context, the connections end when it is destroyed,
// even if the menu lives on.
void TAFilesViewColumns::connectViewOptionsMenu(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        const QByteArray name = action->property("action").toByteArray();
        if (name.isEmpty()) continue;
        connect(action, &QAction::triggered, this, [this, action, name] {
            if (name == "viewOptionsMenuItemChanged") viewOptionsMenuItemChanged(action);
            else resetViewOptionsToDefaults();
        });
    }
    QPointer<QMenu> guard(menu);
    connect(menu, &QMenu::aboutToShow, this, [this, guard] {
        if (!guard) return;
        // Marks are set again at each showing because the columns may have changed by another
        // route, such as a reset. Separators and the heading carry no data, and Name is disabled,
        // so they are left alone. setChecked does not emit triggered, so this cannot start the
        // handlers.
        for (QAction* action : guard->actions())
            if (action->data().isValid() && action->isEnabled())
                action->setChecked(std::find(columns_.begin(), columns_.end(), action->data().toString().toStdString()) !=
                                   columns_.end());
    });
}

void TAFilesViewColumns::followTableHeader() {
    QHeaderView* header = view_.tableView()->horizontalHeader();
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) { tableViewDidClickTableColumn(section); });
    connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int) {
        tableViewColumnDidResize(section);
    });
    // A drag changes only the visual order. columns_ keeps its logical order, and
    // saveTableStateToPrefs reads the new order from the header.
    connect(header, &QHeaderView::sectionMoved, this, [this](int, int, int) {
        if (tableViewSetupInProgress_) return;
        saveTableStateToPrefs();
    });
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& at) {
        if (headerMenu_) headerMenu_->popup(header->mapToGlobal(at));
    });
}

void TAFilesViewColumns::setupTableView() {
    TAFilesTableView* table = view_.tableView();
    if (!table) return;
    const auto started = std::chrono::steady_clock::now();
    // While this is set, the resize and move handlers and saveTableStateToPrefs return early, so a
    // half-built header does not overwrite the user's saved widths and order.
    tableViewSetupInProgress_ = true;
    // This may run inside a triggered signal of an action in this very menu, by way of
    // setColumnVisibility. Deleting the menu at once would destroy the action while it is still
    // emitting.
    if (headerMenu_) headerMenu_->deleteLater();
    headerMenu_ = generateViewOptionsMenu(table);
    headerMenu_->setObjectName("viewOptionsMenu");
    QAction* heading = new QAction(TAFilesViewController::tr("Show Columns:"), headerMenu_);
    heading->setEnabled(false);
    // Taken before the insertions, so the heading and then the separator both land ahead of the
    // first column item. The heading has neither data nor an "action" property and is passed over
    // by the menu's handlers.
    QAction* first = headerMenu_->actions().value(0);
    headerMenu_->insertAction(first, heading);
    headerMenu_->insertSeparator(first);
    connectViewOptionsMenu(headerMenu_);
    // Comes before the font, date and sort steps, which look up sections of the header by their
    // place in columns_.
    view_.rebuildModel();
    table->setAlternatingRowColors(defaults().boolForKey(kAlternatingRowsKey));
    table->horizontalHeader()->show();
    displayPreferencesDidChange();
    updateSortIndicators();
    // Has to be cleared before the save below, which would otherwise return without writing.
    tableViewSetupInProgress_ = false;
    saveTableStateToPrefs();
    VLOG_DEBUG("-setupTableView: %f seconds",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// A saved width above 0 wins, then the column's default width; with neither, the section keeps the
// size it has. With nothing saved, Size gets 96 while Owner is left alone.
void TAFilesViewColumns::applySavedColumnWidths() {
    TAFilesTableView* table = view_.tableView();
    if (!table || !view_.model()) return;
    const auto widths = defaults().dictionaryForKey(kColumnWidthsKey).value_or(PlistDictionary{});
    // resizeSection emits sectionResized, whose handler would save after each column, mixing
    // applied widths with ones not yet applied. As that handler is silenced, the date style is
    // fitted once after the loop.
    tableViewSetupInProgress_ = true;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        double width = 0;
        if (auto it = widths.find(columns_[i]); it != widths.end()) width = it->second.doubleValue();
        if (width <= 0) width = defaultWidthForColumnId(columns_[i]);
        if (width > 0) table->horizontalHeader()->resizeSection(int(i), int(width));
    }
    tableViewSetupInProgress_ = false;
    adjustDateFormatBasedOnDateColumnWidths();
}

void TAFilesViewColumns::saveTableStateToPrefs() {
    TAFilesTableView* table = view_.tableView();
    if (tableViewSetupInProgress_ || !table || !view_.model()) return;
    // Starts from the stored widths and replaces only those of the columns shown, so a hidden
    // column gets its old width back when it is shown again.
    auto widths = defaults().dictionaryForKey(kColumnWidthsKey).value_or(PlistDictionary{});
    QHeaderView* header = table->horizontalHeader();
    std::vector<std::pair<int, std::string>> byVisual;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        widths[columns_[i]] = PlistValue(double(header->sectionSize(int(i))));
        byVisual.emplace_back(header->visualIndex(int(i)), columns_[i]);
    }
    // Pairs sort by visual position first. Name, Size and Kind at visual positions 0, 2 and 1 are
    // stored as Name, Kind, Size. columns_ itself is not reordered here, since its positions must
    // keep matching the header's sections.
    std::sort(byVisual.begin(), byVisual.end());
    PlistArray visible;
    for (const auto& [at, id] : byVisual) visible.emplace_back(id);
    defaults().setObject(PlistValue(widths), kColumnWidthsKey);
    defaults().setObject(PlistValue(visible), kVisibleColumnsKey);
}

void TAFilesViewColumns::viewOptionsMenuItemChanged(QObject* sender) {
    auto* action = qobject_cast<QAction*>(sender);
    if (!action || !action->data().isValid()) return;
    const std::string id = action->data().toString().toStdString();
    // Decided from columns_ and not from the action's check mark, because a checkable action has
    // already flipped its mark when triggered arrives.
    const bool shown = std::find(columns_.begin(), columns_.end(), id) != columns_.end();
    setColumnVisibility(!shown, id);
}

void TAFilesViewColumns::setColumnVisibility(bool visible, const std::string& identifier) {
    // The visible order is the one the user dragged the columns into.
    if (TAFilesTableView* table = view_.tableView(); table && view_.model()) {
        QHeaderView* header = table->horizontalHeader();
        std::vector<std::pair<int, std::string>> byVisual;
        for (std::size_t i = 0; i < columns_.size(); ++i) byVisual.emplace_back(header->visualIndex(int(i)), columns_[i]);
        std::sort(byVisual.begin(), byVisual.end());
        columns_.clear();
        for (auto& [at, id] : byVisual) columns_.push_back(id);
    }
    saveTableStateToPrefs();
    auto it = std::find(columns_.begin(), columns_.end(), identifier);
    // A newly shown column goes to the end. One already shown is not added twice, and a request to
    // hide Name changes nothing.
    if (visible && it == columns_.end()) columns_.push_back(identifier);
    if (!visible && it != columns_.end() && identifier != TAColumn::Name) columns_.erase(it);
    setupTableView();
    saveTableStateToPrefs();
}

// Sets back only which columns are shown and their order. The sort column is kept, and if it is no
// longer among them, updateSortIndicators shows no arrow.
void TAFilesViewColumns::resetViewOptionsToDefaults() {
    columns_ = defaultColumnIdentifiers();
    setupTableView();
    saveTableStateToPrefs();
}

void TAFilesViewColumns::tableViewDidClickTableColumn(int section) {
    // The section is a logical index, so it picks the right column even after the user has dragged
    // columns about.
    if (section < 0 || std::size_t(section) >= columns_.size()) return;
    sortDirectoryListing(columns_[std::size_t(section)]);
    saveTableStateToPrefs();
}

void TAFilesViewColumns::tableViewColumnDidResize(int section) {
    TAFilesTableView* table = view_.tableView();
    if (tableViewSetupInProgress_ || !table || section < 0 || std::size_t(section) >= columns_.size()) return;
    const std::string& id = columns_[std::size_t(section)];
    // Each column keeps to its limits.
    QHeaderView* header = table->horizontalHeader();
    // A limit of 0 is not applied, and a maximum below the minimum is ignored.
    const double min = minWidthForColumnId(id), max = maxWidthForColumnId(id);
    int size = header->sectionSize(section);
    int clamped = size;
    if (min > 0) clamped = std::max(clamped, int(min));
    if (max > 0 && max >= min) clamped = std::min(clamped, int(max));
    if (clamped != size) {
        // This resize emits sectionResized again and re-enters the handler with an allowed size;
        // that inner call fits the dates and saves, so the outer one just returns. With the
        // registered limits, Size dragged to 300 is set to 200, and the inner call finds nothing
        // left to clamp.
        header->resizeSection(section, clamped);
        return;
    }
    if (id == TAColumn::DateModified) adjustDateFormatBasedOnDateColumnWidths();
    saveTableStateToPrefs();
}

// ---- Sorting ----

void TAFilesViewColumns::sortDirectoryListing(const std::string& identifier) {
    // The selection is remembered as items, not rows, because sorting moves the items to other
    // rows. It is cleared before the sort and made again after it.
    const auto remembered = view_.selection().selectedFileItems();
    if (TAFilesTableView* table = view_.tableView()) table->clearSelection();
    // With Name as the sort column, a first click on Size sorts descending, a second one
    // ascending. Going back to Name starts ascending again.
    if (identifier == sortIdentifier_) {
        sortedAscending_ = !sortedAscending_;
    } else {
        sortIdentifier_ = identifier;
        sortedAscending_ = !sortsDescendingFirst(identifier);
    }
    if (auto* model = view_.model()) model->sortBy(sortIdentifier_, sortedAscending_);
    updateSortIndicators();
    view_.selection().selectItems(remembered);
}

// Unlike sortDirectoryListing, this neither turns the direction nor touches the selection. The
// current direction carries over even if it was set for another column.
void TAFilesViewColumns::sortByName() {
    sortIdentifier_ = TAColumn::Name;
    if (auto* model = view_.model()) model->sortBy(sortIdentifier_, sortedAscending_);
    updateSortIndicators();
}

void TAFilesViewColumns::updateSortIndicators() {
    TAFilesTableView* table = view_.tableView();
    if (!table) return;
    QHeaderView* header = table->horizontalHeader();
    auto it = std::find(columns_.begin(), columns_.end(), sortIdentifier_);
    if (it == columns_.end()) {
        // Section -1 tells the header to show no arrow, as when the sorted column is hidden. The
        // sort itself stays in force.
        header->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    header->setSortIndicator(int(it - columns_.begin()), sortedAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// ---- Fonts and dates ----

void TAFilesViewColumns::displayPreferencesDidChange() {
    TAFilesTableView* table = view_.tableView();
    if (!table) return;
    // Only the size used is limited; the stored number is not rewritten.
    const double size = std::clamp(storedFontSize(), kMinFontSize, kMaxFontSize);
    QFont font = QApplication::font();
    font.setPointSizeF(size);
    table->setFont(font);
    // Rows follow the font but never go below 18. A sample text 13 high gives 17, raised to 18;
    // one 17 high gives 21.
    const int measured = QFontMetrics(font).boundingRect(QStringLiteral("Whatever guy!")).height() + 4;
    const int height = std::max(kMinRowHeight, measured);
    table->verticalHeader()->setMinimumSectionSize(1);
    table->verticalHeader()->setDefaultSectionSize(height);
    table->setIconSize(QSize(16, 16));
    // The new font changes how wide a date is drawn, so the style has to be fitted again even
    // though no column was resized.
    adjustDateFormatBasedOnDateColumnWidths();
    table->viewport()->update();
}

void TAFilesViewColumns::increaseFontSize() {
    // Limited at both ends first, so a step starts from the size on screen: a stored 5 shows as 9
    // and becomes 10.
    const double size = std::clamp(storedFontSize(), kMinFontSize, kMaxFontSize);
    if (size < kMaxFontSize) defaults().setDouble(size + 1, kFontSizeKey);
    displayPreferencesDidChange();
}

void TAFilesViewColumns::decreaseFontSize() {
    // Only the upper end is limited here. A stored 20 shows as 16 and steps down to 15, while a
    // value at or below 9 fails the test and is not written.
    const double size = std::min(storedFontSize(), kMaxFontSize);
    if (size > kMinFontSize) defaults().setDouble(size - 1, kFontSizeKey);
    displayPreferencesDidChange();
}

void TAFilesViewColumns::adjustDateFormatBasedOnDateColumnWidths() {
    TAFilesTableView* table = view_.tableView();
    if (!table) return;
    auto it = std::find(columns_.begin(), columns_.end(), std::string(TAColumn::DateModified));
    if (it == columns_.end()) return;
    const int width = table->horizontalHeader()->sectionSize(int(it - columns_.begin()));
    const QDateTime sample = QDateTime::fromString(QString::fromLatin1(kSampleDate), Qt::ISODate);
    const QFontMetrics metrics(table->font());
    // The cell's text has a margin on either side.
    const int margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
    // Used when even the last candidate is too wide. The loop takes the first candidate that fits,
    // so their order is the order of preference. Measuring one fixed sample makes the choice
    // depend on the font and width alone, not on the files listed.
    QSDateStyle chosen{QSDateStyle::Medium, false};
    for (QSDateStyle candidate : {QSDateStyle{QSDateStyle::Medium, true}, QSDateStyle{QSDateStyle::Short, true},
                                  QSDateStyle{QSDateStyle::Medium, false}, QSDateStyle{QSDateStyle::Short, false}}) {
        if (metrics.horizontalAdvance(candidate.format(sample)) + margin <= width) {
            chosen = candidate;
            break;
        }
    }
    // Called after every accepted resize of the column, so the table is repainted only when the
    // style really changes.
    if (chosen == dateStyle_) return;
    dateStyle_ = chosen;
    table->viewport()->update();
}

QSize TAFilesViewColumns::optimalSize() const {
    TAFilesTableView* table = view_.tableView();
    if (!table || table->horizontalHeader()->isHidden()) return {32, 32};
    QHeaderView* header = table->horizontalHeader();
    int width = 0;
    for (int i = 0; i < header->count(); ++i) width += header->sectionSize(i);
    const int scroller = table->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (table->verticalScrollBar()->isVisible()) width += scroller;
    // With the five default columns at their registered widths and no scroll bar showing, this
    // gives 260 + 56 + 96 + 210 + 170 + 2 = 794.
    width += 2;
    const int rows = view_.model() ? view_.model()->rowCount() : 0;
    if (rows == 0) return {width, 32};
    // Room for a scroll bar is added whether or not one is showing. Ten rows of 18 with a header
    // of 24 and a scroll bar of 15 need 180 + 24 + 20 + 2 + 15 = 241.
    const int height = rows * table->verticalHeader()->defaultSectionSize() + header->height() + 20 + 2 + scroller;
    return {width, height};
}

// The answer is whether the item is enabled; an empty one tells the caller that the action does
// not belong here. For a column item it also brings the check mark up to date, so asking has an
// effect on the item passed in.
std::optional<bool> TAFilesViewColumns::validateUserInterfaceItem(const std::string& action, QObject* item) const {
    const double size = defaults().doubleForKey(kFontSizeKey);
    if (action == "increaseFontSize") return size < kMaxFontSize;
    if (action == "decreaseFontSize") return size > kMinFontSize;
    if (action == "viewOptionsMenuItemChanged") {
        if (auto* menuItem = qobject_cast<QAction*>(item); menuItem && menuItem->data().isValid()) {
            const std::string id = menuItem->data().toString().toStdString();
            menuItem->setCheckable(true);
            menuItem->setChecked(std::find(columns_.begin(), columns_.end(), id) != columns_.end());
        }
        return true;
    }
    return std::nullopt;
}
