// What connections ask of the application, as the file browser answers it:
// each connection's listing and icon caches, its files windows (a live
// connection opens one at its home or at the folder its shortcut names),
// and the transfers a shortcut or URL starts. The application installs one
// through its services object.
//
// Main thread, except the cache makers (the connection's constructor).
#pragma once

#include "session/TAConnectionServices.h"

class TABrowserConnectionServices : public TAConnectionServices {
public:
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
};
