// What the application gives its connections until the file browser takes
// its part: the transfers a shortcut or a script starts (uploads and
// downloads made by the task engine) and the download folder. The browser's
// caches and files window are the file browser's; here a connection that
// becomes live shows in the connection registry (the Window menu and the
// main window's list) and no files window opens yet.
//
// Main thread only, like the connections' calls into it.
#pragma once

#include "session/TAConnectionServices.h"

class TAShellConnectionServices : public TAConnectionServices {
public:
    // The files window's place: a connection that became live (or a shortcut
    // run on it) asks for its files window here.
    void showFilesWindow(const std::shared_ptr<TAConnection>& connection,
                         const std::optional<std::string>& path) override;
    std::shared_ptr<TATask> makeUploadTask(const std::shared_ptr<TAConnection>& connection,
                                           const std::vector<std::string>& localPaths,
                                           const std::string& remoteDestination) override;
    std::shared_ptr<TATask> makeReceiveTask(const std::shared_ptr<TAConnection>& connection,
                                            const std::vector<std::string>& remotePaths,
                                            const std::string& localDestination) override;
    std::string preferredDownloadPath() override;
};
