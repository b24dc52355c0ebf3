// The table of a folder listing (or of search results) for the files view:
// one row per shown item, one column per column identifier, in the order
// of the sort column. It adapts the listing and owns no protocol state.
//
// While a listing streams in, the model takes what has arrived every
// 0.25 s and inserts it in sorted ranges, never a row per item: a batch
// that lands in a few places is inserted range by range; one that lands
// all over is appended in one go and merged into place by a layout change,
// so views keep their selection. Sort keys are made once per item and
// sort (numbers, texts); the names' collation keys are made once per item
// by the listing and kept in the items, so neither a sort by name nor a
// new table of a large folder makes them again. Patches between refreshes
// are applied as their did-update arrives, touching only the rows they
// change: new items are placed, removed ones leave, an item changed in
// place (Get Info, an advisory) is told as changed and moved when its
// place in the order changed.
//
// Main thread only. Items are the listing's; rows hold them shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QTimer>

#include "browser/TAListingOrder.h"
#include "protocol/TAFileItem.h"

class TADirectoryListing;

class TADirectoryListingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The files view's interval between two insertions while a folder streams in.
    static constexpr int kBatchIntervalMs = 250;
    // A batch landing in more places than this is merged by a layout change.
    static constexpr std::size_t kMaxInsertRanges = 8;
    // Batches this small are placed row by row; larger ones are merged.
    static constexpr std::size_t kMaxPlacedRows = 64;
    // Most rows taken in one pass of the event loop: keying, sorting and
    // merging them stays well within 50 ms; a longer stream's remainder is
    // taken at the next pass, not the next tick.
    static constexpr std::size_t kMaxBatchRows = 8192;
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
    const std::string& sortColumn() const { return order_.column(); }
    bool sortsAscending() const { return ascending_; }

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

private:
    struct Row {
        std::shared_ptr<TAFileItem> item;
        TASortKey key;        // in the sort column's order; empty in the names' order
        std::string nameKey;  // the name's collation key, kept whatever the order
        std::uint32_t previous = 0;  // the row's index before a reorder
    };

    void listingWillRefresh();
    void listingDidChange(bool detailsMayHaveChanged);
    bool hasArrivalsLeft() const;
    // Every row again: removed ones leave, new ones are inserted.
    void resyncAll();
    // The rows of items the listing removed singly since the rows' change
    // count; false (nothing done) when more than such removals happened.
    bool removeRowsOfRemovedItems(std::uint64_t changeCount);
    // Items changed in place: their rows are told, and moved when their
    // place in the order changed.
    void applyUpdates(const std::vector<std::shared_ptr<TAFileItem>>& items);
    void insertSorted(std::vector<std::shared_ptr<TAFileItem>> items);
    // Re-keys every row and re-sorts when the order changed.
    void resortRows(bool rekey);
    void applyReorder(std::vector<Row> reordered);
    bool before(const Row& a, const Row& b) const {
        if (order_.isNameOrder()) return ascending_ ? a.nameKey < b.nameKey : b.nameKey < a.nameKey;
        return TAListingOrder::before(a.key, b.key, ascending_);
    }
    // A row's keys for the current order (the listing's lock held).
    Row makeRow(std::shared_ptr<TAFileItem> item) const;
    void allRowsChanged();
    QVariant display(const TAFileItem& item, const std::string& column) const;

    std::shared_ptr<TADirectoryListing> listing_;
    std::vector<std::string> columns_;
    TAListingOrder order_;
    bool ascending_ = true;
    std::vector<Row> rows_;
    // How far the listing's arrival order has been taken, and its change
    // count then: while it stays, later items are only appended.
    std::size_t taken_ = 0;
    std::uint64_t changeCount_ = 0;
    // The last in-place update of the listing the rows reflect.
    std::uint64_t updateSequence_ = 0;
    QTimer batchTimer_;
};
