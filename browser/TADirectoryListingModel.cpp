#include "browser/TADirectoryListingModel.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <numeric>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include <QMimeData>
#include <QPointer>

#include "browser/TADirectoryListing.h"
#include "browser/TAFilesCache.h"
#include "browser/TAFilesDragAndDrop.h"
#include "browser/TAIconCache.h"
#include "browser/TASpotlightVirtualDirectoryListing.h"
#include "interface-kit/QSDateText.h"
#include "foundation/VarendalLogger.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSWorkerThread.h"
#include "foundation/Tessel.h"
#include "interface-kit/QSTextAdditions.h"
#include "protocol/TAFileItemExtensions.h"
#include "session/TAWindowConnection.h"

namespace {

QVariant dateText(const std::optional<TADate>& date) {
    if (!date) return {};
    return QSDateStyle{QSDateStyle::Short, true}.format(*date);
}

}  // namespace

TADirectoryListingModel::TextTable::TextTable() { (void)idOf(std::string()); }

std::uint32_t TADirectoryListingModel::TextTable::idOf(std::string text) {
    auto [it, added] = ids_.emplace(std::move(text), std::uint32_t(texts_.size()));
    if (added) texts_.push_back(&it->first);
    return it->second;
}

TADirectoryListingModel::TADirectoryListingModel(std::shared_ptr<TADirectoryListing> listing,
                                                 std::vector<std::string> columns, QObject* parent)
    : QAbstractTableModel(parent), listing_(std::move(listing)), columns_(std::move(columns)), order_(TAColumn::Name),
      wantedColumn_(TAColumn::Name), retired_(std::make_shared<Retired>()) {
    batchTimer_.setInterval(kBatchIntervalMs);
    connect(&batchTimer_, &QTimer::timeout, this, &TADirectoryListingModel::takeArrivals);
    if (auto connection = listing_->connection()) {
        auto& centre = connection->notificationCenter();
        const void* object = listing_.get();
        centre.addObserver(this, TADirectoryListingWillRefreshNotification, object, [this](const QSNotification&) {
            listingWillRefresh();
            passOn(&TADirectoryListingModel::willRefresh);
        });
        centre.addObserver(this, TADirectoryListingWillUpdateNotification, object,
                           [this](const QSNotification&) { passOn(&TADirectoryListingModel::willUpdate); });
        centre.addObserver(this, TADirectoryListingDidUpdateNotification, object, [this](const QSNotification&) {
            listingDidChange(true);
            passOn(&TADirectoryListingModel::didUpdate);
        });
        centre.addObserver(this, TADirectoryListingDidRefreshNotification, object, [this](const QSNotification&) {
            listingDidChange(true);
            passOn(&TADirectoryListingModel::didRefresh);
        });
        centre.addObserver(this, TADirectoryListingReplacedNotification, object,
                           [this](const QSNotification&) { passOn(&TADirectoryListingModel::replaced); });
        centre.addObserver(this, TADirectoryListingSpotlightSearchDidEndNotification, object,
                           [this](const QSNotification&) { passOn(&TADirectoryListingModel::searchDidEnd); });
    }
    if (listing_->isRefreshing()) batchTimer_.start(kBatchIntervalMs);
    updateSequence_ = listing_->updateSequence();
    resyncAll();
}

TADirectoryListingModel::~TADirectoryListingModel() {
    if (ordering_) ordering_->cancelled = true;
    // A worker still reading the rows' items keeps them through the retired rows.
    if (liveOrderings_ > 0) retire(rows_.begin(), rows_.end());
    else releaseRetired();
    if (auto connection = listing_->connection()) connection->notificationCenter().removeObserver(this);
}

std::shared_ptr<TAFileItem> TADirectoryListingModel::itemAt(int row) const {
    if (row < 0 || std::size_t(row) >= rows_.size()) return nullptr;
    return rows_[std::size_t(row)].item;
}

// ---- Following the listing ----

void TADirectoryListingModel::listingWillRefresh() {
    // The listing has just been emptied; what streams in is taken in batches.
    cancelOrdering();
    held_.clear();
    beginResetModel();
    // Letting go of a large folder's items is left to a worker.
    if (retired_->rows.empty()) retired_->rows.swap(rows_);
    else retire(rows_.begin(), rows_.end());
    rows_.clear();
    ++rowsVersion_;
    typeSelect_.clear();
    typeSelectRows_.reset();
    taken_ = 0;
    (void)listing_->shownItemsFrom(0, changeCount_);
    updateSequence_ = listing_->updateSequence();
    endResetModel();
    releaseRetired();
    batchTimer_.start(kBatchIntervalMs);
}

void TADirectoryListingModel::passOn(void (TADirectoryListingModel::*signal)()) {
    if (QSMainThread::isMainThread()) {
        emit(this->*signal)();
        return;
    }
    QPointer<TADirectoryListingModel> self(this);
    QSMainThread::perform([self, signal] {
        if (self) emit(self.data()->*signal)();
    });
}

void TADirectoryListingModel::takeArrivals() { listingDidChange(listing_->isRefreshing()); }

bool TADirectoryListingModel::hasArrivalsLeft() const { return taken_ < listing_->count(); }

bool TADirectoryListingModel::arrivalsComing() const { return hasArrivalsLeft() || listing_->isRefreshing(); }

void TADirectoryListingModel::listingDidChange(bool detailsMayHaveChanged) {
    std::vector<std::shared_ptr<TAFileItem>> updated;
    const bool updatesKnown = listing_->itemsUpdatedSince(updateSequence_, updated);
    std::uint64_t changeCount = 0;
    // A batch at a time, so one pass of the event loop stays short; what
    // is left is taken at the loop's next pass.
    auto fresh = listing_->shownItemsFrom(taken_, changeCount, kMaxBatchRows + 1);
    if (changeCount != changeCount_ && removeRowsOfRemovedItems(changeCount))
        fresh = listing_->shownItemsFrom(taken_, changeCount, kMaxBatchRows + 1);
    bool capped = false;
    bool rekey = false;
    if (changeCount != changeCount_) {
        resyncAll();
    } else {
        capped = fresh.size() > kMaxBatchRows;
        if (capped) fresh.resize(kMaxBatchRows);
        taken_ += fresh.size();
        // The second pass fills sizes and dates in place: an order that
        // reads them is made again, once, when the folder has arrived
        // (ordering every row again each tick would stall a large folder's
        // every tick).
        rekey = detailsMayHaveChanged && TAListingOrder(wantedColumn_).dependsOnDetails() && !listing_->isRefreshing();
        insertSorted(std::move(fresh));
    }
    if (arrivalsComing()) {
        const int interval = capped ? 0 : kBatchIntervalMs;
        if (!batchTimer_.isActive() || batchTimer_.interval() != interval) batchTimer_.start(interval);
    } else {
        batchTimer_.stop();
    }
    if (!updatesKnown) {
        // More changed in place than the listing recorded: every row may have.
        rekey = true;
        allRowsChanged();
    } else {
        applyUpdates(updated);
    }
    if (detailsMayHaveChanged) allRowsChanged();
    orderIfDue(rekey);
    releaseRetired();
}

bool TADirectoryListingModel::removeRowsOfRemovedItems(std::uint64_t changeCount) {
    std::vector<std::shared_ptr<TAFileItem>> removed;
    if (!listing_->itemsRemovedBetween(changeCount_, changeCount, removed) || removed.size() > kMaxPlacedRows)
        return false;
    // Held items already copied into an ordering's new rows are looked for in its held items.
    if (ordering_ && !removed.empty()) dropNewRows(*ordering_);
    for (const auto& item : removed) {
        if (auto held = std::find(held_.begin(), held_.end(), item); held != held_.end()) {
            held_.erase(held);
            --taken_;
            continue;
        }
        if (ordering_ && std::find(ordering_->held.begin(), ordering_->held.end(), item) != ordering_->held.end()) {
            // Held by the running ordering: it is made again without it.
            cancelOrdering();
            held_.erase(std::find(held_.begin(), held_.end(), item));
            --taken_;
            continue;
        }
        auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.item == item; });
        // An item not taken yet lay past the rows taken.
        if (found == rows_.end()) continue;
        const int at = int(found - rows_.begin());
        beginRemoveRows({}, at, at);
        retire(found, found + 1);
        rows_.erase(found);
        ++rowsVersion_;
        endRemoveRows();
        --taken_;
    }
    changeCount_ = changeCount;
    return true;
}

void TADirectoryListingModel::resyncAll() {
    // Held items are taken again below with every other item not shown.
    cancelOrdering();
    held_.clear();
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
        retire(rows_.begin() + (i + 1), rows_.begin() + (last + 1));
        rows_.erase(rows_.begin() + (i + 1), rows_.begin() + (last + 1));
        ++rowsVersion_;
        endRemoveRows();
    }
    insertSorted(std::move(fresh));
    orderIfDue(false);
}

void TADirectoryListingModel::applyUpdates(const std::vector<std::shared_ptr<TAFileItem>>& items) {
    const auto less = [this](const Row& a, const Row& b) { return before(a, b); };
    for (const auto& item : items) {
        auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.item == item; });
        if (found == rows_.end()) {
            // Held: a running ordering may have read it before this change.
            if (ordering_) ++rowsVersion_;
            continue;
        }
        const int at = int(found - rows_.begin());
        Row remade = listing_->readingItems([&] { return makeRow(item); });
        found->key = remade.key;
        found->nameKey = std::move(remade.nameKey);
        // A running ordering read the item before this change.
        ++rowsVersion_;
        const bool inPlace = (at == 0 || !less(*found, rows_[std::size_t(at - 1)])) &&
                             (std::size_t(at) + 1 == rows_.size() || !less(rows_[std::size_t(at + 1)], *found));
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
    // Behind items already held, or rows about to be ordered: held too.
    if (!held_.empty() || ordering_) {
        held_.insert(held_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        return;
    }
    std::vector<Row> made;
    made.reserve(items.size());
    listing_->readingItems([&] {
        for (auto& item : items) made.push_back(makeRow(item));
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

    // Everything lands after the last row (a first batch, names arriving
    // in order): one insertion at the end.
    if (rows_.empty() || !before(fresh.front(), rows_.back())) {
        beginInsertRows({}, n, n + k - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        ++rowsVersion_;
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
            ++rowsVersion_;
            endInsertRows();
            end = start;
        }
        return;
    }
    // All over the table: held, and merged with the rows by an ordering.
    held_ = std::move(items);
}

// ---- Ordering ----

void TADirectoryListingModel::orderIfDue(bool rekey) {
    const std::string& column = ordering_ ? ordering_->column : order_.column();
    const bool ascending = ordering_ ? ordering_->ascending : ascending_;
    const bool reorder = column != wantedColumn_ || ascending != wantedAscending_;
    if (ordering_ && !reorder && !rekey) return;  // it merges what it holds; the rest waits for it
    // Held items wait until they are as many as the rows, or no more are
    // coming: a large folder's rows move a few times while it streams in.
    const bool merge = !held_.empty() && (held_.size() >= rows_.size() || !arrivalsComing() ||
                                          rows_.size() + held_.size() <= kMaxRowsOrderedInPlace);
    // A key waits for the names' table: the rows are ordered again as they
    // stand, and the ordering makes it.
    const bool names = typeSelectWanted_ && typeSelectRows_ != rowsVersion_;
    if (!reorder && !rekey && !merge && !names) return;
    cancelOrdering();
    startOrdering();
}

void TADirectoryListingModel::cancelOrdering() {
    if (!ordering_) return;
    ordering_->cancelled = true;
    dropNewRows(*ordering_);
    // Shared, not moved: its worker may still be reading them.
    held_.insert(held_.begin(), ordering_->held.begin(), ordering_->held.end());
    ordering_.reset();
}

void TADirectoryListingModel::startOrdering() {
    auto ordering = std::make_shared<Ordering>();
    ordering->column = wantedColumn_;
    ordering->ascending = wantedAscending_;
    ordering->rowsVersion = rowsVersion_;
    ordering->listing = listing_;
    ordering->shown.reserve(rows_.size());
    for (const auto& row : rows_) ordering->shown.push_back(row.item.get());
    ordering->held = std::move(held_);
    held_.clear();
    // A large table's names come with its orders once the folder has
    // arrived (not with each merge while it streams in), and with any
    // ordering while a key waits for them.
    ordering->withNames =
        typeSelectWanted_ || (ordering->size() > kMaxRowsOrderedInPlace && !arrivalsComing());
    if (ordering->size() <= kMaxRowsOrderedInPlace) {
        makeOrdering(*ordering, ordering->size());
        applyOrdering(ordering);
        return;
    }
    ordering_ = ordering;
    ordering->retired = retired_;
    ++liveOrderings_;
    QPointer<TADirectoryListingModel> self(this);
    // The ordering comes back to the main thread whatever happens, and the
    // worker keeps no share of it: the listing is never let go of there.
    auto slot = std::make_shared<std::shared_ptr<Ordering>>(std::move(ordering));
    const auto handBack = [self, slot] {
        QSMainThread::perform([self, made = std::move(*slot)]() mutable {
            if (!self) return;
            --self->liveOrderings_;
            self->applyOrdering(made);
            made.reset();
            self->releaseRetired();
        });
    };
    QSWorkerThread::detach(
        "folder ordering", [slot, handBack] {
            makeOrdering(**slot, kItemsKeyedPerLock);
            handBack();
        },
        [handBack](const std::string&) { handBack(); });
}

void TADirectoryListingModel::makeOrdering(Ordering& ordering, std::size_t itemsPerLock) {
    const TAListingOrder order(ordering.column);
    const bool byName = order.isNameOrder();
    const std::size_t n = ordering.size();
    const std::size_t shownRows = ordering.shown.size();
    ordering.nameKeys.resize(n);
    if (!byName) ordering.keys.resize(n);
    if (ordering.withNames) ordering.foldedNames.resize(n);
    for (std::size_t start = 0; start < n; start += itemsPerLock) {
        if (ordering.cancelled) return;
        const std::size_t end = std::min(n, start + itemsPerLock);
        ordering.listing->readingItemsBehindOthers([&] {
            for (std::size_t i = start; i < end; ++i) {
                const TAFileItem& item = ordering.item(i);
                if (byName || i >= shownRows) ordering.nameKeys[i] = TAListingOrder::nameKeyOf(item);
                if (ordering.withNames) ordering.foldedNames[i] = TAFilesTypeSelect::foldedForm(item.fileName());
                if (!byName) {
                    TASortKey key = order.keyFor(item);
                    ordering.keys[i] = {key.rank, ordering.texts.idOf(std::move(key.text)), key.number};
                }
            }
            return 0;
        });
    }
    if (ordering.cancelled) return;
    // Sorted through indexes over compact keys: moving whole rows about, or
    // reaching into them for each comparison, is what costs.
    ordering.order.resize(n);
    std::iota(ordering.order.begin(), ordering.order.end(), 0u);
    const bool ascending = ordering.ascending;
    if (byName) {
        const auto& keys = ordering.nameKeys;
        std::stable_sort(ordering.order.begin(), ordering.order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return ascending ? keys[a] < keys[b] : keys[b] < keys[a];
        });
        // The rows have their keys already: these are let go of here, not
        // on the main thread.
        for (std::size_t i = 0; i < shownRows; ++i) std::string().swap(ordering.nameKeys[i]);
    } else {
        // Texts compare by their place among the distinct texts (kinds,
        // types and comments repeat), so a comparison reads three numbers.
        std::vector<std::uint32_t> byText(ordering.texts.size());
        std::iota(byText.begin(), byText.end(), 0u);
        std::sort(byText.begin(), byText.end(), [&](std::uint32_t a, std::uint32_t b) {
            return ordering.texts.text(a) < ordering.texts.text(b);
        });
        std::vector<std::uint32_t> place(byText.size());
        for (std::uint32_t i = 0; i < byText.size(); ++i) place[byText[i]] = i;
        const auto& keys = ordering.keys;
        const auto less = [&](const OrderKey& a, const OrderKey& b) {
            if (a.rank != b.rank) return a.rank < b.rank;
            if (a.number != b.number) return a.number < b.number;
            return place[a.text] < place[b.text];
        };
        std::stable_sort(ordering.order.begin(), ordering.order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return ascending ? less(keys[a], keys[b]) : less(keys[b], keys[a]);
        });
    }
    if (ordering.withNames) {
        if (ordering.cancelled) return;
        std::vector<std::string> inRowOrder(n);
        for (std::size_t row = 0; row < n; ++row) inRowOrder[row] = std::move(ordering.foldedNames[ordering.order[row]]);
        std::vector<std::string>().swap(ordering.foldedNames);
        ordering.typeSelect.assign(std::move(inRowOrder));
    }
    ordering.done = true;
}

void TADirectoryListingModel::applyOrdering(const std::shared_ptr<Ordering>& ordering) {
    if (ordering->cancelled) return;
    if (ordering_ == ordering) ordering_.reset();
    if (ordering->rowsVersion != rowsVersion_) {
        // Made for rows that have changed since: made again.
        held_.insert(held_.begin(), std::make_move_iterator(ordering->held.begin()),
                     std::make_move_iterator(ordering->held.end()));
        startOrdering();
        return;
    }
    // The worker stopped on an exception (it has been logged): made here.
    if (!ordering->done) makeOrdering(*ordering, ordering->size());
    const std::size_t shown = ordering->shown.size();
    const std::size_t total = ordering->size();
    const bool byName = TAListingOrder(ordering->column).isNameOrder();
    const auto& order = ordering->order;
    bool moves = false;
    for (std::size_t i = 0; i < order.size() && !moves; ++i) moves = order[i] != i;
    if (total > kMaxRowsOrderedInPlace && (moves || total > shown)) {
        // Still the running ordering while its rows are copied: arrivals
        // are held, and a new order or a change of the rows drops it. Its
        // worker is done: it keeps no share of the retired rows, whose
        // last share would otherwise be let go of here when it ends.
        ordering->retired.reset();
        ordering_ = ordering;
        copyOrderedRows(ordering);
        return;
    }
    // The held rows join at the end, then every row takes its place.
    if (total > shown) {
        beginInsertRows({}, int(shown), int(total) - 1);
        rows_.reserve(total);
        for (std::size_t i = shown; i < total; ++i)
            rows_.push_back({std::move(ordering->held[i - shown]), std::move(ordering->nameKeys[i]),
                             byName ? OrderKey{} : ordering->keys[i]});
        endInsertRows();
    }
    ++rowsVersion_;
    for (std::size_t i = 0; i < shown; ++i) rows_[i].key = byName ? OrderKey{} : ordering->keys[i];
    order_ = TAListingOrder(ordering->column);
    ascending_ = ordering->ascending;
    texts_ = std::move(ordering->texts);
    if (moves) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        std::vector<Row> reordered;
        reordered.reserve(rows_.size());
        for (auto i : order) reordered.push_back(std::move(rows_[i]));
        applyReorder(reordered, order);
    }
    takeNames(*ordering);
    // What arrived meanwhile, or an order asked for meanwhile.
    orderIfDue(false);
}

void TADirectoryListingModel::copyOrderedRows(const std::shared_ptr<Ordering>& ordering) {
    auto& copied = ordering->newRows;
    const std::size_t shown = ordering->shown.size();
    const std::size_t total = ordering->size();
    const auto& order = ordering->order;
    if (ordering->cancelled || ordering_ != ordering || ordering->rowsVersion != rowsVersion_) {
        // Dropped (its rows dropped with it), or made for rows that have
        // changed since.
        dropNewRows(*ordering);
        if (ordering_ == ordering) applyOrdering(ordering);  // made again
        releaseRetired();
        return;
    }
    const bool byName = TAListingOrder(ordering->column).isNameOrder();
    if (copied.empty()) copied.reserve(total);
    // The shown rows are copied, not moved: they stay shown until the new
    // ones are taken. The held items are the ordering's own.
    const auto started = std::chrono::steady_clock::now();
    while (copied.size() < total &&
           std::chrono::steady_clock::now() - started < std::chrono::milliseconds(kRowsCopiedPerPassMs)) {
        const std::size_t end = std::min(total, copied.size() + kRowsCopiedPerCheck);
        for (std::size_t to = copied.size(); to < end; ++to) {
            const std::size_t from = order[to];
            const OrderKey key = byName ? OrderKey{} : ordering->keys[from];
            if (from < shown) copied.push_back({rows_[from].item, rows_[from].nameKey, key});
            else copied.push_back({std::move(ordering->held[from - shown]), std::move(ordering->nameKeys[from]), key});
        }
    }
    if (copied.size() < total) {
        QTimer::singleShot(0, this, [this, ordering] { copyOrderedRows(ordering); });
        return;
    }
    // One step: the held rows join as every row takes its place.
    ordering_.reset();
    ++rowsVersion_;
    order_ = TAListingOrder(ordering->column);
    ascending_ = ordering->ascending;
    texts_ = std::move(ordering->texts);
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    applyReorder(copied, order);
    retireAll(copied);
    takeNames(*ordering);
    orderIfDue(false);
    releaseRetired();
}

void TADirectoryListingModel::dropNewRows(Ordering& ordering) {
    // The held items copied so far go back to the ordering; the copies
    // of the shown rows are let go of off the main thread.
    const std::size_t shown = ordering.shown.size();
    for (std::size_t to = 0; to < ordering.newRows.size(); ++to)
        if (ordering.order[to] >= shown) ordering.held[ordering.order[to] - shown] = std::move(ordering.newRows[to].item);
    retireAll(ordering.newRows);
}

void TADirectoryListingModel::takeNames(Ordering& ordering) {
    if (!ordering.withNames) return;
    typeSelect_ = std::move(ordering.typeSelect);
    typeSelectRows_ = rowsVersion_;
    typeSelectWanted_ = false;
}

void TADirectoryListingModel::applyReorder(std::vector<Row>& reordered, const std::vector<std::uint32_t>& previous) {
    std::vector<int> newRow(reordered.size());
    for (std::size_t i = 0; i < reordered.size(); ++i) newRow[previous[i]] = int(i);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const auto& index : from) to << this->index(newRow[std::size_t(index.row())], index.column());
    rows_.swap(reordered);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TADirectoryListingModel::retire(std::vector<Row>::iterator first, std::vector<Row>::iterator last) {
    retired_->rows.insert(retired_->rows.end(), std::make_move_iterator(first), std::make_move_iterator(last));
}

void TADirectoryListingModel::retireAll(std::vector<Row>& rows) {
    if (retired_->rows.empty()) retired_->rows.swap(rows);
    else retire(rows.begin(), rows.end());
    rows.clear();
}

void TADirectoryListingModel::releaseRetired() {
    if (liveOrderings_ > 0 || retired_->rows.empty()) return;
    auto old = std::exchange(retired_, std::make_shared<Retired>());
    if (old->rows.size() > TADirectoryListing::kMaxReleasedInPlace) TADirectoryListing::releaseOffMainThread(std::move(old));
}

TADirectoryListingModel::Row TADirectoryListingModel::makeRow(std::shared_ptr<TAFileItem> item) {
    Row row;
    row.nameKey = TAListingOrder::nameKeyOf(*item);
    if (!order_.isNameOrder()) {
        TASortKey key = order_.keyFor(*item);
        row.key = {key.rank, texts_.idOf(std::move(key.text)), key.number};
    }
    row.item = std::move(item);
    return row;
}

void TADirectoryListingModel::allRowsChanged() {
    if (rows_.empty() || columns_.empty()) return;
    // A table repaints what it shows; no row moves.
    emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, int(columns_.size()) - 1));
}

// ---- Type-select ----

int TADirectoryListingModel::typeSelectRow(const QString& typed) {
    if (rows_.empty() || typed.isEmpty()) return -1;
    if (typeSelectRows_ == rowsVersion_) return typeSelect_.rowFor(typed);
    if (rows_.size() <= kMaxRowsOrderedInPlace) {
        // Folding and sorting this many names stays well within 50 ms.
        std::vector<std::string> names(rows_.size());
        listing_->readingItems([&] {
            for (std::size_t row = 0; row < rows_.size(); ++row)
                names[row] = TAFilesTypeSelect::foldedForm(rows_[row].item->fileName());
            return 0;
        });
        typeSelect_.assign(std::move(names));
        typeSelectRows_ = rowsVersion_;
        return typeSelect_.rowFor(typed);
    }
    // The table is made on the ordering's worker; the rows answer meanwhile.
    typeSelectWanted_ = true;
    orderIfDue(false);
    return listing_->readingItems([&] {
        return TAFilesTypeSelect::walk(
            rows_.size(), [this](std::size_t row) { return &rows_[row].item->fileName(); }, typed);
    });
}

// ---- Sorting ----

void TADirectoryListingModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || std::size_t(column) >= columns_.size()) return;
    sortBy(columns_[std::size_t(column)], order == Qt::AscendingOrder);
}

void TADirectoryListingModel::sortBy(const std::string& column, bool ascending) {
    // The rows follow their items' changes: the order they are in needs no
    // new keys. Another one is made by an ordering.
    wantedColumn_ = column;
    wantedAscending_ = ascending;
    orderIfDue(false);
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
    if (VarendalLogger::sharedLogger().wouldLog(VarendalLogger::kDebugLevel)) {
        std::string listed;
        for (const auto& path : paths) listed += (listed.empty() ? "" : ", ") + path;
        VLOG_DEBUG("pboard from drag: %@", listed);
    }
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
