// The default results area of the search view: the result items of a
// local query in a configurable outline, icons beside the names, sizes in
// human-readable form, sorted as the table configuration says, and a
// contextual menu that reveals items in the file manager. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interface-kit/OrrowfellSearchQuery.h"
#include "interface-kit/OrrowfellTableView.h"
#include "interface-kit/QSViewController.h"

class QMenu;

class OrrowfellSearchResultsViewController : public QSViewController, public OrrowfellTableDataSource {
    Q_OBJECT
public:
    static constexpr const char* kTableIdentifier = "OrrowfellSearchResultsTable";
    // Asking first from this many items on.
    static constexpr std::size_t kRevealConfirmationCount = 6;

    ~OrrowfellSearchResultsViewController() override;

    void setQuery(std::shared_ptr<OrrowfellSearchQuery> query);
    const std::shared_ptr<OrrowfellSearchQuery>& query() const { return query_; }
    OrrowfellOutlineView* resultsOutlineView() const { return outline_; }
    // The items as the outline shows them (the tree controller's arrangement).
    const OrrowfellSearchResultItem::Batch& arrangedObjects() const { return arranged_; }
    // The items of the selected rows, in row order.
    OrrowfellSearchResultItem::Batch selectedItems() const;

    // The contextual menu for a row (the outline asks for it); the caller owns it.
    QMenu* menuForRow(int row);

    // Shows local files in the file manager; tests replace it.
    using Revealer = std::function<void(const std::vector<std::string>& paths)>;
    static Revealer& revealer();
    // The desktop's file manager, over D-Bus (org.freedesktop.FileManager1.ShowItems).
    static bool revealInFileManager(const std::vector<std::string>& paths);

    // OrrowfellTableDataSource
    int numberOfChildrenOfItem(const void* item) const override;
    const void* childOfItem(int index, const void* item) const override;
    const void* parentOfItem(const void* item) const override;
    int indexOfItem(const void* item) const override;
    QVariant objectValue(const std::string& columnIdentifier, const void* item) const override;
    QVariant decoration(const std::string& columnIdentifier, const void* item) const override;

    void awakeFromNib() override;

public slots:
    // Shows the selected items in the desktop's file manager.
    void revealSelectionInFinder();

private:
    void tableConfigurationDidChange();
    void appendItems(const OrrowfellSearchResultItem::Batch& batch);
    void rearrangeObjects();
    void resetArrangement();

    OrrowfellOutlineView* outline_ = nullptr;
    std::shared_ptr<OrrowfellSearchQuery> query_;
    OrrowfellSearchResultItem::Batch arranged_;
};
