/*
 * Holds the transfer rows in order, paints them through a shared form and lets movable ones be
 * dragged to a new place. Additions and changes wait in the model for a timer, while moves and
 * resets are announced at once. The view asks the delegate to lay the form out for a row whenever
 * it must find a button under the pointer. During a drag the view remembers the dragged row and
 * offers the rows under the pointer to the transfers window, whose answer decides whether the
 * position is accepted.
 */
#include "shell/TATasksListView.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include "shell/TATransfersWindowController.h"
#include "tasks/TAFileTransferTask.h"

// ---- The model ----

TATasksListModel::TATasksListModel(QObject* parent) : QAbstractListModel(parent) {
    // Fires once per batch, so an idle list has no timer running.
    announceTimer_.setSingleShot(true);
    connect(&announceTimer_, &QTimer::timeout, this, [this] { announceChanges(); });
}

// Counts announced rows rather than held ones, because views may see the count change only between
// the begin and end calls of an insertion or reset.
int TATasksListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : announcedRows_; }

// Checks against the rows held, so it also finds rows not yet announced. The -1 of an invalid
// index gives nullptr.
TATaskViewController* TATasksListModel::rowAt(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[std::size_t(row)].get() : nullptr;
}

int TATasksListModel::indexOf(const TATaskViewController* row) const {
    const auto it = index_.find(row);
    return it == index_.end() ? -1 : it->second;
}

// Goes from id to controller to position, so a move has to update only index_.
int TATasksListModel::indexOfUniqueId(std::int32_t uniqueId) const {
    const auto it = byUniqueId_.find(uniqueId);
    return it == byUniqueId_.end() ? -1 : indexOf(it->second);
}

QVariant TATasksListModel::data(const QModelIndex& index, int role) const {
    // Refuses rows at or past rowCount(). As announcedRows_ does not exceed rows_.size(), the
    // access below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const TATaskRowDisplay& d = rows_[std::size_t(index.row())]->display();
    switch (role) {
        case Qt::DisplayRole: return d.name;
        case Qt::ToolTipRole:
        case DetailsRole: return d.details;
        case Qt::DecorationRole: return d.icon;
        case Qt::BackgroundRole: return d.background.isValid() ? QVariant(d.background) : QVariant();
        default: return {};
    }
}

Qt::ItemFlags TATasksListModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the space outside the rows, which takes drops too.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsDropEnabled | Qt::ItemNeverHasChildren;
    if (rows_[std::size_t(index.row())]->canBeDragReordered()) f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList TATasksListModel::mimeTypes() const { return {QString::fromLatin1(TATaskViewDragType)}; }

QMimeData* TATasksListModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    // The data only marks the drag as one of this list's; which row is moving is kept in the
    // view's dragged_.
    data->setData(TATaskViewDragType, QByteArray(TATaskViewDragMarker));
    return data;
}

bool TATasksListModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                       const QModelIndex&) const {
    return data && action == Qt::MoveAction && data->hasFormat(TATaskViewDragType);
}

bool TATasksListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                    const QModelIndex& parent) {
    return canDropMimeData(data, action, row, column, parent);
}

bool TATasksListModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                                const QModelIndex& destinationParent, int destinationChild) {
    if (sourceParent.isValid() || destinationParent.isValid() || count != 1) return false;
    // Qt names the destination as the row to insert before, counted before the removal. Moving row
    // 1 before row 4 therefore ends at index 3, while moving row 4 before row 1 ends at 1.
    return moveRow(sourceRow, destinationChild > sourceRow ? destinationChild - 1 : destinationChild);
}

bool TATasksListModel::moveRow(int from, int to) {
    // Views must know all rows first, or the move could name row numbers they have not been told
    // of.
    announceAddedRows();
    const int n = int(rows_.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return false;
    // Converts back to Qt's insert-before numbering: from 1 to 3 passes 4, from 3 to 1 passes 1.
    // The equal case, which Qt refuses, has already returned.
    if (!beginMoveRows({}, from, from, {}, to > from ? to + 1 : to)) return false;
    auto row = std::move(rows_[std::size_t(from)]);
    // With A B C D, moving 1 to 3 leaves A C D after the erase, and inserting at 3 gives A C D B.
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, std::move(row));
    // Only the rows between the two positions have shifted, so the others keep their index.
    reindex(std::min(from, to), std::max(from, to));
    endMoveRows();
    return true;
}

void TATasksListModel::reindex(int from, int to) {
    for (int i = from; i <= to; ++i) index_[rows_[std::size_t(i)].get()] = i;
}

void TATasksListModel::appendRow(std::shared_ptr<TATaskViewController> row) {
    // The size before the push is the new row's position. Both maps are filled before the pointer
    // is moved away.
    index_[row.get()] = int(rows_.size());
    // The id is read once, here. If two rows share an id, emplace keeps the first.
    if (row->taskDescriptor()) byUniqueId_.emplace(row->taskDescriptor()->uniqueId(), row.get());
    rows_.push_back(std::move(row));
    scheduleAnnouncement();
}

void TATasksListModel::announceAddedRows() {
    if (announcedRows_ == int(rows_.size())) return;
    // Rows are added only at the end, so one range covers them all: with 3 announced and 5 held,
    // it is 3 to 4.
    beginInsertRows({}, announcedRows_, int(rows_.size()) - 1);
    announcedRows_ = int(rows_.size());
    endInsertRows();
}

void TATasksListModel::removeAllRows() {
    beginResetModel();
    announcedRows_ = 0;
    // The maps and changed_ hold raw pointers to these rows, so they are emptied within the same
    // reset. A timer still running then finds nothing to announce.
    rows_.clear();
    index_.clear();
    byUniqueId_.clear();
    changed_.clear();
    endResetModel();
}

void TATasksListModel::rowChanged(const TATaskViewController* row) {
    if (indexOf(row) < 0) return;
    // A set, so a row that changes many times between batches is announced once.
    changed_.insert(row);
    scheduleAnnouncement();
}

void TATasksListModel::scheduleAnnouncement() {
    // A running timer is not restarted; otherwise a steady stream of changes would keep putting
    // the batch off.
    if (announceTimer_.isActive()) return;
    const qint64 since = sinceAnnounce_.isValid() ? sinceAnnounce_.elapsed() : kAnnounceIntervalMs;
    // 100 ms after the last batch this waits 150 ms; after 400 ms, or before the first batch, it
    // waits 0 and fires on the next pass of the event loop.
    announceTimer_.start(int(std::max<qint64>(0, kAnnounceIntervalMs - since)));
}

void TATasksListModel::announceChanges() {
    sinceAnnounce_.start();
    // Insertions go first, because index() gives an invalid index for a row beyond rowCount().
    announceAddedRows();
    std::vector<int> rows;
    rows.reserve(changed_.size());
    for (const auto* row : changed_)
        if (const int i = indexOf(row); i >= 0) rows.push_back(i);
    // Emptied before the signals go out, so a change reported by a slot lands in the next batch.
    changed_.clear();
    std::sort(rows.begin(), rows.end());
    // One announcement per run of neighbouring rows.
    for (std::size_t i = 0; i < rows.size();) {
        // Rows 2, 3, 4 and 7 give two signals, 2 to 4 and 7 alone.
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        emit dataChanged(index(rows[i]), index(rows[j]));
        i = j + 1;
    }
}

// ---- The delegate ----

TATaskRowDelegate::TATaskRowDelegate(TATasksListView* view) : QStyledItemDelegate(view), view_(view) {
    form_ = TATaskRowWidgets::make();
    if (!form_) return;
    std::vector<QAbstractButton*> buttons;
    // Added in enum order, so the painter's button numbers equal the enum values.
    for (int b = 0; b < TATaskRowWidgets::ButtonCount; ++b) buttons.push_back(form_->button(TATaskRowWidgets::Button(b)));
    painter_.setForm(form_->view(), std::move(buttons), view);
}

TATaskRowDelegate::~TATaskRowDelegate() = default;

QSize TATaskRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), int(TATaskViewController::kHeight)};
}

namespace {
int buttonIndex(TATaskRowWidgets::Button b) { return b == TATaskRowWidgets::ButtonCount ? TAFormRowPainter::kNoButton : int(b); }
// Any number outside the enum's buttons becomes ButtonCount, meaning none.
TATaskRowWidgets::Button buttonOf(int b) {
    return b < 0 || b >= TATaskRowWidgets::ButtonCount ? TATaskRowWidgets::ButtonCount : TATaskRowWidgets::Button(b);
}
}  // namespace

// The form still holds whichever row was shown last, so it must be filled and laid out again
// before each drawing or measurement.
void TATaskRowDelegate::layOut(const TATaskRowDisplay& display, QSize size, TATaskRowWidgets::Button hovered,
                               TATaskRowWidgets::Button pressed) const {
    form_->show(display);
    painter_.layOut(size, buttonIndex(hovered), buttonIndex(pressed));
}

QPixmap TATaskRowDelegate::rowImage(const TATaskRowDisplay& display, QSize size, TATaskRowWidgets::Button hovered,
                                    TATaskRowWidgets::Button pressed) const {
    if (!form_ || size.isEmpty()) return {};
    layOut(display, size, hovered, pressed);
    return painter_.render(view_->devicePixelRatioF());
}

QRect TATaskRowDelegate::buttonRect(const TATaskRowDisplay& display, QSize size,
                                    TATaskRowWidgets::Button button) const {
    if (!form_ || size.isEmpty()) return {};
    // Button places are measured with nothing hovered or pressed, whatever the pointer is doing.
    layOut(display, size, TATaskRowWidgets::ButtonCount, TATaskRowWidgets::ButtonCount);
    return painter_.buttonRect(buttonIndex(button));
}

TATaskRowWidgets::Button TATaskRowDelegate::buttonAt(const TATaskRowDisplay& display, QSize size, QPoint pos) const {
    if (!form_ || size.isEmpty()) return TATaskRowWidgets::ButtonCount;
    layOut(display, size, TATaskRowWidgets::ButtonCount, TATaskRowWidgets::ButtonCount);
    return buttonOf(painter_.buttonAt(pos));
}

bool TATaskRowDelegate::buttonEnabled(const TATaskRowDisplay& display, TATaskRowWidgets::Button button) const {
    return button != TATaskRowWidgets::Stop || display.stopEnabled;
}

void TATaskRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* model = view_->tasksModel();
    auto* row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return;
    const TATaskRowDisplay& d = row->display();
    const QPixmap image = rowImage(d, option.rect.size(), view_->hoveredButton(index), view_->pressedButton(index));
    if (d.dragInProgress) {
        // The row stays in its place, faded, while its image travels with the pointer.
        painter->fillRect(option.rect, option.palette.color(QPalette::Base));
        // The painter is shared with the rows drawn after this one, so the opacity must not
        // outlast it.
        painter->save();
        painter->setOpacity(0.25);
        painter->drawPixmap(option.rect.topLeft(), image);
        painter->restore();
    } else {
        painter->drawPixmap(option.rect.topLeft(), image);
    }
}

// ---- The view ----

TATasksListView::TATasksListView(QWidget* parent) : TAFormRowsView(parent), delegate_(new TATaskRowDelegate(this)) {
    // The view owns the delegate as its QObject parent; setItemDelegate does not take ownership.
    setItemDelegate(delegate_);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(false);
}

QRect TATasksListView::buttonRect(const QModelIndex& index, TATaskRowWidgets::Button button) const {
    auto* model = tasksModel();
    auto* row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return {};
    const QRect rect = visualRect(index);
    const QRect b = delegate_->buttonRect(row->display(), rect.size(), button);
    // The delegate answers in the row's own coordinates. For a row at (0, 120), a button at (300,
    // 10) becomes (300, 130) in the viewport.
    return b.isEmpty() ? QRect() : b.translated(rect.topLeft());
}

int TATasksListView::buttonAt(const QModelIndex& index, QPoint pos) const {
    auto* model = tasksModel();
    auto* row = model && index.isValid() ? model->rowAt(index.row()) : nullptr;
    if (!row) return kNoButton;
    const QRect rect = visualRect(index);
    return buttonIndex(delegate_->buttonAt(row->display(), rect.size(), pos - rect.topLeft()));
}

bool TATasksListView::buttonEnabled(const QModelIndex& index, int button) const {
    auto* row = tasksModel() ? tasksModel()->rowAt(index.row()) : nullptr;
    return row && delegate_->buttonEnabled(row->display(), buttonOf(button));
}

TATaskRowWidgets::Button TATasksListView::hoveredButton(const QModelIndex& index) const {
    return buttonOf(hoveredButtonOf(index));
}

TATaskRowWidgets::Button TATasksListView::pressedButton(const QModelIndex& index) const {
    return buttonOf(pressedButtonOf(index));
}

void TATasksListView::pressedBesideButtons(const QModelIndex& index, QPoint pos) {
    auto* row = tasksModel()->rowAt(index.row());
    if (!row || !row->canBeDragReordered()) return;
    // Kept as a persistent index, so it follows the row if others move and turns invalid on a
    // reset.
    dragCandidate_ = index;
    pressPosition_ = pos;
    viewport()->setCursor(Qt::ClosedHandCursor);
}

void TATasksListView::mouseMoveEvent(QMouseEvent* event) {
    TAFormRowsView::mouseMoveEvent(event);
    const QPoint pos = event->position().toPoint();
    // With a start distance of 10, a move by 6 across and 4 down is enough. startDrag clears the
    // candidate, so one press starts at most one drag.
    if (dragCandidate_.isValid() && (event->buttons() & Qt::LeftButton) &&
        (pos - pressPosition_).manhattanLength() >= QApplication::startDragDistance())
        startDrag(Qt::MoveAction);
}

void TATasksListView::mouseReleaseEvent(QMouseEvent* event) {
    dragCandidate_ = QPersistentModelIndex();
    viewport()->unsetCursor();
    TAFormRowsView::mouseReleaseEvent(event);
}

void TATasksListView::buttonClicked(const QModelIndex& index, int button) {
    if (auto* row = tasksModel()->rowAt(index.row())) {
        auto keep = row->shared_from_this();  // an action may clear the rows
        row->performButton(buttonOf(button), this);
    }
}

void TATasksListView::startDrag(Qt::DropActions) {
    // Takes the candidate before the drag's nested event loop runs. A call without a candidate
    // does nothing.
    const QModelIndex index = dragCandidate_;
    dragCandidate_ = QPersistentModelIndex();
    auto* model = tasksModel();
    auto* row = model && index.isValid() ? model->rowAt(index.row()) : nullptr;
    if (!row || !row->canBeDragReordered()) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(model->mimeData({index}));
    // A dimmed picture of the row travels with the pointer.
    const QRect rect = visualRect(index);
    const QPixmap shot = delegate_->rowImage(row->display(), rect.size());
    QPixmap dimmed(shot.size());
    // Set before painting, so that both pixmaps are measured in the same logical units and the
    // copy keeps its scale.
    dimmed.setDevicePixelRatio(shot.devicePixelRatio());
    dimmed.fill(Qt::transparent);
    {
        QPainter p(&dimmed);
        p.setOpacity(0.6);
        p.drawPixmap(0, 0, shot);
    }
    drag->setPixmap(dimmed);
    // Keeps the grabbed point under the pointer: a press at y 130 on a row starting at 120 gives
    // 10.
    drag->setHotSpot(pressPosition_ - rect.topLeft());
    // exec() runs its own event loop, in which this view may be deleted.
    QPointer<TATasksListView> self(this);
    // Must come before exec(), since dragOver refuses everything while dragged_ is empty.
    beginDragging(row);
    drag->exec(Qt::MoveAction);
    if (self) {
        endDragging();
        viewport()->unsetCursor();
    }
}

void TATasksListView::beginDragging(TATaskViewController* row) {
    if (!row) return;
    // Held weakly, so a row removed during the drag is not kept alive by it.
    dragged_ = row->weak_from_this();
    row->showDragInProgress();
    QApplication::setOverrideCursor(Qt::ClosedHandCursor);
}

void TATasksListView::endDragging() {
    auto row = dragged_.lock();
    dragged_.reset();
    // Comes before the row check, so the override cursor set in beginDragging is taken back even
    // if the row is gone.
    QApplication::restoreOverrideCursor();
    if (!row) return;
    row->hideDragInProgress();
    if (tasksWindow_) tasksWindow_->dragOperationHappenedToTaskViewController(row.get());
}

TATaskViewController* TATasksListView::draggedRow() const { return dragged_.lock().get(); }

void TATasksListView::dragOver(QDropEvent* event) {
    auto dragged = dragged_.lock();
    // A drag that did not start in this view is refused even if it carries the right type.
    if (!dragged || !event->mimeData()->hasFormat(TATaskViewDragType)) return event->ignore();
    // Over empty space the row is -1 and hovered is nullptr, which is passed on to the window.
    auto* hovered = tasksModel()->rowAt(indexAt(event->position().toPoint()).row());
    // The dragged row's own place is accepted without asking the window, as happens once a live
    // move has brought it under the pointer.
    if (hovered == dragged.get() || (tasksWindow_ && tasksWindow_->taskViewGotDraggingEntered(hovered, dragged.get()))) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TATasksListView::dragEnterEvent(QDragEnterEvent* event) {
    dragOver(event);
    // Our own drag stays with the list where it cannot drop, so that its
    // moves keep coming: it enters with no operation.
    if (!event->isAccepted() && dragged_.lock() && event->mimeData()->hasFormat(TATaskViewDragType)) {
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    }
}

void TATasksListView::dragMoveEvent(QDragMoveEvent* event) { dragOver(event); }

void TATasksListView::dropEvent(QDropEvent* event) {
    // The base class is not called, so no drop data reaches the model from here; accepting only
    // ends the drag as a move.
    if (!dragged_.lock()) return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}
