/*
 * Answers a folder-size request by adding up the sizes of the items below one folder. The incoming
 * message is examined first: the path is resolved, must be a real folder and must be readable.
 * Only then does a worker thread walk the tree. The walk's callback reports the failures it meets
 * itself, so the code after the walk sends a total only when no failure or cancel came before it.
 */
#include "TamoTool/TAServerDirSizeTask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/files/TreeWalk.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TAServerFileManager.h"

namespace tf = tamo::files;

bool TAServerDirSizeTask::verifyReadPermissionsForDirectory(const std::string& path) {
    return ::access(path.c_str(), R_OK | X_OK) == 0;
}

void TAServerDirSizeTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    auto request = std::dynamic_pointer_cast<CS_DIR_SIZE_REQUEST_MSG>(message);
    if (!request) {
        TATask::messageReceived(message);  // a cancel request cancels the walk
        return;
    }
    auto local = TAServerFileManager::resolveClientPath(request->path());
    // A volume is a link in the volumes folder here: its size is its target's.
    if (local && TAServerFileManager::pathIsVolume(local->str()))
        local = TAServerFileManager::fullyResolveClientPath(request->path());
    struct stat st {};
    // lstat does not follow a link, so a path that still ends in a link is refused here as not a
    // directory.
    if (!local || ::lstat(local->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        failWithString("%@ is not a directory", request->path());
        return;
    }
    // The walk's callback lets the top folder through unexamined, so its access is tested before
    // the thread starts.
    if (!verifyReadPermissionsForDirectory(*local)) {
        failWithString("Insufficient access privileges to read %@", local->str());
        return;
    }
    startWorkerThread("folder size", [this, path = local->str()] { subthreadPerformDirSize(path); });
}

void TAServerDirSizeTask::subthreadPerformDirSize(const std::string& path) {
    std::uint64_t total = 0;
    std::uint64_t visited = 0;
    bool failed = false;
    std::string failedPath;
    tf::WalkOptions options;
    options.failedPath = &failedPath;
    const auto result = tf::walkTree(
        path,
        [&](const tf::WalkEntry& entry) {
            // Depth 0 is the requested folder itself.
            if (entry.depth == 0) return tf::WalkAction::proceed;
            // A cancel or a failure ends the walk within a few items.
            if (++visited % 16 == 0 && !running()) return tf::WalkAction::stop;
            if (entry.isDirectory()) {
                if (::faccessat(entry.folderFd, std::string(entry.name).c_str(), R_OK | X_OK, 0) != 0) {
                    failWithString("Insufficient permissions to read directory %@", entry.path());
                    failed = true;
                    return tf::WalkAction::stop;
                }
                // Subfolders add nothing of their own: files of 300 and 200 bytes beside a folder
                // holding one of 100 give 600.
                return tf::WalkAction::proceed;
            }
            const auto size = entry.size();
            // The error is tested before the total grows, so an item that could not be looked at
            // never adds to it.
            if (const int err = entry.statusError(); err != 0) {
                if (err == ENOENT) return tf::WalkAction::proceed;  // gone since its folder was read
                failWithString("Could not determine size of %@", entry.path());
                failed = true;
                return tf::WalkAction::stop;
            }
            total += size;
            return tf::WalkAction::proceed;
        },
        options);
    // A failure found in the callback has already been reported, and a cancelled request gets no
    // reply, so both leave before the result is judged.
    if (failed || !running()) return;
    if (!result) {
        // A folder that could not be read after all (it changed under us).
        failWithString("Insufficient permissions to read directory %@", failedPath.empty() ? path : failedPath);
        return;
    }
    SC_DIR_SIZE_RESPONSE_MSG reply;
    reply.setSize(total);
    sendMessage(reply);
    complete();
}
