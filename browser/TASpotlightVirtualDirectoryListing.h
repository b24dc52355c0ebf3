// A listing without a folder, filled by a search the agent runs (2005,
// answered by batches of 2006 until the last says the search ended): the
// files view shows it in its search mode. Each result keeps its full remote
// path. A removal advisory for a result's path removes the result.
//
// Threads: results arrive on the routing thread (the listing's own lock
// guards the items, its will-notifications wait for the main thread);
// searchLock_ guards the running search; the status text is replaced whole
// under statusLock_.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/TADirectoryListing.h"
#include "platform-services/search/TAPredicate.h"

class TAConversationTask;
class TAMessage;
class TASpotlightSearchRequestTask;

// The listing's centre (the connection's), on the main thread, object the
// search listing, when the agent reports the end of the search.
inline constexpr const char* TADirectoryListingSpotlightSearchDidEndNotification =
    "TADirectoryListingSpotlightSearchDidEndNotification";

class TASpotlightVirtualDirectoryListing : public TADirectoryListing {
public:
    static std::shared_ptr<TASpotlightVirtualDirectoryListing> listingWithConnection(
        const std::shared_ptr<TAWindowConnection>& connection);
    ~TASpotlightVirtualDirectoryListing() override;

    bool hasParentDirectory() const override { return false; }
    std::string searchStatusMessage() const override;
    void setSearchStatusMessage(std::string message);

    // Starts a search, stopping a running one first.
    void startWithPredicates(const std::vector<TAPredicate::Ptr>& predicates, const std::vector<std::string>& scopes);
    void cancelSearch();
    std::shared_ptr<TASpotlightSearchRequestTask> searchTask() const;
    // Aborts the running search when there is one, then keeps the new one.
    void setSearchTask(std::shared_ptr<TASpotlightSearchRequestTask> task);

    // Every reply of the search (routing thread).
    void conversationTaskDidReceiveMessage(TAConversationTask& task, const std::shared_ptr<TAMessage>& message);

private:
    explicit TASpotlightVirtualDirectoryListing(const std::shared_ptr<TAWindowConnection>& connection);
    void setUp() override;
    std::string countedStatus(const char* text) const;

    mutable std::mutex searchLock_;
    std::shared_ptr<TASpotlightSearchRequestTask> searchTask_;  // guarded by searchLock_
    mutable std::mutex statusLock_;
    std::string searchStatusMessage_;  // guarded by statusLock_
};
