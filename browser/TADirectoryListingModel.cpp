#include "browser/TADirectoryListingModel.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <QMimeData>

#include "browser/TADirectoryListing.h"
#include "browser/TAFilesDragAndDrop.h"
#include "browser/TAIconCache.h"
#include "interface-kit/QSDateText.h"
#include "foundation/VarendalLogger.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/Tessel.h"
#include "interface-kit/QSTextAdditions.h"
#include "protocol/TAFileItemExtensions.h"
#include "session/TAConnection.h"

namespace {

QVariant dateText(const std::optional<TADate>& date) {
    if (!date) return {};
    return QSDateStyle{QSDateStyle::Short, true}.format(*date);
}

}  // namespace

TADirectoryListingModel::TADirectoryListingModel(std::shared_ptr<TADirectoryListing> listing,
                                                 std::vector<std::string> columns, QObject* parent)
    : QAbstractTableModel(parent), listing_(std::move(listing)), columns_(std::move(columns)), order_(TAColumn::Name) {
    batchTimer_.setInterval(kBatchIntervalMs);
    connect(&batchTimer_, &QTimer::timeout, this, &TADirectoryListingModel::takeArrivals);
    if (auto connection = listing_->connection()) {
        auto& centre = connection->notificationCenter();
        const void* object = listing_.get();
        centre.addObserver(this, TADirectoryListingWillRefreshNotification, object,
                           [this](const QSNotification&) { listingWillRefresh(); });
        centre.addObserver(this, TADirectoryListingDidUpdateNotification, object,
                           [this](const QSNotification&) { listingDidChange(true); });
        centre.addObserver(this, TADirectoryListingDidRefreshNotification, object,
                           [this](const QSNotification&) { listingDidChange(true); });
    }
    if (listing_->isRefreshing()) batchTimer_.start(kBatchIntervalMs);
    updateSequence_ = listing_->updateSequence();
    resyncAll();
}

TADirectoryListingModel::~TADirectoryListingModel() {
    if (auto connection = listing_->connection()) connection->notificationCenter().removeObserver(this);
}

std::shared_ptr<TAFileItem> TADirectoryListingModel::itemAt(int row) const {
    if (row < 0 || std::size_t(row) >= rows_.size()) return nullptr;
    return rows_[std::size_t(row)].item;
}

// ---- Following the listing ----

void TADirectoryListingModel::listingWillRefresh() {
    // The listing has just been emptied; what streams in is taken in batches.
    beginResetModel();
    rows_.clear();
    taken_ = 0;
    (void)listing_->shownItemsFrom(0, changeCount_);
    updateSequence_ = listing_->updateSequence();
    endResetModel();
    batchTimer_.start(kBatchIntervalMs);
}

void TADirectoryListingModel::takeArrivals() { listingDidChange(listing_->isRefreshing()); }

bool TADirectoryListingModel::hasArrivalsLeft() const { return taken_ < listing_->count(); }

void TADirectoryListingModel::listingDidChange(bool detailsMayHaveChanged) {
    std::vector<std::shared_ptr<TAFileItem>> updated;
    const bool updatesKnown = listing_->itemsUpdatedSince(updateSequence_, updated);
    std::uint64_t changeCount = 0;
    auto fresh = listing_->shownItemsFrom(taken_, changeCount);
    if (changeCount != changeCount_ && removeRowsOfRemovedItems(changeCount))
        fresh = listing_->shownItemsFrom(taken_, changeCount);
    bool capped = false;
    if (changeCount != changeCount_) {
        resyncAll();
    } else {
        // A batch at a time, so one pass of the event loop stays short;
        // what is left is taken at the loop's next pass.
        capped = fresh.size() > kMaxBatchRows;
        if (capped) fresh.resize(kMaxBatchRows);
        taken_ += fresh.size();
        // The second pass fills sizes and dates in place: an order that
        // reads them moves, once, when the folder has arrived (sorting every
        // row again each tick would stall a large folder's every tick).
        if (detailsMayHaveChanged && order_.dependsOnDetails() && !listing_->isRefreshing()) resortRows(true);
        insertSorted(std::move(fresh));
    }
    if (hasArrivalsLeft() || listing_->isRefreshing()) {
        const int interval = capped ? 0 : kBatchIntervalMs;
        if (!batchTimer_.isActive() || batchTimer_.interval() != interval) batchTimer_.start(interval);
    } else {
        batchTimer_.stop();
    }
    if (!updatesKnown) {
        // More changed in place than the listing recorded: every row may have.
        resortRows(true);
        allRowsChanged();
    } else {
        applyUpdates(updated);
    }
    if (detailsMayHaveChanged) allRowsChanged();
}

bool TADirectoryListingModel::removeRowsOfRemovedItems(std::uint64_t changeCount) {
    std::vector<std::shared_ptr<TAFileItem>> removed;
    if (!listing_->itemsRemovedBetween(changeCount_, changeCount, removed) || removed.size() > kMaxPlacedRows)
        return false;
    for (const auto& item : removed) {
        auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.item == item; });
        // An item not taken yet lay past the rows taken.
        if (found == rows_.end()) continue;
        const int at = int(found - rows_.begin());
        beginRemoveRows({}, at, at);
        rows_.erase(found);
        endRemoveRows();
        --taken_;
    }
    changeCount_ = changeCount;
    return true;
}

void TADirectoryListingModel::resyncAll() {
    auto all = listing_->shownItemsFrom(0, changeCount_);
    taken_ = all.size();
    // One table of the rows: which stay, which go, which items are new.
    std::unordered_map<const TAFileItem*, std::size_t> rowOf;
    rowOf.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) rowOf.emplace(rows_[i].item.get(), i);
    std::vector<char> stays(rows_.size(), 0);
    std::vector<std::shared_ptr<TAFileItem>> fresh;
    for (auto& item : all) {
        if (auto it = rowOf.find(item.get()); it != rowOf.end()) stays[it->second] = 1;
        else fresh.push_back(std::move(item));
    }
    // Rows whose items left go, range by range from the bottom.
    for (int i = int(rows_.size()) - 1; i >= 0;) {
        if (stays[std::size_t(i)]) {
            --i;
            continue;
        }
        const int last = i;
        while (i >= 0 && !stays[std::size_t(i)]) --i;
        beginRemoveRows({}, i + 1, last);
        rows_.erase(rows_.begin() + (i + 1), rows_.begin() + (last + 1));
        endRemoveRows();
    }
    insertSorted(std::move(fresh));
}

void TADirectoryListingModel::applyUpdates(const std::vector<std::shared_ptr<TAFileItem>>& items) {
    const auto less = [this](const Row& a, const Row& b) { return before(a, b); };
    for (const auto& item : items) {
        auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.item == item; });
        if (found == rows_.end()) continue;
        const int at = int(found - rows_.begin());
        Row remade = listing_->readingItems([&] { return makeRow(item); });
        const bool same = remade.key == found->key && remade.nameKey == found->nameKey;
        found->key = std::move(remade.key);
        found->nameKey = std::move(remade.nameKey);
        const bool inPlace = same || ((at == 0 || !less(*found, rows_[std::size_t(at - 1)])) &&
                                      (std::size_t(at) + 1 == rows_.size() || !less(rows_[std::size_t(at + 1)], *found)));
        if (!inPlace) {
            // Where it goes among the other rows (equal keys: after them).
            Row moving = std::move(*found);
            rows_.erase(found);
            const int to = int(std::upper_bound(rows_.begin(), rows_.end(), moving, less) - rows_.begin());
            rows_.insert(rows_.begin() + at, std::move(moving));  // back, for the move's announcement
            if (to != at) {
                beginMoveRows({}, at, at, {}, to > at ? to + 1 : to);
                Row row = std::move(rows_[std::size_t(at)]);
                rows_.erase(rows_.begin() + at);
                rows_.insert(rows_.begin() + to, std::move(row));
                endMoveRows();
            }
            if (!columns_.empty()) emit dataChanged(index(to, 0), index(to, int(columns_.size()) - 1));
            continue;
        }
        if (!columns_.empty()) emit dataChanged(index(at, 0), index(at, int(columns_.size()) - 1));
    }
}

void TADirectoryListingModel::insertSorted(std::vector<std::shared_ptr<TAFileItem>> items) {
    if (items.empty()) return;
    std::vector<Row> made;
    made.reserve(items.size());
    listing_->readingItems([&] {
        for (auto& item : items) made.push_back(makeRow(std::move(item)));
        return 0;
    });
    // Sorted through indexes: moving whole rows about is what costs.
    std::vector<std::uint32_t> order(made.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return before(made[a], made[b]); });
    std::vector<Row> fresh;
    fresh.reserve(made.size());
    for (auto i : order) fresh.push_back(std::move(made[i]));
    const int n = int(rows_.size());
    const int k = int(fresh.size());
    rows_.reserve(rows_.size() + fresh.size());

    // Everything lands after the last row (a first batch, names arriving
    // in order): one insertion at the end.
    if (rows_.empty() || !before(fresh.front(), rows_.back())) {
        beginInsertRows({}, n, n + k - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        endInsertRows();
        return;
    }
    // A small batch: where each lands (equal keys go after the rows).
    std::vector<int> positions;
    std::size_t ranges = kMaxInsertRanges + 1;
    if (fresh.size() <= kMaxPlacedRows) {
        ranges = 0;
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            positions.push_back(int(std::upper_bound(rows_.begin(), rows_.end(), fresh[i],
                                                     [this](const Row& a, const Row& b) { return before(a, b); }) -
                                    rows_.begin()));
            if (i == 0 || positions[i] != positions[i - 1]) ++ranges;
        }
    }
    if (ranges <= kMaxInsertRanges) {
        // Few places: range by range, from the last, so earlier places keep their rows.
        for (int end = k; end > 0;) {
            int start = end - 1;
            while (start > 0 && positions[std::size_t(start - 1)] == positions[std::size_t(end - 1)]) --start;
            const int at = positions[std::size_t(start)];
            beginInsertRows({}, at, at + (end - start) - 1);
            rows_.insert(rows_.begin() + at, std::make_move_iterator(fresh.begin() + start),
                         std::make_move_iterator(fresh.begin() + end));
            endInsertRows();
            end = start;
        }
        return;
    }
    // All over the table: appended in one insertion, then merged into
    // place by one layout change.
    beginInsertRows({}, n, n + k - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    endInsertRows();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].previous = std::uint32_t(i);
    std::vector<Row> merged;
    merged.reserve(rows_.size());
    std::merge(std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.begin() + n),
               std::make_move_iterator(rows_.begin() + n), std::make_move_iterator(rows_.end()),
               std::back_inserter(merged), [this](const Row& a, const Row& b) { return before(a, b); });
    applyReorder(std::move(merged));
}

void TADirectoryListingModel::resortRows(bool rekey) {
    if (rows_.empty()) return;
    // The names' keys are kept in the rows: their order needs none made.
    if (rekey)
        listing_->readingItems([&] {
            if (order_.isNameOrder())
                for (auto& row : rows_) row.key = {};
            else
                for (auto& row : rows_) row.key = order_.keyFor(*row.item);
            return 0;
        });
    const auto less = [this](const Row& a, const Row& b) { return before(a, b); };
    if (std::is_sorted(rows_.begin(), rows_.end(), less)) return;
    // Sorted through indexes over compact copies of the keys: moving whole
    // rows about, or reaching into them for each comparison, is what costs.
    std::vector<std::uint32_t> order(rows_.size());
    std::iota(order.begin(), order.end(), 0u);
    if (order_.isNameOrder()) {
        std::vector<std::string_view> names;
        names.reserve(rows_.size());
        for (const auto& row : rows_) names.emplace_back(row.nameKey);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return ascending_ ? names[a] < names[b] : names[b] < names[a];
        });
    } else {
        // Texts become their places among the distinct texts (kinds, types
        // and comments repeat), so a comparison reads three numbers.
        struct Compact {
            std::uint64_t number;
            std::uint32_t rank;
            std::uint32_t text;
        };
        std::vector<std::string_view> texts;
        std::unordered_map<std::string_view, std::uint32_t> place;
        for (const auto& row : rows_)
            if (place.emplace(row.key.text, 0).second) texts.emplace_back(row.key.text);
        std::sort(texts.begin(), texts.end());
        for (std::uint32_t i = 0; i < texts.size(); ++i) place[texts[i]] = i;
        std::vector<Compact> keys;
        keys.reserve(rows_.size());
        for (const auto& row : rows_) keys.push_back({row.key.number, row.key.rank, place[row.key.text]});
        const auto lessKey = [](const Compact& a, const Compact& b) {
            if (a.rank != b.rank) return a.rank < b.rank;
            if (a.number != b.number) return a.number < b.number;
            return a.text < b.text;
        };
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return ascending_ ? lessKey(keys[a], keys[b]) : lessKey(keys[b], keys[a]);
        });
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<Row> reordered;
    reordered.reserve(rows_.size());
    for (auto i : order) {
        rows_[i].previous = i;
        reordered.push_back(std::move(rows_[i]));
    }
    applyReorder(std::move(reordered));
}

void TADirectoryListingModel::applyReorder(std::vector<Row> reordered) {
    std::vector<int> newRow(reordered.size());
    for (std::size_t i = 0; i < reordered.size(); ++i) newRow[reordered[i].previous] = int(i);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const auto& index : from) to << this->index(newRow[std::size_t(index.row())], index.column());
    rows_ = std::move(reordered);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

TADirectoryListingModel::Row TADirectoryListingModel::makeRow(std::shared_ptr<TAFileItem> item) const {
    Row row;
    row.nameKey = TAListingOrder::nameKeyOf(*item);
    if (!order_.isNameOrder()) row.key = order_.keyFor(*item);
    row.item = std::move(item);
    return row;
}

void TADirectoryListingModel::allRowsChanged() {
    if (rows_.empty() || columns_.empty()) return;
    // A table repaints what it shows; no row moves.
    emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, int(columns_.size()) - 1));
}

// ---- Sorting ----

void TADirectoryListingModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || std::size_t(column) >= columns_.size()) return;
    sortBy(columns_[std::size_t(column)], order == Qt::AscendingOrder);
}

void TADirectoryListingModel::sortBy(const std::string& column, bool ascending) {
    // The rows follow their items' changes: the same column needs no new
    // keys, only its other direction.
    if (column == order_.column()) {
        if (ascending == ascending_) return;
        ascending_ = ascending;
        resortRows(false);
        return;
    }
    order_ = TAListingOrder(column);
    ascending_ = ascending;
    resortRows(true);
}

// ---- Data ----

int TADirectoryListingModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int TADirectoryListingModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant TADirectoryListingModel::display(const TAFileItem& item, const std::string& column) const {
    if (column == TAColumn::Name) return qstr(item.fileName());
    if (column == TAColumn::Size) {
        if (item.nodeType() == TANodeTypeDirectory) return QStringLiteral("--");
        if (!item.hasFileSize()) return {};
        return qstr(QSFileManager::humanReadableSize(item.isPackage() ? item.folderSize() : item.fileSize()));
    }
    if (column == TAColumn::DateModified) return dateText(item.modificationDate());
    if (column == TAColumn::DateCreated) return dateText(item.creationDate());
    if (column == TAColumn::DateUploaded) return dateText(item.dateUploaded());
    if (column == TAColumn::Kind) return qstr(TAFileItemExtensions::runtimeKindString(item));
    if (column == TAColumn::Type) return qstr(Tessel::OSTypeToString(item.macType()));
    if (column == TAColumn::Creator) return qstr(Tessel::OSTypeToString(item.macCreator()));
    if (column == TAColumn::Comments) return qstr(item.shortComments().value_or(""));
    if (column == TAColumn::DownloadCount) return QVariant::fromValue<qulonglong>(item.downloadCount());
    if (column == TAColumn::Label) return item.labelInteger() ? QVariant(item.labelInteger()) : QVariant();
    if (column == TAColumn::Path) return qstr(TAFileItemExtensions::runtimeFullPath(item));
    if (column == TAColumn::Owner) return qstr(item.owner());
    if (column == TAColumn::Group) return qstr(item.group());
    if (column == TAColumn::Permissions) return qstr(item.permissionsString());
    return {};
}

QVariant TADirectoryListingModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = rows_[std::size_t(index.row())];
    const std::string& column = columns_[std::size_t(index.column())];
    switch (role) {
    case ItemRole:
        return QVariant::fromValue(quintptr(row.item.get()));
    case Qt::DisplayRole:
        return listing_->readingItems([&] { return display(*row.item, column); });
    case Qt::DecorationRole: {
        if (column != TAColumn::Name) return {};
        auto connection = listing_->connection();
        auto cache = connection ? TAIconCache::cacheOf(*connection) : nullptr;
        TAIconCache& icons = cache ? *cache : TAIconCache::sharedCache();
        // The item is read under the listing's lock, the icon made without it.
        const auto arguments = listing_->readingItems([&] { return TAIconCache::argumentsForFileItem(*row.item); });
        return icons.iconForArguments(arguments, kIconSize);
    }
    case Qt::TextAlignmentRole:
        if (column == TAColumn::Size || column == TAColumn::DownloadCount)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags TADirectoryListingModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (!index.isValid()) return flags | Qt::ItemIsDropEnabled;
    const TAFileItem* item = itemPointerAt(index.row());
    if (!item) return flags;
    flags |= Qt::ItemIsDragEnabled;
    if (item->isLogicalContainer()) flags |= Qt::ItemIsDropEnabled;
    return flags;
}

QStringList TADirectoryListingModel::mimeTypes() const {
    return {QString::fromLatin1(TAFilesDragAndDrop::kRemoteFileDescriptorType),
            QString::fromLatin1(TAFilesDragAndDrop::kUriListType)};
}

QMimeData* TADirectoryListingModel::mimeData(const QModelIndexList& indexes) const {
    auto connection = listing_->connection();
    if (!connection) return nullptr;
    std::vector<int> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.model() == this) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<std::string> paths;
    for (int row : rows)
        if (auto item = itemAt(row)) paths.push_back(listing_->tamoPathForFileItem(*item));
    if (paths.empty()) return nullptr;
    std::string listed;
    for (const auto& path : paths) listed += (listed.empty() ? "" : ", ") + path;
    VLOG_DEBUG("pboard from drag: %@", listed);
    return TAFilesDragAndDrop::mimeDataForRemoteItems(connection->uniqueId(), paths);
}

QVariant TADirectoryListingModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        std::size_t(section) >= columns_.size())
        return {};
    static const std::map<std::string, const char*> kTitles = {
        {TAColumn::Name, QT_TR_NOOP("Name")},
        {TAColumn::Size, QT_TR_NOOP("Size")},
        {TAColumn::DateCreated, QT_TR_NOOP("Date Created")},
        {TAColumn::DateModified, QT_TR_NOOP("Date Modified")},
        {TAColumn::Kind, QT_TR_NOOP("Kind")},
        {TAColumn::Type, QT_TR_NOOP("Type")},
        {TAColumn::Creator, QT_TR_NOOP("Creator")},
        {TAColumn::Comments, QT_TR_NOOP("Comments")},
        {TAColumn::DateUploaded, QT_TR_NOOP("Date Uploaded")},
        {TAColumn::DownloadCount, QT_TR_NOOP("Downloads")},
        {TAColumn::Label, QT_TR_NOOP("Label")},
        {TAColumn::Path, QT_TR_NOOP("Path")},
        {TAColumn::Owner, QT_TR_NOOP("Owner")},
        {TAColumn::Group, QT_TR_NOOP("Group")},
        {TAColumn::Permissions, QT_TR_NOOP("Permissions")},
    };
    const auto it = kTitles.find(columns_[std::size_t(section)]);
    return it == kTitles.end() ? QVariant() : QVariant(tr(it->second));
}
