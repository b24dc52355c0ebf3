/*
 * Turns a data source's items into rows and cells, and turns header clicks and drags into changes
 * of the view's own column list. The view and its adapter model share that list by reference, so
 * each insertion, removal or move in it is made between the model's begin and end calls. User
 * actions then go to the configuration object, which holds the layout that applyConfiguration
 * later replays onto the columns. Columns and the data source are to be given before awakeFromNib,
 * which installs the header, picks a configuration and applies it. While the view itself adjusts
 * the header, syncingHeader_ makes the header's slots ignore the resulting signals.
 */
#include "interface-kit/OrrowfellTableView.h"

#include <algorithm>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>

#include "foundation/QSAtomicWrite.h"
#include "foundation/QSException.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"

// --- Adapter model ---------------------------------------------------------

OrrowfellTableModel::OrrowfellTableModel(const std::vector<std::shared_ptr<OrrowfellTableColumn>>& columns,
                                         OrrowfellTableDataSource& dataSource, QObject* parent)
    : QAbstractItemModel(parent), columns_(columns), dataSource_(dataSource) {}

// The index carries the handle of the row's own item, not of its parent, so all cells of a row
// share one internal pointer. hasIndex checks row and column against rowCount and columnCount
// first, so the data source is not asked for a child out of range.
QModelIndex OrrowfellTableModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) return {};
    const void* parentItem = parent.isValid() ? parent.internalPointer() : nullptr;
    return createIndex(row, column, const_cast<void*>(dataSource_.childOfItem(row, parentItem)));
}

// A null parent handle means the item is at the top level, which Qt expects as an invalid index.
// Parents are given in column 0, the one column for which rowCount reports children.
QModelIndex OrrowfellTableModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const void* parentItem = dataSource_.parentOfItem(child.internalPointer());
    if (!parentItem) return {};
    return createIndex(dataSource_.indexOfItem(parentItem), 0, const_cast<void*>(parentItem));
}

// Children hang from column 0 only, as Qt's tree models do by convention; without the check each
// further cell of a row would seem to have the same subtree.
int OrrowfellTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return dataSource_.numberOfChildrenOfItem(parent.isValid() ? parent.internalPointer() : nullptr);
}

int OrrowfellTableModel::columnCount(const QModelIndex&) const { return static_cast<int>(columns_.size()); }

// checkIndex turns away invalid, foreign and out-of-range indexes, so the column number can be
// used as a subscript below.
QVariant OrrowfellTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    if (role == Qt::DecorationRole)
        return dataSource_.decoration(columns_[static_cast<std::size_t>(index.column())]->identifier,
                                      index.internalPointer());
    if (role != Qt::DisplayRole) return {};
    return dataSource_.objectValue(columns_[static_cast<std::size_t>(index.column())]->identifier,
                                   index.internalPointer());
}

// The range is tested before the cast, because a section of -1 would become a huge unsigned
// subscript.
QVariant OrrowfellTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(columns_.size()))
        return {};
    return QString::fromStdString(columns_[static_cast<std::size_t>(section)]->title);
}

// A full reset makes attached views drop their selection and expanded items; for rows added at the
// end, beginAppendingRows and endAppendingRows avoid that.
void OrrowfellTableModel::reloadData() {
    beginResetModel();
    endResetModel();
}

// --- Header ----------------------------------------------------------------

void OrrowfellTableHeaderView::contextMenuEvent(QContextMenuEvent* event) {
    auto* table = qobject_cast<OrrowfellTableView*>(parentWidget());
    if (!table) return QHeaderView::contextMenuEvent(event);
    // Past the last section this is -1, and the menu is then built for no column.
    int index = logicalIndexAt(event->pos());
    const auto& columns = table->tableColumns();
    const OrrowfellTableColumn* column =
        index >= 0 && index < static_cast<int>(columns.size()) ? columns[static_cast<std::size_t>(index)].get() : nullptr;
    // exec returns after the menu has closed, so the chosen action has run before the pointer
    // deletes the menu.
    std::unique_ptr<QMenu> menu(table->menuForTableColumn(column));
    menu->exec(event->globalPos());
}

// --- Table view ------------------------------------------------------------

namespace {

// The data source of a view that was given none: no rows.
class EmptyDataSource : public OrrowfellTableDataSource {
public:
    // With no children reported, hasIndex fails for each position and the model hands out no
    // index, so the handle methods below have nothing to answer for.
    int numberOfChildrenOfItem(const void*) const override { return 0; }
    const void* childOfItem(int, const void*) const override { return nullptr; }
    const void* parentOfItem(const void*) const override { return nullptr; }
    int indexOfItem(const void*) const override { return 0; }
    QVariant objectValue(const std::string&, const void*) const override { return {}; }
};

// Views without a data source share this one object. It has no state, and it must have static
// lifetime because models keep a reference to it.
EmptyDataSource emptyDataSource;

// Compares addresses, so two column objects with equal identifiers count as different.
std::vector<std::shared_ptr<OrrowfellTableColumn>>::const_iterator findColumn(
    const std::vector<std::shared_ptr<OrrowfellTableColumn>>& list, const OrrowfellTableColumn* column) {
    return std::find_if(list.begin(), list.end(), [column](const auto& c) { return c.get() == column; });
}

// With duplicate identifiers the first column in the list wins; null when none matches.
std::shared_ptr<OrrowfellTableColumn> findIdentifier(const std::vector<std::shared_ptr<OrrowfellTableColumn>>& list,
                                                     const std::string& identifier) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c->identifier == identifier; });
    return it == list.end() ? nullptr : *it;
}

}  // namespace

// Both the configuration and the model exist from here on, so the other methods use them without a
// null check. Passing null to setDataSource installs the empty source.
OrrowfellTableView::OrrowfellTableView(QWidget* parent)
    : QTreeView(parent), configuration_(std::make_unique<OrrowfellTableConfiguration>()) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setDataSource(nullptr);
}

OrrowfellTableView::~OrrowfellTableView() = default;

// The new model is set before the old one is deleted, so the view does not point at a destroyed
// model in between. The columns carry over because the model reads the view's list, but the header
// starts new sections at its default size, hence the width pass at the end.
void OrrowfellTableView::setDataSource(OrrowfellTableDataSource* dataSource) {
    auto* old = model_;
    model_ = new OrrowfellTableModel(columns_, dataSource ? *dataSource : emptyDataSource, this);
    setModel(model_);
    delete old;
    syncSectionWidths();
}

// Adds to the view without telling the configuration; awakeFromNib builds its configuration from
// the columns present by then.
void OrrowfellTableView::addTableColumn(std::shared_ptr<OrrowfellTableColumn> column) { addColumnToView(column); }

void OrrowfellTableView::awakeFromNib() {
    auto* headerView = new OrrowfellTableHeaderView(this);
    headerView->setSectionsMovable(true);
    headerView->setSortIndicatorShown(true);
    headerView->setSectionsClickable(true);
    headerView->setStretchLastSection(false);
    // No column is sorted until the configuration or the user says so; the
    // header would otherwise mark the first column over rows in walk order.
    headerView->setSortIndicator(-1, Qt::AscendingOrder);
    setHeader(headerView);
    // Header clicks change the sort indicator; the data source sorts.
    setSortingEnabled(true);
    // Connected after the header is set up, so the initial indicator and section sizes do not
    // arrive in these slots as if the user had made them.
    connect(headerView, &QHeaderView::sectionMoved, this, &OrrowfellTableView::sectionMoved);
    connect(headerView, &QHeaderView::sectionResized, this, &OrrowfellTableView::sectionResized);
    connect(headerView, &QHeaderView::sortIndicatorChanged, this, &OrrowfellTableView::sortIndicatorChanged);
    // An autosave name replaces any identifier set before, and is used up here. It must be settled
    // before the lookup below, which uses the identifier as its key.
    if (!autosaveName_.empty()) {
        identifier_ = autosaveName_;
        autosaveName_.clear();
    }
    // Made before anything is applied, so it describes the columns as they were given, and it
    // takes effect when nothing stored can be read.
    auto built = std::make_unique<OrrowfellTableConfiguration>(*this);
    auto stored = identifier_.empty() ? nullptr : OrrowfellTableConfiguration::fromUserDefaultsWithTableIdentifier(identifier_);
    setConfiguration(stored ? std::move(stored) : std::move(built));
    applyConfiguration();
}

// Swaps the object without touching the columns; applyConfiguration must follow for the view to
// show the new layout. The argument must not be null, as it is dereferenced straight after the
// move.
void OrrowfellTableView::setConfiguration(std::unique_ptr<OrrowfellTableConfiguration> configuration) {
    if (configuration_) configuration_->setTableIdentifier({});
    configuration_ = std::move(configuration);
    configuration_->setTableIdentifier(identifier_);
}

// Neither loads nor saves: the configuration in use goes on, and its next save uses the new
// identifier.
void OrrowfellTableView::setIdentifier(std::string identifier) {
    identifier_ = std::move(identifier);
    configuration_->setTableIdentifier(identifier_);
}

std::shared_ptr<OrrowfellTableColumn> OrrowfellTableView::tableColumnWithIdentifier(const std::string& id) const {
    return findIdentifier(columns_, id);
}

std::shared_ptr<OrrowfellTableColumn> OrrowfellTableView::hiddenColumnWithIdentifier(const std::string& id) const {
    return findIdentifier(hidden_, id);
}

// Visible columns come first in display order, then the hidden ones. The list is a copy, but the
// column objects in it are the view's own.
std::vector<std::shared_ptr<OrrowfellTableColumn>> OrrowfellTableView::tableColumnsIncludingHidden() const {
    auto all = columns_;
    all.insert(all.end(), hidden_.begin(), hidden_.end());
    return all;
}

bool OrrowfellTableView::tableColumnIsHidden(const OrrowfellTableColumn& column) const {
    return findColumn(hidden_, &column) != hidden_.end();
}

// The result is also the header section number and the visual position, since sections are kept in
// model order. Hidden or unknown columns give -1.
int OrrowfellTableView::columnIndex(const OrrowfellTableColumn& column) const {
    auto it = findColumn(columns_, &column);
    return it == columns_.end() ? -1 : static_cast<int>(it - columns_.begin());
}

// resizeSection signals synchronously. Without the flag, sectionResized would report each size as
// the user's and write the truncated value back, so a width of 80.5 would become 80.
void OrrowfellTableView::syncSectionWidths() {
    // Sections follow the columns' own widths, which the header's own
    // bookkeeping does not know.
    syncingHeader_ = true;
    for (std::size_t i = 0; i < columns_.size(); ++i)
        header()->resizeSection(static_cast<int>(i), static_cast<int>(columns_[i]->width));
    syncingHeader_ = false;
}

// The column goes to the end and callers move it from there. The list must grow between the two
// model calls, because columnCount reads its size directly. Widths are set again since the header
// gives the new section its default size.
void OrrowfellTableView::addColumnToView(const std::shared_ptr<OrrowfellTableColumn>& column) {
    int at = static_cast<int>(columns_.size());
    model_->beginInsertColumns({}, at, at);
    columns_.push_back(column);
    model_->endInsertColumns();
    syncSectionWidths();
}

// Pass the index of a column about to be removed, or -1 for a move. The change runs synchronously
// inside the call, so its lambda may capture locals by reference.
void OrrowfellTableView::keepingExpansion(int removedColumn, const std::function<void()>& change) {
    // The tree keeps its expanded items by their first column's index, which
    // a column change moves or removes: they are remembered through a column
    // that stays and expanded again at the new first column.
    std::vector<QPersistentModelIndex> expanded;
    int through = removedColumn == 0 ? 1 : 0;
    if (rootIsDecorated() && through < static_cast<int>(columns_.size())) {
        std::vector<QModelIndex> pending{QModelIndex()};
        while (!pending.empty()) {
            QModelIndex parent = pending.back();
            pending.pop_back();
            // The walk goes down through expanded items alone, so an expanded item below a
            // collapsed one is not remembered, and the cost grows with the rows on open levels.
            for (int row = 0, rows = model_->rowCount(parent); row < rows; ++row) {
                QModelIndex item = model_->index(row, 0, parent);
                if (!isExpanded(item)) continue;
                expanded.emplace_back(model_->index(row, through, parent));
                pending.push_back(item);
            }
        }
    }
    change();
    // Each remembered index still gives the row and parent, from which the index in the new column
    // 0 is made.
    for (const auto& item : expanded)
        if (item.isValid()) setExpanded(model_->index(item.row(), 0, item.parent()), true);
    syncSectionWidths();
}

void OrrowfellTableView::removeColumnFromView(int index) {
    keepingExpansion(index, [&] {
        model_->beginRemoveColumns({}, index, index);
        columns_.erase(columns_.begin() + index);
        model_->endRemoveColumns();
    });
}

// `to` is the position the column has after the move, not the gap it is dropped into.
void OrrowfellTableView::placeColumn(int from, int to) {
    // A stored layout that names a column twice asks for a place past the end.
    int last = static_cast<int>(columns_.size()) - 1;
    to = std::min(to, last);
    // A column that is not visible arrives here as -1. Equal positions must return early too,
    // because beginMoveColumns refuses a move onto itself.
    if (from < 0 || from > last || to < 0 || from == to) return;
    keepingExpansion(-1, [&] {
        // Qt counts the destination before the column is taken out, so a move to the right needs
        // one more. For A B C D, moving 0 to 2 passes 3; erasing A and inserting it at 2 gives B C
        // A D.
        model_->beginMoveColumns({}, from, from, {}, to > from ? to + 1 : to);
        auto column = columns_[static_cast<std::size_t>(from)];
        columns_.erase(columns_.begin() + from);
        columns_.insert(columns_.begin() + to, column);
        model_->endMoveColumns();
    });
}

// Replays the current layout onto the columns from left to right. Existing columns are reused by
// identifier and missing ones are generated. Columns the layout does not name stay visible and end
// up behind those it places. The loop holds references into the layout's descriptors, so nothing
// it calls may add or remove any.
void OrrowfellTableView::applyConfiguration() {
    auto& configuration = *configuration_;
    configuration.willApplyConfiguration();
    // Counts the visible columns placed so far. For name, size (hidden), date: name goes to 0,
    // size is put at 1 and then hidden without counting, so date also goes to 1.
    std::size_t position = 0;
    for (const auto& descriptor : configuration.currentColumnLayout().columnDescriptors) {
        auto column = tableColumnWithIdentifier(descriptor.identifier);
        if (!column) column = hiddenColumnWithIdentifier(descriptor.identifier);
        if (!column) column = descriptor.generateTableColumn();
        descriptor.applyAttributesToTableColumn(*column);
        if (tableColumnIsHidden(*column)) {
            // The local pointer keeps the column alive while it is in neither list.
            hidden_.erase(findColumn(hidden_, column.get()));
            addColumnToView(column);
        } else if (columnIndex(*column) < 0) {
            addColumnToView(column);
        }
        placeColumn(columnIndex(*column), static_cast<int>(position));
        if (descriptor.hidden)
            hideTableColumn(column);
        else
            ++position;
    }
    // Follows the placing, because the indicator needs the column's final index. The list is
    // passed as a copy, so it can be moved back into the same configuration.
    setSortDescriptors(configuration.sortDescriptors());
    syncSectionWidths();  // widths the descriptors set
    configuration.didApplyConfiguration();
}

// A column that is not visible is ignored and not reported. The column object is kept in hidden_
// with its width and title, ready to be shown again.
void OrrowfellTableView::hideTableColumn(const std::shared_ptr<OrrowfellTableColumn>& column) {
    auto it = findColumn(columns_, column.get());
    if (it == columns_.end()) return;
    hidden_.push_back(column);
    removeColumnFromView(static_cast<int>(it - columns_.begin()));
    configuration_->didHideTableColumn(*column);
}

// The reverse of hideTableColumn; a column that is not hidden is ignored. The iterator survives
// addColumnToView, which changes the visible list alone.
void OrrowfellTableView::showTableColumn(const std::shared_ptr<OrrowfellTableColumn>& column) {
    auto it = findColumn(hidden_, column.get());
    if (it == hidden_.end()) return;
    configuration_->willShowTableColumn();
    addColumnToView(column);
    hidden_.erase(it);
    // Back right after the visible columns that precede it in the layout.
    int place = 0;
    // With layout A B C D and B hidden, B is first added at index 3; A is the one visible column
    // before it in the layout, so B moves to 1. Hidden predecessors are not counted.
    for (const auto& d : configuration_->currentColumnLayout().columnDescriptors) {
        if (d.identifier == column->identifier) break;
        if (tableColumnWithIdentifier(d.identifier)) ++place;
    }
    placeColumn(columnIndex(*column), place);
    configuration_->didShowTableColumn(*column);
}

void OrrowfellTableView::toggleVisibilityForColumnIdentifier(const std::string& identifier) {
    if (identifier.empty()) {
        VLOG_DEBUG("Ignored: toggleVisibilityForColumnIdentifierFromRepresentedObject invoked for nil thisIdentifier");
        QApplication::beep();
        return;
    }
    // The lookup returns a shared pointer of its own, which keeps the column alive while it passes
    // from one list to the other.
    auto column = tableColumnWithIdentifier(identifier);
    if (!column) column = hiddenColumnWithIdentifier(identifier);
    if (!column) {
        VLOG_DEBUG("Ignored: toggleVisibilityForColumnIdentifierFromRepresentedObject invoked for nonexistent column");
        QApplication::beep();
        return;
    }
    if (tableColumnIsHidden(*column))
        showTableColumn(column);
    else
        hideTableColumn(column);
    // Reached after a real toggle; the rejected cases above return without saving.
    if (configuration_->shouldAutoSave()) configuration_->saveToUserDefaults();
}

// Positions out of range are refused rather than clamped as in placeColumn, so the move reported
// to the configuration is the one that was made.
void OrrowfellTableView::moveColumn(int from, int to) {
    int count = static_cast<int>(columns_.size());
    if (from < 0 || to < 0 || from >= count || to >= count || from == to) return;
    placeColumn(from, to);
    configuration_->tableViewColumnDidMove(from, to);
}

// A hidden column takes the new width as well and is reported, though it has no section to resize.
// The flag keeps the section's whole-pixel size from overwriting a fractional width and from being
// reported a second time.
void OrrowfellTableView::setColumnWidth(const std::shared_ptr<OrrowfellTableColumn>& column, double width) {
    column->width = width;
    int index = columnIndex(*column);
    if (index >= 0) {
        syncingHeader_ = true;
        header()->resizeSection(index, static_cast<int>(width));
        syncingHeader_ = false;
    }
    configuration_->tableViewColumnDidResize(*column);
}

// Dragging A to the end of A B C gives sections B C A. They are put back to A B C, then
// moveColumn(0, 2) reorders the list. Visual positions can serve as column indexes because the
// sections were in model order before the drag.
void OrrowfellTableView::sectionMoved(int, int oldVisual, int newVisual) {
    if (syncingHeader_) return;
    // Put the section back, so sections keep the model's order, and move
    // the column itself.
    syncingHeader_ = true;
    header()->moveSection(newVisual, oldVisual);
    syncingHeader_ = false;
    moveColumn(oldVisual, newVisual);
}

// Takes the user's drags and the resizes made by autoSizeAllColumns. The column's width is updated
// before the report, which passes on the column itself.
void OrrowfellTableView::sectionResized(int logical, int, int newSize) {
    if (syncingHeader_ || logical < 0 || logical >= static_cast<int>(columns_.size())) return;
    auto column = columns_[static_cast<std::size_t>(logical)];
    column->width = newSize;
    configuration_->tableViewColumnDidResize(*column);
}

// A click replaces the whole sort order with a single key. Section -1, meaning no sorted column,
// is ignored.
void OrrowfellTableView::sortIndicatorChanged(int logical, Qt::SortOrder order) {
    if (syncingHeader_ || logical < 0 || logical >= static_cast<int>(columns_.size())) return;
    setSortDescriptors({{columns_[static_cast<std::size_t>(logical)]->identifier, order == Qt::AscendingOrder}});
}

void OrrowfellTableView::setSortDescriptors(std::vector<QSSortDescriptor> descriptors) {
    std::string text;
    for (const auto& d : descriptors) text += d.key + (d.ascending ? " ascending " : " descending ");
    VLOG_DEBUG("setSortDescriptors: %s", text.c_str());
    // The indicator marks the first key's column, or none.
    auto column = descriptors.empty() ? nullptr : tableColumnWithIdentifier(descriptors.front().key);
    // Without the flag the indicator's signal would reach sortIndicatorChanged, which would cut an
    // order such as date descending, name ascending down to date alone.
    syncingHeader_ = true;
    // A first key whose column is hidden or unknown clears the indicator, but the sort order is
    // still kept.
    header()->setSortIndicator(column ? columnIndex(*column) : -1,
                               descriptors.empty() || descriptors.front().ascending ? Qt::AscendingOrder
                                                                                    : Qt::DescendingOrder);
    syncingHeader_ = false;
    configuration_->setSortDescriptors(std::move(descriptors));
}

QMenu* OrrowfellTableView::menuForTableColumn(const OrrowfellTableColumn* clicked) {
    auto* menu = new QMenu(QString(), this);
    const auto& layout = configuration_->currentColumnLayout();
    for (const auto& d : layout.columnDescriptors) {
        QAction* item = menu->addAction(QString::fromStdString(d.title));
        item->setCheckable(true);
        // Items come from the layout, so hidden columns are listed too, unchecked.
        item->setChecked(tableColumnWithIdentifier(d.identifier) != nullptr);
        // Copied into the lambda because the layout's descriptors can change or go before the
        // action fires.
        std::string identifier = d.identifier;
        connect(item, &QAction::triggered, this, [this, identifier] { toggleVisibilityForColumnIdentifier(identifier); });
    }
    menu->addSeparator();
    // Named layouts beyond the current and default ones are kept as stored
    // but not offered: nothing makes them, and the menu stays usable.
    connect(menu->addAction(tr("Revert to Default")), &QAction::triggered, this,
            &OrrowfellTableView::revertToDefaultLayout);
    connect(menu->addAction(tr("Autosize All Columns")), &QAction::triggered, this,
            &OrrowfellTableView::autoSizeAllColumns);
    menu->addSeparator();
    // The label below shows the title from the layout, or just a colon when no column was clicked
    // or the layout lacks it.
    const OrrowfellTableColumnDescriptor* clickedDescriptor =
        clicked ? layout.columnDescriptorForIdentifier(clicked->identifier) : nullptr;
    menu->addAction(tr("%1:").arg(clickedDescriptor ? QString::fromStdString(clickedDescriptor->title) : QString()))
        ->setEnabled(false);
    // The developer's submenu, only where the Debug menu is switched on.
    if (QSUserDefaults::standardUserDefaults().boolForKey(kShowDebugMenuKey)) {
        QMenu* debug = menu->addMenu(tr("Debug"));
        debug->setObjectName("debug submenu for OrrowfellTableView");
        connect(debug->addAction(tr("write table config to ~/Desktop/OrrowfellTableConfiguration.data")),
                &QAction::triggered, this, &OrrowfellTableView::debugWriteTableConfigurationToDesktop);
    }
    return menu;
}

// The descriptors are copied by value, so later changes to the current layout leave the default
// one as it was. The layout's name and the sort order stay.
void OrrowfellTableView::revertToDefaultLayout() {
    configuration_->currentColumnLayout().columnDescriptors = configuration_->defaultColumnLayout().columnDescriptors;
    applyConfiguration();
    if (configuration_->shouldAutoSave()) configuration_->saveToUserDefaults();
}

// Hidden columns keep their widths, and a section that already fits sends no signal, so nothing is
// recorded for it.
void OrrowfellTableView::autoSizeAllColumns() {
    // Each section's resize is recorded as the user's own would be.
    for (int i = 0; i < static_cast<int>(columns_.size()); ++i) resizeColumnToContents(i);
}

void OrrowfellTableView::debugWriteTableConfigurationToDesktop() {
    std::string path = QDir::homePath().toStdString() + "/Desktop/OrrowfellTableConfiguration.data";
    // Success returns from inside the block; a failed write and a caught exception both fall
    // through to the beep.
    try {
        if (writeFileAtomically(path, configuration_->archivedData())) return;
    } catch (const TAException&) {
    }
    QApplication::beep();
}

void OrrowfellTableView::contextMenuEvent(QContextMenuEvent* event) {
    QModelIndex index = indexAt(event->pos());
    // The row counts within the item's parent, so in an outline the second child of any item gives
    // 1.
    int row = index.isValid() ? index.row() : -1;
    // Taken from the header by horizontal position, so the column is known even below the last
    // row.
    int logical = header()->logicalIndexAt(event->pos().x());
    const OrrowfellTableColumn* column = logical >= 0 && logical < static_cast<int>(columns_.size())
                                             ? columns_[static_cast<std::size_t>(logical)].get()
                                             : nullptr;
    // A row outside the selection becomes the selection, while a click inside a multiple selection
    // leaves it whole. This comes before willReturnMenu, so the callback sees the rows its menu
    // will act on.
    if (index.isValid() && !selectionModel()->isRowSelected(index.row(), index.parent()))
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QMenu* menu = willReturnMenu ? willReturnMenu(nullptr, column, row) : nullptr;
    // The menu is not deleted here, so it stays with whoever returned it.
    if (menu) menu->exec(event->globalPos());
}

// --- Outline view ----------------------------------------------------------

OrrowfellOutlineView::OrrowfellOutlineView(QWidget* parent) : OrrowfellTableView(parent) { setRootIsDecorated(true); }

// --- Delete key ------------------------------------------------------------

void DeleteKeySavvyTableView::keyPressEvent(QKeyEvent* event) {
    // Backspace is the Mac's Delete key; Delete is its forward delete.
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        // The selection model is null while the table has no model. The key is accepted even when
        // nothing is deleted, so it goes neither to the base class nor to a parent widget.
        if (selectionModel() && selectionModel()->hasSelection() && deleteSelectedRows) deleteSelectedRows(*this);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}
