/*
 * Keeps the results of a server search as a directory listing. startWithPredicates empties the
 * listing and starts a task, whose delegate passes incoming batches to
 * conversationTaskDidReceiveMessage until one marks the end. searchTask_ names the current search,
 * and batches from another task are dropped. The task pointer and the status text have a lock
 * each, and tasks are aborted or completed after the lock is released.
 */
#include "browser/TASpotlightVirtualDirectoryListing.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QCoreApplication>

#include "foundation/QSFormat.h"
#include "foundation/QSMainThread.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/OrrowfellSearchViewController.h"
#include "interface-kit/QSTextAdditions.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TANotificationRegistration.h"
#include "protocol/TASearchMessages.h"
#include "session/TAWindowConnection.h"
#include "tasks/TARemoteFileTasks.h"

namespace {

// The search task's delegate: it holds the listing weakly, so a listing
// dropped during a search goes away (and stops the search) instead of
// being kept by its own task.
class SearchDelegate : public TAConversationTaskDelegate {
public:
    explicit SearchDelegate(std::weak_ptr<TASpotlightVirtualDirectoryListing> listing) : listing_(std::move(listing)) {}
    void conversationTask(TAConversationTask& task, const std::shared_ptr<TAMessage>& message) override {
        // The locked pointer keeps the listing alive for the length of the call; once the listing
        // is gone, the message is dropped.
        if (auto listing = listing_.lock()) listing->conversationTaskDidReceiveMessage(task, message);
    }

private:
    std::weak_ptr<TASpotlightVirtualDirectoryListing> listing_;
};

}  // namespace

std::shared_ptr<TASpotlightVirtualDirectoryListing> TASpotlightVirtualDirectoryListing::listingWithConnection(
    const std::shared_ptr<TAWindowConnection>& connection) {
    std::shared_ptr<TASpotlightVirtualDirectoryListing> listing(new TASpotlightVirtualDirectoryListing(connection));
    // setUp calls shared_from_this, which works only once a shared pointer owns the listing, so
    // this can't move into the constructor.
    listing->setUp();
    return listing;
}

TASpotlightVirtualDirectoryListing::TASpotlightVirtualDirectoryListing(const std::shared_ptr<TAWindowConnection>& connection)
    : TADirectoryListing(std::nullopt, connection), searchStatusMessage_("Ready.") {}

void TASpotlightVirtualDirectoryListing::setUp() {
    TADirectoryListing::setUp();
    auto owner = connection();
    if (!owner) return;
    std::weak_ptr<TASpotlightVirtualDirectoryListing> weak =
        std::static_pointer_cast<TASpotlightVirtualDirectoryListing>(shared_from_this());
    // An item removed on the server also leaves the results. The handler holds the listing weakly,
    // so being registered does not keep it alive.
    observeMessageType(this, SC_ADVISORY_FILE_REMOVED_MSG::kType, owner.get(), owner->notificationCenter(),
                       [weak](const TAMessage& m) {
                           const auto* removed = dynamic_cast<const SC_ADVISORY_FILE_REMOVED_MSG*>(&m);
                           if (auto self = weak.lock(); self && removed) self->removeItemWithPath(removed->path());
                       });
}

TASpotlightVirtualDirectoryListing::~TASpotlightVirtualDirectoryListing() {
    std::shared_ptr<TASpotlightSearchRequestTask> running;
    {
        std::lock_guard l(searchLock_);
        running.swap(searchTask_);
    }
    // Weak pointers to the listing have already expired here, so a message that arrives during the
    // abort finds no listing to call.
    if (running && running->running()) running->abort();
}

std::string TASpotlightVirtualDirectoryListing::searchStatusMessage() const {
    // The text is copied while the lock is held, so the caller's string is unaffected by a later
    // change from another thread.
    std::lock_guard l(statusLock_);
    return searchStatusMessage_;
}

void TASpotlightVirtualDirectoryListing::setSearchStatusMessage(std::string message) {
    std::lock_guard l(statusLock_);
    searchStatusMessage_ = std::move(message);
}

// A status text counting the results so far, in the plural form for that count.
std::string TASpotlightVirtualDirectoryListing::countedStatus(const char* text) const {
    // The count is read once, so the plural form and the printed number agree. Callers mark their
    // text with QT_TRANSLATE_NOOP in this same context, since the translation tools can't see a
    // literal passed through a variable.
    const std::size_t n = count();
    return QCoreApplication::translate("TASpotlightVirtualDirectoryListing", text, nullptr, qsPluralOf(n))
        .arg(qsCountText(n))
        .toStdString();
}

std::shared_ptr<TASpotlightSearchRequestTask> TASpotlightVirtualDirectoryListing::searchTask() const {
    std::lock_guard l(searchLock_);
    return searchTask_;
}

// Makes the task the current search and stops the one before it; nullptr just stops.
void TASpotlightVirtualDirectoryListing::setSearchTask(std::shared_ptr<TASpotlightSearchRequestTask> task) {
    std::shared_ptr<TASpotlightSearchRequestTask> old;
    {
        std::lock_guard l(searchLock_);
        // The exchange comes before the abort, so whatever the old task still delivers while
        // stopping is already seen as stale.
        old = std::exchange(searchTask_, std::move(task));
    }
    // Aborted outside the lock: the abort may call back into the listing.
    if (old && old->running()) old->abort();
}

void TASpotlightVirtualDirectoryListing::startWithPredicates(const std::vector<TAPredicate::Ptr>& predicates,
                                                             const std::vector<std::string>& scopes) {
    auto owner = connection();
    // Without a connection nothing changes: earlier results and their status stay as they are.
    if (!owner) return;
    setSearchStatusMessage(QCoreApplication::translate("TASpotlightVirtualDirectoryListing", "Searching...").toStdString());
    removeAllItems();
    auto start = std::make_shared<CS_SPOTLIGHT_SEARCH_START_MSG>();
    start->setPredicates(predicates);
    start->setSearchScopes(scopes);
    VLOG_DEBUG("START MESSAGE: %@", start->description());
    auto task = TATask::taskWithConnection<TASpotlightSearchRequestTask>(owner);
    task->addOutgoingMessage(start);
    task->setDelegate(std::make_shared<SearchDelegate>(
        std::static_pointer_cast<TASpotlightVirtualDirectoryListing>(shared_from_this())));
    // The task must be current before it starts, or a first batch that arrives quickly would be
    // dropped as belonging to another search.
    setSearchTask(task);
    task->start();
}

void TASpotlightVirtualDirectoryListing::cancelSearch() {
    // Cleared before counting, so batches that arrive from here on are refused. Results already
    // found stay in the listing and are what the status counts.
    setSearchTask(nullptr);
    setSearchStatusMessage(countedStatus(QT_TRANSLATE_NOOP("TASpotlightVirtualDirectoryListing", "Stopped. Found %1 item(s) before stopping.")));
}

void TASpotlightVirtualDirectoryListing::conversationTaskDidReceiveMessage(TAConversationTask& task,
                                                                          const std::shared_ptr<TAMessage>& message) {
    const auto* results = dynamic_cast<const SC_SPOTLIGHT_SEARCH_RESULTS_MSG*>(message.get());
    if (!results) {
        VLOG_DEBUG("Ignoring message %@ routed to %@", message->description(), std::string("search results"));
        return;
    }
    // A batch of a search that has since been replaced or stopped is not ours.
    if (searchTask().get() != &task) return;
    const auto& items = results->fileItems();
    const auto& paths = results->parentPaths();
    // Items and parent paths are paired by index, up to the shorter list: with 5 items and 3
    // paths, the last 2 items are still added but get no path here. The paths are set before
    // adding, so readers of the listing find them in place.
    for (std::size_t i = 0; i < items.size() && i < paths.size(); ++i) items[i]->setCachedFullPath(paths[i]);
    addItems(items, true);
    requestMissingIcons(items);
    // The closing batch may carry items too, so the end is tested after they were added and the
    // final count includes them.
    if (!results->searchEnded()) {
        setSearchStatusMessage(countedStatus(QT_TRANSLATE_NOOP("TASpotlightVirtualDirectoryListing", "Searching... found %1 item(s) so far")));
        return;
    }
    setSearchStatusMessage(OrrowfellSearchViewController::searchCompleteMessage(count()));
    // The pointer is emptied first, so whatever complete() sends back finds no current search, and
    // the call runs without the lock held.
    std::shared_ptr<TASpotlightSearchRequestTask> finished;
    {
        std::lock_guard l(searchLock_);
        finished.swap(searchTask_);
    }
    if (finished && finished->running()) finished->complete();
    // Sent last, so observers find the final status text and the finished task already cleared.
    mainThreadNotify(TADirectoryListingSpotlightSearchDidEndNotification, false);
}
