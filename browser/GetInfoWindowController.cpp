/*
 * Shows the details of one remote file in a window, asking the agent for them with one task and,
 * on request, for a folder's size with a second. Each task is stored in a field before it starts;
 * its end comes back to the main thread, where the result is taken only if the field still holds
 * that task, and the rows are then built anew. lock_ guards the two task fields and
 * directorySize_, while the other state touched by the end handlers relies on their running on the
 * main thread. The connection is looked up by its id at each use, so every user must expect it to
 * be gone.
 */
#include "browser/GetInfoWindowController.h"

#include <QApplication>
#include <QLabel>
#include <QTextEdit>

#include "browser/TAFilesViewController.h"
#include "browser/TAGetInfoWindowController.h"
#include "browser/TAIconCache.h"
#include "foundation/QSFormatterFactory.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSStringAdditions.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSHypertextView.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/QSTextAdditions.h"
#include "session/TAConnectionManager.h"
#include "tasks/TARemoteFileTasks.h"

namespace {

constexpr const char* stackedInfoNoValue = "--";

// Runs `work` on the main thread while the window's controller lives.
template <typename Work>
void stackedInfoOnMainThread(const std::weak_ptr<QSWindowController>& owner, Work work) {
    // The owner is locked when the work runs, not when it is posted. `work` captures a raw `this`,
    // so this check keeps it from running on a destroyed controller, and `alive` holds the
    // controller until the work returns.
    QSMainThread::perform([owner, work] {
        if (auto alive = owner.lock()) work();
    });
}

}  // namespace

std::shared_ptr<GetInfoWindowController> GetInfoWindowController::controllerForItem(
    std::int32_t connectionId, const std::shared_ptr<TAFileItem>& item, const std::string& path) {
    auto controller = QSWindowController::controller<GetInfoWindowController>();
    // The id has to be set before the item, whose icon is looked up through the connection.
    controller->setConnectionId(connectionId);
    controller->setInitiatingFileItem(item, path);
    controller->closeOnEscape();
    return controller;
}

GetInfoWindowController::~GetInfoWindowController() { abortTasks(); }

std::shared_ptr<TAConnection> GetInfoWindowController::connection() const {
    return TAConnectionManager::sharedManager().connectionWithId(connectionId_);
}

QImage GetInfoWindowController::iconOf(const TAFileItem& item) const {
    auto open = connection();
    auto icons = open ? TAIconCache::cacheOf(*open) : nullptr;
    // Without a connection, or a cache belonging to it, the icon comes from the shared cache.
    TAIconCache& cache = icons ? *icons : TAIconCache::sharedCache();
    return cache.iconForFileItem(item, kIconSize);
}

void GetInfoWindowController::setInitiatingFileItem(const std::shared_ptr<TAFileItem>& item, const std::string& path) {
    initiatingPath_ = path;
    setRepresentedObject(QVariant(qstr(path)));
    // The path is already stored, and the path alone is what refresh() needs. Without an item only
    // the name, icon and title are left unset here.
    if (!item) return;
    setDisplayName(qstr(item->clientDisplayName()));
    setDisplayIcon(iconOf(*item));
    if (QWidget* w = window()) w->setWindowTitle(qstr(TAGetInfoWindowController::titleForPath(path)));
}

void GetInfoWindowController::windowWillShowForTheFirstTime() {
    QSFileInfoWindowController::windowWillShowForTheFirstTime();
    // The icon and name always show; they are not a section the user closes.
    if (auto* top = topViewController()) {
        top->setDisclosed(true);
        top->setTitle(QString());
        if (auto* button = top->outlet<QWidget>("disclosureButton")) button->hide();
    }
    // The first request goes out here, so the connection id and the path must be set before the
    // window is shown.
    refresh(nullptr);
}

void GetInfoWindowController::refuse() {
    ++refusals_;
    QApplication::beep();
}

void GetInfoWindowController::refresh(QObject*) {
    setIsLoading(true);
    auto open = connection();
    if (isRefreshing_ || !open || !open->isConnected()) {
        refuse();
        return;
    }
    isRefreshing_ = true;
    auto task = TATask::taskWithConnection<TAGetInfoTask>(open);
    task->setShouldRequestSlowData(shouldRequestSlowData_);
    task->setPath(initiatingPath_);
    // shared_from_this() needs a controller already owned by a shared_ptr, so this cannot be
    // called from a constructor.
    std::weak_ptr<QSWindowController> self = std::static_pointer_cast<QSWindowController>(shared_from_this());
    // Held weakly, because a task whose own observer held it strongly would keep itself alive.
    // Until its end is handled, taskGetInfo_ is what owns it here.
    std::weak_ptr<TAGetInfoTask> weakTask = task;
    task->addEndObserver(this, [this, self, weakTask](const QSNotification&) {
        stackedInfoOnMainThread(self, [this, weakTask] {
            if (auto ended = weakTask.lock()) mtGetInfoTaskEnded(ended);
        });
    });
    {
        std::lock_guard guard(lock_);
        // Stored before the start: mtGetInfoTaskEnded() drops a task that is not in this field, so
        // a quick end would otherwise be lost.
        taskGetInfo_ = task;
    }
    task->start();
}

void GetInfoWindowController::mtGetInfoTaskEnded(const std::shared_ptr<TAGetInfoTask>& task) {
    if (!QSMainThread::isMainThread()) TA_RAISE("OrrowfellThreadingException: not on the main thread");
    {
        std::lock_guard guard(lock_);
        // A task that abortTasks() has taken out of the field, or that another has replaced, no
        // longer matches, and its result is ignored.
        if (taskGetInfo_ != task) return;
        taskGetInfo_.reset();
    }
    // Ended, so the user may ask again.
    isRefreshing_ = false;
    setIsLoading(false);
    if (!task->completed()) {
        // On failure the message takes the place of the name; fileItem_ and the rows stay as they
        // were.
        setDisplayName(tr("Error: %1").arg(qstr(task->exitMessage())));
        return;
    }
    // The task's item is read under the task's lock into a new item, which the window then uses
    // without needing that lock.
    task->lock();
    auto item = TAFileItem::item();
    item->updateFromFileItem(task->fileItem().get());
    task->unlock();
    fileItem_ = item;
    setDisplayName(qstr(item->clientDisplayName()));
    setDisplayIcon(iconOf(*item).copy());
    if (auto open = connection())
        if (auto icons = TAIconCache::cacheOf(*open)) {
            std::weak_ptr<QSWindowController> self = std::static_pointer_cast<QSWindowController>(shared_from_this());
            // The rows do not wait for a custom icon. When one arrives, only the icon is looked up
            // again and replaced.
            icons->requestAnyMissingCustomIconsForFileItems({item}, kIconSize, this, [this, self, item] {
                stackedInfoOnMainThread(self, [this, item] { setDisplayIcon(iconOf(*item)); });
            });
        }
    updateFromFileItem(item);
}

void GetInfoWindowController::updateFromFileItem(const std::shared_ptr<TAFileItem>& item) {
    // fileItem_ is null until a first request has succeeded, and the size methods pass it on as it
    // is, so a null item leaves the rows alone.
    if (!item || !generalInfoViewController()) return;
    auto* container = new QSLabeledViewContainer(QSRect{0, 0, 100, 500}, nullptr);
    container->setHorizontalPad(8);
    TAGetInfoViewController::ItemRows rows;
    rows.where = qstr(initiatingPath_);
    auto open = connection();
    rows.onMac = open ? qstr(open->name()) : QString::fromLatin1(stackedInfoNoValue);
    // A size already known stays on show during a new count. In a first count only countingFolder
    // is set; in a second, both the old size and countingFolder are.
    if (hasDirSize_) rows.folderSize = directorySize();
    rows.countingFolder = isWaitingForDirSize();
    const std::string comments = TAGetInfoViewController::addItemRows(*container, *item, rows, this);
    setFileComments(qstr(comments));
    // What the agent reports beyond the general rows: the comments.
    setAdditionalInfo({{tr("Comments:"), comments.empty() ? QString::fromLatin1(stackedInfoNoValue) : qstr(comments)}});
    generalInfoViewController()->replaceLabeledViewContainer(container, true);
}

QString GetInfoWindowController::valueOfGeneralRow(const QString& label) const {
    auto* general = generalInfoViewController();
    QSLabeledViewContainer* container = general ? general->labeledViewContainer() : nullptr;
    if (!container) return {};
    for (std::size_t i = 0; i < container->rowCount(); ++i) {
        // Labels are compared with the text on show, so the caller must pass the translated label,
        // exactly as displayed. An empty result can mean no such row, an empty value or a value
        // widget of another kind.
        if (container->labelAt(i)->text() != label) continue;
        if (auto* l = qobject_cast<QLabel*>(container->valueAt(i))) return l->text();
        if (auto* t = qobject_cast<QTextEdit*>(container->valueAt(i))) return t->toPlainText();
        return {};
    }
    return {};
}

bool GetInfoWindowController::isWaitingForDirSize() const {
    std::lock_guard guard(lock_);
    // The task field itself is the flag: set by requestDirSize(), cleared when the count ends or
    // is aborted.
    return taskDirSize_ != nullptr;
}

std::uint64_t GetInfoWindowController::directorySize() const {
    std::lock_guard guard(lock_);
    return directorySize_;
}

// Returns true when the caller has to stop, the sheet then being shown, and false while the
// connection is open.
bool GetInfoWindowController::checkConnectionAndShowSheetIfNoLongerConnected() {
    auto open = connection();
    if (open && open->isConnected()) return false;
    auto sheet = QSSheet::infoSheet();
    sheet->setHeading("No longer connected");
    // The finished text is passed as an argument to a fixed format, so a percent sign in the
    // computer's name is not taken for a format character.
    sheet->setBody("%@", tr("The operation could not be performed, because Tamo is no longer connected to the remote "
                            "computer \"%1\"")
                             .arg(qstr(open ? open->name() : std::string("?")))
                             .toStdString());
    sheet->setHostWindow(window());
    sheet->showSheet();
    return true;
}

void GetInfoWindowController::doCalcSize(QObject*) {
    if (checkConnectionAndShowSheetIfNoLongerConnected()) return;
    if (isWaitingForDirSize()) {
        refuse();
        return;
    }
    shouldRequestSlowData_ = true;
    refreshInProgress_ = true;
    // Comes before the rows are rebuilt: it fills taskDirSize_, from which they learn that a count
    // is under way.
    requestDirSize();
    updateFromFileItem(fileItem_);
}

void GetInfoWindowController::requestDirSize() {
    auto open = connection();
    if (!open) return;
    auto task = TATask::taskWithConnection<TADirSizeTask>(open);
    task->setPath(initiatingPath_);
    std::weak_ptr<QSWindowController> self = std::static_pointer_cast<QSWindowController>(shared_from_this());
    std::weak_ptr<TADirSizeTask> weakTask = task;
    task->addEndObserver(this, [this, self, weakTask](const QSNotification&) {
        stackedInfoOnMainThread(self, [this, weakTask] {
            if (auto ended = weakTask.lock()) mtDirSizeTaskEnded(ended);
        });
    });
    {
        std::lock_guard guard(lock_);
        taskDirSize_ = task;
    }
    task->start();
}

void GetInfoWindowController::mtDirSizeTaskEnded(const std::shared_ptr<TADirSizeTask>& task) {
    {
        std::lock_guard guard(lock_);
        if (taskDirSize_ != task) return;
        taskDirSize_.reset();
        // A failed count leaves directorySize_ and hasDirSize_ alone, so a size from an earlier
        // count remains on show.
        if (task->completed()) directorySize_ = task->size();
    }
    refreshInProgress_ = false;
    if (task->completed()) hasDirSize_ = true;
    updateFromFileItem(fileItem_);
}

void GetInfoWindowController::doShowOriginal(QObject*) {
    if (checkConnectionAndShowSheetIfNoLongerConnected()) return;
    // Refuses before the details have arrived and for an item without a target; the order of the
    // tests keeps a missing target from being dereferenced.
    if (!fileItem_ || !fileItem_->aliasSymlinkTarget() || fileItem_->aliasSymlinkTarget()->empty()) {
        refuse();
        return;
    }
    TAFilesViewController::revealRemotePaths({*fileItem_->aliasSymlinkTarget()}, connection());
}

void GetInfoWindowController::abortTasks() {
    std::shared_ptr<TATask> tasks[2];
    {
        std::lock_guard guard(lock_);
        // Moving empties the fields, so an end already on its way to the main thread finds no
        // match, and a second call, as from the destructor after a close, has nothing left to
        // abort.
        tasks[0] = std::move(taskGetInfo_);
        tasks[1] = std::move(taskDirSize_);
    }
    for (auto& task : tasks)
        if (task) {
            // The observer goes first, so that the abort does not call back into this controller.
            // Both steps run outside lock_, which the end handlers take too.
            task->removeObserver(this);
            if (task->running()) task->abort();
        }
}

void GetInfoWindowController::windowWillClose() {
    abortTasks();
    QSFileInfoWindowController::windowWillClose();
}
