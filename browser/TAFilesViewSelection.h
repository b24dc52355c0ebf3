// The selection of one files view's table: the selected items and rows,
// read from the selection's ranges; selecting items by identity (a range
// per run of neighbouring rows) or by name; the names selected once the
// folder has first loaded; and the selection kept through the listing's
// updates, with a name to select should its item arrive within a few
// seconds (a new folder, say).
//
// Owned by its TAFilesViewController, which outlives it; the table, its
// model and the listing are the controller's. Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TADirectoryListingModel;
class TAFileItem;
class TAFilesViewController;

class TAFilesViewSelection {
public:
    using ItemPtr = std::shared_ptr<TAFileItem>;

    static constexpr double kSelectNameWithinSeconds = 5;

    // `initialNames` are selected once the folder has loaded.
    TAFilesViewSelection(TAFilesViewController& view, std::vector<std::string> initialNames)
        : view_(view), initialSelectionNames_(std::move(initialNames)) {}

    std::vector<ItemPtr> selectedFileItems() const;
    // The items of the table's selected rows in that model.
    std::vector<ItemPtr> selectedFileItems(const TADirectoryListingModel& model) const;
    ItemPtr singleSelectedFileItem() const;
    // The selected rows, ascending, and how many there are: read from the
    // selection's ranges, a row each, however the selection was made.
    std::vector<int> selectedRowNumbers() const;
    std::size_t selectedRowCount() const;
    // No items: the selection stays and is scrolled into view.
    void selectItems(const std::optional<std::vector<ItemPtr>>& items);
    void selectItems(const std::vector<ItemPtr>& items);
    bool selectItemNamed(const std::string& name);
    void selectInitialItemsIfNecessary();
    void setInitialSelectionNames(std::vector<std::string> names) { initialSelectionNames_ = std::move(names); }
    void setFilenameToSelectWhenAdvisedItHasBeenAddedWithinAFewSeconds(const std::string& name);

    // Around an update of the listing: the selected items are kept before
    // and selected again after, unless the table's rows still hold them.
    void listingWillUpdate();
    void listingDidUpdate();

private:
    // The selected rows as spans of neighbouring rows, ascending, not overlapping.
    std::vector<std::pair<int, int>> selectedRowSpans() const;
    // Scrolls the first selected row into view.
    void scrollToSelection();

    TAFilesViewController& view_;
    std::vector<std::string> initialSelectionNames_;
    std::vector<ItemPtr> cachedSelectedItems_;
    bool hasCachedSelection_ = false;
    bool didInitialSelection_ = false;
    std::string filenameToSelect_;
    double filenameToSelectDeadline_ = 0;  // seconds since the epoch
};
