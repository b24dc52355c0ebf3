// What connections ask of the file browser: each connection's listing and
// icon caches, and its files windows (a live connection opens one at its
// home or at the folder its shortcut names). Everything else a connection
// asks (the transfers a shortcut or URL starts, the download folder) goes
// to the services it is made around, which the shell gives; without them,
// no transfers are made. The application installs one through its
// services object, made around the shell's own.
//
// Main thread, except the cache makers (the connection's constructor).
#pragma once

#include "session/TAConnectionServices.h"

class TABrowserConnectionServices : public TAConnectionServices {
public:
    // Also makes the desktop theme the icons of remote items are drawn from.
    explicit TABrowserConnectionServices(std::shared_ptr<TAConnectionServices> others = nullptr);

    std::shared_ptr<TAFilesCacheBase> makeFilesCache(TAConnection& connection) override;
    std::shared_ptr<TAIconCacheBase> makeIconCache() override;
    // With a path: a files window of the connection showing that folder,
    // else a new one there. Without: the connection's first files window,
    // else a new one at its home.
    void showFilesWindow(const std::shared_ptr<TAConnection>& connection,
                         const std::optional<std::string>& path) override;
    std::shared_ptr<TATask> makeUploadTask(const std::shared_ptr<TAConnection>& connection,
                                           const std::vector<std::string>& localPaths,
                                           const std::string& remoteDestination) override;
    std::shared_ptr<TATask> makeReceiveTask(const std::shared_ptr<TAConnection>& connection,
                                            const std::vector<std::string>& remotePaths,
                                            const std::string& localDestination) override;
    std::string preferredDownloadPath() override;

private:
    std::shared_ptr<TAConnectionServices> others_;
};
