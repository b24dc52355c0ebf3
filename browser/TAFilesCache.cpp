#include "browser/TAFilesCache.h"

#include <vector>

#include "browser/TADirectoryListing.h"
#include "browser/TASpotlightVirtualDirectoryListing.h"
#include "foundation/QSMainThread.h"
#include "foundation/VarendalLogger.h"
#include "platform/files/PathNames.h"
#include "protocol/TAFileItemMessages.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TANotificationRegistration.h"
#include "session/TAConnection.h"
#include "tasks/TARemoteFileTasks.h"
#include "tasks/TATask.h"

namespace tf = tamo::files;

std::shared_ptr<TAFilesCache> TAFilesCache::cacheWithConnection(const std::shared_ptr<TAConnection>& connection) {
    std::shared_ptr<TAFilesCache> cache(new TAFilesCache(connection));
    cache->setUp();
    return cache;
}

std::shared_ptr<TAFilesCache> TAFilesCache::cacheOf(const TAWindowConnection& connection) {
    return std::dynamic_pointer_cast<TAFilesCache>(connection.filesCache());
}

TAFilesCache::TAFilesCache(const std::shared_ptr<TAConnection>& connection)
    : TAAbstractConnectionClient(connection), owner_(connection) {}

void TAFilesCache::setUp() {
    auto connection = owner_.lock();
    if (!connection) return;
    auto& centre = connection->notificationCenter();
    std::weak_ptr<TAFilesCache> weak = weak_from_this();
    // Both arrive on the routing thread and are applied on the main thread,
    // in arrival order, without the routing thread waiting.
    observeMessageType(this, SC_ADVISORY_FILE_ADDED_MSG::kType, connection.get(), centre, [weak](const TAMessage& m) {
        const auto* added = dynamic_cast<const SC_ADVISORY_FILE_ADDED_MSG*>(&m);
        if (!added || !added->fileItem()) return;
        QSMainThread::perform([weak, path = added->path(), item = added->fileItem()] {
            if (auto self = weak.lock()) self->mt_handleAdvisoryFileAdded(path, item);
        });
    });
    observeMessageType(this, SC_ADVISORY_FILE_REMOVED_MSG::kType, connection.get(), centre, [weak](const TAMessage& m) {
        const auto* removed = dynamic_cast<const SC_ADVISORY_FILE_REMOVED_MSG*>(&m);
        if (!removed) return;
        QSMainThread::perform([weak, path = removed->path()] {
            if (auto self = weak.lock()) self->mt_handleAdvisoryFileRemoved(path);
        });
    });
    centre.addObserver(this, TATaskEndedNotification, nullptr, [weak](const QSNotification& n) {
        auto self = weak.lock();
        // The task posts about itself and is alive while it does.
        if (self && n.object) self->taskEnded(*static_cast<TATask*>(const_cast<void*>(n.object)));
    });
}

TAFilesCache::~TAFilesCache() {
    // The base leaves the connection's centre, if it still holds the connection.
    if (auto connection = owner_.lock()) connection->notificationCenter().removeObserver(this);
}

// ---- The table ----

std::shared_ptr<TADirectoryListing> TAFilesCache::listingForPath(const std::string& path, bool create) {
    std::lock_guard l(lock_);
    if (auto it = listings_.find(path); it != listings_.end()) return it->second;
    if (!create) return nullptr;
    auto listing = TADirectoryListing::listingWithPath(path, owner_.lock());
    listings_.emplace(path, listing);
    return listing;
}

void TAFilesCache::addListing(const std::shared_ptr<TADirectoryListing>& listing, const std::string& path) {
    std::shared_ptr<TADirectoryListing> replaced;
    {
        std::lock_guard l(lock_);
        auto& slot = listings_[path];
        replaced = slot;
        slot = listing;
    }
    if (!replaced) return;
    if (auto connection = owner_.lock())
        connection->notificationCenter().postNotificationName(TADirectoryListingReplacedNotification, replaced.get());
}

void TAFilesCache::removeListingForPath(const std::string& path) {
    std::lock_guard l(lock_);
    listings_.erase(path);
}

void TAFilesCache::removeListingsAtAndBelowPath(const std::string& path) {
    if (path.empty() || path == "/") return;
    const std::string below = path.back() == '/' ? path : path + "/";
    std::vector<std::shared_ptr<TADirectoryListing>> dropped;  // released after the lock
    std::lock_guard l(lock_);
    // The table is ordered: the folder, then everything below it, lie together.
    if (auto it = listings_.find(path); it != listings_.end()) {
        dropped.push_back(std::move(it->second));
        listings_.erase(it);
    }
    for (auto it = listings_.lower_bound(below); it != listings_.end() && it->first.starts_with(below);) {
        dropped.push_back(std::move(it->second));
        it = listings_.erase(it);
    }
}

std::shared_ptr<TASpotlightVirtualDirectoryListing> TAFilesCache::newSpotlightListing() {
    return TASpotlightVirtualDirectoryListing::listingWithConnection(owner_.lock());
}

// ---- Advisories ----

void TAFilesCache::mt_handleAdvisoryFileAdded(const std::string& path, const std::shared_ptr<TAFileItem>& item) {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    // The nearest cached folder above the item: its own folder, or a
    // farther one, where the change shows as the subfolder it happened in.
    std::string current = path;
    std::string name;
    std::shared_ptr<TADirectoryListing> listing;
    while (!listing) {
        name = std::string(tf::lastComponent(current));
        const std::string remaining = tf::parentOf(current);
        listing = listingForPath(remaining, false);
        if (listing) break;
        if (remaining.size() <= 1 || remaining == current) return;
        current = remaining;
    }
    std::shared_ptr<TAFileItem> apply = item;
    if (current != path) {
        apply = TAFileItem::item();
        apply->setFileName(name);
        apply->setNodeType(TANodeTypeDirectory);
    }
    // Hidden invisible items count as there: an advisory about one must not
    // add it a second time.
    if (listing->anyItemNamed(name)) listing->updateExistingItemNamed(name, *apply);
    else listing->addItems({apply}, true);
}

void TAFilesCache::mt_handleAdvisoryFileRemoved(const std::string& path) {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    removeListingsAtAndBelowPath(path);
    listingForPath(tf::parentOf(path))->removeItemNamed(std::string(tf::lastComponent(path)));
}

// ---- Item tasks ----

void TAFilesCache::taskEnded(TATask& task) {
    if (!task.completed()) return;
    std::weak_ptr<TAFilesCache> weak = weak_from_this();
    if (auto* info = dynamic_cast<TAGetInfoTask*>(&task)) {
        // The fresh information replaces the item's in its folder's listing,
        // when that folder is cached.
        std::shared_ptr<TAFileItem> item;
        info->lock();
        item = info->fileItem();
        info->unlock();
        if (!item) return;
        const std::string path = info->path();
        const std::string name = item->fileName().empty() ? std::string(tf::lastComponent(path)) : item->fileName();
        QSMainThread::perform([weak, path, name, item] {
            auto self = weak.lock();
            if (!self) return;
            if (auto listing = self->listingForPath(tf::parentOf(path), false)) listing->updateExistingItemNamed(name, *item);
        });
    } else if (auto* set = dynamic_cast<TASetInfoTask*>(&task)) {
        // The agent applied the fields sent (a new name): the entry of the
        // old name takes them.
        auto item = set->fileItem();
        if (!item) return;
        const std::string path = set->path();
        QSMainThread::perform([weak, path, item] {
            auto self = weak.lock();
            if (!self) return;
            self->listingForPath(tf::parentOf(path))->updateExistingItemNamed(std::string(tf::lastComponent(path)), *item);
        });
    }
}
