// The application's model of one remote folder on one connection: its
// items as the agent's listing stream delivers them, kept current between
// refreshes by the listing cache (the agent's advisories) and the item
// tasks. The connection's
// listing cache owns one listing per folder path; the search-results
// listing is a subclass without a path.
//
// A refresh runs a list-directory task: the first chunk of the reply names
// the resolved folder, every later chunk is one item record. The agent
// sends every entry twice, first name, node type and invisible flag, then
// the remaining fields under the same unique id, so names show at once and
// details fill in place.
//
// Notifications, on the connection's own centre, object the listing (as
// const void*), always delivered on the main thread: will-refresh and
// will-update run while the posting thread waits (so a view stops reading
// before the items change), did-update and did-refresh are queued to the
// main thread without waiting, also when posted there.
//
// Ownership: held by std::shared_ptr (the cache, the running task, views);
// it refers to its connection weakly.
//
// Threads: processChunk and the end of a refresh run on the connection's
// routing thread; refresh, the patching operations and the reading
// operations on the main thread. itemsLock_ guards the collections and the
// path, and is never held while a notification is posted or the icon cache
// is called. The refresh flags are written by one thread at a time (the
// main thread before the task starts, the routing thread after) and read
// from any.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "protocol/TAFieldMasks.h"
#include "protocol/TAFileItem.h"
#include "tasks/TARemoteFileTasks.h"

class TAWindowConnection;
class TATask;

inline constexpr const char* TADirectoryListingWillRefreshNotification = "TADirectoryListingWillRefreshNotification";
inline constexpr const char* TADirectoryListingWillUpdateNotification = "TADirectoryListingWillUpdateNotification";
inline constexpr const char* TADirectoryListingDidUpdateNotification = "TADirectoryListingDidUpdateNotification";
inline constexpr const char* TADirectoryListingDidRefreshNotification = "TADirectoryListingDidRefreshNotification";
// Default centre, posted by the application when the user flips the
// "showInvisibleFiles" default.
inline constexpr const char* TADisplayPreferencesDidChangeNotification = "TADisplayPreferencesDidChangeNotification";
inline constexpr const char* TAShowInvisibleFilesDefaultsKey = "showInvisibleFiles";

// The listing's lock: exclusive for changes, shared for reading items. A
// background reader (a worker keying every item a slice at a time) takes
// it only when no change waits for it, so neither the main thread nor the
// connection's thread waits on the worker for longer than one slice.
class TAListingLock {
public:
    // How long a background reader waits before it looks again.
    static constexpr std::chrono::microseconds kBackOff{50};

    void lock() {
        waiting_.fetch_add(1, std::memory_order_relaxed);
        mutex_.lock();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    void unlock() { mutex_.unlock(); }
    void lock_shared() { mutex_.lock_shared(); }
    void unlock_shared() { mutex_.unlock_shared(); }
    void lockSharedBehindOthers() {
        while (waiting_.load(std::memory_order_relaxed) > 0) std::this_thread::sleep_for(kBackOff);
        mutex_.lock_shared();
    }

private:
    std::shared_mutex mutex_;
    std::atomic<int> waiting_{0};
};

class TADirectoryListing : public TAListingReceiver, public std::enable_shared_from_this<TADirectoryListing> {
public:
    using ItemPtr = std::shared_ptr<TAFileItem>;

    // The fields a refresh asks for: everything the files view shows. Not
    // the invisible flag (the first pass carries it anyway), link targets,
    // full comments or the settable fields.
    static constexpr std::uint32_t kRefreshFieldMask =
        TAFileItemFieldFileName | TAFileItemFieldNodeType | TAFileItemFieldFileSize | TAFileItemFieldCreationDate |
        TAFileItemFieldModificationDate | TAFileItemFieldMacType | TAFileItemFieldMacCreator |
        TAFileItemFieldShortComments | TAFileItemFieldItemFlags | TAFileItemFieldDateUploaded |
        TAFileItemFieldDownloadCount | TAFileItemFieldDisplayName | TAFileItemFieldOwner | TAFileItemFieldGroup |
        TAFileItemFieldPerms | TAFileItemFieldFinderFlags | TAFileItemFieldRemoteIconRef;
    static_assert(kRefreshFieldMask == 0xE7DDF800);
    // The longest resolved folder path the first chunk may carry.
    static constexpr int kMaxResolvedPathBytes = 4096;
    // The icon size the listing asks custom icons for after each refresh.
    static constexpr int kListIconSize = 16;
    static constexpr const char* kReadFailedText = "Could not read folder contents";
    // More items or entries than this are let go of on a worker thread.
    static constexpr std::size_t kMaxReleasedInPlace = 4096;
    // Lets go of `held` (a large folder's items, rows or tables) on a new
    // thread: freeing a hundred thousand of them takes the main thread tens
    // of milliseconds. The caller keeps no share of it.
    static void releaseOffMainThread(std::shared_ptr<void> held);

    // A new, empty listing that has not refreshed (the cache's maker).
    static std::shared_ptr<TADirectoryListing> listingWithPath(std::optional<std::string> path,
                                                               const std::shared_ptr<TAWindowConnection>& connection);
    ~TADirectoryListing() override;
    TADirectoryListing(const TADirectoryListing&) = delete;
    TADirectoryListing& operator=(const TADirectoryListing&) = delete;

    // ---- State ----
    // The folder path (the resolved one after the first chunk); none for a
    // search listing.
    std::optional<std::string> path() const;
    virtual bool hasParentDirectory() const;
    virtual std::string searchStatusMessage() const { return "--"; }
    bool isRefreshing() const { return isRefreshing_; }
    bool hasRefreshed() const { return hasRefreshed_; }
    bool failed() const { return failed_; }
    // The last failure's text; a later success does not clear it (failed() tells).
    std::string errorString() const;
    std::shared_ptr<TAWindowConnection> connection() const { return connection_.lock(); }
    // The item's full remote path: its cached full path, else the listing's
    // path joined with its name (then cached in the item).
    std::string tamoPathForFileItem(TAFileItem& item) const;

    // ---- Reading (main thread) ----
    std::size_t count() const;
    ItemPtr itemNamed(const std::string& name) const;
    // The same, also among the invisible items that are not shown.
    ItemPtr anyItemNamed(const std::string& name) const;
    std::vector<ItemPtr> itemsNamed(const std::vector<std::string>& names) const;

    // ---- For views that follow the listing as it fills ----
    // The shown items in arrival order from `start` on, and the listing's
    // change count: it moves whenever shown items leave or move (removals,
    // the invisible items' switch, a refresh), never when items are only
    // appended or changed in place, so a reader that saw the same count
    // before may take the items from where it stopped. At most `limit` items.
    std::vector<ItemPtr> shownItemsFrom(std::size_t start, std::uint64_t& changeCount,
                                        std::size_t limit = std::numeric_limits<std::size_t>::max()) const;
    // The items changed in place (updateExistingItemNamed) after the update
    // numbered `sequence`, which moves on to the last one. Nothing and
    // false when some of them are no longer recorded: the reader then takes
    // every item as changed.
    bool itemsUpdatedSince(std::uint64_t& sequence, std::vector<ItemPtr>& updated) const;
    // The last update's number (a reader that starts now has seen them all).
    std::uint64_t updateSequence() const;
    // The items removed singly while the change count went from `from` to
    // `to`; false when something else moved the count meanwhile (the
    // invisible items' switch, a refresh) or the removals are no longer
    // recorded: the reader then takes every item again.
    bool itemsRemovedBetween(std::uint64_t from, std::uint64_t to, std::vector<ItemPtr>& removed) const;
    // How many in-place updates are recorded for readers that lag behind.
    static constexpr std::size_t kMaxRecordedUpdates = 256;
    // Runs `read` while no chunk can change an item in place: how views read
    // item fields while the second pass fills them. `read` must not call
    // back into the listing.
    // Readers share the lock: `read` only reads the items (their cached
    // runtime data has a lock of its own).
    template <typename Read>
    auto readingItems(Read&& read) const {
        std::shared_lock l(itemsLock_);
        return read();
    }
    // The same for a background reader, which lets any change in first.
    template <typename Read>
    auto readingItemsBehindOthers(Read&& read) const {
        itemsLock_.lockSharedBehindOthers();
        std::shared_lock l(itemsLock_, std::adopt_lock);
        return read();
    }

    // ---- Changing ----
    // Starts a refresh (main thread); refused with a beep while one runs.
    void refresh();
    // A chunk of the listing stream (routing thread); posts nothing.
    void processChunk(const TAChunk& chunk) override;
    // Items announced singly; an invisible item or one whose name begins
    // with "." counts as invisible.
    void addItems(const std::vector<ItemPtr>& items, bool notify);
    void removeItemNamed(const std::string& name) { removeItemsNamed({name}); }
    void removeItemWithPath(const std::string& path) { removeItemsWithPaths({path}); }
    void removeItemsNamed(const std::vector<std::string>& names);
    void removeItemsWithPaths(const std::vector<std::string>& paths);
    // Without notifications.
    void removeAllItems();
    // The first shown item of that name (else the first hidden invisible
    // one) takes every field present in the new item.
    void updateExistingItemNamed(const std::string& name, const TAFileItem& newItem);
    // Reads "showInvisibleFiles" again and shows or hides the invisible items.
    void showInvisibleFilesChanged();
    // Custom icons arrived: did-refresh again, so views redraw them.
    void noteIconInformationUpdated();

protected:
    TADirectoryListing(std::optional<std::string> path, const std::shared_ptr<TAWindowConnection>& connection);
    // Registrations that need the finished object; subclasses extend it.
    virtual void setUp();
    void mainThreadNotify(const char* name, bool wait);
    void mainThreadNotifyWillUpdate() { mainThreadNotify(TADirectoryListingWillUpdateNotification, true); }
    void mainThreadNotifyDidUpdate() { mainThreadNotify(TADirectoryListingDidUpdateNotification, false); }
    // Asks the connection's icon cache for the missing custom icons of the items.
    void requestMissingIcons(const std::vector<ItemPtr>& items);

private:
    void setPath(std::string path);
    void setErrorString(std::string text);
    void refreshTaskChanged(const std::shared_ptr<TATask>& task);
    void readResolvedPath(const TAChunk& chunk);
    void addIncompleteItem(const ItemPtr& item);
    void placeItem(const ItemPtr& item, bool invisible);
    void forgetItem(const ItemPtr& item);
    static bool readShowInvisibleFiles();

    const std::weak_ptr<TAWindowConnection> connection_;

    mutable TAListingLock itemsLock_;
    std::vector<ItemPtr> items_;                                        // guarded by itemsLock_
    std::unordered_map<std::uint64_t, ItemPtr> itemsDictionary_;        // guarded by itemsLock_
    std::vector<ItemPtr> invisibleItems_;                               // guarded by itemsLock_
    // Items of the running refresh whose custom icon the agent can draw:
    // asked for when it ends, without a walk over every item.
    std::vector<ItemPtr> customIconItems_;                              // guarded by itemsLock_
    bool showingInvisibles_ = false;                                    // guarded by itemsLock_
    std::optional<std::string> path_;                                   // guarded by itemsLock_
    std::uint64_t changeCount_ = 0;                                     // guarded by itemsLock_
    std::uint64_t updateSequence_ = 0;                                  // guarded by itemsLock_
    std::vector<std::pair<std::uint64_t, ItemPtr>> recordedUpdates_;    // guarded by itemsLock_
    // Removals by the change count each one moved to.
    std::vector<std::pair<std::uint64_t, ItemPtr>> recordedRemovals_;   // guarded by itemsLock_

    std::atomic<bool> isRefreshing_{false};
    std::atomic<bool> hasRefreshed_{false};
    std::atomic<bool> failed_{false};
    bool readFirstChunk_ = false;  // the routing thread's during a refresh
    mutable std::mutex errorLock_;
    std::string errorString_;      // guarded by errorLock_
};
