/*
 * Shows a query's result items as a flat, sortable outline. The query's notifications deliver
 * batches, which are copied into arranged_, sorted by the table configuration's descriptors and
 * announced to the outline's model. The outline then asks back through the data source methods,
 * which answer from arranged_. Row numbers therefore mean positions in arranged_, and both
 * selection and menu depend on the two staying in step.
 */
#include "interface-kit/OrrowfellSearchResultsViewController.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMenu>
#include <QUrl>

#include "foundation/QSNotificationCenter.h"
#include "foundation/Tessel.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/OrrowfellByteSizeFormatter.h"
#include "interface-kit/QSImageAndTextCell.h"

namespace {

// The outline carries items as untyped pointers. The cast back is valid because the flat list
// hands out addresses of OrrowfellSearchResultItem.
const OrrowfellSearchResultItem* itemOf(const void* item) { return static_cast<const OrrowfellSearchResultItem*>(item); }

// Orders two items by one column's raw value: numbers and dates by value,
// texts as people sort them; items without a value come first.
int compareItems(const OrrowfellSearchResultItem& a, const OrrowfellSearchResultItem& b, const std::string& key) {
    auto three = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    // With a value missing, the comparison falls to presence: a missing size against 10 gives -1,
    // two missing sizes give 0. Only when both exist are the values themselves read.
    auto optional = [&](const auto& x, const auto& y) {
        if (!x || !y) return three(bool(x), bool(y));
        return three(*x, *y);
    };
    if (key == "size") return optional(a.size, b.size);
    if (key == "dateModified") return optional(a.dateModified, b.dateModified);
    if (key == "dateCreated") return optional(a.dateCreated, b.dateCreated);
    if (key == "dateLastOpened") return optional(a.dateLastOpened, b.dateLastOpened);
    // The remaining columns compare as text. A missing value becomes an empty string, which sorts
    // first.
    return QString::localeAwareCompare(a.valueForKey(key).toString(), b.valueForKey(key).toString());
}

}  // namespace

// The observer callbacks capture this, so they are removed before the object goes.
OrrowfellSearchResultsViewController::~OrrowfellSearchResultsViewController() {
    QSNotificationCenter::defaultCenter().removeObserver(this);
    // The outline asks its data source while it goes.
    if (outline_) outline_->setDataSource(nullptr);
}

void OrrowfellSearchResultsViewController::awakeFromNib() {
    QSViewController::awakeFromNib();
    outline_ = outlet<OrrowfellOutlineView>("resultsOutlineView");
    if (!outline_) return;
    outline_->setDataSource(this);
    outline_->awakeFromNib();
    outline_->setItemDelegate(QSImageAndTextCell::cell(outline_));
    outline_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    outline_->setRootIsDecorated(false);
    // The outline's own menu is replaced, so it is deleted here and not merely dropped.
    outline_->willReturnMenu = [this](QMenu* base, const OrrowfellTableColumn*, int row) {
        delete base;
        QMenu* menu = menuForRow(row);
        // Shown once; gone when it closes rather than piling up under the outline.
        connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        return menu;
    };
    // The sender to match is the address of the configuration's identifier string, not its text,
    // so only this outline's configuration triggers a new sort.
    const void* configurationSender = &outline_->configuration().tableIdentifier();
    VLOG_DEBUG("%@ is observing %@", description(), outline_->configuration().tableIdentifier());
    QSNotificationCenter::defaultCenter().addObserver(this, OrrowfellTableConfigurationDidChangeNotification,
                                                      configurationSender,
                                                      [this](const QSNotification&) { tableConfigurationDidChange(); });
}

// Switches the list to another query, or empties it for null. The old query is unobserved first,
// so its late batches cannot land among the new query's rows.
void OrrowfellSearchResultsViewController::setQuery(std::shared_ptr<OrrowfellSearchQuery> query) {
    auto& center = QSNotificationCenter::defaultCenter();
    if (query_) center.removeObserver(this, "", query_.get());
    query_ = std::move(query);
    // Copies the results the query already holds; later ones arrive as batches. Both happen on the
    // main thread, so no batch slips in between the copy and the registration below.
    resetArrangement();
    if (!query_) return;
    center.addObserver(this, "", query_.get(), [this](const QSNotification& n) {
        if (n.name == QSSpotlightQueryDidFindNewResultItemsNotification) {
            auto it = n.userInfo.find(QSSpotlightQueryNewResultItemsKey);
            // The pointer form of any_cast gives null for a value of another type, so such a
            // payload is passed over without an exception.
            if (it != n.userInfo.end())
                if (auto* batch = std::any_cast<OrrowfellSearchResultItem::Batch>(&it->second)) appendItems(*batch);
            return;
        }
        // Start, update and finish change no rows and pass silently. Other names are only logged.
        if (n.name != OrrowfellSearchQueryDidStartNotification && n.name != OrrowfellSearchQueryDidFinishNotification &&
            n.name != OrrowfellSearchQueryDidUpdateNotification)
            VLOG_DEBUG("%@ will ignore unsupported notification: %@", description(), n.name);
    });
}

void OrrowfellSearchResultsViewController::resetArrangement() {
    // A copy, so sorting here leaves the order of the query's own results alone.
    arranged_ = query_ ? query_->results() : OrrowfellSearchResultItem::Batch{};
    rearrangeObjects();
}

void OrrowfellSearchResultsViewController::appendItems(const OrrowfellSearchResultItem::Batch& batch) {
    if (batch.empty() || !outline_) return;
    bool sorted = !outline_->configuration().sortDescriptors().empty();
    if (sorted) {
        // New items go to the end first, so the selected row numbers still point at the right
        // items when rearrangeObjects reads them.
        arranged_.insert(arranged_.end(), batch.begin(), batch.end());
        rearrangeObjects();
        return;
    }
    // One insertion per batch, so the outline keeps its selection and place.
    int first = int(arranged_.size());
    // The last index is inclusive: 3 items added to 5 rows announce rows 5 to 7. The empty batch
    // was turned away above, as it would give a last row before the first.
    outline_->tableModel()->beginAppendingRows(first, first + int(batch.size()) - 1);
    arranged_.insert(arranged_.end(), batch.begin(), batch.end());
    outline_->tableModel()->endAppendingRows();
}

// Sorts arranged_ by the descriptors in order of priority, reloads the outline and selects the
// same items again. Without descriptors the comparator finds all items equal, and the stable sort
// keeps the present order.
void OrrowfellSearchResultsViewController::rearrangeObjects() {
    if (!outline_) return;
    // Must be read before the sort: selectedItems turns row numbers into items through arranged_,
    // and the sort changes what those numbers mean.
    auto selected = selectedItems();
    const auto& descriptors = outline_->configuration().sortDescriptors();
    std::stable_sort(arranged_.begin(), arranged_.end(), [&](const auto& a, const auto& b) {
        for (const auto& d : descriptors) {
            int c = compareItems(*a, *b, d.key);
            // The first column that differs decides. A descending column reverses the whole
            // comparison, so items without a value come last there.
            if (c != 0) return d.ascending ? c < 0 : c > 0;
        }
        return false;
    });
    outline_->tableModel()->reloadData();
    // The same items stay selected wherever the sort put them.
    auto* selection = outline_->selectionModel();
    // Items are matched by pointer, so equal names cannot be confused. The cost is rows times
    // selected items.
    for (std::size_t row = 0; row < arranged_.size() && selection; ++row)
        if (std::find(selected.begin(), selected.end(), arranged_[row]) != selected.end())
            selection->select(outline_->tableModel()->index(int(row), 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void OrrowfellSearchResultsViewController::tableConfigurationDidChange() {
    VLOG_DEBUG("tableConfigurationDidChange");
    rearrangeObjects();
}

OrrowfellSearchResultItem::Batch OrrowfellSearchResultsViewController::selectedItems() const {
    OrrowfellSearchResultItem::Batch items;
    if (!outline_ || !outline_->selectionModel()) return items;
    auto rows = outline_->selectionModel()->selectedRows();
    // The selection model promises no particular order, so the rows are sorted to match what is
    // seen.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const auto& index : rows)
        if (index.row() >= 0 && std::size_t(index.row()) < arranged_.size()) items.push_back(arranged_[index.row()]);
    return items;
}

QMenu* OrrowfellSearchResultsViewController::menuForRow(int row) {
    if (row >= 0 && std::size_t(row) < arranged_.size()) VLOG_DEBUG("si == %@", arranged_[row]->description());
    auto* menu = new QMenu(QStringLiteral("Contextual Menu for Search Result Item"), outline_);
    // Only what works here: results are local files, shown in the desktop's
    // file manager. Getting information and revealing on a remote Mac have
    // nothing behind them, so they are not offered.
    menu->addAction(tr("Show in File Manager"), this, &OrrowfellSearchResultsViewController::revealSelectionInFinder);
    return menu;
}

void OrrowfellSearchResultsViewController::revealSelectionInFinder() {
    auto items = selectedItems();
    if (items.empty()) return;
    // Five items are revealed without asking; from six on the user must confirm, and declining
    // reveals nothing.
    if (items.size() >= kRevealConfirmationCount &&
        !Tessel::modalConfirm("%@", tr("really? dude that is like, um, a lot of items to like, reveal...").toStdString()))
        return;
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item->posixPath);
    revealer()(paths);
}

OrrowfellSearchResultsViewController::Revealer& OrrowfellSearchResultsViewController::revealer() {
    // One revealer serves the whole process. It is returned by reference, so assigning to it
    // replaces it for every controller.
    static Revealer reveal = [](const std::vector<std::string>& paths) { revealInFileManager(paths); };
    return reveal;
}

bool OrrowfellSearchResultsViewController::revealInFileManager(const std::vector<std::string>& paths) {
    QStringList uris;
    for (const auto& path : paths) uris << QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << uris << QString();
    if (!QDBusConnection::sessionBus().isConnected()) {
        VLOG_ALWAYS("cannot reveal %d items: no session bus", int(paths.size()));
        return false;
    }
    // Asynchronous: a file manager that starts slowly must not hold the window.
    return QDBusConnection::sessionBus().send(call);
}

// Data source: a flat list of the arranged items.

int OrrowfellSearchResultsViewController::numberOfChildrenOfItem(const void* item) const {
    // A null item stands for the invisible root, whose children are the arranged items.
    if (!item) return int(arranged_.size());
    return int(itemOf(item)->childCount());
}

const void* OrrowfellSearchResultsViewController::childOfItem(int index, const void* item) const {
    // The pointer is borrowed from arranged_ and lives only as long as an owner keeps the item.
    // The index must be below numberOfChildrenOfItem.
    if (!item) return arranged_[std::size_t(index)].get();
    return itemOf(item)->childAtIndex(std::size_t(index)).get();
}

const void* OrrowfellSearchResultsViewController::parentOfItem(const void*) const { return nullptr; }

// A linear search by address; -1 means the item is not in the list.
int OrrowfellSearchResultsViewController::indexOfItem(const void* item) const {
    auto it = std::find_if(arranged_.begin(), arranged_.end(), [&](const auto& p) { return p.get() == item; });
    return it == arranged_.end() ? -1 : int(it - arranged_.begin());
}

QVariant OrrowfellSearchResultsViewController::objectValue(const std::string& column, const void* item) const {
    QVariant value = itemOf(item)->valueForKey(column);
    // Only the displayed text is formatted. Sorting reads the raw byte count, so 900 stays below
    // 1000 whatever units are shown.
    if (column == "size") return OrrowfellByteSizeFormatter::stringForObjectValue(value);
    return value;
}

QVariant OrrowfellSearchResultsViewController::decoration(const std::string& column, const void* item) const {
    if (column != "name") return {};
    // The icon is looked up when a row first needs it and kept in the node, so later paints skip
    // the file lookup. That caching is why the const is cast away.
    auto* node = const_cast<OrrowfellSearchResultItem*>(itemOf(item));
    if (!node->icon().has_value()) {
        QFileIconProvider provider;
        QIcon icon = provider.icon(QFileInfo(QString::fromStdString(node->posixPath)));
        node->setIcon(icon.pixmap(16, 16).toImage());
    }
    if (auto* image = std::any_cast<QImage>(&node->icon())) return *image;
    return {};
}
