// The table of a folder listing (or of search results) for the files view:
// one row per shown item, one column per column identifier, in the order
// of the sort column. It adapts the listing and owns no protocol state.
//
// While a listing streams in, the model takes what has arrived every
// 0.25 s, at most a batch at a time. A batch that lands after the last row
// or in a few places is inserted range by range; one that lands all over
// is held back, and the held items are merged with the rows in one step
// once they are as many as the rows or the stream has ended, so a large
// folder's rows move a few times, not once per batch. The rows shown are
// always in order.
//
// An order is made by one ordering: the keys of every row and held item
// for the wanted column, and the permutation that sorts them. A small
// table is ordered at once, the held rows joining in one insertion and
// the rows taking the order in one layout change. A larger one is ordered
// on a worker thread, reading the items under the listing's lock a slice
// at a time; the main thread then copies the rows into their new order a
// slice per pass of the event loop, while the old ones stay shown, and
// takes the new ones in one layout change (in which the held rows join,
// the row count growing) and lets go of the old ones on a worker. A result
// made for rows that changed meanwhile is made again. The names' collation
// keys are made once per item by the listing and kept in the items and
// rows; the other orders' texts (kinds, types, comments, paths) are kept
// once per distinct text, and an ordering compares them by their place
// among them. Patches between refreshes are applied as their did-update
// arrives, touching only the rows they change: new items are placed,
// removed ones leave, an item changed in place (Get Info, an advisory) is
// told as changed and moved when its place in the order changed. Rows
// that leave while a worker may read their items are kept until it is
// done, and a large folder's are let go of on a worker.
//
// Type-select asks the model for a typed text's row. It is answered from a
// table of the names (TAFilesTypeSelect) made for the rows as they are: a
// large table's is made by the ordering's worker with every order made
// once the folder has arrived, or, when the rows have changed since, by an
// ordering of the rows as they stand that the first key starts; until it
// is ready, the keys are answered by a walk over the rows. A small table's
// is made at the first key after a change.
//
// Main thread only, but for the ordering's worker. Items are the listing's;
// rows hold them shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QTimer>

#include "browser/TAFilesTypeSelect.h"
#include "browser/TAListingOrder.h"
#include "protocol/TAFileItem.h"

class TADirectoryListing;

class TADirectoryListingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The files view's interval between two insertions while a folder streams in.
    static constexpr int kBatchIntervalMs = 250;
    // A batch landing in more places than this is merged by an ordering.
    static constexpr std::size_t kMaxInsertRanges = 8;
    // Batches this small are placed row by row; larger ones are merged.
    static constexpr std::size_t kMaxPlacedRows = 64;
    // Most rows taken in one pass of the event loop: keying and sorting
    // them stays well within 50 ms; a longer stream's remainder is taken at
    // the next pass, not the next tick.
    static constexpr std::size_t kMaxBatchRows = 8192;
    // Orderings of more rows than this run on a worker thread: keying and
    // sorting them could hold the main thread past 50 ms.
    static constexpr std::size_t kMaxRowsOrderedInPlace = 20000;
    // Items a worker keys under one hold of the listing's lock: the main
    // thread and the connection's thread wait at most that long for it.
    static constexpr std::size_t kItemsKeyedPerLock = 2048;
    // A worker's ordering is copied into the new rows for at most this long
    // in one pass of the event loop (checked every kRowsCopiedPerCheck rows).
    static constexpr int kRowsCopiedPerPassMs = 10;
    static constexpr std::size_t kRowsCopiedPerCheck = 4096;
    static constexpr int kIconSize = 16;
    // The item of a row, as a TAFileItem* in a quintptr.
    static constexpr int ItemRole = Qt::UserRole + 1;

    TADirectoryListingModel(std::shared_ptr<TADirectoryListing> listing, std::vector<std::string> columns,
                            QObject* parent = nullptr);
    ~TADirectoryListingModel() override;

    const std::shared_ptr<TADirectoryListing>& listing() const { return listing_; }
    const std::vector<std::string>& columns() const { return columns_; }
    std::shared_ptr<TAFileItem> itemAt(int row) const;
    // The same without sharing it: for walks over every row.
    const TAFileItem* itemPointerAt(int row) const {
        return row >= 0 && std::size_t(row) < rows_.size() ? rows_[std::size_t(row)].item.get() : nullptr;
    }
    // The order asked for; the rows take it when its ordering is done.
    const std::string& sortColumn() const { return wantedColumn_; }
    bool sortsAscending() const { return wantedAscending_; }
    // Whether an ordering runs on a worker thread (its rows not yet shown
    // or not yet in the order asked for).
    bool isOrdering() const { return ordering_ != nullptr; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Drag and drop: every row can be dragged (its remote item); folders and
    // disks take drops, as does the table around the rows. The view decides
    // what a drop does (TAFilesDragAndDrop); the model only says what a
    // drag carries and which kinds of data a drop may bring.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // The remote items of the rows (each row once, in row order); nothing
    // without a live connection.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    // The same by column identifier (one the model need not show).
    void sortBy(const std::string& column, bool ascending);

    // Takes what the listing holds now (the batch timer calls it).
    void takeArrivals();
    // Type-select: the first row whose name starts with the typed text,
    // else the first sharing the longest start with it; -1 when none
    // shares a character. Names and text compare composed and case-folded.
    int typeSelectRow(const QString& typed);

signals:
    // The listing's notifications, passed on (on the main thread) once the
    // rows have taken them: the files view follows its listing through the
    // model it shows.
    void willRefresh();
    void willUpdate();
    void didUpdate();
    void didRefresh();
    // The listing cache holds another listing for this one's path now.
    void replaced();
    // The search of a search-results listing has ended.
    void searchDidEnd();

private:
    // A row's place in a non-name order: rank, then number, then text
    // (an index into the model's table of distinct texts; 0 is "").
    struct OrderKey {
        std::uint32_t rank = 0;
        std::uint32_t text = 0;
        std::uint64_t number = 0;
        bool operator==(const OrderKey&) const = default;
    };
    // The distinct texts of an order's keys, each kept once.
    class TextTable {
    public:
        TextTable();
        // Its pointers are into its own map's keys: a copy would point into
        // the original's; a move keeps the map's nodes, and so the pointers.
        TextTable(const TextTable&) = delete;
        TextTable& operator=(const TextTable&) = delete;
        TextTable(TextTable&&) = default;
        TextTable& operator=(TextTable&&) = default;
        std::uint32_t idOf(std::string text);
        const std::string& text(std::uint32_t id) const { return *texts_[id]; }
        std::size_t size() const { return texts_.size(); }

    private:
        std::unordered_map<std::string, std::uint32_t> ids_;
        std::vector<const std::string*> texts_;  // the map's own keys, by id
    };
    struct Row {
        std::shared_ptr<TAFileItem> item;
        std::string nameKey;  // the name's collation key, kept whatever the order
        OrderKey key;         // in the sort column's order; empty in the names' order
    };
    // Rows that left the table while a worker may still read their items:
    // kept until no ordering runs, then let go of off the main thread.
    struct Retired {
        std::vector<Row> rows;
    };
    // Keys and order for rows and held items; made on the main thread or a
    // worker. Item i is shown[i] (the rows, in row order), then held[i - shown.size()].
    struct Ordering {
        std::string column;
        bool ascending = true;
        std::uint64_t rowsVersion = 0;
        // The rows' items, not shared: touching every item's count would
        // cost the main thread as much as keying them. The model keeps them
        // alive (retired rows) until the ordering is handed back.
        std::vector<const TAFileItem*> shown;
        std::vector<std::shared_ptr<TAFileItem>> held;
        std::shared_ptr<TADirectoryListing> listing;
        std::shared_ptr<Retired> retired;  // outlives the model while a worker runs
        std::atomic<bool> cancelled{false};
        // Made by makeOrdering.
        std::vector<std::string> nameKeys;  // of the held items, and of every item in the names' order
        std::vector<OrderKey> keys;         // of every item, in another order
        TextTable texts;
        std::vector<std::uint32_t> order;   // the items' indexes in their new order
        // Type-select's table of the rows in the new order, when asked for.
        bool withNames = false;
        std::vector<std::string> foldedNames;  // by item, while it is made
        TAFilesTypeSelect typeSelect;
        bool done = false;
        // The rows in the new order, copied on the main thread pass by pass.
        std::vector<Row> newRows;

        std::size_t size() const { return shown.size() + held.size(); }
        const TAFileItem& item(std::size_t i) const {
            return i < shown.size() ? *shown[i] : *held[i - shown.size()];
        }
    };

    void listingWillRefresh();
    void listingDidChange(bool detailsMayHaveChanged);
    // Emits the signal on the main thread (the cache may tell of a replaced
    // listing from another thread).
    void passOn(void (TADirectoryListingModel::*signal)());
    bool hasArrivalsLeft() const;
    // More rows may come: the rest of a batch, or the stream.
    bool arrivalsComing() const;
    // Every row again: removed ones leave, new ones are inserted.
    void resyncAll();
    // The rows of items the listing removed singly since the rows' change
    // count; false (nothing done) when more than such removals happened.
    bool removeRowsOfRemovedItems(std::uint64_t changeCount);
    // Items changed in place: their rows are told, and moved when their
    // place in the order changed.
    void applyUpdates(const std::vector<std::shared_ptr<TAFileItem>>& items);
    // Placed now when they land in a few places, else held for an ordering.
    void insertSorted(std::vector<std::shared_ptr<TAFileItem>> items);
    // Starts an ordering when one is due: the wanted order differs from the
    // rows', every key must be made again (`rekey`), held items are due
    // to be merged, or type-select waits for the names' table. Small tables
    // are ordered before it returns.
    void orderIfDue(bool rekey);
    void startOrdering();
    // A running ordering is dropped; its held items are held again.
    void cancelOrdering();
    // Keys and permutation; stops early when cancelled. Any thread.
    static void makeOrdering(Ordering& ordering, std::size_t itemsPerLock);
    void applyOrdering(const std::shared_ptr<Ordering>& ordering);
    // A worker's ordering: the rows copied into their new order a slice per
    // pass, then taken in one step.
    void copyOrderedRows(const std::shared_ptr<Ordering>& ordering);
    // The rows become `reordered` (row i was `previous[i]`, the row count
    // possibly growing); the old ones are left in `reordered`.
    void applyReorder(std::vector<Row>& reordered, const std::vector<std::uint32_t>& previous);
    // The rows copied so far are dropped, the held items going back to the ordering.
    void dropNewRows(Ordering& ordering);
    // Type-select's table, when the ordering made one.
    void takeNames(Ordering& ordering);
    // Rows leaving the table: their items are let go of once no ordering runs.
    void retire(std::vector<Row>::iterator first, std::vector<Row>::iterator last);
    void retireAll(std::vector<Row>& rows);
    void releaseRetired();
    bool lessKey(const OrderKey& a, const OrderKey& b) const {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.number != b.number) return a.number < b.number;
        return a.text != b.text && texts_.text(a.text) < texts_.text(b.text);
    }
    bool before(const Row& a, const Row& b) const {
        if (order_.isNameOrder()) return ascending_ ? a.nameKey < b.nameKey : b.nameKey < a.nameKey;
        return ascending_ ? lessKey(a.key, b.key) : lessKey(b.key, a.key);
    }
    // A row's keys for the rows' order (the listing's lock held).
    Row makeRow(std::shared_ptr<TAFileItem> item);
    void allRowsChanged();
    QVariant display(const TAFileItem& item, const std::string& column) const;

    std::shared_ptr<TADirectoryListing> listing_;
    std::vector<std::string> columns_;
    // The rows' order, and the one asked for (which an ordering makes).
    TAListingOrder order_;
    bool ascending_ = true;
    std::string wantedColumn_;
    bool wantedAscending_ = true;
    TextTable texts_;
    std::vector<Row> rows_;
    // Moves on at every change of the rows: an ordering made for other rows is made again.
    std::uint64_t rowsVersion_ = 0;
    // Taken from the listing, not yet shown: merged by the next ordering.
    std::vector<std::shared_ptr<TAFileItem>> held_;
    // The ordering running on a worker thread, if any.
    std::shared_ptr<Ordering> ordering_;
    // Orderings not yet handed back (a cancelled one may still read its items).
    int liveOrderings_ = 0;
    std::shared_ptr<Retired> retired_;
    // How far the listing's arrival order has been taken (rows, held items
    // and the ordering's), and its change count then: while it stays, later
    // items are only appended.
    std::size_t taken_ = 0;
    std::uint64_t changeCount_ = 0;
    // The last in-place update of the listing the rows reflect.
    std::uint64_t updateSequence_ = 0;
    // Type-select's names, the rows' version they were made for, and
    // whether a key waits for a large table's (the next ordering makes it).
    TAFilesTypeSelect typeSelect_;
    std::optional<std::uint64_t> typeSelectRows_;
    bool typeSelectWanted_ = false;
    QTimer batchTimer_;
};
