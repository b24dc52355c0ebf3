/*
 * Shows the details of one remote file or folder in a window and lets the user rename it. A panel
 * builds rows from a file item and runs up to three kinds of task on the connection: one fetches
 * the item, one counts a folder's size, one sends a new name. Each task's end is passed to the
 * main thread, where an mt... method takes the task out of its field, updates the flags and rows,
 * and re-enables the buttons. A successful rename changes the panel's path and starts a fresh
 * fetch. The window controller finds or makes the window for a path, starts the first fetch when
 * shown, and aborts the tasks on closing.
 */
#include "browser/TAGetInfoWindowController.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "browser/TABrowserNibs.h"
#include "browser/TADirectoryListing.h"
#include "browser/TAFilesCache.h"
#include "browser/TAFilesViewController.h"
#include "browser/TAIconCache.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSStringAdditions.h"
#include "foundation/Tessel.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSDateText.h"
#include "interface-kit/QSHypertextView.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSResponderChain.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/QSTextAdditions.h"
#include "platform/files/PathNames.h"
#include "protocol/TAFileItemExtensions.h"
#include "windows/TAWindowManager.h"
#include "tasks/TARemoteFileTasks.h"

namespace {

// Stands for an absent value in the rows, and is also what kindText compares type and creator
// codes with, so changing it affects both.
constexpr const char* kMissing = "--";

// Runs `work` on the main thread for as long as the panel lives.
template <typename Work>
void onMainThread(QObject* owner, Work work) {
    // The guard is tested when the work runs, not when it is queued. Work that outlives the panel
    // is dropped, so the raw this captured inside it is not touched.
    QSMainThread::perform([guard = QPointer<QObject>(owner), work] {
        if (guard) work();
    });
}

}  // namespace

// ---- The panel ----

TAGetInfoViewController::TAGetInfoViewController(std::shared_ptr<TAConnection> connection, std::string path,
                                                 bool partial)
    : TAAbstractConnectionClient(std::move(connection)), path_(std::move(path)), isPartial_(partial) {
    // The view starts without a parent and belongs to the panel until a window's layout takes it.
    // The outlets are looked up by name, and later code tests most of them for null before use.
    view_ = taInstantiateBrowserNib("GetInfoView");
    imgIcon_ = QSNib::outlet<QLabel>(view_, "imgIcon");
    txtName_ = QSNib::outlet<QPlainTextEdit>(view_, "txtName");
    txtComments_ = QSNib::outlet<QPlainTextEdit>(view_, "txtComments");
    enclosureView_ = QSNib::outlet<QWidget>(view_, "enclosureView");
    lowerEnclosureView_ = QSNib::outlet<QWidget>(view_, "lowerEnclosureView");
    errorEnclosure_ = QSNib::outlet<QWidget>(view_, "errorEnclosure");
    lblComments_ = QSNib::outlet<QLabel>(view_, "lblComments");
    lblLoading_ = QSNib::outlet<QLabel>(view_, "lblLoading");
    errorHeading_ = QSNib::outlet<QLabel>(view_, "errorHeading");
    errorDetails_ = QSNib::outlet<QLabel>(view_, "errorDetails");
    pbLoading_ = QSNib::outlet<QProgressBar>(view_, "pbLoading");
    btnRefresh_ = QSNib::outlet<QPushButton>(view_, "btnRefresh");
    btnSave_ = QSNib::outlet<QPushButton>(view_, "btnSave");
    connect(btnRefresh_, &QPushButton::clicked, this, [this] { doRefresh(); });
    connect(btnSave_, &QPushButton::clicked, this, [this] { doSave(); });
    // This fires for text set by code as well as for typing, so each setPlainText on the name
    // field also runs enableDisableUI against the current fileItem_.
    connect(txtName_, &QPlainTextEdit::textChanged, this, [this] { enableDisableUI(); });
    // The agent changes names only: the comments are shown, never edited.
    if (txtComments_) {
        txtComments_->setReadOnly(true);
        txtComments_->setToolTip(tr("Comments can be read here but not changed through Tamo."));
    }
    // The rows follow the panel's width.
    qsOnResize(enclosureView_, [this] {
        // Laying out at a new width may change the height the rows need, for instance when text
        // wraps. The minimum height is therefore read back after layoutSubviews.
        if (!container_ || !enclosureView_) return;
        container_->resize(enclosureView_->width(), container_->height());
        container_->layoutSubviews();
        enclosureView_->setMinimumHeight(container_->height());
    });
}

TAGetInfoViewController::~TAGetInfoViewController() {
    // Observers have to come off the tasks before the panel goes away, since they hold a raw this.
    abort();
    // Once the view has a parent, Qt deletes it with that parent. Deleting it here is right just
    // for a view that was not put in a window.
    if (view_ && !view_->parent()) delete view_.data();
}

bool TAGetInfoViewController::isConnected() const { return connection() && connection()->isConnected(); }

void TAGetInfoViewController::setActivity(const QString& text, bool spinning) {
    if (lblLoading_) lblLoading_->setText(text);
    if (pbLoading_) pbLoading_->setVisible(spinning);
}

void TAGetInfoViewController::setIcon(const std::shared_ptr<TAFileItem>& item) {
    // A null item leaves the current icon in place.
    if (!imgIcon_ || !item || !connection()) return;
    // The connection's own icon cache is preferred; the shared one serves when the connection has
    // none.
    auto icons = TAIconCache::cacheOf(*connection());
    TAIconCache& cache = icons ? *icons : TAIconCache::sharedCache();
    imgIcon_->setPixmap(QPixmap::fromImage(cache.iconForFileItem(*item, kIconSize)));
}

// Fills the panel before the agent has answered. The icon comes from the parent folder's cached
// listing if that knows the item, and the rows hold "..." until updateFromFileItem replaces them.
void TAGetInfoViewController::doInitialLayout() {
    if (connection())
        if (auto cache = TAFilesCache::cacheOf(*connection()))
            if (auto listing = cache->listingForPath(tamo::files::parentOf(path_), false))
                if (auto item = listing->itemNamed(lastPathComponent(path_))) setIcon(item);
    auto* container = new QSLabeledViewContainer;
    container->setHorizontalPad(8);
    // The "Size:" label has to match the one updateSizeField searches for, because a size count
    // may start while these placeholder rows are still showing.
    for (const char* label : {"Kind:", "Size:", "Created:", "Modified:", "Owner:", "Group:", "Permissions:", "Locked:"})
        container->addString(QStringLiteral("..."), tr(label));
    container->addString(qstr(path_), tr("Where:"));
    if (txtName_) txtName_->setPlainText(qstr(lastPathComponent(path_)));
    replaceFieldViewContainer(container);
    enableDisableUI();
}

// Takes over a newly filled container and swaps it for the rows on show. The container becomes a
// child of the enclosure, so Qt frees it with the view if it is not replaced first.
void TAGetInfoViewController::replaceFieldViewContainer(QSLabeledViewContainer* container) {
    if (!enclosureView_) return;
    if (container_) {
        // Hiding removes the old rows from sight at once, while deleteLater keeps them alive until
        // control returns to the event loop, so a handler of theirs that is still running is not
        // cut off.
        container_->hide();
        container_->deleteLater();
    }
    container_ = container;
    container->setParent(enclosureView_);
    container->setObjectName("fieldContainer");
    // The floor of 200 gives the rows a usable width before the enclosure has been laid out: an
    // enclosure 0 wide gives 200, one 340 wide gives 340. The height of 10 is a starting value,
    // read again after the layout.
    container->resize(std::max(enclosureView_->width(), 200), 10);
    container->layoutSubviews();
    container->move(0, 0);
    container->show();
    // The panel grows to show every row; it never shrinks here.
    enclosureView_->setMinimumHeight(container->height());
    // A view outside a window is its own window() and is not resized here. The size hint is asked
    // for after the minimum height is set, so that it can take the new rows into account.
    if (QWidget* w = view_ ? view_->window() : nullptr; w && w != view_.data()) {
        const QSize hint = w->sizeHint();
        if (hint.height() > w->height()) w->resize(w->width(), hint.height());
    }
}

// Looks a row up by its exact translated label, colon included. The result is empty when there is
// no such row or its value is neither a label nor a text edit.
QString TAGetInfoViewController::valueOfRow(const QString& label) const {
    if (!container_) return {};
    for (std::size_t i = 0; i < container_->rowCount(); ++i) {
        if (container_->labelAt(i)->text() != label) continue;
        QWidget* value = container_->valueAt(i);
        if (auto* l = qobject_cast<QLabel*>(value)) return l->text();
        if (auto* t = qobject_cast<QTextEdit*>(value)) return t->toPlainText();
        return {};
    }
    return {};
}

QString TAGetInfoViewController::errorDetails() const { return errorDetails_ ? errorDetails_->text() : QString(); }

// ---- Tasks ----

void TAGetInfoViewController::refresh() {
    // Task fields and flags are set before start(), so that a task ending at once finds the state
    // its end method expects.
    if (!connection()) return;
    auto task = TATask::taskWithConnection<TAGetInfoTask>(connection());
    task->setShouldRequestSlowData(shouldRequestSlowData_);
    setActivity(tr("Loading..."), true);
    task->setPath(path_);
    task->addEndObserver(this, [this](const QSNotification&) { onMainThread(this, [this] { mtGetInfoTaskEnded(); }); });
    taskGetInfo_ = task;
    refreshInProgress_ = true;
    // An earlier count is forgotten, so the rows built from the new answer do not show an outdated
    // folder size.
    hasDirSize_ = false;
    // After doCalcSize has set the flag, later refreshes of a full panel count the size again. The
    // refresh then lasts until both tasks have ended, in either order.
    if (!isPartial_ && shouldRequestSlowData_) requestDirSize();
    task->start();
    enableDisableUI();
}

void TAGetInfoViewController::requestDirSize() {
    if (!connection()) return;
    updateSizeField(tr("Calculating size..."));
    auto task = TATask::taskWithConnection<TADirSizeTask>(connection());
    task->setPath(path_);
    task->addEndObserver(this, [this](const QSNotification&) { onMainThread(this, [this] { mtDirSizeTaskEnded(); }); });
    taskDirSize_ = task;
    task->start();
}

void TAGetInfoViewController::save() {
    // Nothing can be saved before the first answer has set fileItem_, and a second save is ignored
    // while one is running.
    if (!fileItem_ || !connection() || saveInProgress_) return;
    if (QWidget* focus = QApplication::focusWidget(); focus && view_ && view_->isAncestorOf(focus)) focus->clearFocus();
    const std::string name = txtName_ ? txtName_->toPlainText().toStdString() : fileItem_->fileName();
    const bool renames = name != fileItem_->fileName();
    // The name is checked before a task is made, so a rejected one sends nothing. displayError
    // then replaces the whole panel with the error view.
    if (renames && !isSafePathComponent(name)) {
        displayError(tr("\"%1\" cannot be used as a name.").arg(qstr(name)).toStdString());
        return;
    }
    if (!renames) {
        enableDisableUI();
        return;
    }
    // The item sent carries just the new name. The file is still addressed by the old path_, which
    // changes in mtSetInfoTaskEnded after the rename has succeeded.
    auto item = TAFileItem::item();
    item->setFileName(name);
    setActivity(tr("Saving..."), true);
    auto task = TATask::taskWithConnection<TASetInfoTask>(connection());
    task->setPath(path_);
    task->setFileItem(item);
    task->addEndObserver(this, [this](const QSNotification&) { onMainThread(this, [this] { mtSetInfoTaskEnded(); }); });
    taskSetInfo_ = task;
    saveInProgress_ = true;
    enableDisableUI();
    task->start();
}

void TAGetInfoViewController::abort() {
    // The list holds its own shared pointers, so a task stays alive through its turn even if a
    // field is emptied meanwhile. The fields themselves are not cleared.
    for (std::shared_ptr<TATask> task : {std::shared_ptr<TATask>(taskSetInfo_), std::shared_ptr<TATask>(taskGetInfo_),
                                         std::shared_ptr<TATask>(taskDirSize_)})
        if (task) {
            // The observer is removed before the abort, so the end caused by that abort is not
            // reported to this panel.
            task->removeObserver(this);
            if (task->running()) task->abort();
        }
}

// Sorts out the end of a fetch or size count and returns true just for success. An aborted task
// closes the panel's window; a failed one shows its message.
bool TAGetInfoViewController::subtaskEnded(TATask& task) {
    if (task.aborted()) {
        if (QWidget* w = view_ ? view_->window() : nullptr)
            if (auto* controller = qobject_cast<QSWindowController*>(QSResponderChain::windowControllerOf(w)))
                controller->close();
        return false;
    }
    if (task.completed()) return true;
    // When the connection is gone, that is the real cause, so its text is shown instead of the
    // task's exit message.
    displayError(isConnected() ? task.exitMessage() : std::string(kConnectionClosedText));
    return false;
}

void TAGetInfoViewController::finishRefreshIfIdle() {
    // Callers must empty their own task field first. With a fetch and a count both running, the
    // first to end still sees the other's field set and leaves the spinner on; the second clears
    // it.
    if (refreshInProgress_ && !taskGetInfo_ && !taskDirSize_) {
        setActivity({}, false);
        refreshInProgress_ = false;
    }
}

void TAGetInfoViewController::mtGetInfoTaskEnded() {
    // Moving the pointer out empties the field, which is how finishRefreshIfIdle knows this task
    // is done. A repeated call finds null and returns.
    auto task = std::move(taskGetInfo_);
    if (!task) return;
    finishRefreshIfIdle();
    if (subtaskEnded(*task)) {
        // The task's item is copied under the task's lock, and the panel works on its own copy
        // from then on.
        task->lock();
        auto item = TAFileItem::item();
        item->updateFromFileItem(task->fileItem().get());
        task->unlock();
        // This comes before the rows are updated, because setting the name text there triggers
        // enableDisableUI, which compares the text with fileItem_.
        fileItem_ = item;
        updateFromFileItem(item);
    }
    enableDisableUI();
}

void TAGetInfoViewController::mtDirSizeTaskEnded() {
    auto task = std::move(taskDirSize_);
    if (!task) return;
    finishRefreshIfIdle();
    if (subtaskEnded(*task)) {
        // The size is kept as well as shown: if the fetch ends later, the rows it rebuilds take
        // the size from here.
        hasDirSize_ = true;
        dirSize_ = task->size();
        updateSizeField(qstr(dirSizeString()));
    }
    enableDisableUI();
}

// Does not go through subtaskEnded, because an aborted save is just logged here and leaves the
// window open.
void TAGetInfoViewController::mtSetInfoTaskEnded() {
    auto task = std::move(taskSetInfo_);
    if (!task) return;
    setActivity({}, false);
    saveInProgress_ = false;
    if (task->completed()) {
        // The name comes from the task's item, not from the text field. Renaming b.txt to c.txt
        // turns /a/b.txt into /a/c.txt. This must precede updateTitle and refresh, which both read
        // path_.
        if (task->fileItem() && !task->fileItem()->fileName().empty())
            path_ = TAFilesViewController::joinPath(tamo::files::parentOf(path_),
                                                    task->fileItem()->fileName());
        if (QWidget* w = view_ ? view_->window() : nullptr)
            if (auto* controller = qobject_cast<TAGetInfoWindowController*>(QSResponderChain::windowControllerOf(w)))
                controller->updateTitle();
        refresh();
    } else if (task->aborted()) {
        VLOG_DEBUG("WARNING: need to protect this task (%@) from -abort, it is one-way uninterruptible.", task->name());
    } else {
        displayError(isConnected() ? task->exitMessage() : std::string(kConnectionClosedText));
    }
    enableDisableUI();
}

// ---- Actions ----

bool TAGetInfoViewController::checkConnectionAndShowSheetIfNoLongerConnected() {
    // The result is true when the connection is lost and the sheet was shown, so callers stop on
    // true.
    if (isConnected()) return false;
    auto sheet = QSSheet::infoSheet();
    sheet->setHeading("No longer connected");
    sheet->setBody("%@", tr("The operation could not be performed, because you are no longer connected to the remote "
                            "computer \"%1\"")
                             .arg(qstr(connectionName()))
                             .toStdString());
    sheet->setHostWindow(view_ ? view_->window() : nullptr);
    sheet->showSheet();
    return true;
}

void TAGetInfoViewController::doRefresh(QObject*) {
    if (checkConnectionAndShowSheetIfNoLongerConnected()) return;
    // A second refresh would replace the task fields of the one still running, so it is refused
    // with a beep.
    if (refreshInProgress_) {
        QApplication::beep();
        return;
    }
    refresh();
}

void TAGetInfoViewController::doSave(QObject*) {
    if (!checkConnectionAndShowSheetIfNoLongerConnected()) save();
}

void TAGetInfoViewController::doCalcSize(QObject*) {
    if (checkConnectionAndShowSheetIfNoLongerConnected()) return;
    shouldRequestSlowData_ = true;
    // Marks the count as a refresh of its own. Without this, finishRefreshIfIdle would do nothing
    // when the count ends and the spinner would stay on.
    refreshInProgress_ = true;
    requestDirSize();
    // Passes the current text back in, so just the spinner changes.
    setActivity(lblLoading_ ? lblLoading_->text() : QString(), true);
    enableDisableUI();
}

void TAGetInfoViewController::doShowOriginal(QObject*) {
    if (checkConnectionAndShowSheetIfNoLongerConnected()) return;
    // The check also makes the dereference of the optional target below valid.
    if (!fileItem_ || !hasValidOriginal(*fileItem_)) {
        QApplication::beep();
        VLOG_DEBUG("Internal Warning: the Show Original button was visible without an original to show");
        return;
    }
    TAFilesViewController::revealRemotePaths({*fileItem_->aliasSymlinkTarget()}, connection());
}

bool TAGetInfoViewController::validateUserInterfaceItem(const QString& action, QObject*) {
    if (isDisplayingError_) return false;
    // Menu items follow the buttons' state, so the conditions are decided in enableDisableUI
    // alone. Actions other than these two are refused.
    if (action == "saveDocument") return btnSave_ && btnSave_->isEnabled();
    if (action == "doRefresh") return btnRefresh_ && btnRefresh_->isEnabled();
    return false;
}

void TAGetInfoViewController::enableDisableUI() {
    // While an error is shown the controls are hidden, so their state is left as it was.
    if (isDisplayingError_ || !view_) return;
    const bool connected = isConnected();
    const bool busy = refreshInProgress_ || saveInProgress_;
    const bool idle = connected && !busy;
    // The name can be edited once an item has arrived and no task is pending. Save needs, in
    // addition, a text that differs from the item's file name.
    if (txtName_) txtName_->setReadOnly(!idle || !fileItem_);
    const bool changed = fileItem_ && txtName_ && txtName_->toPlainText().toStdString() != fileItem_->fileName();
    if (btnSave_) btnSave_->setEnabled(idle && changed);
    if (btnRefresh_) btnRefresh_->setEnabled(idle);
    if (!connected) {
        setActivity(tr("Disconnected."), false);
        if (lblLoading_) lblLoading_->setForegroundRole(QPalette::PlaceholderText);
    }
}

// ---- Showing an item ----

bool TAGetInfoViewController::hasValidOriginal(const TAFileItem& item) {
    // The optional is tested before it is dereferenced, so an alias without a target, with an
    // empty one or marked invalid counts as having no original.
    return (item.alias() || item.isSymbolicLink()) && item.aliasSymlinkTarget() &&
           !item.aliasSymlinkTarget()->empty() && !item.isInvalidAliasOrSymbolicLink();
}

std::string TAGetInfoViewController::kindText(const TAFileItem& item) {
    QString text = qstr(TAFileItemExtensions::runtimeKindString(item));
    const bool validOriginal = (item.alias() || item.isSymbolicLink()) && item.aliasSymlinkTarget() &&
                               !item.aliasSymlinkTarget()->empty() && !item.isInvalidAliasOrSymbolicLink();
    if (validOriginal) text = tr("Alias to %1").arg(text);
    if (item.hasField(TAField::macType) && item.hasField(TAField::macCreator)) {
        const std::string type = Tessel::OSTypeToString(item.macType());
        const std::string creator = Tessel::OSTypeToString(item.macCreator());
        // The codes are left out just when both are missing. Type "TEXT" with creator "--" still
        // gives "(Type: TEXT Creator: --)" after the kind.
        if (!(type == kMissing && creator == kMissing))
            text = tr("%1 (Type: %2 Creator: %3)").arg(text, qstr(type), qstr(creator));
    }
    return text.toStdString();
}

std::string TAGetInfoViewController::sizeText(std::uint64_t bytes) {
    const std::string size = QSFileManager::humanReadableSize(bytes);
    // The exact count is added above 1024 bytes: 1024 gives the readable size alone, while 1025
    // gives it followed by the number of bytes in brackets.
    if (bytes <= 1024) return size;
    return tr("%1 (%2 byte(s))", nullptr, qsPluralOf(bytes)).arg(qstr(size), qsCountText(bytes)).toStdString();
}

std::string TAGetInfoViewController::dirSizeString() const { return sizeText(dirSize_); }

void TAGetInfoViewController::updateSizeField(const QString& text) {
    if (!container_) return;
    // Changes the size in the existing rows without rebuilding them. The value widget may be a
    // text edit or a label, and other kinds are left alone.
    for (std::size_t i = 0; i < container_->rowCount(); ++i) {
        if (container_->labelAt(i)->text() != tr("Size:")) continue;
        QWidget* value = container_->valueAt(i);
        if (auto* edit = qobject_cast<QTextEdit*>(value)) {
            QFont small = edit->font();
            edit->setPlainText(text);
            if (QWidget* focus = QApplication::focusWidget(); focus && view_ && view_->isAncestorOf(focus))
                focus->clearFocus();
        } else if (auto* label = qobject_cast<QLabel*>(value)) {
            label->setText(text);
        }
    }
}

void TAGetInfoViewController::updateFromFileItem(const std::shared_ptr<TAFileItem>& item) {
    if (!item) return;
    // The new rows are filled completely before replaceFieldViewContainer puts them on show and
    // discards the old ones.
    auto* container = new QSLabeledViewContainer;
    container->setHorizontalPad(8);
    if (txtName_) txtName_->setPlainText(qstr(item->clientDisplayName()));
    // The item's own icon, and its custom icon once the agent sent it.
    setIcon(item);
    if (connection())
        if (auto icons = TAIconCache::cacheOf(*connection()))
            icons->requestAnyMissingCustomIconsForFileItems({item}, kIconSize, this, [this, item] {
                onMainThread(this, [this, item] { setIcon(item); });
            });
    ItemRows rows;
    rows.where = qstr(path_);
    rows.onMac = qstr(connectionName());
    // If the count ended before the fetch, its size goes into the rows. If it is still running,
    // the row reads "Calculating size..." and mtDirSizeTaskEnded fills it in later.
    if (hasDirSize_) rows.folderSize = dirSize_;
    rows.countingFolder = taskDirSize_ != nullptr;
    rows.longDates = true;
    const std::string comments = addItemRows(*container, *item, rows, this);
    if (txtComments_) txtComments_->setPlainText(qstr(comments));
    replaceFieldViewContainer(container);
}

std::string TAGetInfoViewController::addItemRows(QSLabeledViewContainer& container, const TAFileItem& item,
                                                 const ItemRows& rows, QObject* target) {
    // The getter is passed as a lambda and called just when the item has the field, so an unsent
    // owner shows "--" instead of an empty or default value.
    auto field = [&](std::uint32_t bit, auto value) -> QString {
        return item.hasField(bit) ? qstr(value()) : QString::fromLatin1(kMissing);
    };
    auto dateText = [&](const std::optional<TADate>& date) {
        // A date can be missing even though its field bit is set, so this second check also ends
        // in "--".
        if (!date) return std::string(kMissing);
        return QSDateStyle{rows.longDates ? QSDateStyle::Long : QSDateStyle::Medium, true}.format(*date).toStdString();
    };
    container.addString(qstr(kindText(item)), tr("Kind:"));
    const bool link = item.alias() || item.isSymbolicLink();
    // A link that points to a folder takes the other branch and shows its own file size, with no
    // offer to count.
    if ((item.isDirectory() || item.isPackage()) && !link) {
        // A finished size wins over a running count, and the link is offered when there is
        // neither. The links name their actions as strings, so the target must have doCalcSize and
        // doShowOriginal under exactly those names.
        if (rows.folderSize) container.addString(qstr(sizeText(*rows.folderSize)), tr("Size:"));
        else if (rows.countingFolder) container.addString(tr("Calculating size..."), tr("Size:"));
        else container.addLink(tr("click to calculate size"), tr("Size:"), target, "doCalcSize");
    } else {
        container.addString(item.hasFileSize() ? qstr(sizeText(item.fileSize())) : QString::fromLatin1(kMissing),
                            tr("Size:"));
    }
    container.addString(rows.where, tr("Where:"));
    container.addString(rows.onMac, tr("Computer:"));
    container.addString(field(TAField::creationDate, [&] { return dateText(item.creationDate()); }), tr("Created:"));
    container.addString(field(TAField::modificationDate, [&] { return dateText(item.modificationDate()); }),
                        tr("Modified:"));
    if (hasValidOriginal(item))
        container.addLink(qstr(*item.aliasSymlinkTarget()), tr("Original:"), target, "doShowOriginal");
    container.addString(field(TAField::owner, [&] { return item.owner(); }), tr("Owner:"));
    container.addString(field(TAField::group, [&] { return item.group(); }), tr("Group:"));
    container.addString(field(TAField::perms, [&] { return item.permissionsString(); }), tr("Permissions:"));
    container.addString(field(TAField::locked, [&] { return std::string(item.locked() ? "Yes" : "No"); }),
                        tr("Locked:"));
    std::string comments;
    // Full comments replace the short ones when the item has both, even if the full text is empty.
    // With neither, the result is an empty string.
    if (item.hasShortComments()) comments = item.shortComments().value_or("");
    if (item.hasFullComments()) comments = item.fullComments();
    return comments;
}

void TAGetInfoViewController::displayError(const std::string& text) {
    // The methods here leave this flag set, so the panel stays on the error view: enableDisableUI
    // returns early and both menu actions are refused.
    isDisplayingError_ = true;
    if (errorHeading_)
        errorHeading_->setText(tr("\"%1\" - The operation could not be completed.").arg(qstr(lastPathComponent(path_))));
    if (errorDetails_) errorDetails_->setText(qstr(text));
    if (!view_) return;
    // Just direct children are hidden, which also hides what they contain. The error enclosure
    // therefore has to be a direct child of the view, or it would vanish with its parent.
    for (QWidget* child : view_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child != errorEnclosure_) child->hide();
    if (errorEnclosure_) errorEnclosure_->show();
}

// ---- The window ----

std::shared_ptr<TAGetInfoWindowController> TAGetInfoWindowController::showInfoForPath(
    const std::shared_ptr<TAConnection>& connection, const std::string& path) {
    // An open window for the same connection and path is brought up instead of making a second
    // one. It is found by its represented object, which updateTitle keeps equal to the panel's
    // path.
    if (auto* manager = TAWindowManager::sharedApplicationManager()) {
        auto open = manager->windowControllersOfClassNamed(kClassName, connection, QVariant(qstr(path)));
        if (!open.empty()) {
            open.front()->showWindow();
            return std::dynamic_pointer_cast<TAGetInfoWindowController>(open.front());
        }
    }
    auto controller = make(connection, path);
    controller->showWindow();
    return controller;
}

std::shared_ptr<TAGetInfoWindowController> TAGetInfoWindowController::make(
    const std::shared_ptr<TAConnection>& connection, const std::string& path) {
    // The browser nibs are registered on first need, before the controller is made, since its
    // window is built from one of them.
    if (!QSNibTable::shared().nibNamed("GetInfoWindowSingle")) taRegisterBrowserNibs(QSNibTable::shared());
    auto controller = QSWindowController::controller<TAGetInfoWindowController>(connection);
    controller->setRepresentedObject(QVariant(qstr(path)));
    controller->info_ = std::make_unique<TAGetInfoViewController>(connection, path);
    if (QWidget* w = controller->window()) {
        // Adding the view to the layout gives it a parent, so the window owns it from here and the
        // panel's destructor leaves it alone.
        w->layout()->addWidget(controller->info_->view());
        controller->updateTitle();
    }
    // Done once the view is in the window, so that replaceFieldViewContainer can make the window
    // tall enough for the rows.
    controller->info_->doInitialLayout();
    controller->closeOnEscape();
    // As tall as its rows need; the panel grows when the answer brings more.
    if (QWidget* w = controller->window()) w->resize(w->width(), std::max(w->minimumSizeHint().height(), 200));
    return controller;
}

TAGetInfoWindowController::TAGetInfoWindowController(std::shared_ptr<TAConnection> connection)
    : TAWindowController(std::move(connection), std::string("GetInfoWindowSingle")) {}

TAGetInfoWindowController::~TAGetInfoWindowController() { info_.reset(); }

std::string TAGetInfoWindowController::titleForPath(const std::string& path) {
    return tr("Info: %1").arg(qstr(qs_left(lastPathComponent(path), kTitleLength, true))).toStdString();
}

void TAGetInfoWindowController::updateTitle() {
    if (!info_) return;
    // After a rename the represented object must follow the path, or showInfoForPath would look
    // for this window under the old name.
    setRepresentedObject(QVariant(qstr(info_->path())));
    if (QWidget* w = window()) w->setWindowTitle(qstr(titleForPath(info_->path())));
}

void TAGetInfoWindowController::showWindow(QObject* sender) {
    // The first fetch waits for the first showing, so a window that is made but not shown starts
    // no task. Showing it again does not fetch again.
    if (!refreshedOnce_ && info_) {
        refreshedOnce_ = true;
        info_->refresh();
    }
    TAWindowController::showWindow(sender);
}

void TAGetInfoWindowController::adjustFrameForUserPreferences() {
    // The cascaded position is applied without being saved as a frame.
    withoutSavingFrames([&] { cascade(); });
}

void TAGetInfoWindowController::windowWillClose() {
    // The tasks are stopped and their observers removed before the base class goes on with
    // closing.
    if (info_) info_->abort();
    TAWindowController::windowWillClose();
}
