/*
 * Puts a transfer's question to the user and carries the choice back to its task through
 * TAGUICalloutProtocol. Each prompt stores the task, tries to answer from what the task already
 * holds, and only then calls keepAlive() and shows a sheet or window. The result handlers
 * translate a return code into one protocol call and end in finish(), which drops the task and the
 * callout's hold on itself. Choosing a new download folder takes one step more: the handler
 * returns early and the folder panel's own handler answers and finishes. Conflict prompts hop to
 * the main thread before touching a window.
 */
#include "shell/TAClientGUICallout.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QThread>
#include <QVariant>

#include "foundation/QSFileManager.h"
#include "foundation/QSFormat.h"
#include "foundation/QSFormatterFactory.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/QSTextAdditions.h"
#include "interface-kit/QSWindowRegistry.h"
#include "protocol/TAConflictDescriptor.h"
#include "shell/TAApplication.h"
#include "shell/TAConflictResolutionWindowController.h"
#include "windows/TAWindowErrorDisplay.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TATask.h"

namespace {
std::string calloutTr(const char* text) { return QCoreApplication::translate("TAClientGUICallout", text).toStdString(); }
}  // namespace

TAClientGUICallout::TAClientGUICallout() {
    // A QObject starts out on the thread that constructs it, and only that thread may push it to
    // another, so the move happens here in the constructor.
    if (auto* app = QCoreApplication::instance()) moveToThread(app->thread());
}

TAGUICallout::Factory TAClientGUICallout::factory() {
    return [] {
        // The last reference can go on any thread, hence the custom deleter: on the main thread,
        // or with no application object left, it deletes directly, and elsewhere deleteLater()
        // passes the deletion to the main thread's event loop.
        return std::shared_ptr<TAClientGUICallout>(new TAClientGUICallout, [](TAClientGUICallout* callout) {
            auto* app = QCoreApplication::instance();
            if (!app || QThread::currentThread() == app->thread()) delete callout;
            else callout->deleteLater();
        });
    };
}

// Null when there is no task or when the task does not implement the protocol. The pointer is
// borrowed from the task, so callers use it before setTask(nullptr) or finish().
TAGUICalloutProtocol* TAClientGUICallout::answer() const { return dynamic_cast<TAGUICalloutProtocol*>(task().get()); }

QWidget* TAClientGUICallout::taskWindow() const {
    auto* protocol = answer();
    auto window = protocol ? std::dynamic_pointer_cast<TAQtWindow>(protocol->calloutOriginatingWindow()) : nullptr;
    return window && window->isVisible() ? window->widget() : nullptr;
}

void TAClientGUICallout::finish() {
    // The task goes first, so answer() gives null from here on. Releasing self_ is put off to the
    // end of the event because finish() runs inside handlers of this very object, which an
    // immediate release could destroy under them.
    setTask(nullptr);
    if (self_) qsReleaseAtEndOfEvent(std::move(self_));
}

std::string TAClientGUICallout::collidingFoldersText(bool download, const std::vector<std::string>& paths) {
    // Exactly one path is named in the text; any other number, zero included, takes the counted
    // wording.
    if (paths.size() == 1)
        return (download ? tr("The folder '%1' already exists on this computer. Do you want to resume downloading the "
                              "contents, choose a new download location, or cancel?")
                         : tr("The folder '%1' already exists on the remote computer. Do you want to resume uploading "
                              "the contents, create a new empty folder to upload into, or cancel?"))
            .arg(qstr(paths.front()))
            .toStdString();
    // The int n only selects the plural form of the translation, while the number the user reads
    // comes from qsCountText().
    const int n = qsPluralOf(paths.size());
    return (download ? tr("%1 of the folders you are downloading already exist on this computer. Do you want to resume "
                          "downloading the contents, choose a new download location, or cancel?\n",
                          nullptr, n)
                     : tr("%1 of the folders you are uploading already exist on the remote computer. Do you want to "
                          "resume uploading the contents, create new empty folders to upload into, or cancel?",
                          nullptr, n))
        .arg(qsCountText(paths.size()))
        .toStdString();
}

void TAClientGUICallout::promptForCollidingFolders(const std::vector<std::string>& paths,
                                                   const std::shared_ptr<TATask>& task) {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    setTask(task);
    auto* protocol = answer();
    if (!protocol) return setTask(nullptr);
    // A resume that was authorised beforehand merges at once. keepAlive() has not run yet, so
    // letting go of the task is all the tidying needed.
    if (task->descriptor()->boolPropertyForKey(TAResumeTransferPreauthorized)) {
        VLOG_DEBUG("resumeIsPreauthorized; resuming without prompting user...");
        protocol->calloutMergeTransfer();
        return setTask(nullptr);
    }
    const bool download = task->isDownloadTask();
    auto sheet = QSSheet::sheet();
    const std::string title = download ? calloutTr("Resume Folder Download?") : calloutTr("Resume Folder Upload?");
    sheet->setWindowMessage(title);
    sheet->setHeading("%@", title);
    sheet->setBody("%@", collidingFoldersText(download, paths));
    sheet->setTarget(this);
    // The action is given as a string, so renaming the handler means changing this text too; the
    // compiler will not notice a mismatch.
    sheet->setAction("handleCollidingFolderPromptResult");
    sheet->setOkButtonTitle(calloutTr("Resume"));
    sheet->setCancelButtonTitle(download ? calloutTr("Cancel Download") : calloutTr("Cancel Upload"));
    sheet->setAuxButtonTitle(download ? calloutTr("Choose New Location...") : calloutTr("Create New Folder"));
    sheet->setHostWindow(taskWindow());
    // showSheet() does not wait for the answer, and the caller may drop its reference as soon as
    // this method returns. The callout therefore holds itself before the sheet goes up.
    keepAlive();
    sheet->showSheet();
    QSNotificationCenter::defaultCenter().postNotificationName(
        TAResumeFolderTransferSheetDisplayedNotification, task.get(),
        {{"sheet", std::any(std::static_pointer_cast<QSSheet>(sheet))}, {"task", std::any(task)}});
}

void TAClientGUICallout::handleCollidingFolderPromptResult(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    auto* protocol = answer();
    if (!sheet || !protocol) return finish();
    switch (sheet->returnCode()) {
        case QSSheet::kReturnOk: protocol->calloutMergeTransfer(); break;
        // Cancel, Escape and closing the sheet's window alike.
        case QSSheet::kReturnCancel: protocol->calloutAbort(); break;
        // Both branches return without reaching finish() below. The download panel still needs the
        // task for its answer, and chooseNewUploadDirectory() calls finish() itself.
        case QSSheet::kReturnAux:
            if (downloadMode()) chooseNewDownloadDirectory();
            else chooseNewUploadDirectory();
            return;
        default:
            VLOG_ALWAYS("Warning: ignoring internal error DHUYEDHG");
            // A prompt that cannot be answered must not leave its transfer waiting.
            protocol->calloutAbort();
            break;
    }
    finish();
}

void TAClientGUICallout::promptForConflictResolution(const Conflicts& conflicts, const std::shared_ptr<TATask>& task) {
    setTask(task);
    auto* protocol = answer();
    if (!protocol) return setTask(nullptr);
    const std::any preset = task->descriptor()->propertyForKey(TAConflictResolutionTypeKey);
    if (preset.has_value()) {
        // The pointer form of any_cast yields null for another type instead of throwing, so a
        // preset of an unexpected type merely goes unlogged here.
        if (const auto* code = std::any_cast<std::uint32_t>(&preset)) VLOG_DEBUG("promptForConflictResolution digging con res %d", int(*code));
        // A preset that could not be applied falls through to the window, so the user is asked
        // after all.
        if (applyPresetAnswerForConflicts(*task, conflicts.size(), *protocol)) return setTask(nullptr);
    }
    keepAlive();
    auto self = shared_from_this();
    // The lambda owns a reference to the callout and its own copy of the conflict list, since the
    // caller's list may be gone by the time the main thread runs it.
    QSMainThread::perform([self, conflicts] { self->mainThreadPromptForConflictResolution(conflicts); });
}

void TAClientGUICallout::mainThreadPromptForConflictResolution(const Conflicts& conflicts) {
    auto task = this->task();
    if (!task) return finish();
    VLOG_DEBUG("showing conflict res win for UL state %d", task->isUploadTask() ? 1 : 0);
    auto window = QSWindowController::controller<TAConflictResolutionWindowController>(task->isUploadTask());
    window->setConflicts(conflicts);
    window->setHostWindow(taskWindow());
    // A weak reference keeps the window's stored handler from owning the callout; self_ alone
    // holds it until finish().
    std::weak_ptr<TAClientGUICallout> weak = weak_from_this();
    window->setResultHandler([weak](TAConflictResolutionWindowController& w) {
        if (auto self = weak.lock()) self->handleConflictResolutionPromptResult(w);
    });
    window->showWindow();
    QSNotificationCenter::defaultCenter().postNotificationName(
        TAConflictResolutionWindowDisplayedNotification, task.get(),
        {{"windowController", std::any(window)}, {"task", std::any(task)}, {"conflicts", std::any(conflicts)}});
}

void TAClientGUICallout::handleConflictResolutionPromptResult(TAConflictResolutionWindowController& window) {
    auto* protocol = answer();
    if (!protocol) return finish();
    switch (window.returnCode()) {
        case TAConflictResolutionWindowController::ReturnSkip: protocol->calloutSkipConflicts(); break;
        case TAConflictResolutionWindowController::ReturnChangeFolder:
            // As with the folder sheet, these branches leave finish() to the methods they call.
            if (window.downloadMode()) chooseNewDownloadDirectory();
            else chooseNewUploadDirectory();
            return;
        case TAConflictResolutionWindowController::ReturnMoveToTrash: protocol->calloutTrashConflicts(); break;
        case TAConflictResolutionWindowController::ReturnCancel: protocol->calloutAbort(); break;
        default:
            VLOG_ALWAYS("Warning: ignoring internal error HSB-DGM3");
            protocol->calloutAbort();
            break;
    }
    finish();
}

void TAClientGUICallout::chooseNewDownloadDirectory() {
    auto receive = std::dynamic_pointer_cast<TAReceiveTransferTask>(task());
    // Only a receiving task has a destination path to change; without one the callout just lets
    // go.
    if (!receive) return finish();
    QWidget* host = taskWindow();
    auto* panel = new QFileDialog(host, QString::fromStdString(calloutTr("Choose")),
                                  QString::fromStdString(receive->destPath()));
    // A QPointer, so newLocationPanel() turns null by itself once WA_DeleteOnClose has deleted the
    // panel.
    panel_ = panel;
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("newDownloadLocationPanel"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setLabelText(QFileDialog::Accept, QString::fromStdString(calloutTr("Choose")));
    panel->setWindowTitle(QString::fromStdString(calloutTr("Please choose a new location to save the downloaded files.")));
    if (host) panel->setWindowModality(Qt::WindowModal);
    // Choosing a folder, cancelling and closing the panel all end here.
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        // The task is looked up again because the panel may have been open for a long time; if it
        // is gone, only finish() remains to be done.
        auto receive = std::dynamic_pointer_cast<TAReceiveTransferTask>(task());
        const QStringList chosen = panel->selectedFiles();
        if (receive) {
            // Accepting with nothing selected counts as cancelling.
            if (result == QDialog::Accepted && !chosen.isEmpty()) {
                // The new destination is in place before prequeue(), so whatever that call starts
                // already sees it.
                receive->setDestPath(chosen.front().toStdString());
                receive->prequeue();
            } else {
                receive->calloutAbort();
            }
        }
        finish();
    });
    panel->open();
}

void TAClientGUICallout::chooseNewUploadDirectory() {
    VLOG_DEBUG("chooseNewUploadDirectory");
    // The answer must come before finish(), which drops the task it is delivered to.
    if (auto* protocol = answer()) protocol->calloutCreateNewUploadDirectory();
    finish();
}

void TAClientGUICallout::moveLocalConflictingItemsToTrash(const Conflicts& conflicts) {
    for (const auto& c : conflicts) {
        // A failure is only logged, and the loop goes on with the remaining items.
        const bool ok = QSFileManager::trashFile(c->localPath());
        VLOG_DEBUG("%@ trashing file '%@'", ok ? std::string("SUCCEEDED") : std::string("FAILED"), c->localPath());
    }
}
