#include "shell/TATasksListView.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include "shell/TATransfersWindowController.h"
#include "tasks/TAFileTransferTask.h"

// ---- The model ----

TATasksListModel::TATasksListModel(QObject* parent) : QAbstractListModel(parent) {
    announceTimer_.setSingleShot(true);
    connect(&announceTimer_, &QTimer::timeout, this, [this] { announceChanges(); });
}

int TATasksListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

TATaskViewController* TATasksListModel::rowAt(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[std::size_t(row)].get() : nullptr;
}

int TATasksListModel::indexOf(const TATaskViewController* row) const {
    const auto it = index_.find(row);
    return it == index_.end() ? -1 : it->second;
}

int TATasksListModel::indexOfUniqueId(std::int32_t uniqueId) const {
    const auto it = byUniqueId_.find(uniqueId);
    return it == byUniqueId_.end() ? -1 : indexOf(it->second);
}

QVariant TATasksListModel::data(const QModelIndex& index, int role) const {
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
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsDropEnabled | Qt::ItemNeverHasChildren;
    if (rows_[std::size_t(index.row())]->canBeDragReordered()) f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList TATasksListModel::mimeTypes() const { return {QString::fromLatin1(TATaskViewDragType)}; }

QMimeData* TATasksListModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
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
    return moveRow(sourceRow, destinationChild > sourceRow ? destinationChild - 1 : destinationChild);
}

bool TATasksListModel::moveRow(int from, int to) {
    const int n = int(rows_.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return false;
    if (!beginMoveRows({}, from, from, {}, to > from ? to + 1 : to)) return false;
    auto row = std::move(rows_[std::size_t(from)]);
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, std::move(row));
    reindex(std::min(from, to), std::max(from, to));
    endMoveRows();
    return true;
}

void TATasksListModel::reindex(int from, int to) {
    for (int i = from; i <= to; ++i) index_[rows_[std::size_t(i)].get()] = i;
}

void TATasksListModel::appendRow(std::shared_ptr<TATaskViewController> row) {
    const int at = int(rows_.size());
    beginInsertRows({}, at, at);
    index_[row.get()] = at;
    if (row->taskDescriptor()) byUniqueId_.emplace(row->taskDescriptor()->uniqueId(), row.get());
    rows_.push_back(std::move(row));
    endInsertRows();
}

void TATasksListModel::removeAllRows() {
    beginResetModel();
    rows_.clear();
    index_.clear();
    byUniqueId_.clear();
    changed_.clear();
    endResetModel();
}

void TATasksListModel::rowChanged(const TATaskViewController* row) {
    if (indexOf(row) < 0) return;
    changed_.insert(row);
    if (announceTimer_.isActive()) return;
    const qint64 since = sinceAnnounce_.isValid() ? sinceAnnounce_.elapsed() : kAnnounceIntervalMs;
    announceTimer_.start(int(std::max<qint64>(0, kAnnounceIntervalMs - since)));
}

void TATasksListModel::announceChanges() {
    sinceAnnounce_.start();
    std::vector<int> rows;
    rows.reserve(changed_.size());
    for (const auto* row : changed_)
        if (const int i = indexOf(row); i >= 0) rows.push_back(i);
    changed_.clear();
    std::sort(rows.begin(), rows.end());
    // One announcement per run of neighbouring rows.
    for (std::size_t i = 0; i < rows.size();) {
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
    // A hidden child of the list: it takes the list's font and palette and never shows.
    form_->view()->setParent(view);
    form_->view()->hide();
}

TATaskRowDelegate::~TATaskRowDelegate() = default;

QSize TATaskRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), int(TATaskViewController::kHeight)};
}

void TATaskRowDelegate::layOut(const TATaskRowDisplay& display, QSize size, TATaskRowWidgets::Button hovered,
                               TATaskRowWidgets::Button pressed) const {
    form_->show(display);
    for (int b = 0; b < TATaskRowWidgets::ButtonCount; ++b) {
        auto* button = form_->button(TATaskRowWidgets::Button(b));
        if (!button) continue;
        button->setAttribute(Qt::WA_UnderMouse, b == hovered);
        button->setDown(b == pressed);
    }
    QWidget* w = form_->view();
    if (w->size() != size) w->resize(size);
    if (w->layout()) w->layout()->activate();
}

QPixmap TATaskRowDelegate::rowImage(const TATaskRowDisplay& display, QSize size, TATaskRowWidgets::Button hovered,
                                    TATaskRowWidgets::Button pressed) const {
    if (!form_ || size.isEmpty()) return {};
    layOut(display, size, hovered, pressed);
    const qreal ratio = view_->devicePixelRatioF();
    QPixmap image(size * ratio);
    image.setDevicePixelRatio(ratio);
    form_->view()->render(&image);
    return image;
}

QRect TATaskRowDelegate::buttonRect(const TATaskRowDisplay& display, QSize size,
                                    TATaskRowWidgets::Button button) const {
    if (!form_ || size.isEmpty()) return {};
    layOut(display, size, TATaskRowWidgets::ButtonCount, TATaskRowWidgets::ButtonCount);
    auto* b = form_->button(button);
    return b && b->isVisibleTo(form_->view()) ? b->geometry() : QRect();
}

TATaskRowWidgets::Button TATaskRowDelegate::buttonAt(const TATaskRowDisplay& display, QSize size, QPoint pos) const {
    if (!form_ || size.isEmpty()) return TATaskRowWidgets::ButtonCount;
    layOut(display, size, TATaskRowWidgets::ButtonCount, TATaskRowWidgets::ButtonCount);
    for (int b = 0; b < TATaskRowWidgets::ButtonCount; ++b) {
        auto* button = form_->button(TATaskRowWidgets::Button(b));
        if (button && button->isVisibleTo(form_->view()) && button->geometry().contains(pos))
            return TATaskRowWidgets::Button(b);
    }
    return TATaskRowWidgets::ButtonCount;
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
        painter->save();
        painter->setOpacity(0.25);
        painter->drawPixmap(option.rect.topLeft(), image);
        painter->restore();
    } else {
        painter->drawPixmap(option.rect.topLeft(), image);
    }
}

// ---- The view ----

TATasksListView::TATasksListView(QWidget* parent) : QListView(parent), delegate_(new TATaskRowDelegate(this)) {
    setItemDelegate(delegate_);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(false);
    setFocusPolicy(Qt::NoFocus);
}

QRect TATasksListView::buttonRect(const QModelIndex& index, TATaskRowWidgets::Button button) const {
    auto* model = tasksModel();
    auto* row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return {};
    const QRect rect = visualRect(index);
    const QRect b = delegate_->buttonRect(row->display(), rect.size(), button);
    return b.isEmpty() ? QRect() : b.translated(rect.topLeft());
}

TATaskRowWidgets::Button TATasksListView::buttonAt(const QModelIndex& index, QPoint pos) const {
    auto* model = tasksModel();
    auto* row = model && index.isValid() ? model->rowAt(index.row()) : nullptr;
    if (!row) return TATaskRowWidgets::ButtonCount;
    const QRect rect = visualRect(index);
    return delegate_->buttonAt(row->display(), rect.size(), pos - rect.topLeft());
}

TATaskRowWidgets::Button TATasksListView::hoveredButton(const QModelIndex& index) const {
    return index.isValid() && index == hoverIndex_ ? hoverButton_ : TATaskRowWidgets::ButtonCount;
}

TATaskRowWidgets::Button TATasksListView::pressedButton(const QModelIndex& index) const {
    // A pressed button shows pressed only while the pointer is still over it.
    return index.isValid() && index == pressIndex_ && hoverIndex_ == pressIndex_ && hoverButton_ == pressButton_
               ? pressButton_
               : TATaskRowWidgets::ButtonCount;
}

void TATasksListView::repaintRow(const QModelIndex& index) {
    if (index.isValid()) viewport()->update(visualRect(index));
}

void TATasksListView::setHover(const QModelIndex& index, TATaskRowWidgets::Button button) {
    if (index == hoverIndex_ && button == hoverButton_) return;
    const QModelIndex old = hoverIndex_;
    hoverIndex_ = index;
    hoverButton_ = button;
    repaintRow(old);
    repaintRow(index);
}

void TATasksListView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (event->button() != Qt::LeftButton || !index.isValid()) return;
    auto* row = tasksModel()->rowAt(index.row());
    const auto button = buttonAt(index, pos);
    if (button != TATaskRowWidgets::ButtonCount) {
        if (delegate_->buttonEnabled(row->display(), button)) {
            pressIndex_ = index;
            pressButton_ = button;
            setHover(index, button);
            repaintRow(index);
        }
        return;
    }
    if (row->canBeDragReordered()) {
        dragCandidate_ = index;
        pressPosition_ = pos;
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
}

void TATasksListView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    setHover(index, buttonAt(index, pos));
    if (dragCandidate_.isValid() && (event->buttons() & Qt::LeftButton) &&
        (pos - pressPosition_).manhattanLength() >= QApplication::startDragDistance())
        startDrag(Qt::MoveAction);
}

void TATasksListView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex pressed = pressIndex_;
    const auto button = pressButton_;
    pressIndex_ = QPersistentModelIndex();
    pressButton_ = TATaskRowWidgets::ButtonCount;
    dragCandidate_ = QPersistentModelIndex();
    viewport()->unsetCursor();
    repaintRow(pressed);
    if (!pressed.isValid() || button == TATaskRowWidgets::ButtonCount) return;
    if (indexAt(pos) != pressed || buttonAt(pressed, pos) != button) return;
    if (auto* row = tasksModel()->rowAt(pressed.row())) {
        auto keep = row->shared_from_this();  // an action may clear the rows
        row->performButton(button, this);
    }
}

bool TATasksListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) setHover({}, TATaskRowWidgets::ButtonCount);
    return QListView::viewportEvent(event);
}

void TATasksListView::startDrag(Qt::DropActions) {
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
    dimmed.setDevicePixelRatio(shot.devicePixelRatio());
    dimmed.fill(Qt::transparent);
    {
        QPainter p(&dimmed);
        p.setOpacity(0.6);
        p.drawPixmap(0, 0, shot);
    }
    drag->setPixmap(dimmed);
    drag->setHotSpot(pressPosition_ - rect.topLeft());
    QPointer<TATasksListView> self(this);
    beginDragging(row);
    drag->exec(Qt::MoveAction);
    if (self) {
        endDragging();
        viewport()->unsetCursor();
    }
}

void TATasksListView::beginDragging(TATaskViewController* row) {
    if (!row) return;
    dragged_ = row->weak_from_this();
    row->showDragInProgress();
    QApplication::setOverrideCursor(Qt::ClosedHandCursor);
}

void TATasksListView::endDragging() {
    auto row = dragged_.lock();
    dragged_.reset();
    QApplication::restoreOverrideCursor();
    if (!row) return;
    row->hideDragInProgress();
    if (tasksWindow_) tasksWindow_->dragOperationHappenedToTaskViewController(row.get());
}

TATaskViewController* TATasksListView::draggedRow() const { return dragged_.lock().get(); }

void TATasksListView::dragOver(QDropEvent* event) {
    auto dragged = dragged_.lock();
    if (!dragged || !event->mimeData()->hasFormat(TATaskViewDragType)) return event->ignore();
    auto* hovered = tasksModel()->rowAt(indexAt(event->position().toPoint()).row());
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
    if (!dragged_.lock()) return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}
