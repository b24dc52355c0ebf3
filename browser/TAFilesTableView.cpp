// The files table's type-select (TAFilesTypeSelect) and drag and drop,
// and the view's answers to them. Drags of rows carry the remote items (TAFilesDragAndDrop); on X11
// they also offer the X Direct Save protocol (XdndDirectSave0), by which a
// file manager names the folder the items are dropped on: the ordinary
// download goes there. Sessions without it (Wayland) cannot drag items out:
// such a drag ends with a tip pointing at Download.
//
// Main thread only.
#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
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
#include "browser/TAFilesTypeSelect.h"
#include "browser/TAFilesViewController.h"
#include "browser/TASpotlightVirtualDirectoryListing.h"
#include "foundation/Tessel.h"
#include "foundation/VarendalLogger.h"
#include "session/TAConnection.h"

namespace dnd = TAFilesDragAndDrop;

// ---- The table ----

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
    const std::vector<int> rows = controller_->selectedRowNumbers();
    if (QMimeData* data = rows.empty() ? nullptr : controller_->mimeDataForRows(rows))
        QGuiApplication::clipboard()->setMimeData(data);
}

bool TAFilesTableView::validateUserInterfaceItem(const QString& action, QObject*) {
    if (action == "selectAll") return model() && model()->rowCount() > 0;
    if (action == "copy") return controller_ && controller_->selectedRowCount() > 0;
    return true;
}

void TAFilesTableView::mousePressEvent(QMouseEvent* event) {
    // A drag may start only on what the cell draws (its icon and text, or
    // the label's dot); from the blank rest of the cell the mouse selects rows.
    bool onDrawn = false;
    const QPoint at = event->position().toPoint();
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
    const std::vector<int> rows = controller_->selectedRowNumbers();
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
                                            return controller && controller->downloadRowsToDirectSaveFolder(rows, folder);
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
        drag->setPixmap(viewport()->grab(shown));
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - shown.topLeft());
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

// ---- Type-select ----

std::string TAFilesTypeSelect::foldedForm(const std::string& name) {
    // Most names are plain ASCII: folded byte by byte, no text converted.
    if (std::all_of(name.begin(), name.end(), [](char c) { return !(static_cast<unsigned char>(c) & 0x80); })) {
        std::string folded = name;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        return folded;
    }
    return foldedForm(QString::fromUtf8(name.data(), qsizetype(name.size())));
}

std::string TAFilesTypeSelect::foldedForm(const QString& typed) {
    return typed.normalized(QString::NormalizationForm_C).toCaseFolded().toStdString();
}

void TAFilesTypeSelect::assign(std::vector<std::string> foldedNamesInRowOrder) {
    names_ = std::move(foldedNamesInRowOrder);
    entries_.clear();
    entries_.reserve(names_.size());
    for (std::size_t row = 0; row < names_.size(); ++row) {
        std::uint64_t head = 0;
        for (std::size_t i = 0; i < 8; ++i)
            head = head << 8 | (i < names_[row].size() ? static_cast<unsigned char>(names_[row][i]) : 0u);
        entries_.push_back({head, int(row)});
    }
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
        return a.head != b.head ? a.head < b.head : name(a) < name(b);
    });
    blockLeast_.assign((entries_.size() + kBlockSize - 1) / kBlockSize, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        int& least = blockLeast_[i / kBlockSize];
        least = i % kBlockSize == 0 ? entries_[i].row : std::min(least, entries_[i].row);
    }
}

int TAFilesTypeSelect::leastRow(std::size_t first, std::size_t last) const {
    int least = entries_[first].row;
    std::size_t i = first;
    for (; i < last && i % kBlockSize != 0; ++i) least = std::min(least, entries_[i].row);
    for (; i + kBlockSize <= last; i += kBlockSize) least = std::min(least, blockLeast_[i / kBlockSize]);
    for (; i < last; ++i) least = std::min(least, entries_[i].row);
    return least;
}

int TAFilesTypeSelect::rowFor(const QString& typed) const {
    const std::string text = foldedForm(typed);
    if (text.empty() || entries_.empty()) return -1;
    const auto byForm = [this](const Entry& entry, const std::string& form) { return name(entry) < form; };
    // How much of the text a name starts with, in whole characters.
    const auto shared = [&text](const std::string& name) {
        std::size_t n = 0;
        while (n < text.size() && n < name.size() && name[n] == text[n]) ++n;
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        return n;
    };
    // The names sharing the most with the text lie on either side of where it would go.
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), text, byForm);
    std::size_t longest = at != entries_.end() ? shared(name(*at)) : 0;
    if (at != entries_.begin()) longest = std::max(longest, shared(name(*std::prev(at))));
    if (longest == 0) return -1;
    const std::string start = text.substr(0, longest);
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), start, byForm);
    const auto last = std::partition_point(first, entries_.end(), [&](const Entry& entry) {
        return name(entry).compare(0, start.size(), start) == 0;
    });
    return leastRow(std::size_t(first - entries_.begin()), std::size_t(last - entries_.begin()));
}

// ---- The view's answers ----

void TAFilesViewController::updateSelectionForTypedString(const QString& typed) {
    if (!model_ || !tblFiles_ || model_->rowCount() == 0 || typed.isEmpty()) return;
    // The names' table is made again once the rows have changed.
    if (typeSelectModel_ != model_.get() || typeSelectRowsVersion_ != model_->rowsVersion()) {
        std::vector<std::string> names(std::size_t(model_->rowCount()));
        for (int row = 0; row < model_->rowCount(); ++row)
            if (const TAFileItem* item = model_->itemPointerAt(row))
                names[std::size_t(row)] = TAFilesTypeSelect::foldedForm(item->fileName());
        typeSelect_.assign(std::move(names));
        typeSelectModel_ = model_.get();
        typeSelectRowsVersion_ = model_->rowsVersion();
    }
    const int best = typeSelect_.rowFor(typed);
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
    place.shownFolderHasParent = place.shownFolder != "/" && !searchMode_ &&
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
    if (decision.kind == dnd::DropKind::LocalFiles) return beginUploadForFiles(decision.paths, decision.destination) != nullptr;
    if (decision.action == Qt::MoveAction) moveFiles(decision.paths, decision.destination);
    else copyFiles(decision.paths, decision.destination);
    return true;
}
