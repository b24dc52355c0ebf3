/*
 * Handles three requests that each change one item: set information, rename and new folder. Each
 * handler first passes its message through ownRequest, which gives foreign messages to the base,
 * then checks path, name and permission before it changes the disk. After a change, advisories
 * tell of the path that went and the path that came. Set information and new folder work directly
 * in messageReceived, while rename hands over to a worker thread.
 */
#include "TamoTool/TAServerItemTasks.h"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "TamoTool/TAFileItemReader.h"
#include "TamoTool/TAServerAdvisories.h"
#include "foundation/QSMacErrorStrings.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/FileOperations.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/PathNames.h"
#include "protocol/TAFileItem.h"
#include "protocol/TAFileItemMessages.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TAServerFileManager.h"

namespace tf = tamo::files;

namespace {

// Looks at the item itself, so a link with a missing target still exists. Any lstat error gives
// false, with errno left for the caller to tell them apart.
bool itemExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Each of these tasks takes only its own request; a later message on the
// same identifier is a cancel or failure for the base, or a routing fault.
template <typename Request>
std::shared_ptr<Request> ownRequest(TATask& task, const std::shared_ptr<TAMessage>& message) {
    auto request = std::dynamic_pointer_cast<Request>(message);
    if (!request) {
        if (!message->isCancelMessage() && !message->isFailureMessage())
            VLOG_DEBUG("internal message routing error; bad type");
        // The qualified name calls the base version directly; a plain virtual call would land in
        // the task's own handler again and recurse without end. The null returned afterwards tells
        // the caller that the message is dealt with.
        task.TATask::messageReceived(message);
    }
    return request;
}

}  // namespace

// ---- Set information ----

void TAServerSetInfoTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    auto request = ownRequest<CS_SET_FILE_INFO_MSG>(*this, message);
    if (!request) return;
    const auto& item = request->fileItem();
    // Without a new name there is nothing to apply, and the request still ends in generic success.
    if (item && item->hasField(TAField::fileName)) {
        const auto oldPath = TAServerFileManager::resolveClientPath(request->path());
        const std::string oldName = lastPathComponent(request->path());
        const std::string& newName = item->fileName();
        if (!oldPath) {
            failWithString("Unable to rename '%@', because that file could no longer be found.", oldName);
            return;
        }
        // The name is checked before the new path is built from it, since a name with a slash
        // would point into another folder.
        if (!TAServerFileManager::isSafeItemName(newName)) {
            failWithString("Unable to rename");
            return;
        }
        // The item stays in its folder: /a/b.txt with the new name c.txt becomes /a/c.txt.
        const std::string newPath = tf::parentOf(*oldPath) + "/" + newName;
        if (!itemExists(*oldPath)) {
            failWithString("Unable to rename '%@', because that file could no longer be found.", oldName);
            return;
        }
        // This also refuses a new name equal to the present one, as the item itself is then found
        // there.
        if (itemExists(newPath)) {
            failWithString("Unable to rename '%@' to '%@', because a file of that name already exists.", oldName,
                           newName);
            return;
        }
        if (!TAServerFileManager::checkWriteAccessForPath(*oldPath)) {
            failWithString("Unable to rename '%@', because you do not have permission to modify the file.", oldName);
            return;
        }
        if (tf::isLocked(*oldPath)) {
            failWithString("Unable to rename '%@', because it is locked.", oldName);
            return;
        }
        // The name was free a moment ago; the rename itself never replaces,
        // so an item that took the name since is not lost.
        if (auto r = tf::renameItem(*oldPath, newName); !r) {
            if (r.code == tf::kDupFNErr)
                failWithString("Unable to rename '%@' to '%@', because a file of that name already exists.", oldName,
                               newName);
            else
                failWithString("%@", QSMacErrorStrings::stringForOSErr(r.code));
            return;
        }
        // The old path is withdrawn before the new one is announced; both wait until the rename
        // has succeeded.
        TAServerAdvisories::adviseFileRemovedAtPath(*this, *oldPath);
        TAServerAdvisories::adviseFileAddedAtPath(*this, newPath);
    }
    completeGenerically();
}

// ---- Rename ----

void TAServerRenameTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    // The result serves only as a type test here. It is what makes the static_cast on the worker
    // thread valid, and the captured shared pointer keeps the message alive until then.
    if (!ownRequest<CS_RENAME_MSG>(*this, message)) return;
    startWorkerThread("rename", [this, message] { subthreadPerformRename(message); });
}

void TAServerRenameTask::subthreadPerformRename(const std::shared_ptr<TAMessage>& message) {
    const auto& request = static_cast<const CS_RENAME_MSG&>(*message);
    const auto oldPath = TAServerFileManager::resolveClientPath(request.originalPath());
    if (!oldPath) {
        failWithString("The original item (%@) no longer exists", request.originalPath());
        return;
    }
    // The reason is a ready text for the client and is passed on unchanged.
    if (auto reason = TAServerFileManager::checkNodeModificationAtPath(*oldPath, false)) {
        failWithString("%@", *reason);
        return;
    }
    // The branches below read errno as lstat left it, so no other call may come between this test
    // and them.
    if (!itemExists(*oldPath)) {
        if (errno == ENOENT)
            failWithString("The original item (%@) no longer exists", oldPath->str());
        else
            failWithString("%@", QSMacErrorStrings::stringForOSErr(tf::macErrorFromErrno(errno)));
        return;
    }
    // A name that is not exactly one component would move the item
    // elsewhere, or name another item.
    if (!TAServerFileManager::isSafeItemName(request.newName())) {
        failWithString("%@", QSMacErrorStrings::stringForOSErr(tf::kBdNamErr));
        return;
    }
    std::string newPath;
    // There is no separate test for a taken name here; the refusal comes back as the error code of
    // the rename. On success newPath receives the path that is announced below.
    if (auto r = tf::renameItem(*oldPath, request.newName(), &newPath); !r) {
        failWithString("%@", QSMacErrorStrings::stringForOSErr(r.code));
        return;
    }
    TAServerAdvisories::adviseFileRemovedAtPath(*this, *oldPath);
    TAServerAdvisories::adviseFileAddedAtPath(*this, newPath);
    completeGenerically();
}

// ---- New folder ----

void TAServerCreateDirectoryTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    auto request = ownRequest<CS_NEW_FOLDER_MSG>(*this, message);
    if (!request) return;
    const std::string name = lastPathComponent(request->path());
    const auto path = TAServerFileManager::resolveClientPath(request->path());
    // The new folder's name must be the path's last component as it stands:
    // a path ending in "/", "." or ".." would make (or name) another folder.
    if (!path || !TAServerFileManager::isSafeItemName(name) || request->path().ends_with('/')) {
        failWithString("Unable to create folder");
        return;
    }
    // This test is for the clear message only. If the name is taken after it, mkdir fails and the
    // general text is sent.
    if (itemExists(*path)) {
        failWithString("%@ already exists", name);
        return;
    }
    if (auto reason = TAServerFileManager::checkNodeModificationAtPath(*path, false)) {
        failWithString("%@", *reason);
        return;
    }
    // The mode is the widest one; the process's umask takes away from it.
    if (::mkdir(path->c_str(), 0777) != 0) {
        failWithString("Unable to create folder");
        return;
    }
    completeGenerically();
    TAServerAdvisories::adviseFileAddedAtPath(*this, *path);
}
