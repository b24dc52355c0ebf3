/*
 * Runs one upload from the request to the agent until its final outcome. After the base class's
 * start and a check against uploads already running, the task queues, and once dequeued it sends
 * the paths and waits. From then on the agent leads: its messages start a sub-task for the resume
 * manifest or the data stream, raise a prompt for the user, or finish the upload. One sub-task at
 * a time is active; it works under the upload's request id, and its failure becomes the upload's
 * own.
 */
#include "tasks/TAUploadTask.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "foundation/QSFormatterFactory.h"
#include "foundation/QSMainThread.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAServerFileManager.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TAPathTranslator.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TASendResumeManifestTask.h"
#include "tasks/TASendTransferTask.h"

// Returns null for an empty list. One path gives a name such as Upload "b.txt"; three starting
// with /a/b.txt give Upload 3 items (b.txt, etc.).
std::shared_ptr<TAUploadTask> TAUploadTask::uploadTaskWithLocalFiles(const std::vector<std::string>& localPaths,
                                                                     const std::string& destination,
                                                                     const std::shared_ptr<TAWindow>& originatingWindow,
                                                                     const std::shared_ptr<TATaskConnection>& connection) {
    if (localPaths.empty()) return nullptr;
    auto task = TATask::taskWithConnection<TAUploadTask>(connection);
    const std::string first = lastPathComponent(localPaths.front());
    if (localPaths.size() == 1)
        task->setName(qsFormat("Upload \"%@\"", first));
    else
        task->setName(qsFormat("Upload %@ items (%@, etc.)",
                               QSFormatterFactory::formatInt(static_cast<std::int32_t>(localPaths.size())), first));
    task->setLocalPaths(localPaths);
    task->setRemotePath(destination);
    task->setOriginatingWindow(originatingWindow);
    return task;
}

// The destination itself comes first, then one path per uploaded item. A slash is added only where
// missing: /dst and /dst/ both give /dst/b.txt for /a/b.txt.
std::optional<std::vector<std::string>> TAUploadTask::remoteRevealPaths() const {
    std::vector<std::string> paths{remotePath_};
    for (const auto& p : localPaths_)
        paths.push_back(remotePath_ + (remotePath_.ends_with('/') ? "" : "/") + lastPathComponent(p));
    return paths;
}

// Once the user has chosen a new upload folder, this stays false whatever the base class answers.
bool TAUploadTask::shouldDebugVerify() const {
    return !transferRetargeted_ && TAFileTransferTask::shouldDebugVerify();
}

// ---- Sub-task ----

std::shared_ptr<TATask> TAUploadTask::activeSubtask() const {
    std::lock_guard l(subtaskLock_);
    return subtask_;
}

void TAUploadTask::setActiveSubtask(const std::shared_ptr<TATask>& subtask) {
    std::shared_ptr<TATask> previous;
    {
        // Only the swap happens under the lock. Detaching and attaching call into other tasks,
        // whose notifications can lead back to activeSubtask(), which takes the same lock.
        std::lock_guard l(subtaskLock_);
        previous = std::exchange(subtask_, subtask);
    }
    if (previous) {
        previous->removeObserver(this);
        previous->setOwningTask(nullptr);
    }
    if (!subtask) return;
    subtask->setOwningTask(std::static_pointer_cast<TATask>(shared_from_this()));
    // The observer is kept by the sub-task, so a strong pointer in it would make the sub-task keep
    // itself alive.
    std::weak_ptr<TATask> weak = subtask;
    subtask->addChangeObserver(this, [this, weak](const QSNotification& note) {
        if (auto sub = weak.lock()) subtaskChanged(sub, note.name == TATaskEndedNotification);
    });
}

// Only the stream sender's details are shown as the upload's; during a manifest the upload keeps
// its own text. A sub-task that has stopped is let go only while it is still the active one, so a
// late notification from an earlier one leaves its successor in place.
void TAUploadTask::subtaskChanged(const std::shared_ptr<TATask>& subtask, bool ended) {
    if (!ended && std::dynamic_pointer_cast<TASendTransferTask>(subtask)) setDetails(subtask->details());
    // The sub-task's own text: the upload adds its status prefix when it shows it.
    if (subtask->failed()) failWithString("%@", subtask->descriptor()->exitMessageIncludingStatusPrefix(false));
    if (!subtask->running() && activeSubtask() == subtask) {
        std::lock_guard l(subtaskLock_);
        subtask_.reset();
    }
}

// ---- Life cycle ----

void TAUploadTask::start() {
    if (localPaths_.empty() || remotePath_.empty())
        TA_RAISE("internal error: TAUploadTask requires localPath and remotePaths on -start.");
    TAFileTransferTask::start();
    checkCollidingTransfers();
}

// Two uploads collide when they share the destination and at least one local path, compared as
// plain strings. With a and b on their way to /dst, uploading b and c to /dst fails on b, while
// the same pair to /other is queued. A collision returns before enqueue(), so no request is sent.
void TAUploadTask::checkCollidingTransfers() {
    if (auto list = baseTaskList()) {
        for (const auto& other : list->activeTasksOfClass<TAUploadTask>()) {
            if (other.get() == this || other->remotePath() != remotePath_ || !other->running()) continue;
            for (const auto& p : localPaths_) {
                if (std::find(other->localPaths().begin(), other->localPaths().end(), p) != other->localPaths().end()) {
                    failWithString("You are already uploading %@.", lastPathComponent(p));
                    return;
                }
            }
        }
    }
    enqueue();
}

// The request id is registered before the request goes out, so the task can already be found by it
// when the agent replies.
void TAUploadTask::dequeued() {
    (void)baseTaskList()->registerRequestId(std::static_pointer_cast<TATask>(shared_from_this()));
    requestStartTransfer();
}

void TAUploadTask::requestStartTransfer() {
    setDetails("Requesting upload...");
    CS_START_UPLOAD_MSG message;
    message.setPaths(localPaths_);
    message.setDestinationDir(remotePath_);
    // There is no total to measure progress against yet; startTransferStream() switches this off
    // again.
    setIndeterminate(true);
    sendMessage(message);
}

void TAUploadTask::complete() {
    // No stream was started, so nothing was sent and the text says only what was skipped: a count
    // of 1 gives "Complete. (Skipped 1 item.)", 3 gives "3 items". The count must be stored as
    // exactly std::uint64_t, or the any_cast yields null and the suffix is left out.
    if (!startedTransfer_) {
        std::string text = "Complete.";
        const auto skipped = descriptor()->propertyForKey(TANumberOfSkippedConflictsKey);
        if (const auto* n = std::any_cast<std::uint64_t>(&skipped))
            text += qsFormat(" (Skipped %@ item%@.)", QSFormatterFactory::formatInt(static_cast<std::int32_t>(*n)),
                             *n == 1 ? "" : "s");
        setExitText(text);
    }
    TAFileTransferTask::complete();
}

// The sub-task is aborted only if still running, so one that has finished keeps its outcome.
// abort() does the same.
void TAUploadTask::end() {
    TAFileTransferTask::end();
    if (auto sub = activeSubtask(); sub && sub->running()) sub->abort();
}

void TAUploadTask::abort() {
    TAFileTransferTask::abort();
    if (auto sub = activeSubtask(); sub && sub->running()) sub->abort();
}

// ---- The agent's messages ----

void TAUploadTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    if (!message) return;
    // Failure and generic success are handled ahead of the switch because either one means the
    // agent is done, and remoteSideDidFinish() weighs them against what happened on this side.
    if (message->isFailureMessage() || message->type() == SC_GENERIC_SUCCESS_MSG::kType) {
        remoteSideDidFinish(message);
        return;
    }
    switch (message->type()) {
        case G_REQUEST_RESUME_MANIFEST_MSG::kType:
            startResumeManifest(message);
            return;
        case G_REQUEST_TRANSFER_STREAM_MSG::kType:
            startTransferStream(message);
            return;
        // Dropped when no sub-task is running, since there is then no stream to apply it to.
        case G_TRANSFER_WINDOW_MSG::kType:
            // The agent's window on the stream our sub-task sends.
            if (auto sub = activeSubtask(); sub && sub->running()) sub->messageReceived(message);
            return;
        case SC_COLLIDING_FOLDERS_PROMPT_MSG::kType:
            if (auto prompt = std::dynamic_pointer_cast<SC_COLLIDING_FOLDERS_PROMPT_MSG>(message)) {
                // The prompt runs later on the main thread. The shared pointer keeps the upload
                // alive until then, and the paths are copied out of the message.
                auto self = std::static_pointer_cast<TAUploadTask>(shared_from_this());
                QSMainThread::perform([self, paths = prompt->paths()] { self->promptForCollidingFolders(paths); });
            }
            return;
        case SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG::kType:
            if (auto prompt = std::dynamic_pointer_cast<SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG>(message)) {
                auto self = std::static_pointer_cast<TAUploadTask>(shared_from_this());
                QSMainThread::perform(
                    [self, conflicts = prompt->conflicts()] { self->promptForConflictResolution(conflicts); });
            }
            return;
        default:
            TAFileTransferTask::messageReceived(message);
    }
}

// True when every path is clean, absolute and equal to or below an uploaded item; one path that is
// not refuses the whole request. An empty list passes.
bool TAUploadTask::servesOnly(const std::vector<std::string>& paths) const {
    return std::all_of(paths.begin(), paths.end(), [&](const std::string& p) {
        if (!TAPathTranslator::isCleanAbsolutePath(p)) return false;
        const auto item = std::find_if(localPaths_.begin(), localPaths_.end(), [&](const std::string& local) {
            return TAServerFileManager::pathIsContainedByOrEqualToPath(p, local);
        });
        if (item == localPaths_.end()) return false;
        // Below the uploaded item, a link is sent as a link and never
        // walked through: no folder on the way may be one.
        for (auto slash = p.find('/', item->size() + 1); slash != std::string::npos; slash = p.find('/', slash + 1)) {
            // For item /a/dir and path /a/dir/x/y/f this checks /a/dir/x and /a/dir/x/y, but
            // neither the item nor f itself. lstat reports a link as a link, where stat would
            // follow it and see a folder. A folder that can't be read refuses the path too.
            struct stat st {};
            if (::lstat(p.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
        return true;
    });
}

void TAUploadTask::startResumeManifest(const std::shared_ptr<TAMessage>& message) {
    auto request = std::dynamic_pointer_cast<G_REQUEST_RESUME_MANIFEST_MSG>(message);
    if (!request) return;
    // The agent asks for what is being uploaded, nothing else of ours.
    if (!servesOnly(request->paths())) {
        failWithString("The remote side asked for items that are not being uploaded.");
        return;
    }
    auto sub = TATask::taskWithConnection<TASendResumeManifestTask>(connection());
    sub->setRequestId(requestId());
    setDetails("Comparing notes with the remote computer...");
    // Made active before it starts, so the observer is in place for its first change. The agent's
    // request is handed over last, to a sub-task already started.
    setActiveSubtask(sub);
    sub->start();
    sub->messageReceived(message);
}

void TAUploadTask::startTransferStream(const std::shared_ptr<TAMessage>& message) {
    auto request = std::dynamic_pointer_cast<G_REQUEST_TRANSFER_STREAM_MSG>(message);
    if (!request) return;
    if (!servesOnly(request->paths())) {
        failWithString("The remote side asked for items that are not being uploaded.");
        return;
    }
    setDetails("Will start transfer stream...");
    // Tells complete() that data was under way, so it leaves the exit text alone.
    startedTransfer_ = true;
    log("Remote side initiating local transfer stream for upload...");
    auto sub = TATask::taskWithConnection<TASendTransferTask>(connection());
    sub->setRequestId(requestId());
    setActiveSubtask(sub);
    setIndeterminate(false);
    sub->start();
    sub->messageReceived(message);
    // The total comes from the sub-task's own count, off this thread.
    auto self = std::static_pointer_cast<TAUploadTask>(shared_from_this());
    // The lambda holds both tasks, so neither is destroyed while the count is running.
    startWorkerThread("upload size", [self, sub] { self->setTotalTransferSize(sub->calculateTransferSize()); });
}

// The order decides the outcome. Failed paths on this side win even over a success message and
// show as a warning; then comes the agent's failure, handled by the base class. Debug verification
// runs only when neither applies, and a nonzero result fails the upload.
void TAUploadTask::remoteSideDidFinish(const std::shared_ptr<TAMessage>& message) {
    if (descriptor()->ended()) return;
    if (auto text = failedPathsExitMessage()) {
        logFailedPaths();
        setFailureShouldDisplayAsWarning(true);
        failWithString("%@", *text);
    } else if (message->isFailureMessage()) {
        TAFileTransferTask::messageReceived(message);
    } else if (debugVerify() != 0) {
        failWithString("Debug verification failed.");
    } else {
        completeWithText("Transfer complete.");
    }
}

// ---- Prompts and answers ----

void TAUploadTask::promptForCollidingFolders(std::vector<std::string> paths) {
    // The upload may have ended while this call waited for the main thread; then the user isn't
    // asked.
    if (!running()) return;
    setDetails("Waiting for user...");
    auto self = std::static_pointer_cast<TATask>(shared_from_this());
    host()->callout()->promptForCollidingFolders(paths, self);
}

void TAUploadTask::promptForConflictResolution(TAGUICallout::Conflicts conflicts) {
    if (!running()) return;
    setDetails("Waiting for user...");
    auto self = std::static_pointer_cast<TATask>(shared_from_this());
    host()->callout()->promptForConflictResolution(conflicts, self);
}

// Sends the user's answer to the agent, which carries on from there; the new details replace
// "Waiting for user...".
void TAUploadTask::sendCalloutEvent(std::int32_t code, const char* details) {
    CS_GUI_CALLOUT_EVENT_MSG event;
    event.setEventCode(code);
    setDetails(details);
    sendMessage(event);
}

void TAUploadTask::calloutMergeTransfer() {
    sendCalloutEvent(CS_GUI_CALLOUT_EVENT_MSG::kMergeTransfer, "Requesting resume for this upload...");
}

void TAUploadTask::calloutSkipConflicts() {
    sendCalloutEvent(CS_GUI_CALLOUT_EVENT_MSG::kSkipConflicts, "Skipping conflicting items...");
}

void TAUploadTask::calloutTrashConflicts() {
    sendCalloutEvent(CS_GUI_CALLOUT_EVENT_MSG::kTrashConflicts, "Deleting conflicting items on the remote computer...");
}

void TAUploadTask::calloutCreateNewUploadDirectory() {
    // Set before the answer is sent, so shouldDebugVerify() is already false when the agent
    // reacts.
    transferRetargeted_ = true;
    sendCalloutEvent(CS_GUI_CALLOUT_EVENT_MSG::kCreateNewUploadDirectory,
                     "Creating new upload folder on the remote computer...");
}

// Unlike the other answers this sends no event code; abort() also stops a running sub-task.
void TAUploadTask::calloutAbort() {
    log("Cancelling in response to user input.");
    abort();
}
