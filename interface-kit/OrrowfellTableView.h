// Tables and outlines whose columns the user hides, shows, reorders and
// resizes, with the layout kept in an OrrowfellTableConfiguration; and a
// table that turns the Delete keys into a request to delete its selection.
//
// The view keeps its column objects (visible ones in display order, hidden
// ones aside); its model is an adapter that shows the visible columns and
// asks the data source for each cell by column identifier. The header's
// sections always stand in the model's order: a section the user drags is
// put back and the move is made on the columns instead. Columns are
// inserted, removed and moved in the model one at a time, never by a reset,
// so an outline keeps its expanded items and the selection stays.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

#include "interface-kit/OrrowfellTableConfiguration.h"

class QMenu;

// The user default that shows the developer's Debug menu and submenus.
inline constexpr const char* kShowDebugMenuKey = "showDebugMenu";

// A column of the view: what the nib defines for it.
class OrrowfellTableColumn {
public:
    OrrowfellTableColumn(std::string identifier, std::string title, double width)
        : identifier(std::move(identifier)), title(std::move(title)), width(width) {}
    std::string identifier;
    std::string title;  // the header's text
    double width;
};

// What the view shows. Items are the data source's own handles; null is
// the root. A flat table answers children of the root only.
class OrrowfellTableDataSource {
public:
    virtual ~OrrowfellTableDataSource() = default;
    virtual int numberOfChildrenOfItem(const void* item) const = 0;
    virtual const void* childOfItem(int index, const void* item) const = 0;
    // The item's parent (null for the root's children) and its place there.
    virtual const void* parentOfItem(const void* item) const = 0;
    virtual int indexOfItem(const void* item) const = 0;
    virtual QVariant objectValue(const std::string& columnIdentifier, const void* item) const = 0;
    // The image beside a cell's text (Qt::DecorationRole); none by default.
    virtual QVariant decoration(const std::string& /*columnIdentifier*/, const void* /*item*/) const { return {}; }
};

// The adapter: columns are the view's visible columns, rows the data
// source's items. It owns no data.
class OrrowfellTableModel : public QAbstractItemModel {
    Q_OBJECT
public:
    OrrowfellTableModel(const std::vector<std::shared_ptr<OrrowfellTableColumn>>& columns,
                        OrrowfellTableDataSource& dataSource, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void reloadData();
    // Around appending rows last..first to the root's children, so views
    // keep their selection and scroll position.
    void beginAppendingRows(int first, int last) { beginInsertRows({}, first, last); }
    void endAppendingRows() { endInsertRows(); }

private:
    friend class OrrowfellTableView;  // tells the model around each change of its columns

    const std::vector<std::shared_ptr<OrrowfellTableColumn>>& columns_;  // the view's visible columns
    OrrowfellTableDataSource& dataSource_;
};

// Offers the configurable table's column menu on a right click.
class OrrowfellTableHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit OrrowfellTableHeaderView(QWidget* parent = nullptr) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class OrrowfellTableView : public QTreeView {
    Q_OBJECT
public:
    explicit OrrowfellTableView(QWidget* parent = nullptr);
    ~OrrowfellTableView() override;

    // What the nib gives the view before it wakes: its columns, its
    // autosave name and its data source (not owned; outlives the view).
    void addTableColumn(std::shared_ptr<OrrowfellTableColumn> column);
    void setAutosaveName(std::string name) { autosaveName_ = std::move(name); }
    void setDataSource(OrrowfellTableDataSource* dataSource);
    OrrowfellTableModel* tableModel() const { return model_; }

    // Takes the stored configuration (or one built from the columns) and
    // applies it.
    void awakeFromNib();

    OrrowfellTableConfiguration& configuration() { return *configuration_; }
    void setConfiguration(std::unique_ptr<OrrowfellTableConfiguration> configuration);
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier);
    void applyConfiguration();

    const std::vector<std::shared_ptr<OrrowfellTableColumn>>& tableColumns() const { return columns_; }
    const std::vector<std::shared_ptr<OrrowfellTableColumn>>& hiddenColumns() const { return hidden_; }
    std::shared_ptr<OrrowfellTableColumn> tableColumnWithIdentifier(const std::string& identifier) const;
    std::shared_ptr<OrrowfellTableColumn> hiddenColumnWithIdentifier(const std::string& identifier) const;
    std::vector<std::shared_ptr<OrrowfellTableColumn>> tableColumnsIncludingHidden() const;
    bool tableColumnIsHidden(const OrrowfellTableColumn& column) const;
    int columnIndex(const OrrowfellTableColumn& column) const;

    void hideTableColumn(const std::shared_ptr<OrrowfellTableColumn>& column);
    void showTableColumn(const std::shared_ptr<OrrowfellTableColumn>& column);
    // The header menu's action.
    void toggleVisibilityForColumnIdentifier(const std::string& identifier);
    // Moves a visible column as a user's drag does; reported as a move.
    void moveColumn(int from, int to);
    // Resizes a visible column as a user's drag does; reported as a resize.
    void setColumnWidth(const std::shared_ptr<OrrowfellTableColumn>& column, double width);

    // The header menu for a column (null: no column under the pointer); the
    // caller owns it.
    QMenu* menuForTableColumn(const OrrowfellTableColumn* column);
    void setSortDescriptors(std::vector<QSSortDescriptor> descriptors);
    // The header menu's layout actions: the nib's layout back, every visible
    // column as wide as its contents.
    void revertToDefaultLayout();
    void autoSizeAllColumns();
    // Writes the configuration's archive to ~/Desktop; beeps on failure.
    // Offered in the header menu only while "showDebugMenu" is on.
    void debugWriteTableConfigurationToDesktop();

    // Asked for the body's context menu: the base menu (may be null), the
    // column and the row under the pointer (-1: none).
    std::function<QMenu*(QMenu* menu, const OrrowfellTableColumn* column, int row)> willReturnMenu;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void addColumnToView(const std::shared_ptr<OrrowfellTableColumn>& column);
    void removeColumnFromView(int index);
    void keepingExpansion(int removedColumn, const std::function<void()>& change);
    void placeColumn(int from, int to);
    void syncSectionWidths();
    void sectionMoved(int logical, int oldVisual, int newVisual);
    void sectionResized(int logical, int oldSize, int newSize);
    void sortIndicatorChanged(int logical, Qt::SortOrder order);

    std::vector<std::shared_ptr<OrrowfellTableColumn>> columns_;  // visible, in display order
    std::vector<std::shared_ptr<OrrowfellTableColumn>> hidden_;
    std::unique_ptr<OrrowfellTableConfiguration> configuration_;
    std::string identifier_;
    std::string autosaveName_;
    OrrowfellTableModel* model_ = nullptr;  // a child of the view
    bool syncingHeader_ = false;            // set while the view itself moves or sizes sections
};

// An outline: the same configurable columns, with the tree shown.
class OrrowfellOutlineView : public OrrowfellTableView {
    Q_OBJECT
public:
    explicit OrrowfellOutlineView(QWidget* parent = nullptr);
};

class DeleteKeySavvyTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    // Asked when a Delete key is pressed with a row selected.
    std::function<void(DeleteKeySavvyTableView&)> deleteSelectedRows;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
