/*
 * Carries out copy, move and delete requests on a worker thread, reporting size, percentage and
 * changed items to the client as it goes. Paths are resolved and checked first; a delete then goes
 * to performTrash, while copy and move build a FileOperationWorker whose callbacks send the
 * messages. Cancelling is shared between two threads: abort() sets a flag and cancels the
 * registered worker, and the request's thread later notices the flag, confirms and ends the task.
 * workerLock_ guards the pointer through which abort() reaches the worker.
 */
#include "TamoTool/TAServerFileOperationTask.h"

#include <sys/stat.h>

#include <thread>

#include "TamoTool/TAFileItemReader.h"
#include "TamoTool/TAServerAdvisories.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSMacErrorStrings.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/FileOperationWorker.h"
#include "platform/files/Trash.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAFileItem.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TAServerFileManager.h"
#include "protocol/TATransferMessages.h"
#include "platform/files/PathNames.h"

namespace tf = tamo::files;

void TAServerFileOperationTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    const auto type = message->type();
    if (type != CS_DELETE_FILE_MSG::kType && type != CS_MOVE_FILE_MSG::kType && type != CS_COPY_FILE_MSG::kType) {
        TATask::messageReceived(message);  // a cancel request reaches abort()
        return;
    }
    startWorkerThread("file operation", [this, message] { subthreadPerformOperation(message); });
}

void TAServerFileOperationTask::abort() {
    // The flag is raised before the lock is taken. An abort that comes too early to find a worker
    // is then seen by the request's thread when it registers one; a later abort finds worker_ set.
    abortRequested_.store(true);
    std::lock_guard l(workerLock_);
    if (worker_) worker_->cancel();
}

bool TAServerFileOperationTask::checkAbortRequest() {
    if (!abortRequested_.load() || !running()) return false;
    // The confirmation goes out before the base ends the task. Once the task no longer runs, the
    // test above returns false, so the confirmation is not sent twice.
    sendDidCancelMessage();
    TATask::abort();
    return true;
}

// Sends a percentage only when it differs from the last one sent: 41, 41, 42 gives two messages.
// The stored value starts at -1, so a first 0 is sent too. An empty total sends no percentage.
void TAServerFileOperationTask::sendProgress(const tf::FileOperationProgress& progress) {
    if (progress.totalBytes == 0) return;
    const int percent = progress.percent();
    if (percent == lastPercentCompleteSent_) return;
    lastPercentCompleteSent_ = percent;
    G_PERCENT_COMPLETE_MSG message;
    message.setPercent(static_cast<std::int8_t>(percent));  // 0 to 100
    sendMessage(message);
}

void TAServerFileOperationTask::subthreadPerformOperation(const std::shared_ptr<TAMessage>& message) {
    const auto type = message->type();
    std::vector<std::string> clientPaths;
    std::string clientDestination;
    if (type == CS_DELETE_FILE_MSG::kType) {
        // A delete without a path list counts as an empty one: performTrash then sends a total of
        // 0 and completes.
        clientPaths = static_cast<const CS_DELETE_FILE_MSG&>(*message).paths().value_or(std::vector<std::string>{});
    } else if (type == CS_MOVE_FILE_MSG::kType) {
        const auto& move = static_cast<const CS_MOVE_FILE_MSG&>(*message);
        clientPaths = move.paths();
        clientDestination = move.destinationDir();
    } else {
        const auto& copy = static_cast<const CS_COPY_FILE_MSG&>(*message);
        clientPaths = copy.paths();
        clientDestination = copy.destinationDir();
    }

    std::string destination;
    if (type != CS_DELETE_FILE_MSG::kType) {
        const auto local = TAServerFileManager::resolveClientPath(clientDestination);
        std::string resolved;
        const auto err = local ? QSFileManager::resolveTrailingAlias(*local, resolved) : tf::kFnfErr;
        struct stat st {};
        // stat follows links, so a destination link whose target is gone counts as missing, just
        // like a path that cannot be resolved. An empty resolved string means the local path is
        // used as it is.
        if (err == tf::kFnfErr || (err == 0 && ::stat((resolved.empty() ? local->str() : resolved).c_str(), &st) != 0)) {
            failWithString("Destination folder %@ no longer exists.", lastPathComponent(clientDestination));
            return;
        }
        if (err != 0) {
            failWithString("%@", QSMacErrorStrings::stringForOSErr(err));
            return;
        }
        destination = resolved.empty() ? local->str() : resolved;
        // The volumes list is the agent's own folder of links: nothing goes into it.
        if (TAServerFileManager::pathIsVolume(
                tf::joinPath(destination, std::string(TAServerFileManager::kPermissionProbeName)))) {
            failWithString("%@", "Cannot modify volume list.");
            return;
        }
    }

    std::vector<std::string> sources;
    // The whole list is checked before any item is touched: if the third of three paths is
    // refused, the first two stay where they are.
    for (const auto& clientPath : clientPaths) {
        const auto local = TAServerFileManager::resolveClientPathExceptLastPathComponent(clientPath);
        if (!local) {
            // Not a path of the client's tree: it names no item we may touch.
            failWithString("%@", QSMacErrorStrings::stringForOSErr(tf::kBdNamErr));
            return;
        }
        // A copy leaves its source in place, so only move and delete need leave to modify it.
        if (type != CS_COPY_FILE_MSG::kType) {
            if (auto reason = TAServerFileManager::checkNodeModificationAtPath(*local, false)) {
                failWithString("%@", *reason);
                return;
            }
        }
        sources.push_back(local->str());
    }

    if (type == CS_DELETE_FILE_MSG::kType) {
        performTrash(sources);
        return;
    }

    // Percentages are held back until the client has the total they refer to.
    bool sentTransferSize = false;
    tf::FileOperationWorker::Callbacks callbacks;
    callbacks.preflighted = [&](const tf::FileOperationProgress& progress) {
        G_TRANSFER_SIZE_MSG size;
        size.setTransferSize(progress.totalBytes);
        sendMessage(size);
        sentTransferSize = true;
        sendProgress(progress);
    };
    callbacks.itemStarted = [&](std::size_t, const std::string& source, const std::string& target) {
        // The client shows the item at its destination while it arrives.
        auto item = TAFileItemReader::readPath(source);
        item->setFileName(lastPathComponent(target));
        item->setBeingUploaded(true);
        TAServerAdvisories::adviseFileAddedAtPath(*this, target, item);
    };
    callbacks.itemFinished = [&](std::size_t, const std::string& source, const std::string& target) {
        // Only a move takes the item from its old place; after a copy the source is still there to
        // be shown.
        if (type == CS_MOVE_FILE_MSG::kType) TAServerAdvisories::adviseFileRemovedAtPath(*this, source);
        TAServerAdvisories::adviseFileAddedAtPath(*this, target);
    };
    callbacks.progress = [&](const tf::FileOperationProgress& progress) {
        if (sentTransferSize) sendProgress(progress);
    };
    tf::FileOperationWorker worker(type == CS_COPY_FILE_MSG::kType ? tf::FileOperationKind::copy
                                                                   : tf::FileOperationKind::move,
                                   sources, destination, std::move(callbacks));
    {
        std::lock_guard l(workerLock_);
        // Registering the worker and reading the flag happen under one lock, so a cancel cannot
        // slip between the two.
        worker_ = &worker;
        if (abortRequested_.load()) worker.cancel();
    }
    const auto result = worker.run();
    {
        std::lock_guard l(workerLock_);
        // The worker is a local object. The pointer is cleared under the lock before it is
        // destroyed, so abort() cannot call cancel() on a dead worker.
        worker_ = nullptr;
    }
    // Cancellation is looked at before the result, so a run stopped by the client is confirmed as
    // cancelled and not reported as an error.
    if (checkAbortRequest() || !running()) return;
    if (!result) {
        failWithString("%@", QSMacErrorStrings::stringForOSErr(result.code));
        return;
    }
    completeGenerically();
}

// Trashes the items one after another on the request's thread, with no worker registered, so a
// cancel takes effect between items and those already trashed stay there. With items of 300 and
// 100 bytes, bytesDone is 300 of 400 after the first and 400 after the second.
void TAServerFileOperationTask::performTrash(const std::vector<std::string>& sources) {
    // The client shows a total and a percentage as it does for a copy: the
    // sizes of the items, each counted once it is in the Trash.
    tf::FileOperationProgress progress;
    std::vector<std::uint64_t> sizes;
    for (const auto& source : sources) {
        struct stat st {};
        std::int64_t size = 0;
        // An item that cannot be looked at counts as 0 bytes and keeps its slot, so sizes[i] still
        // belongs to sources[i].
        if (::lstat(source.c_str(), &st) == 0)
            size = S_ISDIR(st.st_mode) ? QSFileManager::sizeOfFilePackageOrFolder(source)
                                       : QSFileManager::sizeOfFile(source, st);
        sizes.push_back(size > 0 ? std::uint64_t(size) : 0);
        progress.totalBytes += sizes.back();
    }
    G_TRANSFER_SIZE_MSG total;
    total.setTransferSize(progress.totalBytes);
    sendMessage(total);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string& source = sources[i];
        if (checkAbortRequest() || !running()) return;
        // In progress, as a copied item is while it arrives.
        if (auto item = TAFileItemReader::readPath(source)) {
            item->setBeingUploaded(true);
            TAServerAdvisories::adviseFileAddedAtPath(*this, source, item);
        }
        const auto checked = tf::CheckedPath::from(source);
        std::string trashed;
        // The trash call fills in where the item ended up, which the second advisory below needs.
        const auto r = checked ? tf::trashItem(*checked, &trashed) : tf::pathHoldsNul();
        if (!r) {
            failWithString("%@", QSMacErrorStrings::stringForOSErr(r.code));
            return;
        }
        TAServerAdvisories::adviseFileRemovedAtPath(*this, source);
        TAServerAdvisories::adviseFileAddedAtPath(*this, trashed);
        progress.bytesDone += sizes[i];
        progress.sourcesDone = i + 1;
        progress.finished = i + 1 == sources.size();
        sendProgress(progress);
    }
    // A cancel that arrived during the last item is still confirmed here, in place of the success
    // answer.
    if (checkAbortRequest() || !running()) return;
    completeGenerically();
}
