/*
 * Supplies the agent's side effects for a received upload. Conflicting items are trashed and
 * announced as removed; each arrived item directly in the destination is announced as added,
 * followed by a Finder update in a child process and a folder-change notice. Trouble with the
 * Finder update is at most logged and does not fail the transfer, while trouble with trashing
 * does.
 */
#include "TamoTool/TAServerReceiveTransferTask.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "TamoTool/TAServerAdvisories.h"
#include "foundation/QSFileManager.h"
#include "foundation/VarendalLogger.h"
#include "platform/files/PathNames.h"
#include "protocol/TAServerFileManager.h"

extern char** environ;

namespace {

// The agent's own program, to run its Finder update in a child.
std::string ownExecutable() {
    // readlink writes no terminating NUL, so the string is built from the returned length. A
    // failure gives an empty string, which makes the caller skip the child.
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

void TAServerReceiveTransferTask::adviseFileAdded(const std::string& localPath) {
    // Only the items the application's open folder shows: those directly
    // in the destination.
    if (tamo::files::parentOf(localPath) != destPath()) return;
    TAServerAdvisories::adviseFileAddedAtPath(*this, localPath);
    const std::string tool = ownExecutable();
    VLOG_DEBUG("path to tool for Finder update call: %@", tool);
    if (!tool.empty()) {
        const char* argv[] = {tool.c_str(), "--finder-update", localPath.c_str(), nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
            int status = 0;
            // A signal can interrupt the wait, so it is repeated until the child is reaped. The
            // calling thread blocks here until the child exits.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            VLOG_DEBUG("Finder update result: %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
    }
    (void)QSFileManager::notifyFolderChanged(tamo::files::parentOf(localPath));
}

// Permissions are checked for the whole list before anything moves: if the second of three paths
// is refused, all three stay. A failure in the second loop is different, as paths before it are
// already in the trash. An empty list succeeds.
bool TAServerReceiveTransferTask::trashConflictingPaths(const std::vector<std::string>& localPaths) {
    for (const auto& p : localPaths) {
        if (auto reason = TAServerFileManager::checkTrashPermission(p)) {
            failWithString("Could not trash %@.  %@", p, *reason);
            return false;
        }
    }
    for (const auto& p : localPaths) {
        if (!QSFileManager::trashFileWithoutLoginContext(p)) {
            failWithString("Failed to trash file '%@'", p);
            return false;
        }
        TAServerAdvisories::adviseFileRemovedAtPath(*this, p);
    }
    return true;
}

std::string TAServerReceiveTransferTask::partialPackageTemplatePath() const {
    return TAServerFileManager::partialPackageTemplatePath();
}
