#include "browser/TABrowserConnectionServices.h"

#include "browser/TADirectoryListing.h"
#include "browser/TAFilesCache.h"
#include "browser/TAFilesWindowController.h"
#include "browser/TAIconCache.h"
#include "session/TAConnection.h"
#include "shell/TAWindowManager.h"

TABrowserConnectionServices::TABrowserConnectionServices(std::shared_ptr<TAConnectionServices> others)
    : others_(std::move(others)) {
    TAIconCache::installThemeIconSource();
}

std::shared_ptr<TAFilesCacheBase> TABrowserConnectionServices::makeFilesCache(TAConnection& connection) {
    return TAFilesCache::cacheWithConnection(connection.shared_from_this());
}

std::shared_ptr<TAIconCacheBase> TABrowserConnectionServices::makeIconCache() { return TAIconCache::make(); }

void TABrowserConnectionServices::showFilesWindow(const std::shared_ptr<TAConnection>& connection,
                                                  const std::optional<std::string>& path) {
    if (!connection) return;
    std::vector<std::shared_ptr<TAWindowController>> open;
    if (auto* manager = TAWindowManager::sharedApplicationManager())
        open = manager->windowControllersOfClassNamed(TAFilesWindowController::kClassName, connection);
    for (const auto& c : open) {
        auto files = std::dynamic_pointer_cast<TAFilesWindowController>(c);
        if (!files || !files->filesViewController()) continue;
        const auto& listing = files->filesViewController()->listing();
        if (!path || (listing && listing->path() == *path)) {
            files->showWindow();
            return;
        }
    }
    if (auto files = TAFilesWindowController::make(connection, path)) files->showWindow();
}

std::shared_ptr<TATask> TABrowserConnectionServices::makeUploadTask(const std::shared_ptr<TAConnection>& connection,
                                                                    const std::vector<std::string>& localPaths,
                                                                    const std::string& remoteDestination) {
    return others_ ? others_->makeUploadTask(connection, localPaths, remoteDestination) : nullptr;
}

std::shared_ptr<TATask> TABrowserConnectionServices::makeReceiveTask(const std::shared_ptr<TAConnection>& connection,
                                                                     const std::vector<std::string>& remotePaths,
                                                                     const std::string& localDestination) {
    return others_ ? others_->makeReceiveTask(connection, remotePaths, localDestination) : nullptr;
}

std::string TABrowserConnectionServices::preferredDownloadPath() {
    return others_ ? others_->preferredDownloadPath() : std::string();
}
