#include "browser/TAFilesViewController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QIcon>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmapCache>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "browser/TABrowserNibs.h"
#include "browser/TADirectoryListing.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesCache.h"
#include "browser/TAFilesWindowController.h"
#include "browser/TAGetInfoWindowController.h"
#include "browser/TAIconCache.h"
#include "windows/TAImageCache.h"
#include "browser/TAListingOrder.h"
#include "browser/TASpotlightVirtualDirectoryListing.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSHypertextView.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/QSTextAdditions.h"
#include "interface-kit/QSToolbarItem.h"
#include "platform/files/PathNames.h"
#include "protocol/TAFileItemExtensions.h"
#include "session/TAShortcut.h"
#include "windows/TAWindowManager.h"

namespace {

bool optionKeyDown() { return QApplication::keyboardModifiers() & Qt::AltModifier; }

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The path's components after the root: "/Disk/Users" -> {"Disk", "Users"}.
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) out.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

QSUserDefaults& defaults() { return QSUserDefaults::standardUserDefaults(); }

// The registered values of the table's defaults, once per process.
void registerTableDefaults() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    auto entry = [](double min, double max, double width) {
        PlistDictionary d{{"minWidth", PlistValue(min)}, {"maxWidth", PlistValue(max)}};
        if (width > 0) d["defaultWidth"] = PlistValue(width);
        return PlistValue(d);
    };
    PlistDictionary settings{
        {TAFilesViewController::kDefaultColumnKey, entry(40, 1000, 0)},
        {TAColumn::Name, entry(80, 2000, 260)},
        {TAColumn::Label, entry(20, 80, 56)},
        {TAColumn::Size, entry(50, 200, 96)},
        {TAColumn::DateModified, entry(80, 400, 210)},
        {TAColumn::DateCreated, entry(80, 400, 210)},
        {TAColumn::Kind, entry(60, 400, 170)},
        {TAColumn::Path, entry(80, 2000, 260)},
    };
    defaults().registerDefaults({
        {TAFilesViewController::kFontSizeKey, PlistValue(11.0)},
        {TAFilesViewController::kAlternatingRowsKey, PlistValue(true)},
        {TAFilesViewController::kColumnSettingsKey, PlistValue(settings)},
    });
}

// The titles of the View Options menu, in its order.
struct ColumnTitle {
    const char* identifier;
    const char* title;
};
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

bool isDateColumn(const std::string& column) {
    return column == TAColumn::DateModified || column == TAColumn::DateCreated || column == TAColumn::DateUploaded;
}

QColor labelColor(int label) {
    static const QColor colors[] = {{},           {150, 150, 150}, {120, 190, 80},  {180, 120, 200},
                                    {90, 150, 230}, {240, 210, 70},  {235, 90, 80},  {245, 160, 60}};
    return label > 0 && label < 8 ? colors[label] : QColor();
}

// The label's dot, centred in its cell.
QRect labelDot(const QRect& cell) {
    const int side = std::max(6, cell.height() - 8);
    QRect dot(0, 0, side, side);
    dot.moveCenter(cell.center());
    return dot;
}

// The toolbar's images are the desktop theme's icons under the names the
// toolbar definition gives them (the kit looks names up in the pixmap
// cache before its own resources); made once, before the toolbar loads.
void provideToolbarImages() {
    static bool provided = false;
    if (provided) return;
    provided = true;
    static const std::pair<const char*, std::vector<const char*>> kImages[] = {
        {"Back", {"go-previous"}},
        {"Forward", {"go-next"}},
        {"Path", {"folder"}},
        {"Refresh", {"view-refresh"}},
        {"NewFolder", {"folder-new"}},
        {"Download", {"go-down", "document-save"}},
        {"Upload", {"go-up", "document-send"}},
        {"GetInfo", {"dialog-information", "document-properties"}},
        {"Delete", {"user-trash", "edit-delete"}},
        {"ViewOptions", {"view-list-details", "view-list", "view-list-symbolic", "view-more", "preferences-system"}},
        {"Search", {"system-search", "edit-find"}},
    };
    for (const auto& [name, themeNames] : kImages) {
        QPixmap existing;
        if (QPixmapCache::find(QString::fromLatin1(name), &existing)) continue;
        for (const char* themeName : themeNames) {
            const QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
            if (icon.isNull()) continue;
            QPixmapCache::insert(QString::fromLatin1(name), icon.pixmap(32, 32));
            break;
        }
    }
}

}  // namespace

// ---- Table, dates, cells ----

TAFilesTableView::TAFilesTableView(QWidget* parent) : QTableView(parent) {
    setObjectName("tblFiles");
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setStretchLastSection(false);
    connect(this, &QAbstractItemView::doubleClicked, this, [this] { emit openRequested(); });
    setUpTypeSelectAndDragAndDrop();
}


void TAFilesItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    auto* model = qobject_cast<const TADirectoryListingModel*>(index.model());
    if (!model || index.column() < 0 || std::size_t(index.column()) >= model->columns().size()) return;
    const std::string& column = model->columns()[std::size_t(index.column())];
    if (column == TAColumn::Label) {
        option->text.clear();
        return;
    }
    if (!isDateColumn(column)) return;
    auto item = model->itemAt(index.row());
    if (!item) return;
    std::optional<TADate> date;
    model->listing()->readingItems([&] {
        date = column == TAColumn::DateModified  ? item->modificationDate()
               : column == TAColumn::DateCreated ? item->creationDate()
                                                 : item->dateUploaded();
        return 0;
    });
    option->text = date ? style_->format(QDateTime::fromMSecsSinceEpoch(date->time_since_epoch().count())) : QString();
}

void TAFilesItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    auto* model = qobject_cast<const TADirectoryListingModel*>(index.model());
    if (!model || std::size_t(index.column()) >= model->columns().size()) return;
    if (model->columns()[std::size_t(index.column())] != TAColumn::Label) return;
    const QColor color = labelColor(index.data().toInt());
    if (!color.isValid()) return;
    const QRect dot = labelDot(option.rect);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(color.darker(130));
    painter->setBrush(color);
    painter->drawEllipse(dot);
    painter->restore();
}

QRect TAFilesItemDelegate::drawnRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* model = qobject_cast<const TADirectoryListingModel*>(index.model());
    if (model && index.column() >= 0 && std::size_t(index.column()) < model->columns().size() &&
        model->columns()[std::size_t(index.column())] == TAColumn::Label)
        return labelColor(index.data().toInt()).isValid() ? labelDot(option.rect) : QRect();
    const QVariant aligned = index.data(Qt::TextAlignmentRole);
    const Qt::Alignment alignment =
        aligned.isValid() ? aligned.value<Qt::Alignment>() : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
    return QStyle::alignedRect(option.direction, QStyle::visualAlignment(option.direction, alignment),
                               sizeHint(option, index), option.rect);
}

// ---- Creation ----

TAFilesViewController::TAFilesViewController(std::shared_ptr<TAConnection> connection,
                                             std::optional<std::string> path, std::vector<std::string> names)
    : TAAbstractUIController(std::move(connection)), initialSelectionNames_(std::move(names)) {
    registerTableDefaults();
    provideToolbarImages();
    columns_ = preferredColumnIdentifiers();
    sortIdentifier_ = TAColumn::Name;
    sortedAscending_ = true;
    buildMainView();
    setupTableView();
    QSNotificationCenter::defaultCenter().addObserver(this, TADisplayPreferencesDidChangeNotification, nullptr,
                                                      [this](const QSNotification&) { displayPreferencesDidChange(); });
    openPath(path.value_or("/"));
}

TAFilesViewController::~TAFilesViewController() {
    QSNotificationCenter::defaultCenter().removeObserver(this);
    stopObservingListing();
    if (searchListing_) {
        if (auto* search = dynamic_cast<TASpotlightVirtualDirectoryListing*>(searchListing_.get())) search->cancelSearch();
    }
    if (tblFiles_) tblFiles_->setModel(nullptr);
    model_.reset();
    spareModel_.reset();
    // The search view shows the table while in search mode: the table goes with the main view.
    if (searchViewController_ && searchViewController_->view() && mainView())
        if (!mainView()->isAncestorOf(searchViewController_->view())) delete searchViewController_->view();
    delete mainView();
}

void TAFilesViewController::buildMainView() {
    QWidget* view = taInstantiateBrowserNib("FilesView");
    setMainView(view);
    tblFiles_ = QSNib::outlet<TAFilesTableView>(view, "tblFiles");
    progressIndicator_ = QSNib::outlet<QProgressBar>(view, "progressIndicator");
    pathViewControllerEnclosure_ = QSNib::outlet<QWidget>(view, "pathViewControllerEnclosure");
    // The heading's strip is one line high until the path needs more.
    pathViewControllerEnclosure_->setFixedHeight(pathViewControllerEnclosure_->fontMetrics().height() + 8);
    setInitialFirstResponder(tblFiles_);
    tblFiles_->setItemDelegate(new TAFilesItemDelegate(&dateStyle_, tblFiles_));
    connect(tblFiles_, &TAFilesTableView::openRequested, this, [this] { tableDoubleClicked(); });
    tblFiles_->setController(this);
    tblFiles_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tblFiles_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = contextMenu();
        connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater, Qt::QueuedConnection);
        menu->popup(tblFiles_->viewport()->mapToGlobal(at));
    });
    QHeaderView* header = tblFiles_->horizontalHeader();
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) { tableViewDidClickTableColumn(section); });
    connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int) {
        tableViewColumnDidResize(section);
    });
    connect(header, &QHeaderView::sectionMoved, this, [this](int, int, int) {
        if (tableViewSetupInProgress_) return;
        saveTableStateToPrefs();
    });
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& at) {
        if (headerMenu_) headerMenu_->popup(header->mapToGlobal(at));
    });

    pathViewController_ = QSViewController::controller<QSHypertextViewController>();
    pathViewController_->setTarget(this);
    pathViewController_->setAction("pathClicked");
    // The heading in a readable size and the palette's colours (dark themes too).
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0) font.setPointSizeF(std::max(8.0, font.pointSizeF() - 1));
    QTextCharFormat normal;
    normal.setFont(font);
    normal.setForeground(view->palette().color(QPalette::WindowText));
    pathViewController_->setNormalTextAttributes(normal);
    QTextCharFormat linked = normal;
    linked.setForeground(view->palette().color(QPalette::Link));
    pathViewController_->setLinkedTextAttributes(linked);
    if (QWidget* heading = pathViewController_->view()) {
        heading->setObjectName("pathHeading");
        if (auto* layout = qobject_cast<QHBoxLayout*>(pathViewControllerEnclosure_->layout()))
            layout->addWidget(heading, 1);
    }
    // A path too long for one line wraps, and the strip grows to show every line.
    QTextDocument* document = pathViewController_->textView()->document();
    connect(document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, pathViewControllerEnclosure_,
            [enclosure = static_cast<QWidget*>(pathViewControllerEnclosure_)](const QSizeF& size) {
                const int oneLine = enclosure->fontMetrics().height() + 8;
                enclosure->setFixedHeight(std::max(oneLine, int(std::ceil(size.height())) + 4));
            });
}

// ---- Opening paths ----

bool TAFilesViewController::openPath(const std::string& path, bool informingHistory, bool inNewWindow) {
    if (path.empty()) {
        QApplication::beep();
        return false;
    }
    if (path[0] != '/' && path[0] != '@') TA_RAISE("Invalid (non-absolute) path encountered internally (AZDGT0)");
    if (inNewWindow) {
        std::shared_ptr<TAFilesWindowController> controller;
        if (path.rfind(kSearchPath, 0) == 0) {
            const std::string here = listing_ && listing_->path() ? *listing_->path() : std::string("/");
            controller = TAFilesWindowController::make(connection(), here);
            if (controller && controller->filesViewController())
                controller->filesViewController()->openPath(kSearchPath, true, false);
        } else {
            controller = TAFilesWindowController::make(connection(), path);
        }
        if (controller) controller->showWindow();
        return true;
    }
    auto cache = connection() ? TAFilesCache::cacheOf(*connection()) : nullptr;
    setProgressRunning(false);
    preserveVisibleRectAndSelectionForCurrentPath();
    if (path == kSearchPath) {
        switchToSearchMode(true);
    } else {
        switchToSearchMode(false);
        if (cache) {
            auto listing = cache->listingForPath(path);
            setListing(listing);
            if (!listing->hasRefreshed() && !listing->isRefreshing()) listing->refresh();
            if (listing->isRefreshing()) setProgressRunning(true);
        } else {
            setListing(nullptr);
        }
    }
    if (informingHistory) history_.viewedPath(path);
    restoreVisibleRectAndSelectionForCurrentPath();
    updateSortIndicators();
    updatePathMenu();
    updateHeading();
    updateWindowTitle();
    selectInitialItemsIfNecessary();
    return true;
}

void TAFilesViewController::stopObservingListing() {
    // Only the listing's: the connection's own notifications (its end among
    // them) stay observed under `this`.
    if (connection()) connection()->notificationCenter().removeObserver(&listingObserverToken_);
}

void TAFilesViewController::setListing(std::shared_ptr<TADirectoryListing> listing) {
    stopObservingListing();
    listing_ = std::move(listing);
    rebuildModel();
    if (!listing_ || !connection()) return;
    auto& centre = connection()->notificationCenter();
    const void* object = listing_.get();
    QPointer<TAFilesViewController> self(this);
    // Every listing notification reaches the view on the main thread.
    auto onMain = [self](void (TAFilesViewController::*handler)()) {
        return [self, handler](const QSNotification&) {
            if (QSMainThread::isMainThread()) {
                if (self) (self.data()->*handler)();
                return;
            }
            QSMainThread::perform([self, handler] {
                if (self) (self.data()->*handler)();
            });
        };
    };
    const void* owner = &listingObserverToken_;
    centre.addObserver(owner, TADirectoryListingWillRefreshNotification, object, onMain(&TAFilesViewController::willRefresh));
    centre.addObserver(owner, TADirectoryListingWillUpdateNotification, object, onMain(&TAFilesViewController::willUpdate));
    centre.addObserver(owner, TADirectoryListingDidUpdateNotification, object, onMain(&TAFilesViewController::didUpdate));
    centre.addObserver(owner, TADirectoryListingDidRefreshNotification, object, onMain(&TAFilesViewController::didRefresh));
    centre.addObserver(owner, TADirectoryListingReplacedNotification, object,
                       onMain(&TAFilesViewController::listingReplaced));
    centre.addObserver(owner, TADirectoryListingSpotlightSearchDidEndNotification, object,
                       onMain(&TAFilesViewController::spotlightSearchDidEnd));
}

void TAFilesViewController::rebuildModel() {
    if (!tblFiles_) return;
    QItemSelectionModel* oldSelection = tblFiles_->selectionModel();
    auto old = std::move(model_);
    // The selection carries over when the table shows the same listing again (new columns).
    const bool sameListing = old && old->listing() == listing_;
    const auto selected = sameListing ? selectedFileItems(*old) : std::vector<ItemPtr>{};
    if (listing_) {
        // The table of the folder shown before (Back, Forward) is kept
        // current meanwhile: a large folder comes back without sorting again.
        if (spareModel_ && spareModel_->listing() == listing_ && spareModel_->columns() == columns_)
            model_ = std::move(spareModel_);
        else
            model_ = std::make_unique<TADirectoryListingModel>(listing_, columns_);
        model_->sortBy(sortIdentifier_, sortedAscending_);
    }
    tblFiles_->setModel(model_.get());
    if (oldSelection && oldSelection != tblFiles_->selectionModel()) oldSelection->deleteLater();
    if (old && !sameListing && listing_) spareModel_ = std::move(old);
    old.reset();
    if (tblFiles_->selectionModel())
        connect(tblFiles_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            if (auto* manager = toolbarManager())
                if (auto* toolbar = manager->generatedToolbar()) toolbar->validateVisibleItems();
        });
    // Widths per column, as saved.
    if (model_) {
        const auto widths = defaults().dictionaryForKey(kColumnWidthsKey).value_or(PlistDictionary{});
        tableViewSetupInProgress_ = true;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            double width = 0;
            if (auto it = widths.find(columns_[i]); it != widths.end()) width = it->second.doubleValue();
            if (width <= 0) width = defaultWidthForColumnId(columns_[i]);
            if (width > 0) tblFiles_->horizontalHeader()->resizeSection(int(i), int(width));
        }
        tableViewSetupInProgress_ = false;
        adjustDateFormatBasedOnDateColumnWidths();
    }
    if (listing_ && !selected.empty()) selectItems(selected);
}

// ---- The listing's notifications ----

void TAFilesViewController::willRefresh() {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    setProgressRunning(true);
    updateHeading();
}

void TAFilesViewController::willUpdate() {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    cachedSelectedItems_ = selectedFileItems();
    hasCachedSelection_ = true;
}

void TAFilesViewController::didUpdate() {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    if (!hasCachedSelection_) {
        cachedSelectedItems_ = selectedFileItems();
        hasCachedSelection_ = true;
    }
    // The table keeps its selection through rows inserted, removed and
    // moved: as many rows selected as were saved means it holds them still,
    // and a large selection is not made again row by row.
    if (selectedRowCount() != cachedSelectedItems_.size()) selectItems(cachedSelectedItems_);
    if (selectedRowCount() == 0 && !filenameToSelect_.empty() && filenameToSelectDeadline_ > nowSeconds() &&
        selectItemNamed(filenameToSelect_)) {
        filenameToSelect_.clear();
        // Updates still queued restore this selection, not the empty one
        // saved before the item arrived.
        cachedSelectedItems_ = selectedFileItems();
    }
    updateHeading();
}

void TAFilesViewController::didRefresh() {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    if (listing_ && listing_->isRefreshing()) return;  // custom icons arrived mid-stream
    if (model_) model_->takeArrivals();
    setProgressRunning(false);
    updatePathMenu();
    updateHeading();
    if (auto* manager = toolbarManager())
        if (auto* toolbar = manager->generatedToolbar()) toolbar->validateVisibleItems();
    selectInitialItemsIfNecessary();
}

void TAFilesViewController::listingReplaced() {
    if (!listing_ || !connection()) return;
    auto cache = TAFilesCache::cacheOf(*connection());
    auto path = listing_->path();
    if (!cache || !path) return;
    if (tblFiles_) tblFiles_->clearSelection();
    auto listing = cache->listingForPath(*path);
    setListing(listing);
    if (!listing->hasRefreshed() && !listing->isRefreshing()) listing->refresh();
}

void TAFilesViewController::spotlightSearchDidEnd() {
    if (!searchViewController_ || !searchListing_) return;
    searchViewController_->setSearchInProgress(false);
    searchViewController_->setStatusMessage(searchListing_->searchStatusMessage());
}

void TAFilesViewController::setProgressRunning(bool running) {
    if (!progressIndicator_) return;
    progressIndicator_->setVisible(running);
}

// ---- Navigation ----

void TAFilesViewController::doBackButtonPressed(QObject*) { performDoBack(optionKeyDown()); }
void TAFilesViewController::doForwardButtonPressed(QObject*) { performDoForward(optionKeyDown()); }
void TAFilesViewController::openParentDirectoryButtonPressed(QObject*) { performOpenParentDirectory(optionKeyDown()); }
void TAFilesViewController::openSelectedDirectoryButtonPressed(QObject*) {
    performOpenSelectedDirectory(optionKeyDown());
}
void TAFilesViewController::goToHomeButtonPressed(QObject*) { performGoToHome(optionKeyDown()); }

void TAFilesViewController::performDoBack(bool newWindow) {
    auto previous = history_.previousPath();
    if (!previous) {
        QApplication::beep();
        return;
    }
    if (openPath(*previous, false, newWindow)) history_.wentBack();
    restoreVisibleRectAndSelectionForCurrentPath();
    updatePathMenu();
}

void TAFilesViewController::performDoForward(bool newWindow) {
    auto next = history_.nextPath();
    if (!next) {
        QApplication::beep();
        return;
    }
    if (openPath(*next, false, newWindow)) history_.wentForward();
    restoreVisibleRectAndSelectionForCurrentPath();
    updatePathMenu();
}

std::string TAFilesViewController::joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::optional<std::string> TAFilesViewController::commonParentOfSelection() const {
    const auto items = selectedFileItems();
    if (items.empty() || !listing_) return std::nullopt;
    std::optional<std::string> common;
    for (const auto& item : items) {
        const std::string full = TAFileItemExtensions::runtimeFullPath(*item);
        if (full.empty()) return std::nullopt;
        const std::string parent = tamo::files::parentOf(full);
        if (common && *common != parent) return std::nullopt;
        common = parent;
    }
    return common;
}

bool TAFilesViewController::isItPossibleToOpenParentDirectory() const {
    if (!listing_) return false;
    if (listing_->path() && *listing_->path() == "/") return false;
    return listing_->hasParentDirectory() || commonParentOfSelection().has_value();
}

void TAFilesViewController::performOpenParentDirectory(bool newWindow) {
    if (listing_ && listing_->hasParentDirectory() && listing_->path()) {
        openPath(tamo::files::parentOf(*listing_->path()), newWindow);
        return;
    }
    auto common = commonParentOfSelection();
    if (!common) {
        VLOG_DEBUG("virtual listing and discontiguous selection: can't go to parent in this case");
        QApplication::beep();
        return;
    }
    openPath(*common, newWindow);
}

void TAFilesViewController::performOpenSelectedDirectory(bool newWindow) {
    auto item = singleSelectedFileItem();
    if (!item || !listing_ || !item->isLogicalContainer()) {
        QApplication::beep();
        return;
    }
    std::string path = TAFileItemExtensions::runtimeResolvedPath(*item);
    if (path.empty()) path = listing_->tamoPathForFileItem(*item);
    openPath(path, newWindow);
}

void TAFilesViewController::tableDoubleClicked() {
    if (!listing_ || selectedRowCount() == 0) return;
    // One folder (or link to one) opens; files and several items download.
    if (auto item = singleSelectedFileItem(); item && item->isLogicalContainerOrMacAliasToOne()) {
        if (item->serverCantRead()) {
            QApplication::beep();
            return;
        }
        std::string path = TAFileItemExtensions::runtimeResolvedPath(*item);
        if (path.empty()) path = listing_->tamoPathForFileItem(*item);
        openPath(path, optionKeyDown());
        return;
    }
    downloadButtonPressed();
}

void TAFilesViewController::performGoToHome(bool newWindow) {
    auto home = connection() ? connection()->pathToHome() : std::nullopt;
    if (!home || home->empty()) {
        QApplication::beep();
        return;
    }
    openPath(*home, newWindow);
}

void TAFilesViewController::doRefresh(QObject*) {
    if (!listing_ || dynamic_cast<TASpotlightVirtualDirectoryListing*>(listing_.get())) return;
    sortIdentifier_ = TAColumn::Name;
    // Emptied by the refresh first, the table then sorts nothing.
    listing_->refresh();
    if (model_) model_->sortBy(sortIdentifier_, sortedAscending_);
    updateSortIndicators();
}

// ---- Go to Folder ----

void TAFilesViewController::performGoToFolder(bool newWindow) {
    // The list of disks tells a disk path from a UNIX path: it loads while the user types.
    if (connection())
        if (auto cache = TAFilesCache::cacheOf(*connection())) {
            auto disks = cache->listingForPath("/");
            if (!disks->hasRefreshed() && !disks->isRefreshing()) disks->refresh();
        }
    auto sheet = QSSheet::stringEntrySheet();
    sheet->setHeading("Go to Folder%@", std::string(newWindow ? " in New Window" : ""));
    sheet->setBody(
        "Enter the path of a folder below, and Tamo will attempt to show the contents%@.\n\nNote that in Tamo, paths "
        "start with the name of the hard disk, for clarity. However, you can also enter a UNIX path here and Tamo "
        "will do the right thing.\n\n",
        std::string(newWindow ? " in a new window" : ""));
    if (auto last = defaults().stringForKey(kLastUsedGoToFolderStringKey); last && sheet->inputField())
        sheet->inputField()->setText(qstr(*last));
    sheet->userInfo()["useNewWindow"] = newWindow;
    sheet->setTarget(this);
    sheet->setAction("goToFolderSheetAction");
    sheet->setHostWindow(window());
    sheet->showSheet();
}

void TAFilesViewController::goToFolderSheetAction(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (!sheet) return;
    auto entry = sheet->stringValue();
    if (entry) defaults().setObject(PlistValue(*entry), kLastUsedGoToFolderStringKey);
    if (sheet->returnCode() != QSSheet::kReturnOk) return;
    auto path = pathForGoToFolderEntry(entry.value_or(""));
    if (!path) {
        QApplication::beep();
        return;
    }
    openPath(*path, sheet->userInfo().value("useNewWindow").toBool());
}

std::optional<std::string> TAFilesViewController::pathForGoToFolderEntry(const std::string& rawEntry) {
    std::string entry = rawEntry;
    while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
    if (entry.empty()) return std::nullopt;
    // "~" and "~/..." stand for the remote home, as in a shell.
    if (entry == "~" || entry.rfind("~/", 0) == 0) {
        auto home = connection() ? connection()->pathToHome() : std::nullopt;
        if (!home) return std::nullopt;
        return entry == "~" ? *home : joinPath(*home, entry.substr(2));
    }
    if (entry[0] == '/') {
        if (componentsOf(entry).empty()) return std::string("/");
        return connection() ? diskPathOf(*connection(), entry) : entry;
    }
    if (!listing_ || !listing_->path()) return std::nullopt;
    return joinPath(*listing_->path(), entry);
}

bool TAFilesViewController::diskPathNeedsDiskList(TAConnection& connection, const std::string& path) {
    const auto parts = componentsOf(path);
    if (parts.empty()) return false;
    auto root = connection.pathToRoot();
    return !root || componentsOf(*root) != std::vector<std::string>{parts.front()};
}

std::string TAFilesViewController::diskPathOf(TAConnection& connection, const std::string& path) {
    if (!diskPathNeedsDiskList(connection, path)) return path;
    // A disk path names a disk first: the boot disk, or one the disk list holds.
    const auto parts = componentsOf(path);
    if (auto cache = TAFilesCache::cacheOf(connection))
        if (cache->listingForPath("/")->itemNamed(parts.front()) != nullptr) return path;
    auto root = connection.pathToRoot();
    if (!root || *root == "/") return path;
    return *root + path;
}

// ---- Heading, path menu, title ----

std::string TAFilesViewController::urlStringIncludingUsername(bool includeUsername,
                                                              const std::optional<std::string>& relativePath) const {
    auto escape = [](const std::string& s, const char* keep = "") {
        return QUrl::toPercentEncoding(qstr(s), QByteArray(keep)).toStdString();
    };
    auto shortcut = connection() ? connection()->shortcut() : nullptr;
    std::string url = "tamo://";
    if (includeUsername && shortcut && shortcut->username() && !shortcut->username()->empty())
        url += escape(*shortcut->username()) + "@";
    if (shortcut && shortcut->hostname()) {
        const std::string host = *shortcut->hostname();
        // An IPv6 literal keeps its brackets and colons; every other host is one escaped part.
        if (host.find(':') != std::string::npos)
            url += "[" + escape(host, ":") + "]";
        else
            url += escape(host);
    }
    if (shortcut && shortcut->port()) url += qsFormat(":%d", *shortcut->port());
    std::string path = relativePath.value_or(listing_ && listing_->path() ? *listing_->path() : std::string("/"));
    std::string escaped;
    for (const auto& part : componentsOf(path)) escaped += "/" + escape(part);
    url += escaped.empty() ? std::string("/") : escaped;
    return url + "/";
}

void TAFilesViewController::updateHeading() {
    if (searchMode_) {
        if (searchViewController_ && searchListing_)
            searchViewController_->setStatusMessage(searchListing_->searchStatusMessage());
        return;
    }
    if (!pathViewController_) return;
    pathViewController_->clear();
    if (!listing_) return;
    std::string status;
    if (listing_->isRefreshing()) {
        status = tr("Loading..").toStdString();
    } else if (listing_->failed()) {
        setProgressRunning(false);
        pathViewController_->appendString(
            tr("Unable to read contents of folder: %1").arg(qstr(listing_->path().value_or(""))));
        setListing(nullptr);
        return;
    } else {
        setProgressRunning(false);
        const auto n = listing_->count();
        status = tr("%1 item(s)", nullptr, qsPluralOf(n)).arg(qulonglong(n)).toStdString();
    }
    const std::string path = listing_->path().value_or("/");
    if (path.empty() || path[0] != '/')
        VLOG_DEBUG("WARNING! Attempt to lop / from string prefix failed! FUBAR 27G632T (%@)", path);
    const auto parts = componentsOf(path);
    const QString name = qstr(connectionName());
    if (parts.empty()) pathViewController_->appendString(name);
    else pathViewController_->appendString(name, QVariant(qstr(urlStringIncludingUsername(false, "/"))));
    if (!parts.empty()) pathViewController_->appendString(QStringLiteral(":   "));
    std::string upTo;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        upTo += "/" + parts[i];
        pathViewController_->appendString(QStringLiteral("/"));
        if (i + 1 == parts.size()) pathViewController_->appendString(qstr(parts[i]));
        else pathViewController_->appendString(qstr(parts[i]), QVariant(qstr(urlStringIncludingUsername(false, upTo))));
    }
    pathViewController_->appendString(qstr("  -  " + status));
}

QString TAFilesViewController::headingText() const {
    if (searchMode_ && searchViewController_ && searchViewController_->searchStatusViewController())
        return qstr(searchViewController_->searchStatusViewController()->statusMessage());
    return pathViewController_ && pathViewController_->textView() ? pathViewController_->textView()->toPlainText()
                                                                  : QString();
}

void TAFilesViewController::pathClicked(QObject*) {
    if (!pathViewController_) return;
    const QVariant value = pathViewController_->clickedLinkValue();
    std::optional<std::string> path;
    if (value.typeId() == QMetaType::QString) path = TAShortcut::pathOfURL(value.toString().toStdString());
    if (!path) {
        QApplication::beep();
        VLOG_DEBUG("bad link internal fubar!");
        return;
    }
    // The URL's path ends in "/" (the root's reads "//").
    while (path->size() > 1 && path->back() == '/') path->pop_back();
    openPath(path->empty() ? std::string("/") : *path, optionKeyDown());
}

QMenu* TAFilesViewController::generatePathMenu() {
    if (!connection() || !listing_ || !listing_->hasParentDirectory() || !listing_->path()) return nullptr;
    const std::string path = *listing_->path();
    if (path.empty() || path[0] != '/') TA_RAISE("Error: internal invalid path string encountered. (4GHY67).");
    auto* menu = new QMenu(QStringLiteral("path toolbar item menu"));
    auto& icons = TAIconCache::sharedCache();
    const QIcon folder(QPixmap::fromImage(
        icons.iconForType(TAIconCache::kFolderType, TAIconCache::kFolderCreator, 0, 0, 0, false, 16, "")));
    const QIcon disk(QPixmap::fromImage(icons.iconForType(0x6864736B /* 'hdsk' */, TAIconCache::kFolderCreator, 0, 0,
                                                          0, false, 16, "")));
    auto parts = componentsOf(path);
    for (std::size_t n = parts.size(); n > 0; --n) {
        std::string upTo;
        for (std::size_t i = 0; i < n; ++i) upTo += "/" + parts[i];
        QAction* action = menu->addAction(n == 1 ? disk : folder, qstr(parts[n - 1]));
        action->setData(qstr(upTo));
        connect(action, &QAction::triggered, this, [this, action] { pathSelected(action); });
    }
    QIcon root = QIcon::fromTheme("computer");
    if (root.isNull()) root = QIcon::fromTheme("drive-harddisk");
    QAction* last = menu->addAction(root, qstr(connectionName()));
    last->setData(QStringLiteral("/"));
    connect(last, &QAction::triggered, this, [this, last] { pathSelected(last); });
    return menu;
}

void TAFilesViewController::updatePathMenu() {
    auto* manager = toolbarManager();
    if (!manager) return;
    QSToolbarItem* item = manager->itemWithIdentifier("Path");
    if (!item) return;
    item->setMenu(generatePathMenu());
    item->setEnabled(listing_ && listing_->hasParentDirectory() && isItPossibleToOpenParentDirectory());
}

void TAFilesViewController::pathSelected(QObject* sender) {
    auto* action = qobject_cast<QAction*>(sender);
    if (!action) return;
    openPath(action->data().toString().toStdString(), optionKeyDown());
}

QString TAFilesViewController::windowTitle() const {
    std::string where = tr("Search").toStdString();
    if (!searchMode_) where = listing_ && listing_->path() ? lastPathComponent(*listing_->path()) : std::string("/");
    if (where.empty()) where = "/";
    return tr("Files on %1: %2").arg(qstr(connectionName()), qstr(where));
}

void TAFilesViewController::updateWindowTitle() {
    if (QWidget* w = window(); w && w != mainView()) w->setWindowTitle(windowTitle());
}

QImage TAFilesViewController::headingImage() const {
    std::optional<QColor> color;
    if (connection()) {
        TAConnectionColor c = connection()->color();
        color = qs_colorFromConnectionColor(c.red, c.green, c.blue);
    }
    return TAImageCache::sharedCache().textImageNamed(connectionName(), color);
}

void TAFilesViewController::windowDidShowForTheFirstTime() {
    if (tblFiles_) tblFiles_->setFocus();
}

bool TAFilesViewController::updateToolbarItem(QSToolbarItem* item) {
    if (item && item->identifier() == "Path") {
        item->setMenu(generatePathMenu());
        return true;
    }
    if (item && item->identifier() == "View Options") {
        // The same menu as the table header's, its items on this view.
        QMenu* menu = generateViewOptionsMenu();
        connectViewOptionsMenu(menu);
        item->setMenu(menu);
        return true;
    }
    return TAAbstractUIController::updateToolbarItem(item);
}

// ---- Validation ----

bool TAFilesViewController::validateUserInterfaceItem(const QString& qaction, QObject* item) {
    if (!connection() || !connection()->isConnected()) return false;
    const std::string action = qaction.toStdString();
    const std::size_t selected = selectedRowCount();
    const bool isSearchListing = listing_ && dynamic_cast<TASpotlightVirtualDirectoryListing*>(listing_.get());
    auto is = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return action == n; });
    };
    if (is({"doGetInfo", "downloadButtonPressed", "deleteSelectedFiles"})) return selected > 0;
    if (is({"openParentDirectory", "openParentDirectoryInNewWindow", "openParentDirectoryButtonPressed"}))
        return isItPossibleToOpenParentDirectory();
    if (is({"openSelectedDirectory", "openSelectedDirectoryInNewWindow", "openSelectedDirectoryButtonPressed"})) {
        auto one = singleSelectedFileItem();
        return one && one->isLogicalContainerOrMacAliasToOne();
    }
    if (action == "doRefresh") return listing_ && !listing_->isRefreshing() && !isSearchListing;
    if (is({"uploadButtonPressed", "uploadFolderButtonPressed", "newFolderButtonPressed"})) return listing_ && !listing_->failed() && !isSearchListing;
    if (action == "renameButtonPressed") return selected == 1;
    if (is({"doBack", "doBackInNewWindow", "doBackButtonPressed"})) return history_.previousPath().has_value();
    if (is({"doForward", "doForwardInNewWindow", "doForwardButtonPressed"})) return history_.nextPath().has_value();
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
    // A shortcut names a folder: the search results have none.
    if (action == "doSaveShortcut") return !searchMode_;
    if (action == "addToFavorites") return !searchMode_;
    if (is({"searchButtonPressed", "userBeginSearch", "userBeginSearchInNewWindow"}))
        return connection()->remoteMacOSXVersion() >= 0x1040 && !searchMode_;
    return TAAbstractUIController::validateUserInterfaceItem(qaction, item);
}

// ---- Search mode ----

QWidget* TAFilesViewController::searchResultsHolder() {
    if (!searchResultsHolder_) {
        auto* holder = new QWidget;
        holder->setObjectName("searchResultsHolder");
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        searchResultsHolder_ = holder;
    }
    return searchResultsHolder_;
}

void TAFilesViewController::switchToSearchMode(bool on) {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    if (on == searchMode_) return;
    QWidget* main = mainView();
    auto* mainLayout = main ? qobject_cast<QVBoxLayout*>(main->layout()) : nullptr;
    if (!main || !mainLayout || !tblFiles_) return;
    searchMode_ = on;
    if (on) {
        if (!searchViewController_) {
            searchViewController_ = QSViewController::controller<OrrowfellSearchViewController>();
            if (!searchViewController_) {
                searchMode_ = false;
                return;
            }
            searchViewController_->setCustomResultsView(searchResultsHolder());
        }
        auto& search = *searchViewController_;
        // The window grows to the search view's smallest size.
        if (QWidget* w = window(); w && w != main) {
            const QSize minimum(int(search.minimumViewSize().width), int(search.minimumViewSize().height));
            const QSize grow(std::max(0, minimum.width() - main->width()), std::max(0, minimum.height() - main->height()));
            if (!grow.isNull()) w->resize(w->size() + grow);
            w->setMinimumSize(minimum);
        }
        if (search.criterionCount() == 0) search.doAddCriterion(nullptr);
        if (listing_ && listing_->path()) {
            search.setCustomScopeName(lastPathComponent(*listing_->path()), *listing_->path());
            search.selectScopeWithIdentifier(*listing_->path());
        }
        search.setDelegate(this);
        pathViewControllerEnclosure_->hide();
        mainLayout->removeWidget(tblFiles_);
        searchResultsHolder()->layout()->addWidget(tblFiles_);
        mainLayout->addWidget(search.view(), 1);
        search.view()->show();
        tblFiles_->show();
        search.setSearchInProgress(false);
        search.collapseFooterSubview();
        if (!searchListing_ && connection())
            if (auto cache = TAFilesCache::cacheOf(*connection())) searchListing_ = cache->newSpotlightListing();
        setListing(searchListing_);
        search.setStatusMessage(searchListing_ ? searchListing_->searchStatusMessage() : std::string());
    } else {
        if (searchViewController_) {
            searchViewController_->doStopButtonAction();
            mainLayout->removeWidget(searchViewController_->view());
            searchViewController_->view()->hide();
            searchViewController_->view()->setParent(nullptr);
        }
        searchResultsHolder()->layout()->removeWidget(tblFiles_);
        mainLayout->addWidget(tblFiles_, 1);
        tblFiles_->show();
        pathViewControllerEnclosure_->show();
        if (QWidget* w = window(); w && w != main) w->setMinimumSize(320, 120);
    }
    setupTableView();
}

void TAFilesViewController::searchButtonPressed(QObject*) {
    if (optionKeyDown()) userBeginSearchInNewWindow();
    else userBeginSearch();
}

void TAFilesViewController::userBeginSearch(QObject*) {
    openPath(kSearchPath, true, false);
    if (searchViewController_) searchViewController_->makeFirstResponderAsAppropriateForFirstDisplay();
}

void TAFilesViewController::userBeginSearchInNewWindow(QObject*) { openPath(kSearchPath, true, true); }

bool TAFilesViewController::searchViewControllerShouldPerformDefaultSearchForQuery(OrrowfellSearchViewController* view,
                                                                                   OrrowfellSearchQuery*) {
    const auto predicates = view->predicates();
    const auto scopes = view->scopes();
    view->setStatusMessage("Searching...");
    auto cache = connection() ? TAFilesCache::cacheOf(*connection()) : nullptr;
    if (!cache) return false;
    auto listing = cache->newSpotlightListing();
    searchListing_ = listing;
    setListing(listing);
    listing->startWithPredicates(predicates, scopes);
    view->setSearchInProgress(true);
    return false;
}

bool TAFilesViewController::searchViewControllerShouldPerformDefaultStopForQuery(OrrowfellSearchViewController* view,
                                                                                 OrrowfellSearchQuery*) {
    if (auto* search = dynamic_cast<TASpotlightVirtualDirectoryListing*>(searchListing_.get())) {
        search->cancelSearch();
        view->setStatusMessage(search->searchStatusMessage());
    }
    view->setSearchInProgress(false);
    return false;
}

// ---- Selection ----

std::vector<TAFilesViewController::ItemPtr> TAFilesViewController::selectedFileItems() const {
    if (!model_) return {};
    return selectedFileItems(*model_);
}

std::vector<std::pair<int, int>> TAFilesViewController::selectedRowSpans() const {
    // The selection's ranges of rows, not an index per selected cell;
    // overlapping ranges (from extending a selection) are joined.
    std::vector<std::pair<int, int>> ranges;
    if (!tblFiles_ || !tblFiles_->selectionModel()) return ranges;
    for (const QItemSelectionRange& range : tblFiles_->selectionModel()->selection())
        if (range.isValid()) ranges.emplace_back(range.top(), range.bottom());
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<int, int>> spans;
    for (const auto& range : ranges) {
        if (!spans.empty() && range.first <= spans.back().second + 1)
            spans.back().second = std::max(spans.back().second, range.second);
        else
            spans.push_back(range);
    }
    return spans;
}

std::vector<int> TAFilesViewController::selectedRowNumbers() const {
    std::vector<int> rows;
    for (const auto& [top, bottom] : selectedRowSpans())
        for (int row = top; row <= bottom; ++row) rows.push_back(row);
    return rows;
}

std::size_t TAFilesViewController::selectedRowCount() const {
    std::size_t count = 0;
    for (const auto& [top, bottom] : selectedRowSpans()) count += std::size_t(bottom - top + 1);
    return count;
}

std::vector<TAFilesViewController::ItemPtr> TAFilesViewController::selectedFileItems(
    const TADirectoryListingModel& model) const {
    std::vector<ItemPtr> out;
    for (const auto& [top, bottom] : selectedRowSpans())
        for (int row = top; row <= bottom; ++row)
            if (auto item = model.itemAt(row)) out.push_back(std::move(item));
    return out;
}

TAFilesViewController::ItemPtr TAFilesViewController::singleSelectedFileItem() const {
    if (!model_) return nullptr;
    const auto spans = selectedRowSpans();
    if (spans.size() != 1 || spans.front().first != spans.front().second) return nullptr;
    return model_->itemAt(spans.front().first);
}

namespace {

// The addresses of items in one flat table (open addressing): a large
// selection is looked up row by row without a node per item.
class ItemAddressSet {
public:
    explicit ItemAddressSet(const std::vector<std::shared_ptr<TAFileItem>>& items) {
        std::size_t size = 16;
        while (size < items.size() * 2) size <<= 1;
        slots_.assign(size, nullptr);
        mask_ = size - 1;
        for (const auto& item : items) insert(item.get());
    }
    bool empty() const { return count_ == 0; }
    bool contains(const TAFileItem* item) const {
        if (!item) return false;
        for (std::size_t i = slotOf(item);; i = (i + 1) & mask_) {
            if (slots_[i] == item) return true;
            if (!slots_[i]) return false;
        }
    }

private:
    std::size_t slotOf(const TAFileItem* item) const {
        const std::uint64_t h = (std::uint64_t(reinterpret_cast<std::uintptr_t>(item)) >> 4) * 0x9E3779B97F4A7C15ull;
        return std::size_t(h ^ (h >> 32)) & mask_;
    }
    void insert(const TAFileItem* item) {
        if (!item) return;
        for (std::size_t i = slotOf(item);; i = (i + 1) & mask_) {
            if (slots_[i] == item) return;
            if (!slots_[i]) {
                slots_[i] = item;
                ++count_;
                return;
            }
        }
    }
    std::vector<const TAFileItem*> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace

void TAFilesViewController::selectItems(const std::optional<std::vector<ItemPtr>>& items) {
    if (items) selectItems(*items);
    else scrollToSelection();
}

void TAFilesViewController::selectItems(const std::vector<ItemPtr>& items) {
    if (!tblFiles_ || !model_) return;
    // By identity through one table, in runs of neighbouring rows: one
    // range per run, however many rows it holds.
    const ItemAddressSet wanted(items);
    QItemSelection selection;
    const int rows = model_->rowCount();
    const int lastColumn = std::max(0, model_->columnCount() - 1);
    int first = -1;
    for (int row = 0; row <= rows; ++row) {
        const bool in = row < rows && !wanted.empty() && wanted.contains(model_->itemPointerAt(row));
        if (in && first < 0) first = row;
        if (!in && first >= 0) {
            selection.append(QItemSelectionRange(model_->index(first, 0), model_->index(row - 1, lastColumn)));
            first = -1;
        }
    }
    tblFiles_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!selection.isEmpty())
        tblFiles_->selectionModel()->setCurrentIndex(selection.front().topLeft(), QItemSelectionModel::NoUpdate);
    scrollToSelection();
}

void TAFilesViewController::scrollToSelection() {
    if (!tblFiles_ || !model_) return;
    const auto spans = selectedRowSpans();
    if (!spans.empty()) tblFiles_->scrollTo(model_->index(spans.front().first, 0));
}

bool TAFilesViewController::selectItemNamed(const std::string& name) {
    if (!listing_ || !model_) return false;
    auto item = listing_->itemNamed(name);
    if (!item) return false;
    model_->takeArrivals();
    selectItems(std::vector<ItemPtr>{item});
    return true;
}

void TAFilesViewController::selectInitialItemsIfNecessary() {
    if (didInitialSelection_ || !listing_ || !listing_->hasRefreshed() || listing_->isRefreshing()) return;
    didInitialSelection_ = true;
    if (initialSelectionNames_.empty() || !model_) return;
    model_->takeArrivals();
    selectItems(listing_->itemsNamed(initialSelectionNames_));
}

void TAFilesViewController::setFilenameToSelectWhenAdvisedItHasBeenAddedWithinAFewSeconds(const std::string& name) {
    filenameToSelect_ = name;
    filenameToSelectDeadline_ = nowSeconds() + kSelectNameWithinSeconds;
}

void TAFilesViewController::preserveVisibleRectAndSelectionForCurrentPath() {
    auto properties = history_.propertiesForPath(history_.currentPath());
    if (!properties || !tblFiles_) return;
    (*properties)[TAFilesViewHistory::kVisibleRectKey] = QPoint(tblFiles_->horizontalScrollBar()->value(),
                                                                tblFiles_->verticalScrollBar()->value());
    (*properties)[TAFilesViewHistory::kSelectedFileItemsKey] = selectedFileItems();
}

void TAFilesViewController::restoreVisibleRectAndSelectionForCurrentPath() {
    if (!history_.currentPath() || !tblFiles_) return;
    auto properties = history_.propertiesForPath(history_.currentPath());
    if (!properties) return;
    if (auto it = properties->find(TAFilesViewHistory::kSelectedFileItemsKey); it != properties->end())
        if (auto* items = std::any_cast<std::vector<ItemPtr>>(&it->second)) {
            if (model_) model_->takeArrivals();
            selectItems(*items);
        }
    if (auto it = properties->find(TAFilesViewHistory::kVisibleRectKey); it != properties->end())
        if (auto* at = std::any_cast<QPoint>(&it->second)) {
            tblFiles_->horizontalScrollBar()->setValue(at->x());
            tblFiles_->verticalScrollBar()->setValue(at->y());
        }
}

// ---- Revealing ----

bool TAFilesViewController::revealRemotePaths(const std::vector<std::string>& paths,
                                              const std::shared_ptr<TAConnection>& connection,
                                              std::shared_ptr<TAFilesWindowController>* windowController) {
    if (paths.empty() || !connection) return true;
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(lastPathComponent(p));
    std::sort(names.begin(), names.end());
    const std::string folder = tamo::files::parentOf(paths.front());
    if (auto* manager = TAWindowManager::sharedApplicationManager()) {
        for (const auto& c : manager->windowControllersOfClassNamed(TAFilesWindowController::kClassName)) {
            auto files = std::dynamic_pointer_cast<TAFilesWindowController>(c);
            if (!files || !files->filesViewController()) continue;
            auto* view = files->filesViewController();
            if (!view->listing() || view->listing()->path() != folder) continue;
            std::vector<std::string> selected;
            for (const auto& item : view->selectedFileItems()) selected.push_back(item->fileName());
            std::sort(selected.begin(), selected.end());
            if (selected != names) continue;
            files->showWindow();
            if (windowController) *windowController = files;
            return true;
        }
    }
    auto files = TAFilesWindowController::make(connection, folder, names);
    if (files) files->showWindow();
    if (windowController) *windowController = files;
    return true;
}

// ---- Connection closed ----

void TAFilesViewController::connectionClosed() {
    setListing(nullptr);
    if (tblFiles_) tblFiles_->horizontalHeader()->hide();
    if (pathViewController_) {
        pathViewController_->clear();
        pathViewController_->appendString(tr("Disconnected."));
    }
    setProgressRunning(false);
    if (auto* manager = toolbarManager())
        if (QSToolbarItem* item = manager->itemWithIdentifier("View Options")) item->setEnabled(false);
}

// ---- Columns ----

std::vector<std::string> TAFilesViewController::defaultColumnIdentifiers() {
    return {TAColumn::Name, TAColumn::Label, TAColumn::Size, TAColumn::DateModified, TAColumn::Kind};
}

std::vector<std::string> TAFilesViewController::preferredColumnIdentifiers() {
    std::vector<std::string> out;
    if (auto stored = defaults().arrayForKey(kVisibleColumnsKey))
        for (const auto& v : *stored)
            if (v.asString()) out.push_back(*v.asString());
    if (out.empty() || std::find(out.begin(), out.end(), std::string(TAColumn::Name)) == out.end())
        return defaultColumnIdentifiers();
    return out;
}

PlistDictionary TAFilesViewController::tableProperties() {
    registerTableDefaults();
    return defaults().dictionaryForKey(kColumnSettingsKey).value_or(PlistDictionary{});
}

namespace {
double columnSetting(const std::string& identifier, const char* key, bool fallBack) {
    const auto settings = TAFilesViewController::tableProperties();
    for (const std::string& id : {identifier, std::string(TAFilesViewController::kDefaultColumnKey)}) {
        if (auto it = settings.find(id); it != settings.end())
            if (const PlistValue* v = it->second.objectForKey(key)) return v->doubleValue();
        if (!fallBack) break;
    }
    return 0;
}
}  // namespace

double TAFilesViewController::minWidthForColumnId(const std::string& id) { return columnSetting(id, "minWidth", true); }
double TAFilesViewController::maxWidthForColumnId(const std::string& id) { return columnSetting(id, "maxWidth", true); }
double TAFilesViewController::defaultWidthForColumnId(const std::string& id) {
    return columnSetting(id, "defaultWidth", false);
}

bool TAFilesViewController::sortsDescendingFirst(const std::string& id) {
    return id == TAColumn::DateModified || id == TAColumn::Size || id == TAColumn::DateCreated;
}

QMenu* TAFilesViewController::generateViewOptionsMenu(QWidget* parent) {
    auto* menu = new QMenu(tr("View Options"), parent);
    for (const auto& column : kOfferedColumns) {
        QAction* action = menu->addAction(tr(column.title));
        action->setData(QString::fromLatin1(column.identifier));
        action->setCheckable(true);
        if (std::string(column.identifier) == TAColumn::Name) {
            action->setChecked(true);
            action->setEnabled(false);
            continue;
        }
        action->setProperty("action", "viewOptionsMenuItemChanged");
    }
    menu->addSeparator();
    QAction* reset = menu->addAction(tr("Reset to Default"));
    reset->setProperty("action", "resetViewOptionsToDefaults");
    return menu;
}

void TAFilesViewController::connectViewOptionsMenu(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        const QByteArray name = action->property("action").toByteArray();
        if (name.isEmpty()) continue;
        connect(action, &QAction::triggered, this, [this, action, name] {
            if (name == "viewOptionsMenuItemChanged") viewOptionsMenuItemChanged(action);
            else resetViewOptionsToDefaults(action);
        });
    }
    QPointer<QMenu> guard(menu);
    connect(menu, &QMenu::aboutToShow, this, [this, guard] {
        if (!guard) return;
        for (QAction* action : guard->actions())
            if (action->data().isValid() && action->isEnabled())
                action->setChecked(std::find(columns_.begin(), columns_.end(), action->data().toString().toStdString()) !=
                                   columns_.end());
    });
}

void TAFilesViewController::setupTableView() {
    if (!tblFiles_) return;
    const auto started = std::chrono::steady_clock::now();
    tableViewSetupInProgress_ = true;
    if (headerMenu_) headerMenu_->deleteLater();
    headerMenu_ = generateViewOptionsMenu(tblFiles_);
    headerMenu_->setObjectName("viewOptionsMenu");
    QAction* heading = new QAction(tr("Show Columns:"), headerMenu_);
    heading->setEnabled(false);
    QAction* first = headerMenu_->actions().value(0);
    headerMenu_->insertAction(first, heading);
    headerMenu_->insertSeparator(first);
    connectViewOptionsMenu(headerMenu_);
    rebuildModel();
    tblFiles_->setAlternatingRowColors(defaults().boolForKey(kAlternatingRowsKey));
    tblFiles_->horizontalHeader()->show();
    displayPreferencesDidChange();
    updateSortIndicators();
    tableViewSetupInProgress_ = false;
    saveTableStateToPrefs();
    VLOG_DEBUG("-setupTableView: %f seconds",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

void TAFilesViewController::saveTableStateToPrefs() {
    if (tableViewSetupInProgress_ || !tblFiles_ || !model_) return;
    auto widths = defaults().dictionaryForKey(kColumnWidthsKey).value_or(PlistDictionary{});
    QHeaderView* header = tblFiles_->horizontalHeader();
    std::vector<std::pair<int, std::string>> byVisual;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        widths[columns_[i]] = PlistValue(double(header->sectionSize(int(i))));
        byVisual.emplace_back(header->visualIndex(int(i)), columns_[i]);
    }
    std::sort(byVisual.begin(), byVisual.end());
    PlistArray visible;
    for (const auto& [at, id] : byVisual) visible.emplace_back(id);
    defaults().setObject(PlistValue(widths), kColumnWidthsKey);
    defaults().setObject(PlistValue(visible), kVisibleColumnsKey);
}

void TAFilesViewController::viewOptionsMenuItemChanged(QObject* sender) {
    auto* action = qobject_cast<QAction*>(sender);
    if (!action || !action->data().isValid()) return;
    const std::string id = action->data().toString().toStdString();
    const bool shown = std::find(columns_.begin(), columns_.end(), id) != columns_.end();
    setColumnVisibility(!shown, id);
}

void TAFilesViewController::setColumnVisibility(bool visible, const std::string& identifier) {
    // The visible order is the one the user dragged the columns into.
    if (tblFiles_ && model_) {
        QHeaderView* header = tblFiles_->horizontalHeader();
        std::vector<std::pair<int, std::string>> byVisual;
        for (std::size_t i = 0; i < columns_.size(); ++i) byVisual.emplace_back(header->visualIndex(int(i)), columns_[i]);
        std::sort(byVisual.begin(), byVisual.end());
        columns_.clear();
        for (auto& [at, id] : byVisual) columns_.push_back(id);
    }
    saveTableStateToPrefs();
    auto it = std::find(columns_.begin(), columns_.end(), identifier);
    if (visible && it == columns_.end()) columns_.push_back(identifier);
    if (!visible && it != columns_.end() && identifier != TAColumn::Name) columns_.erase(it);
    setupTableView();
    saveTableStateToPrefs();
}

void TAFilesViewController::resetViewOptionsToDefaults(QObject*) {
    columns_ = defaultColumnIdentifiers();
    setupTableView();
    saveTableStateToPrefs();
}

void TAFilesViewController::tableViewDidClickTableColumn(int section) {
    if (section < 0 || std::size_t(section) >= columns_.size()) return;
    sortDirectoryListing(columns_[std::size_t(section)]);
    saveTableStateToPrefs();
}

void TAFilesViewController::tableViewColumnDidResize(int section) {
    if (tableViewSetupInProgress_ || !tblFiles_ || section < 0 || std::size_t(section) >= columns_.size()) return;
    const std::string& id = columns_[std::size_t(section)];
    // Each column keeps to its limits.
    QHeaderView* header = tblFiles_->horizontalHeader();
    const double min = minWidthForColumnId(id), max = maxWidthForColumnId(id);
    int size = header->sectionSize(section);
    int clamped = size;
    if (min > 0) clamped = std::max(clamped, int(min));
    if (max > 0 && max >= min) clamped = std::min(clamped, int(max));
    if (clamped != size) {
        header->resizeSection(section, clamped);
        return;
    }
    if (id == TAColumn::DateModified) adjustDateFormatBasedOnDateColumnWidths();
    saveTableStateToPrefs();
}

void TAFilesViewController::sortDirectoryListing(const std::string& identifier) {
    const auto remembered = selectedFileItems();
    if (tblFiles_) tblFiles_->clearSelection();
    if (identifier == sortIdentifier_) {
        sortedAscending_ = !sortedAscending_;
    } else {
        sortIdentifier_ = identifier;
        sortedAscending_ = !sortsDescendingFirst(identifier);
    }
    if (model_) model_->sortBy(sortIdentifier_, sortedAscending_);
    updateSortIndicators();
    selectItems(remembered);
}

void TAFilesViewController::updateSortIndicators() {
    if (!tblFiles_) return;
    QHeaderView* header = tblFiles_->horizontalHeader();
    auto it = std::find(columns_.begin(), columns_.end(), sortIdentifier_);
    if (it == columns_.end()) {
        header->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    header->setSortIndicator(int(it - columns_.begin()), sortedAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// ---- Fonts and dates ----

namespace {
double storedFontSize() {
    auto value = defaults().objectForKey(TAFilesViewController::kFontSizeKey);
    if (!value || !value->isNumber()) return TAFilesViewController::kMaxFontSize;
    return value->doubleValue();
}
}  // namespace

void TAFilesViewController::displayPreferencesDidChange() {
    if (!tblFiles_) return;
    const double size = std::clamp(storedFontSize(), kMinFontSize, kMaxFontSize);
    QFont font = QApplication::font();
    font.setPointSizeF(size);
    tblFiles_->setFont(font);
    const int measured = QFontMetrics(font).boundingRect(QStringLiteral("Whatever guy!")).height() + 4;
    const int height = std::max(kMinRowHeight, measured);
    tblFiles_->verticalHeader()->setMinimumSectionSize(1);
    tblFiles_->verticalHeader()->setDefaultSectionSize(height);
    tblFiles_->setIconSize(QSize(16, 16));
    adjustDateFormatBasedOnDateColumnWidths();
    tblFiles_->viewport()->update();
}

void TAFilesViewController::increaseFontSize(QObject*) {
    const double size = std::clamp(storedFontSize(), kMinFontSize, kMaxFontSize);
    if (size < kMaxFontSize) defaults().setDouble(size + 1, kFontSizeKey);
    displayPreferencesDidChange();
}

void TAFilesViewController::decreaseFontSize(QObject*) {
    const double size = std::min(storedFontSize(), kMaxFontSize);
    if (size > kMinFontSize) defaults().setDouble(size - 1, kFontSizeKey);
    displayPreferencesDidChange();
}

void TAFilesViewController::adjustDateFormatBasedOnDateColumnWidths() {
    if (!tblFiles_) return;
    auto it = std::find(columns_.begin(), columns_.end(), std::string(TAColumn::DateModified));
    if (it == columns_.end()) return;
    const int width = tblFiles_->horizontalHeader()->sectionSize(int(it - columns_.begin()));
    const QDateTime sample = QDateTime::fromString(QString::fromLatin1(kSampleDate), Qt::ISODate);
    const QFontMetrics metrics(tblFiles_->font());
    // The cell's text has a margin on either side.
    const int margin = 2 * (tblFiles_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tblFiles_) + 1);
    QSDateStyle chosen{QSDateStyle::Medium, false};
    for (QSDateStyle candidate : {QSDateStyle{QSDateStyle::Medium, true}, QSDateStyle{QSDateStyle::Short, true},
                                  QSDateStyle{QSDateStyle::Medium, false}, QSDateStyle{QSDateStyle::Short, false}}) {
        if (metrics.horizontalAdvance(candidate.format(sample)) + margin <= width) {
            chosen = candidate;
            break;
        }
    }
    if (chosen == dateStyle_) return;
    dateStyle_ = chosen;
    tblFiles_->viewport()->update();
}

QSize TAFilesViewController::optimalSize() const {
    if (!tblFiles_ || tblFiles_->horizontalHeader()->isHidden()) return {32, 32};
    QHeaderView* header = tblFiles_->horizontalHeader();
    int width = 0;
    for (int i = 0; i < header->count(); ++i) width += header->sectionSize(i);
    const int scroller = tblFiles_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (tblFiles_->verticalScrollBar()->isVisible()) width += scroller;
    width += 2;
    const int rows = model_ ? model_->rowCount() : 0;
    if (rows == 0) return {width, 32};
    const int height = rows * tblFiles_->verticalHeader()->defaultSectionSize() + header->height() + 20 + 2 + scroller;
    return {width, height};
}
