/*
 * Hands connection requests on to the task classes and the download preference, adding argument
 * checks and fallback values but keeping no state of its own.
 */
#include "shell/TAShellConnectionServices.h"

#include "foundation/VarendalLogger.h"
#include "session/TAConnection.h"
#include "windows/TAPrefs.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TAUploadTask.h"

void TAShellConnectionServices::showFilesWindow(const std::shared_ptr<TAConnection>& connection,
                                                const std::optional<std::string>& path) {
    // A path that is absent is logged as home.
    VLOG_DEBUG("Connection %@ is live; its files window would show %@", connection->name(), path.value_or("home"));
}

std::shared_ptr<TATask> TAShellConnectionServices::makeUploadTask(const std::shared_ptr<TAConnection>& connection,
                                                                  const std::vector<std::string>& localPaths,
                                                                  const std::string& remoteDestination) {
    return TAUploadTask::uploadTaskWithLocalFiles(localPaths, remoteDestination, nullptr, connection);
}

std::shared_ptr<TATask> TAShellConnectionServices::makeReceiveTask(const std::shared_ptr<TAConnection>& connection,
                                                                   const std::vector<std::string>& remotePaths,
                                                                   const std::string& localDestination) {
    // Returns null when there is nothing to fetch or nowhere to put it, so callers must test the
    // result. makeUploadTask makes no such check and passes its arguments straight on.
    if (remotePaths.empty() || localDestination.empty()) return nullptr;
    return TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(remotePaths, localDestination, connection);
}

std::string TAShellConnectionServices::preferredDownloadPath() {
    // No preferred folder gives an empty string, which makeReceiveTask answers with null if it is
    // passed on as the destination.
    return TAPrefs::getPreferredDownloadPathWithCreateFlag(true).value_or("");
}
