/*
 * Holds one remote folder's items in arrival order and keeps them current. refresh() empties the
 * list and starts a list task, whose chunks enter through processChunk on the connection's thread;
 * refreshTaskChanged closes the round on the main thread. Later patches add, remove or update
 * single items between will-update and did-update notifications. items_ is what views show,
 * invisibleItems_ holds the invisible ones whether shown or not, and itemsLock_ guards both.
 * Readers catch up cheaply through two counters: changeCount_ for removals, clearing and the
 * invisible switch, updateSequence_ for items changed in place.
 */
#include "browser/TADirectoryListing.h"

#include <algorithm>
#include <unordered_set>

#include <QApplication>

#include "browser/TAFilesCache.h"
#include "browser/TAIconCache.h"
#include "browser/TAListingOrder.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/QSWorkerThread.h"
#include "foundation/VarendalLogger.h"
#include "platform/files/PathNames.h"
#include "protocol/TAChunk.h"
#include "protocol/TADataCursor.h"
#include "protocol/TAFileItemExtensions.h"
#include "session/TAWindowConnection.h"
#include "tasks/TATask.h"

namespace tf = tamo::files;

namespace {

// Stricter than the rule for chunks, which goes by the invisible field alone: an item patched in
// as ".profile" is treated as invisible even without the flag.
bool isInvisibleWhenAddedSingly(const TAFileItem& item) {
    return item.invisible() || item.fileName().starts_with(".");
}

// Silent off the main thread and in a process without a QApplication, where there is no GUI to
// beep with.
void beep() {
    if (QSMainThread::isMainThread() && qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::beep();
}

}  // namespace

std::shared_ptr<TADirectoryListing> TADirectoryListing::listingWithPath(std::optional<std::string> path,
                                                                         const std::shared_ptr<TAWindowConnection>& connection) {
    std::shared_ptr<TADirectoryListing> listing(new TADirectoryListing(std::move(path), connection));
    // A separate step because weak_from_this() is empty inside the constructor; it works once a
    // shared_ptr owns the listing.
    listing->setUp();
    return listing;
}

TADirectoryListing::TADirectoryListing(std::optional<std::string> path, const std::shared_ptr<TAWindowConnection>& connection)
    : connection_(connection), path_(std::move(path)) {
    showingInvisibles_ = readShowInvisibleFiles();
}

void TADirectoryListing::setUp() {
    std::weak_ptr<TADirectoryListing> weak = weak_from_this();
    QSNotificationCenter::defaultCenter().addObserver(this, TADisplayPreferencesDidChangeNotification, nullptr,
                                                      [weak](const QSNotification&) {
                                                          // The centre holds just a weak reference, so
                                                          // observing the preferences does not keep a closed
                                                          // folder's listing alive.
                                                          if (auto self = weak.lock()) self->showInvisibleFilesChanged();
                                                      });
}

TADirectoryListing::~TADirectoryListing() {
    QSNotificationCenter::defaultCenter().removeObserver(this);
    if (auto connection = connection_.lock()) connection->notificationCenter().removeObserver(this);
}

bool TADirectoryListing::readShowInvisibleFiles() {
    return QSUserDefaults::standardUserDefaults().boolForKey(TAShowInvisibleFilesDefaultsKey);
}

// ---- State ----

std::optional<std::string> TADirectoryListing::path() const {
    std::lock_guard l(itemsLock_);
    return path_;
}

void TADirectoryListing::setPath(std::string path) {
    std::lock_guard l(itemsLock_);
    path_ = std::move(path);
}

// An unset path differs from "/" as well, so a listing without a path answers true.
bool TADirectoryListing::hasParentDirectory() const { return path() != "/"; }

std::string TADirectoryListing::errorString() const {
    std::lock_guard l(errorLock_);
    return errorString_;
}

void TADirectoryListing::setErrorString(std::string text) {
    std::lock_guard l(errorLock_);
    errorString_ = std::move(text);
}

std::string TADirectoryListing::tamoPathForFileItem(TAFileItem& item) const {
    {
        std::lock_guard itemLock(item.runtimeDataLock());
        if (auto full = item.cachedFullPath(); !full.empty()) return full;
    }
    // The listing's path without the item's lock held: a chunk takes them
    // the other way round (the listing's lock, then the item's).
    const auto full = tf::joinPath(path().value_or(""), item.fileName());
    std::lock_guard itemLock(item.runtimeDataLock());
    // Another thread may have stored a path between the two locks; the first one stored stays and
    // is returned to both.
    if (item.cachedFullPath().empty()) item.setCachedFullPath(full);
    return item.cachedFullPath();
}

void TADirectoryListing::releaseOffMainThread(std::shared_ptr<void> held) {
    // The last reference is dropped on the worker thread, so freeing a large folder does not hold
    // up the caller. This works only if the caller moves its reference in; items still held
    // elsewhere live on.
    QSWorkerThread::detach("releasing a folder's items", [held = std::move(held)]() mutable { held.reset(); }, {});
}

// ---- Notifications ----

void TADirectoryListing::mainThreadNotify(const char* name, bool wait) {
    // Without a connection there is no centre to post to, and the notification is dropped. The
    // posted block holds listing and connection strongly, so both last until it has run. Callers
    // must not hold itemsLock_ here: with wait set they would block on the main thread while
    // observers there try to read the listing.
    auto connection = connection_.lock();
    if (!connection) return;
    auto self = shared_from_this();
    auto post = [self, connection, name] { connection->notificationCenter().postNotificationName(name, self.get()); };
    if (wait) QSMainThread::performAndWait(post);
    else QSMainThread::perform(post);
}

// ---- Reading ----

std::size_t TADirectoryListing::count() const {
    std::lock_guard l(itemsLock_);
    return items_.size();
}

TADirectoryListing::ItemPtr TADirectoryListing::itemNamed(const std::string& name) const {
    std::lock_guard l(itemsLock_);
    for (const auto& item : items_)
        if (item->fileName() == name) return item;
    return nullptr;
}

TADirectoryListing::ItemPtr TADirectoryListing::anyItemNamed(const std::string& name) const {
    // itemNamed takes and releases itemsLock_ itself, so the lock is acquired here only after it
    // has returned.
    if (auto shown = itemNamed(name)) return shown;
    std::lock_guard l(itemsLock_);
    for (const auto& item : invisibleItems_)
        if (item->fileName() == name) return item;
    return nullptr;
}

std::vector<TADirectoryListing::ItemPtr> TADirectoryListing::itemsNamed(const std::vector<std::string>& names) const {
    // The result follows the listing's order, not that of the names. Names without an item are
    // left out, and repeated names change nothing.
    const std::unordered_set<std::string> wanted(names.begin(), names.end());
    std::lock_guard l(itemsLock_);
    std::vector<ItemPtr> out;
    for (const auto& item : items_)
        if (wanted.count(item->fileName())) out.push_back(item);
    return out;
}

bool TADirectoryListing::itemsUpdatedSince(std::uint64_t& sequence, std::vector<ItemPtr>& updated) const {
    std::lock_guard l(itemsLock_);
    // The caller's number is brought up to date even when the answer is false, which means the
    // record no longer reaches back far enough and the caller must read everything again. With
    // updates 5 to 8 recorded, a caller at 6 gets 7 and 8; a caller at 4 gets all four; a caller
    // at 3 gets false, because 5 > 4 shows that update 4 is gone. An item updated twice is listed
    // twice.
    const std::uint64_t seen = sequence;
    sequence = updateSequence_;
    if (seen == updateSequence_) return true;
    if (recordedUpdates_.empty() || recordedUpdates_.front().first > seen + 1) return false;
    for (const auto& [number, item] : recordedUpdates_)
        if (number > seen) updated.push_back(item);
    return true;
}

bool TADirectoryListing::itemsRemovedBetween(std::uint64_t from, std::uint64_t to, std::vector<ItemPtr>& removed) const {
    std::lock_guard l(itemsLock_);
    // True only if every change after from, up to to, was a recorded removal. With removals at 11
    // and 12, asking from 10 to 12 yields both and expected ends at 13, which is to + 1. With
    // removals at 11 and 13, asking from 10 to 13 fails at 13 because 12 was another kind of
    // change. A removal later than to also gives false, and removed may then already hold some
    // items.
    std::uint64_t expected = from + 1;
    for (const auto& [count, item] : recordedRemovals_) {
        if (count <= from) continue;
        if (count != expected || count > to) return false;
        removed.push_back(item);
        ++expected;
    }
    return expected == to + 1;
}

std::uint64_t TADirectoryListing::updateSequence() const {
    std::lock_guard l(itemsLock_);
    return updateSequence_;
}

std::vector<TADirectoryListing::ItemPtr> TADirectoryListing::shownItemsFrom(std::size_t start,
                                                                            std::uint64_t& changeCount,
                                                                            std::size_t limit) const {
    std::lock_guard l(itemsLock_);
    // Read under the same lock as the items, so the two belong together. New items go to the end
    // without raising the count; while it stays the same, a reader can continue from where it
    // stopped.
    changeCount = changeCount_;
    if (start >= items_.size()) return {};
    // Compares what is left instead of adding first, so a huge limit cannot overflow. With 1000
    // items, start 900 and limit 256, the 100 left are fewer than the limit and end is 1000.
    const std::size_t end = items_.size() - start > limit ? start + limit : items_.size();
    return {items_.begin() + static_cast<std::ptrdiff_t>(start), items_.begin() + static_cast<std::ptrdiff_t>(end)};
}

// ---- Refreshing ----

void TADirectoryListing::refresh() {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    if (isRefreshing_) {
        VLOG_DEBUG("Refreshing when already refreshing...");
        beep();
        return;
    }
    auto connection = connection_.lock();
    const auto folder = path();
    // Nothing has been touched yet: without a connection or a path the old items stay and no
    // notification is sent.
    if (!connection || !folder) return;
    readFirstChunk_ = false;
    failed_ = false;
    // Set before any chunk can arrive, because placeItem gathers custom icons only while this is
    // true.
    isRefreshing_ = true;
    removeAllItems();

    auto task = TATask::taskWithConnection<TAListDirectoryTask>(connection);
    task->setPath(*folder);
    task->setListing(shared_from_this());
    task->setOptions(kRefreshFieldMask);
    // Both references are weak: a strong one to the task would sit in the task's own observer and
    // keep it alive.
    std::weak_ptr<TADirectoryListing> weak = weak_from_this();
    std::weak_ptr<TAListDirectoryTask> weakTask = task;
    // The task ends on the connection's thread; the listing's refresh state
    // belongs to the main thread (a refresh asked for meanwhile is refused
    // until the end has been taken in there).
    task->addEndObserver(this, [weak, weakTask](const QSNotification&) {
        QSMainThread::perform([weak, weakTask] {
            auto self = weak.lock();
            auto ended = weakTask.lock();
            if (self && ended) self->refreshTaskChanged(ended);
        });
    });
    // Sent and waited for before the task starts, so observers see the emptied listing before the
    // first item arrives.
    mainThreadNotify(TADirectoryListingWillRefreshNotification, true);
    task->start();
}

void TADirectoryListing::processChunk(const TAChunk& chunk) {
    // The first chunk of a round carries the folder's resolved path, not an item; refresh() resets
    // the flag for each round.
    if (!readFirstChunk_) {
        readResolvedPath(chunk);
        readFirstChunk_ = true;
        return;
    }
    auto item = TAFileItem::itemWithChunk(chunk);
    if (!item) return;  // the decoder has logged it
    std::shared_ptr<TAFileItem> detailed;
    {
        std::lock_guard l(itemsLock_);
        // An id already known means a second chunk for the same entry. The existing object is
        // updated in place, so pointers held by views stay valid and the arrival order does not
        // change.
        if (auto it = itemsDictionary_.find(item->uniqueId()); it != itemsDictionary_.end()) {
            // The second pass: the details of an entry of the first.
            (void)it->second->updateFromChunk(chunk);
            detailed = it->second;
            if (TAIconCache::customIconRef(*detailed)) customIconItems_.push_back(detailed);
        }
    }
    // Done after the lock is released, so making the text does not hold up readers of the listing.
    if (detailed) {
        // Its kind text is made here too, from the type, creator and name
        // just read: a table shows it and sorts by it without making it.
        (void)TAFileItemExtensions::runtimeKindString(*detailed);
        return;
    }
    // The name's sort key is made here, on the connection's thread, while
    // the item is still ours alone: views sort a large folder without
    // making a key per name on the main thread.
    (void)TAListingOrder::nameKeyOf(*item);
    addIncompleteItem(item);
}

void TADirectoryListing::readResolvedPath(const TAChunk& chunk) {
    TADataCursor cursor(chunk.payload());
    const std::string resolved = cursor.readTAStringNonNullWithMax(kMaxResolvedPathBytes);
    const auto old = path();
    // The usual case: the folder is where it was asked for. For a link "/Disk/Link" that leads to
    // "/Disk/Target", the entry "Link" in the listing of "/Disk" is given the resolved path, and
    // this listing then moves to "/Disk/Target" in the cache.
    if (!old || resolved == *old) return;
    auto connection = connection_.lock();
    auto cache = connection ? TAFilesCache::cacheOf(*connection) : nullptr;
    if (cache) {
        // The parent's entry for this folder learns where it leads.
        if (auto parent = cache->listingForPath(tf::parentOf(*old)))
            if (auto entry = parent->itemNamed(std::string(tf::lastComponent(*old)))) entry->setCachedResolvedPath(resolved);
    }
    setPath(resolved);
    if (cache) {
        // Filed under the new path before the old entry is dropped, so a lookup in between still
        // finds the listing.
        cache->addListing(shared_from_this(), resolved);
        cache->removeListingForPath(*old);
    }
}

void TADirectoryListing::addIncompleteItem(const ItemPtr& item) {
    std::lock_guard l(itemsLock_);
    // The id is what lets processChunk recognise the entry's second chunk.
    itemsDictionary_.emplace(item->uniqueId(), item);
    // An item that came without the invisible field counts as visible.
    placeItem(item, item->hasField(TAField::invisible) && item->invisible());
}

// The caller holds itemsLock_. An invisible item is put in invisibleItems_ even while it is shown,
// so that showInvisibleFilesChanged can later tell which ones to hide.
void TADirectoryListing::placeItem(const ItemPtr& item, bool invisible) {
    if (isRefreshing_ && TAIconCache::customIconRef(*item)) customIconItems_.push_back(item);
    if (invisible) {
        invisibleItems_.push_back(item);
        if (showingInvisibles_) items_.push_back(item);
    } else {
        items_.push_back(item);
    }
}

void TADirectoryListing::refreshTaskChanged(const std::shared_ptr<TATask>& task) {
    // A notice that arrives while the task still runs is ignored; the round ends once.
    if (task->running()) return;
    task->removeObserver(this);
    isRefreshing_ = false;
    hasRefreshed_ = true;
    auto ids = std::make_shared<std::unordered_map<std::uint64_t, ItemPtr>>();
    {
        std::lock_guard l(itemsLock_);
        // The ids serve only to match second chunks, so they are not needed after the round.
        // Swapping keeps the lock short, and the map is freed outside it.
        ids->swap(itemsDictionary_);
    }
    if (ids->size() > kMaxReleasedInPlace) releaseOffMainThread(std::move(ids));
    if (task->completed()) {
        // The shown items with custom icons (a hidden invisible one is not asked for).
        std::vector<ItemPtr> shown;
        {
            std::lock_guard l(itemsLock_);
            for (auto& item : customIconItems_)
                if (showingInvisibles_ || !(item->hasField(TAField::invisible) && item->invisible()))
                    shown.push_back(std::move(item));
            customIconItems_.clear();
        }
        requestMissingIcons(shown);
    } else {
        // Items that arrived before the failure stay listed; observers learn of it from the failed
        // state and the error text when the notification below comes.
        failed_ = true;
        setErrorString(kReadFailedText);
    }
    mainThreadNotify(TADirectoryListingDidRefreshNotification, false);
}

void TADirectoryListing::requestMissingIcons(const std::vector<ItemPtr>& items) {
    auto connection = connection_.lock();
    auto icons = connection ? TAIconCache::cacheOf(*connection) : nullptr;
    // Without a connection or an icon cache nothing is requested, and the refresh still ends
    // normally.
    if (!icons) return;
    std::weak_ptr<TADirectoryListing> weak = weak_from_this();
    (void)icons->requestAnyMissingCustomIconsForFileItems(items, kListIconSize, this, [weak] {
        if (auto self = weak.lock()) self->noteIconInformationUpdated();
    });
}

void TADirectoryListing::noteIconInformationUpdated() {
    VLOG_DEBUG("listing %@ got updated icons", path().value_or("(search)"));
    // The same notification as at the end of a read, so observers must expect it more than once
    // for one refresh.
    mainThreadNotify(TADirectoryListingDidRefreshNotification, false);
}

// ---- Patching ----

void TADirectoryListing::addItems(const std::vector<ItemPtr>& items, bool notify) {
    // Keys are made before the lock is taken, so sorting does not have to make them and readers
    // are not held up meanwhile.
    for (const auto& item : items) (void)TAListingOrder::nameKeyOf(*item);
    if (notify) mainThreadNotifyWillUpdate();
    {
        std::lock_guard l(itemsLock_);
        for (const auto& item : items) placeItem(item, isInvisibleWhenAddedSingly(*item));
    }
    if (notify) mainThreadNotifyDidUpdate();
}

void TADirectoryListing::forgetItem(const ItemPtr& item) {
    // Items are matched by pointer, not by name, so another item with the same name is left alone.
    // The caller holds itemsLock_.
    const auto drop = [&](std::vector<ItemPtr>& from) {
        if (auto it = std::find(from.begin(), from.end(), item); it != from.end()) from.erase(it);
    };
    for (auto it = itemsDictionary_.begin(); it != itemsDictionary_.end(); ++it)
        if (it->second == item) {
            itemsDictionary_.erase(it);
            break;
        }
    drop(items_);
    drop(invisibleItems_);
    // One count for each removed item: itemsRemovedBetween relies on an unbroken run of numbers.
    ++changeCount_;
    recordedRemovals_.emplace_back(changeCount_, item);
    // Drops the older half at once rather than one entry per removal. Were the limit 100, the
    // 101st entry would drop the oldest 50 and leave 51; a reader further behind then has to read
    // everything again.
    if (recordedRemovals_.size() > kMaxRecordedUpdates)
        recordedRemovals_.erase(recordedRemovals_.begin(),
                                recordedRemovals_.begin() + std::ptrdiff_t(kMaxRecordedUpdates / 2));
}

void TADirectoryListing::removeItemsNamed(const std::vector<std::string>& names) {
    const std::unordered_set<std::string> wanted(names.begin(), names.end());
    mainThreadNotifyWillUpdate();
    {
        std::lock_guard l(itemsLock_);
        // Matches are gathered first and forgotten afterwards, because forgetItem erases from the
        // very vectors being searched.
        std::vector<ItemPtr> found;
        const auto search = [&](const std::vector<ItemPtr>& in, bool skipShown) {
            for (const auto& item : in) {
                // At most as many items go as names were given: with one name and two items called
                // that, only the first is removed.
                if (found.size() >= names.size()) return;
                // While invisible items are shown they are in both vectors; skipping them here
                // keeps one from being counted and removed twice.
                if (skipShown && std::find(items_.begin(), items_.end(), item) != items_.end()) continue;
                if (wanted.count(item->fileName())) found.push_back(item);
            }
        };
        search(items_, false);
        search(invisibleItems_, true);
        for (const auto& item : found) forgetItem(item);
    }
    mainThreadNotifyDidUpdate();
}

void TADirectoryListing::removeItemsWithPaths(const std::vector<std::string>& paths) {
    const std::unordered_set<std::string> wanted(paths.begin(), paths.end());
    mainThreadNotifyWillUpdate();
    {
        std::vector<ItemPtr> shown, hidden;
        {
            std::lock_guard l(itemsLock_);
            // Copies keep the items alive and the order fixed while the paths are worked out with
            // the lock released.
            shown = items_;
            for (const auto& item : invisibleItems_)
                if (std::find(items_.begin(), items_.end(), item) == items_.end()) hidden.push_back(item);
        }
        // The paths are worked out without the lock: an item caches its own.
        std::vector<ItemPtr> found;
        for (const auto* in : {&shown, &hidden})
            for (const auto& item : *in)
                if (found.size() < paths.size() && wanted.count(tamoPathForFileItem(*item))) found.push_back(item);
        // Taken again only for the removal, since tamoPathForFileItem needs this lock itself to
        // read the listing's path.
        std::lock_guard l(itemsLock_);
        for (const auto& item : found) forgetItem(item);
    }
    mainThreadNotifyDidUpdate();
}

void TADirectoryListing::removeAllItems() {
    auto items = std::make_shared<std::vector<ItemPtr>>();
    {
        std::lock_guard l(itemsLock_);
        // Swapped out, so the shown items are freed after the lock is released, and on a worker
        // thread if there are many.
        items->swap(items_);
        invisibleItems_.clear();
        customIconItems_.clear();
        itemsDictionary_.clear();
        recordedUpdates_.clear();
        recordedRemovals_.clear();
        // Raised with no removal recorded for it, so itemsRemovedBetween answers false across a
        // clearing and readers start afresh.
        ++changeCount_;
    }
    if (items->size() > kMaxReleasedInPlace) releaseOffMainThread(std::move(items));
}

void TADirectoryListing::updateExistingItemNamed(const std::string& name, const TAFileItem& newItem) {
    mainThreadNotifyWillUpdate();
    {
        std::lock_guard l(itemsLock_);
        // A hidden invisible item is updated too, not added a second time.
        for (const auto* in : {&items_, &invisibleItems_}) {
            auto it = std::find_if(in->begin(), in->end(), [&](const ItemPtr& i) { return i->fileName() == name; });
            // Not among the shown items, so the invisible ones are tried next. If neither has the
            // name, nothing changes, yet both notifications are still sent.
            if (it == in->end()) continue;
            (*it)->updateFromFileItem(&newItem);
            (*it)->invalidateCachedRuntimeInfo();
            // Views re-sort this item alone; the arrival order is unchanged.
            recordedUpdates_.emplace_back(++updateSequence_, *it);
            if (recordedUpdates_.size() > kMaxRecordedUpdates)
                recordedUpdates_.erase(recordedUpdates_.begin(),
                                       recordedUpdates_.begin() + std::ptrdiff_t(kMaxRecordedUpdates / 2));
            // One update is enough: an invisible item that is being shown is the same object in
            // both vectors.
            break;
        }
    }
    mainThreadNotifyDidUpdate();
}

void TADirectoryListing::showInvisibleFilesChanged() {
    mainThreadNotifyWillUpdate();
    {
        std::lock_guard l(itemsLock_);
        const bool show = readShowInvisibleFiles();
        // The notification covers display preferences in general, so the setting may be unchanged.
        // Then the lists and the count stay as they are; only the update notifications go out.
        if (show != showingInvisibles_) {
            showingInvisibles_ = show;
            if (show) {
                // Appended behind the visible items, so arrival order no longer tells where they
                // stood in the folder.
                items_.insert(items_.end(), invisibleItems_.begin(), invisibleItems_.end());
            } else {
                // A set of pointers makes hiding a single pass over the shown items. With items_
                // holding a, b and .x and invisibleItems_ holding .x, a and b remain, while .x is
                // kept for the next switch.
                const std::unordered_set<const TAFileItem*> hidden = [&] {
                    std::unordered_set<const TAFileItem*> s;
                    for (const auto& item : invisibleItems_) s.insert(item.get());
                    return s;
                }();
                std::erase_if(items_, [&](const ItemPtr& item) { return hidden.count(item.get()) != 0; });
            }
            // Hidden items are not recorded as removals, so a reader that compares counts has to
            // read the whole list again.
            ++changeCount_;
        }
    }
    mainThreadNotifyDidUpdate();
}
