/*
 * Turns a URL's path into work for the installed connection services, the last character choosing
 * between a files window and a download task.
 */
#include "session/TAConnectionURLSupport.h"

#include "foundation/QSFormat.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "session/TAConnection.h"
#include "session/TAConnectionServices.h"
#include "session/TAShortcut.h"
#include "tasks/TATask.h"

namespace TAConnectionURLSupport {

void openURL(const std::shared_ptr<TAConnection>& connection, std::string_view url) {
    if (!connection) return;
    VLOG_DEBUG("Connection %@ wants to open URL '%@'", connection->name(), TAShortcut::redactedURL(url));
    auto path = TAShortcut::pathOfURL(url);
    if (!path || path->empty()) return;
    auto services = TAConnectionServices::shared();
    // back() needs the non-empty path ensured above. "/docs/" opens a window; "/docs/a.txt"
    // becomes a download.
    if (path->back() == '/') {
        VLOG_DEBUG("URL: LIST: %@", *path);
        services->showFilesWindow(connection, *path);
        return;
    }
    VLOG_DEBUG("URL: DOWNLOAD: %@", *path);
    auto task = services->makeReceiveTask(connection, {*path}, services->preferredDownloadPath());
    // The base services make no task, so without an installed implementation a download ends here.
    if (!task) return;
    task->setName(qsFormat("Download \"%@\" via URL", lastPathComponent(*path)));
    task->setIsDownloadTask(true);
    task->start();
}

}  // namespace TAConnectionURLSupport
