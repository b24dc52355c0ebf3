/*
 * Answers a folder-listing request with a stream whose records are read ahead on another thread.
 * messageReceived resolves and checks the folder, opens its entries and starts the read-ahead.
 * That thread calls recordsReady, which queues the stream the first time and resumes it later,
 * while the sending side takes records and pauses the stream when it has to wait. Ending the task
 * also stops the read-ahead.
 */
#include "TamoTool/TAServerListDirectoryTask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <utility>

#include "foundation/QSFileManager.h"
#include "foundation/QSMacErrorStrings.h"
#include "foundation/VarendalLogger.h"
#include "platform/files/FileOperations.h"
#include "protocol/TAServerFileManager.h"

// The list is built once, on the first call, and lives until the program ends, so callers may keep
// the reference.
const std::vector<std::string>& TAServerListDirectoryTask::hiddenFiles() {
    static const std::vector<std::string> names = {
        "automount", "bin",  "cores", "Desktop DB", "Desktop DF", "Desktop Folder", "dev",     "etc",
        "lost+found", "mach", "mach_kernel", "mach.sym", "Network", "opt", "private", "sbin",
        "tmp",       "Trash", "usr", "var", "VM Storage", "Volumes",
    };
    return names;
}

void TAServerListDirectoryTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    auto request = std::dynamic_pointer_cast<CS_REQUEST_DIRECTORY_LISTING_MSG>(message);
    if (!request) {
        TATask::messageReceived(message);  // a cancel or failure about this listing
        return;
    }
    if (requestMessage_) {
        VLOG_DEBUG("%@ is already listing %@; a repeated request on its id is ignored.", className(),
                   requestMessage_->path());
        return;
    }
    // Stored before the checks below, so a repeated request is ignored even if this one fails.
    requestMessage_ = request;
    startTime_ = std::chrono::steady_clock::now();
    const std::string& clientPath = request->path();
    // The disks may have changed since the last look.
    if (clientPath == "/" && !TAServerFileManager::rebuildVolumesFolder())
        VLOG_DEBUG("Could not bring the volumes folder up to date.");

    auto local = TAServerFileManager::fullyResolveClientPath(clientPath);
    if (!local) {
        // Not a path of the client's tree (relative, NUL byte, "..").
        failWithString("The directory %@ does not exist.", clientPath);
        return;
    }
    std::string resolved;
    const auto err = QSFileManager::resolveTrailingAlias(*local, resolved);
    if (err == QSFileManager::kFnfErr) {
        failWithString("The directory %@ does not exist.", clientPath);
        return;
    }
    if (err != 0) {
        failWithString("%@", QSMacErrorStrings::stringForOSErr(err));
        return;
    }
    // An empty resolved string means that the path stays as it was resolved before.
    basePath_ = resolved.empty() ? *local : resolved;

    struct statfs fs {};
    if (::statfs(basePath_.c_str(), &fs) != 0) {
        failWithString("Error determining if %@ is a Volume", basePath_);
        return;
    }
    if (!TAServerFileManager::checkReadAccessForPath(basePath_)) {
        failWithString("Insufficient access privileges for operation");
        return;
    }
    // The volumes folder lists only the folders and links that stand for volumes.
    auto entries = TAListingEntries::open(basePath_, clientPath == "/");
    if (!entries) {
        failWithString("Could not read directory contents");
        return;
    }
    // The two tests for the root differ: a client path of / asks for the volumes, while a base
    // path of / is the top folder of the startup disk.
    TAListingReadAhead::Listing listing{basePath_, clientPath, std::move(entries), request->options(), basePath_ == "/"};
    setOutgoingMessageType(kListingStreamType);
    readAhead_ = std::make_unique<TAListingReadAhead>(
        std::move(listing), [weak = weak_from_this()] {
            if (auto self = std::static_pointer_cast<TAServerListDirectoryTask>(weak.lock())) self->recordsReady();
        });
    // Started only after readAhead_ is assigned: the first record can queue the stream at once,
    // and hasMorePayload uses that pointer unchecked.
    readAhead_->start();
}

void TAServerListDirectoryTask::recordsReady() {
    auto list = baseTaskList();
    if (!list) return;
    // The old value decides: false at the first record adds the stream, true at later ones resumes
    // it.
    if (!std::exchange(queued_, true)) {
        list->addMultiplexer(shared_from_this());
    } else {
        list->resumeMultiplexer(*this);
    }
}

bool TAServerListDirectoryTask::hasMorePayload() const {
    // A cancelled or failed listing ends its stream with the next chunk.
    const bool more = running() && readAhead_->hasMore();
    // May be asked again after the end, so the flag keeps the elapsed time to a single log entry.
    if (!more && !loggedEnd_) {
        loggedEnd_ = true;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - startTime_;
        VLOG_DEBUG("%@ ending, elapsed time %.3f sec", className(), elapsed.count());
    }
    return more;
}

std::span<const std::uint8_t> TAServerListDirectoryTask::getNextPayloadSegment() {
    // The stream is in the send order only while a record is ready.
    currentPayload_ = readAhead_->take();
    if (readAhead_->waitForRecords()) {
        // Leaves the send order until recordsReady puts the stream back.
        if (auto list = baseTaskList()) list->pauseMultiplexer(*this);
    }
    return currentPayload_;
}

void TAServerListDirectoryTask::end() {
    // A request refused before its listing began has no read-ahead to stop.
    if (readAhead_) readAhead_->stop();
    TATask::end();
}

void TAServerListDirectoryTask::sendCompleted() {
    TAMultiplexer::sendCompleted();
    complete();
}
