// A connection's listings, one per remote folder path, shared by every
// window and panel that shows a folder of that connection, and kept current
// between refreshes: the agent's advisories (1383 an item appeared or
// changed, 1382 an item went) and the ends of Get Info and Set Info tasks
// patch the cached listings on the main thread, in arrival order. Listings
// are made on demand and never expire while the connection lives.
//
// It also makes search-results listings, which it does not keep.
//
// Ownership: made once per connection (TAConnectionServices) and owned by
// it; like every connection client it holds the connection until the
// connection announces that it will exit, then lets go (the listings stay).
// It owns its listings.
//
// Threads: any thread may look listings up; advisories and task ends
// arrive on the routing thread and are applied on the main thread. lock_
// guards the table only; listings are made inside it and notifications
// posted after it is released.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "browser/TAAbstractConnectionClient.h"
#include "protocol/TAFileItem.h"
#include "session/TAConnectionServices.h"

class TAConnection;
class TAWindowConnection;
class TADirectoryListing;
class TASpotlightVirtualDirectoryListing;
class TATask;

// The connection's centre, on the thread that re-keys a listing; object the
// listing that was replaced under a path.
inline constexpr const char* TADirectoryListingReplacedNotification = "TADirectoryListingReplacedNotification";

class TAFilesCache : public TAAbstractConnectionClient,
                     public TAFilesCacheBase,
                     public std::enable_shared_from_this<TAFilesCache> {
public:
    static std::shared_ptr<TAFilesCache> cacheWithConnection(const std::shared_ptr<TAConnection>& connection);
    // The cache of the connection; none when it has no browser cache.
    static std::shared_ptr<TAFilesCache> cacheOf(const TAWindowConnection& connection);
    ~TAFilesCache() override;
    TAFilesCache(const TAFilesCache&) = delete;
    TAFilesCache& operator=(const TAFilesCache&) = delete;

    // The listing of the path (as given: no normalisation); a new, empty,
    // unrefreshed one is made and kept when there is none and `create`.
    std::shared_ptr<TADirectoryListing> listingForPath(const std::string& path, bool create = true);
    // Keeps the listing under the path; a listing kept there before (even
    // the same one) is announced with TADirectoryListingReplacedNotification.
    void addListing(const std::shared_ptr<TADirectoryListing>& listing, const std::string& path);
    void removeListingForPath(const std::string& path);
    // Forgets the listings of the path and of every folder below it: the
    // folder went (trashed, moved, renamed), and a window that goes there
    // again must list it afresh instead of showing what it held.
    void removeListingsAtAndBelowPath(const std::string& path);
    // A new search listing, not kept.
    std::shared_ptr<TASpotlightVirtualDirectoryListing> newSpotlightListing();

    // The advisories, applied on the main thread.
    void mt_handleAdvisoryFileAdded(const std::string& path, const std::shared_ptr<TAFileItem>& item);
    void mt_handleAdvisoryFileRemoved(const std::string& path);

private:
    explicit TAFilesCache(const std::shared_ptr<TAConnection>& connection);
    void setUp();
    // A finished Get Info or Set Info task refreshes its item in the parent
    // folder's listing.
    void taskEnded(TATask& task);

    // The connection the listings are made for, readable from any thread
    // (the base's is the main thread's, and goes at the connection's exit).
    const std::weak_ptr<TAConnection> owner_;
    std::recursive_mutex lock_;
    std::map<std::string, std::shared_ptr<TADirectoryListing>> listings_;  // guarded by lock_
};
