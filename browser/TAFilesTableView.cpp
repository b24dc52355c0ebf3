// The files table: its set-up, type-select and drag and drop, and the view's answers to
// them. Drags of rows carry the remote items (TAFilesDragAndDrop); on X11
// they also offer the X Direct Save protocol (XdndDirectSave0), by which a
// file manager names the folder the items are dropped on: the ordinary
// download goes there. Sessions without it (Wayland) cannot drag items out:
// such a drag ends with a tip pointing at Download.
//
// Main thread only.
#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include "browser/TADirectoryListing.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesDirectSave.h"
#include "browser/TAFilesDragAndDrop.h"
#include "browser/TAFilesTableView.h"
#include "browser/TAFilesViewController.h"
#include "browser/TASpotlightVirtualDirectoryListing.h"
#include "foundation/Tessel.h"
#include "foundation/VarendalLogger.h"
#include "session/TAConnection.h"

namespace dnd = TAFilesDragAndDrop;

// ---- The table ----

TAFilesTableView::TAFilesTableView(QWidget* parent) : QTableView(parent) {
    setObjectName("tblFiles");
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setStretchLastSection(false);
    connect(this, &QAbstractItemView::doubleClicked, this, [this] { emit openRequested(); });
    setUpTypeSelectAndDragAndDrop();
}

// The header draws no selection (its sections are not highlighted), yet Qt
// asks it after every change of the selection whether each column is wholly
// selected, which walks every row's flags for each column: tens of
// milliseconds on the main thread once all of a large folder is selected.
// So the header looks at an empty selection of its own.
void TAFilesTableView::setSelectionModel(QItemSelectionModel* selectionModel) {
    QTableView::setSelectionModel(selectionModel);
    if (!model()) return;
    QPointer<QItemSelectionModel> old = headerSelection_;
    headerSelection_ = new QItemSelectionModel(model(), this);
    horizontalHeader()->setSelectionModel(headerSelection_);
    delete old.data();
}

void TAFilesTableView::setUpTypeSelectAndDragAndDrop() {
    keystrokeTimer_.setSingleShot(true);
    keystrokeTimer_.setInterval(kTypeSelectInterval);
    connect(&keystrokeTimer_, &QTimer::timeout, this, [this] { updateKeystrokeBuffer(); });
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

void TAFilesTableView::bufferKeystroke(QChar c) {
    keystrokeBuffer_.append(c);
    keystrokeTimer_.start();
    if (controller_) controller_->updateSelectionForTypedString(keystrokeBuffer_);
}

void TAFilesTableView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit openRequested();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    const QString text = event->text();
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && !text.isEmpty() && (text.front().isLetterOrNumber() || text.front().isPunct())) {
        bufferKeystroke(text.front());
        return;
    }
    QTableView::keyPressEvent(event);
}

void TAFilesTableView::copy(QObject*) {
    if (!controller_ || !selectionModel()) return;
    const std::vector<int> rows = controller_->selection().selectedRowNumbers();
    if (QMimeData* data = rows.empty() ? nullptr : controller_->mimeDataForRows(rows))
        QGuiApplication::clipboard()->setMimeData(data);
}

bool TAFilesTableView::validateUserInterfaceItem(const QString& action, QObject*) {
    if (action == "selectAll") return model() && model()->rowCount() > 0;
    if (action == "copy") return controller_ && controller_->selection().selectedRowCount() > 0;
    return true;
}

void TAFilesTableView::mousePressEvent(QMouseEvent* event) {
    // A drag may start only on what the cell draws (its icon and text, or
    // the label's dot); from the blank rest of the cell the mouse selects rows.
    bool onDrawn = false;
    const QPoint at = event->position().toPoint();
    pressedAt_ = at;
    if (const QModelIndex index = indexAt(at); index.isValid()) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        if (auto* delegate = qobject_cast<TAFilesItemDelegate*>(itemDelegateForIndex(index)))
            onDrawn = delegate->drawnRect(option, index).contains(at);
    }
    setDragEnabled(onDrawn);
    QTableView::mousePressEvent(event);
}

void TAFilesTableView::startDrag(Qt::DropActions) {
    if (!controller_ || !selectionModel()) return;
    const std::vector<int> rows = controller_->selection().selectedRowNumbers();
    if (rows.empty()) return;
    QMimeData* data = controller_->mimeDataForRows(rows);
    if (!data) return;
    auto* drag = new QDrag(this);
    const bool directSave = TAFilesDirectSave::available();
    auto first = controller_->model() ? controller_->model()->itemAt(rows.front()) : nullptr;
    if (directSave && first) {
        QPointer<TAFilesViewController> controller = controller_;
        data = TAFilesDirectSave::offer(data, first->fileName(),
                                        [controller, rows](const std::string& folder) {
                                            return controller && controller->transfers().downloadRowsToDirectSaveFolder(rows, folder);
                                        });
    }
    drag->setMimeData(data);
    // The picture under the pointer: the dragged rows' names as the table shows them.
    QRect shown;
    for (int row : rows) {
        const QRect cell = visualRect(model()->index(row, 0));
        if (cell.isValid() && viewport()->rect().intersects(cell)) shown |= cell;
    }
    shown &= viewport()->rect();
    if (!shown.isEmpty()) {
        // Held where it was pressed, or at the picture's nearest edge when the
        // press was on a cell beside the names (the Size column, say), so the
        // picture follows the pointer instead of floating a column away from it.
        const QPoint pressed = pressedAt_ - shown.topLeft();
        const QPoint hotSpot(std::clamp(pressed.x(), 0, shown.width() - 1),
                             std::clamp(pressed.y(), 0, shown.height() - 1));
        drag->setPixmap(viewport()->grab(shown));
        drag->setHotSpot(hotSpot);
        VLOG_DEBUG("drag picture %dx%d held at %d,%d", shown.width(), shown.height(), hotSpot.x(), hotSpot.y());
    }
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    VLOG_DEBUG("draggedImage:endedAt:operation: with op %d", int(done));
    // Outside the program nothing takes our items without direct save.
    if (!directSave && done == Qt::IgnoreAction && !QApplication::widgetAt(QCursor::pos()))
        QToolTip::showText(QCursor::pos(), tr("To copy items to this computer, select them and choose Download."));
}

void TAFilesTableView::dragEnterEvent(QDragEnterEvent* event) {
    // A drag of items or of local files is followed wherever it enters (on
    // a dragged row itself, say): where it may drop is decided as it moves.
    const QMimeData* data = event->mimeData();
    if (controller_ && (dnd::remoteItemsIn(data) || dnd::localFilesIn(data))) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void TAFilesTableView::dragMoveEvent(QDragMoveEvent* event) {
    QTableView::dragMoveEvent(event);
    if (controller_ && controller_->handleDrop(event->mimeData(), event->position().toPoint(), false)) {
        event->accept();
        return;
    }
    event->ignore();
}

void TAFilesTableView::dropEvent(QDropEvent* event) {
    if (controller_ && controller_->handleDrop(event->mimeData(), event->position().toPoint(), true)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

// ---- The view's answers ----

void TAFilesViewController::updateSelectionForTypedString(const QString& typed) {
    if (!model_ || !tblFiles_ || model_->rowCount() == 0 || typed.isEmpty()) return;
    const int best = model_->typeSelectRow(typed);
    if (best < 0) return;
    tblFiles_->selectionModel()->select(model_->index(best, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tblFiles_->selectionModel()->setCurrentIndex(model_->index(best, 0), QItemSelectionModel::NoUpdate);
    tblFiles_->scrollTo(model_->index(best, 0));
}

QMimeData* TAFilesViewController::mimeDataForRows(const std::vector<int>& rows) const {
    if (!model_ || !listing_ || !connection()) return nullptr;
    QModelIndexList indexes;
    for (int row : rows) indexes.push_back(model_->index(row, 0));
    return model_->mimeData(indexes);
}

bool TAFilesViewController::handleDrop(const QMimeData* data, const QPoint& at, bool perform) {
    if (!tblFiles_ || !model_ || !listing_ || !listing_->path() || !connection()) return false;
    dnd::DropPlace place;
    place.connectionId = connection()->uniqueId();
    place.shownFolder = *listing_->path();
    place.shownFolderHasParent = place.shownFolder != "/" && !searchMode() &&
                                 !dynamic_cast<TASpotlightVirtualDirectoryListing*>(listing_.get());
    place.rowCount = model_->rowCount();
    const QModelIndex index = tblFiles_->indexAt(at);
    place.row = index.isValid() ? index.row() : -1;
    place.above = false;
    place.pointerBelowLastRow = false;
    if (auto item = place.row >= 0 ? model_->itemAt(place.row) : nullptr) {
        place.targetPath = listing_->tamoPathForFileItem(*item);
        place.targetIsFolderLike = item->isLogicalContainer();
    }
    const auto modifiers = QGuiApplication::keyboardModifiers();
    // Only this process's drags carry its token.
    const bool fromHere = dnd::remoteItemsIn(data).has_value();
    const auto decision = dnd::decideDrop(data, place, modifiers & Qt::AltModifier, modifiers & Qt::ControlModifier, fromHere);
    if (decision.kind == dnd::DropKind::None) return false;
    if (!perform) return true;
    if (decision.kind == dnd::DropKind::LocalFiles) return transfers_->beginUploadForFiles(decision.paths, decision.destination) != nullptr;
    if (decision.action == Qt::MoveAction) commands_->moveFiles(decision.paths, decision.destination);
    else commands_->copyFiles(decision.paths, decision.destination);
    return true;
}
