/*
 * Serves a connection's requests for browser objects: caches come from the browser's own classes,
 * while transfers and the download folder are passed on to others_. The longest path is
 * showFilesWindow, which turns a server path into a disk path, brings forward a window that
 * already fits, and otherwise makes one. If the list of disks has not been read yet, the request
 * waits for that list's did-refresh notification and then runs again from the start through the
 * shared services object.
 */
#include "browser/TABrowserConnectionServices.h"

#include "browser/TADirectoryListing.h"
#include "browser/TAFilesCache.h"
#include "browser/TAFilesViewController.h"
#include "browser/TAFilesWindowController.h"
#include "browser/TAIconCache.h"
#include "foundation/QSNotificationCenter.h"
#include "session/TAConnection.h"
#include "session/TAConnectionServices.h"
#include "windows/TAWindowManager.h"

TABrowserConnectionServices::TABrowserConnectionServices(std::shared_ptr<TAConnectionServices> others)
    : others_(std::move(others)) {
    TAIconCache::installThemeIconSource();
}

std::shared_ptr<TAFilesCacheBase> TABrowserConnectionServices::makeFilesCache(TAConnection& connection) {
    return TAFilesCache::cacheWithConnection(connection.shared_from_this());
}

std::shared_ptr<TAIconCacheBase> TABrowserConnectionServices::makeIconCache() { return TAIconCache::make(); }

void TABrowserConnectionServices::showFilesWindow(const std::shared_ptr<TAConnection>& connection,
                                                  const std::optional<std::string>& requestedPath) {
    if (!connection) return;
    // A path from a URL or a shortcut may be the server's own ("/srv/data/"):
    // one whose first component names no disk lies under the disk mounted at
    // "/". Which names are disks, the list of disks says: it is asked for
    // first when it has not been read yet, and the window opens after.
    std::optional<std::string> path = requestedPath;
    if (path && !path->empty() && path->front() == '/' &&
        TAFilesViewController::diskPathNeedsDiskList(*connection, *path)) {
        auto cache = TAFilesCache::cacheOf(*connection);
        auto disks = cache ? cache->listingForPath("/") : nullptr;
        // A listing counts as refreshed after a failed read as well, so the second run passes this
        // test and does not wait again.
        if (disks && !disks->hasRefreshed()) {
            // The token's own address serves as the observer key, so several waiting requests stay
            // apart and each one ends just itself. The handler shares the token, whose value is
            // filled in when addObserver returns.
            auto token = std::make_shared<QSNotificationCenter::Token>();
            // Weak, so a waiting request does not keep the connection alive; if the connection
            // goes first, the request is dropped.
            std::weak_ptr<TAConnection> weak = connection;
            *token = connection->notificationCenter().addObserver(
                token.get(), TADirectoryListingDidRefreshNotification, disks.get(),
                [weak, token, path](const QSNotification&) {
                    auto again = weak.lock();
                    if (!again) return;
                    again->notificationCenter().removeObserverToken(*token);
                    if (auto services = TAConnectionServices::shared()) services->showFilesWindow(again, path);
                });
            // The observer is in place before the read starts, so its end cannot be missed. A read
            // already under way is simply waited for, since refresh() would refuse a second one
            // with a beep.
            if (!disks->isRefreshing()) disks->refresh();
            return;
        }
        path = TAFilesViewController::diskPathOf(*connection, *path);
    }
    std::vector<std::shared_ptr<TAWindowController>> open;
    if (auto* manager = TAWindowManager::sharedApplicationManager())
        open = manager->windowControllersOfClassNamed(TAFilesWindowController::kClassName, connection);
    for (const auto& c : open) {
        auto files = std::dynamic_pointer_cast<TAFilesWindowController>(c);
        if (!files || !files->filesViewController()) continue;
        const auto& listing = files->filesViewController()->listing();
        // Paths are compared as exact text, after the mapping above. Without a path, the first
        // window that has a view controller will do.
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
