/*
 * Turns the ranges of the table's selection into sorted row spans, and every query for rows,
 * counts or items is answered from those spans. Selecting goes the other way: items are matched by
 * address against the model's rows, and the runs found become selection ranges. The listing's
 * updates are bracketed by a save and a restore, and both use these two directions. A pending name
 * is tried only after the restore, when nothing is selected. A missing table or model gives an
 * empty result or leaves the selection alone.
 */
#include "browser/TAFilesViewSelection.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <QItemSelectionModel>

#include "browser/TADirectoryListing.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesTableView.h"
#include "browser/TAFilesViewController.h"
#include "protocol/TAFileItem.h"

namespace {

// Wall-clock time in the unit of filenameToSelectDeadline_, so the deadline and the later check
// compare directly.
double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The addresses of items in one flat table (open addressing): a large
// selection is looked up row by row without a node per item.
class ItemAddressSet {
public:
    explicit ItemAddressSet(const std::vector<std::shared_ptr<TAFileItem>>& items) {
        // A power of two at least twice the number of items, so that the mask can replace a modulo
        // and the table stays at most half full. For 100 items the size doubles from 16 to 256 and
        // the mask is 255.
        std::size_t size = 16;
        while (size < items.size() * 2) size <<= 1;
        slots_.assign(size, nullptr);
        mask_ = size - 1;
        for (const auto& item : items) insert(item.get());
    }
    bool empty() const { return count_ == 0; }
    bool contains(const TAFileItem* item) const {
        if (!item) return false;
        // Probing wraps round through the mask and has no other bound: it ends because a table at
        // most half full has an empty slot.
        for (std::size_t i = slotOf(item);; i = (i + 1) & mask_) {
            if (slots_[i] == item) return true;
            if (!slots_[i]) return false;
        }
    }

private:
    std::size_t slotOf(const TAFileItem* item) const {
        // The shift drops low address bits that alignment tends to leave alike. The high half is
        // folded into the low one after multiplying, because the mask keeps only low bits.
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
    // Addresses only, without ownership: the items must be kept alive elsewhere while the set is
    // used.
    std::vector<const TAFileItem*> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace

// ---- Reading the selection ----

std::vector<TAFilesViewSelection::ItemPtr> TAFilesViewSelection::selectedFileItems() const {
    if (!view_.model()) return {};
    return selectedFileItems(*view_.model());
}

std::vector<std::pair<int, int>> TAFilesViewSelection::selectedRowSpans() const {
    // The selection's ranges of rows, not an index per selected cell;
    // overlapping ranges (from extending a selection) are joined.
    std::vector<std::pair<int, int>> ranges;
    TAFilesTableView* table = view_.tableView();
    if (!table || !table->selectionModel()) return ranges;
    for (const QItemSelectionRange& range : table->selectionModel()->selection())
        if (range.isValid()) ranges.emplace_back(range.top(), range.bottom());
    // Joining looks only at the last span, so the ranges must come in ascending order. Ranges 2–4,
    // 4–6, 7–7 and 10–12 give the spans 2–7 and 10–12: the + 1 joins row 7, which touches row 6
    // without overlapping it.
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

std::vector<int> TAFilesViewSelection::selectedRowNumbers() const {
    std::vector<int> rows;
    for (const auto& [top, bottom] : selectedRowSpans())
        for (int row = top; row <= bottom; ++row) rows.push_back(row);
    return rows;
}

std::size_t TAFilesViewSelection::selectedRowCount() const {
    std::size_t count = 0;
    for (const auto& [top, bottom] : selectedRowSpans()) count += std::size_t(bottom - top + 1);
    return count;
}

// Rows for which the model has no item are left out, so the result can be shorter than
// selectedRowCount().
std::vector<TAFilesViewSelection::ItemPtr> TAFilesViewSelection::selectedFileItems(
    const TADirectoryListingModel& model) const {
    std::vector<ItemPtr> out;
    for (const auto& [top, bottom] : selectedRowSpans())
        for (int row = top; row <= bottom; ++row)
            if (auto item = model.itemAt(row)) out.push_back(std::move(item));
    return out;
}

TAFilesViewSelection::ItemPtr TAFilesViewSelection::singleSelectedFileItem() const {
    TADirectoryListingModel* model = view_.model();
    if (!model) return nullptr;
    const auto spans = selectedRowSpans();
    // Neighbouring rows form one span, so the span count alone is not enough: rows 3 and 4 give
    // the single span 3–4, which fails the second test.
    if (spans.size() != 1 || spans.front().first != spans.front().second) return nullptr;
    return model->itemAt(spans.front().first);
}

// ---- Selecting ----

void TAFilesViewSelection::selectItems(const std::optional<std::vector<ItemPtr>>& items) {
    if (items) selectItems(*items);
    else scrollToSelection();
}

void TAFilesViewSelection::selectItems(const std::vector<ItemPtr>& items) {
    TAFilesTableView* table = view_.tableView();
    TADirectoryListingModel* model = view_.model();
    if (!table || !model) return;
    // By identity through one table, in runs of neighbouring rows: one
    // range per run, however many rows it holds.
    const ItemAddressSet wanted(items);
    QItemSelection selection;
    const int rows = model->rowCount();
    const int lastColumn = std::max(0, model->columnCount() - 1);
    int first = -1;
    // Runs one step past the last row so that a run reaching the end is closed too. With wanted
    // items at rows 3, 4, 5 and 9 of 10 rows, the first range closes at row 6 and the second at
    // row 10.
    for (int row = 0; row <= rows; ++row) {
        const bool in = row < rows && !wanted.empty() && wanted.contains(model->itemPointerAt(row));
        if (in && first < 0) first = row;
        if (!in && first >= 0) {
            selection.append(QItemSelectionRange(model->index(first, 0), model->index(row - 1, lastColumn)));
            first = -1;
        }
    }
    // An empty selection still goes through here and clears what was selected before.
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current index to the first run without changing the selection just made.
    if (!selection.isEmpty())
        table->selectionModel()->setCurrentIndex(selection.front().topLeft(), QItemSelectionModel::NoUpdate);
    scrollToSelection();
}

void TAFilesViewSelection::scrollToSelection() {
    TAFilesTableView* table = view_.tableView();
    TADirectoryListingModel* model = view_.model();
    if (!table || !model) return;
    const auto spans = selectedRowSpans();
    if (!spans.empty()) table->scrollTo(model->index(spans.front().first, 0));
}

bool TAFilesViewSelection::selectItemNamed(const std::string& name) {
    const auto& listing = view_.listing();
    TADirectoryListingModel* model = view_.model();
    if (!listing || !model) return false;
    auto item = listing->itemNamed(name);
    if (!item) return false;
    // selectItems() finds an item only at a row the model has, so arrivals are taken first.
    model->takeArrivals();
    selectItems(std::vector<ItemPtr>{item});
    return true;
}

void TAFilesViewSelection::selectInitialItemsIfNecessary() {
    const auto& listing = view_.listing();
    if (didInitialSelection_ || !listing || !listing->hasRefreshed() || listing->isRefreshing()) return;
    // Set before the names are looked at: names given after the first finished load are not
    // selected by this method.
    didInitialSelection_ = true;
    TADirectoryListingModel* model = view_.model();
    if (initialSelectionNames_.empty() || !model) return;
    model->takeArrivals();
    selectItems(listing->itemsNamed(initialSelectionNames_));
}

void TAFilesViewSelection::setFilenameToSelectWhenAdvisedItHasBeenAddedWithinAFewSeconds(const std::string& name) {
    filenameToSelect_ = name;
    filenameToSelectDeadline_ = nowSeconds() + kSelectNameWithinSeconds;
}

// ---- Through the listing's updates ----

void TAFilesViewSelection::listingWillUpdate() {
    // The saved pointers share ownership, so an item removed by the update stays alive and its
    // address cannot be reused by a new one before the restore compares addresses.
    cachedSelectedItems_ = selectedFileItems();
    hasCachedSelection_ = true;
}

void TAFilesViewSelection::listingDidUpdate() {
    if (!hasCachedSelection_) {
        cachedSelectedItems_ = selectedFileItems();
        hasCachedSelection_ = true;
    }
    // The table keeps its selection through rows inserted, removed and
    // moved: as many rows selected as were saved means it holds them still,
    // and a large selection is not made again row by row.
    if (selectedRowCount() != cachedSelectedItems_.size()) selectItems(cachedSelectedItems_);
    // selectItemNamed() comes last because it changes the selection. If the item is not there yet,
    // the name stays pending and later updates try again until the deadline.
    if (selectedRowCount() == 0 && !filenameToSelect_.empty() && filenameToSelectDeadline_ > nowSeconds() &&
        selectItemNamed(filenameToSelect_)) {
        filenameToSelect_.clear();
        // Updates still queued restore this selection, not the empty one
        // saved before the item arrived.
        cachedSelectedItems_ = selectedFileItems();
    }
}
