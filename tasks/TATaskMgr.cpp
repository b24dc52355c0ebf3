/*
 * Files every task's descriptor in named lists, once for all connections together and once under
 * its connection's name, and answers the windows' queries from them. addTask() files a descriptor
 * as active, and taskChanged() later takes it out of the active lists or adds it to the errors.
 * lock_ guards the lists and name maps, while notifications are posted outside it so that
 * observers can query the registry. Bursts of changes are merged into one main-thread
 * notification.
 */
#include "tasks/TATaskMgr.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "foundation/QSMainThread.h"
#include "tasks/TATaskConnection.h"

namespace {

// Every dictionary starts with all of these keys. The at() calls would throw on a missing one, and
// listForQuery() relies on the active list being there as its fallback.
constexpr const char* kAllKeys[] = {TAAllTasksKey,          TAAllVisibleTasksKey, TAAllFileTransfersKey, TAErrorsKey,
                                    TAActiveTasksKey, TAActiveVisibleTasksKey, TAActiveFileTransfersKey};

}  // namespace

// ---- One list ----

void TATaskMgr::FiledList::file(const std::shared_ptr<TATaskDescriptor>& descriptor) {
    // Filing a descriptor again moves it to the newest position instead of listing it twice.
    remove(descriptor);
    const std::uint64_t order = nextOrder_++;
    // Order numbers only grow, so the end is the right hint and the insertion needs no search.
    byOrder_.emplace_hint(byOrder_.end(), order, descriptor);
    orderOf_.emplace(descriptor.get(), order);
}

void TATaskMgr::FiledList::remove(const std::shared_ptr<TATaskDescriptor>& descriptor) {
    auto it = orderOf_.find(descriptor.get());
    if (it == orderOf_.end()) return;
    byOrder_.erase(it->second);
    orderOf_.erase(it);
}

bool TATaskMgr::FiledList::contains(const std::shared_ptr<TATaskDescriptor>& descriptor) const {
    return orderOf_.count(descriptor.get()) != 0;
}

TATaskMgr::DescriptorList TATaskMgr::FiledList::shown() const {
    DescriptorList list;
    list.reserve(byOrder_.size());
    for (const auto& [order, d] : byOrder_) list.push_back(d);
    if (newestFirst_) std::reverse(list.begin(), list.end());
    return list;
}

std::optional<std::size_t> TATaskMgr::FiledList::positionOf(const std::shared_ptr<TATaskDescriptor>& descriptor) const {
    auto it = orderOf_.find(descriptor.get());
    if (it == orderOf_.end()) return std::nullopt;
    // The number of older entries is counted by walking the map, so the cost grows with the
    // position. In a list of five, an entry with one older than itself is shown at 5 - 1 - 1 = 3
    // when the newest comes first, and at 1 otherwise.
    const auto older = std::size_t(std::distance(byOrder_.begin(), byOrder_.find(it->second)));
    return newestFirst_ ? byOrder_.size() - 1 - older : older;
}

std::shared_ptr<TATaskDescriptor> TATaskMgr::FiledList::at(std::size_t shownPosition) const {
    // A row past the end gives null, which covers a list that shrank after its rows were counted.
    if (shownPosition >= byOrder_.size()) return nullptr;
    const auto steps = std::ptrdiff_t(shownPosition);
    return newestFirst_ ? std::next(byOrder_.rbegin(), steps)->second : std::next(byOrder_.begin(), steps)->second;
}

// ---- The registry ----

TATaskMgr& TATaskMgr::sharedManager() {
    // Never destroyed: observers on other centres may outlive static teardown.
    static TATaskMgr* manager = new TATaskMgr();
    return *manager;
}

TATaskMgr::TATaskMgr() : tasksForAllConnections_(createEmptyTopLevelTasksDictionary()) {
    QSNotificationCenter::defaultCenter().addObserver(
        this, TAConnectionCreatedNotification, nullptr, [this](const QSNotification& n) {
            auto it = n.userInfo.find(TAConnectionKey);
            if (it == n.userInfo.end()) return;
            // The pointer form of any_cast yields null for a value of another type instead of
            // throwing, so such a notification is ignored.
            if (auto connection = std::any_cast<TATaskConnection*>(&it->second); connection && *connection)
                connectionDidConnect(**connection);
        });
}

TATaskMgr::ListsDictionary TATaskMgr::createEmptyTopLevelTasksDictionary() {
    ListsDictionary d;
    // Errors are the one list shown oldest first; the others show the newest first.
    for (const char* key : kAllKeys) d.emplace(key, FiledList(std::string_view(key) != TAErrorsKey));
    return d;
}

void TATaskMgr::connectionDidConnect(TATaskConnection& connection) {
    connection.notificationCenter().addObserver(this, TATaskChangedNotification, nullptr,
                                                [this](const QSNotification& n) {
                                                    auto it = n.userInfo.find(TATaskDescriptorKey);
                                                    if (it == n.userInfo.end()) return;
                                                    using Ptr = std::shared_ptr<TATaskDescriptor>;
                                                    if (auto d = std::any_cast<Ptr>(&it->second); d && *d)
                                                        taskChanged(*d);
                                                });
}

// Creates the connection's dictionary on first use; no name means the lists of all connections.
// The caller must hold lock_.
TATaskMgr::ListsDictionary& TATaskMgr::dictionaryForConnection(const std::optional<std::string>& name) {
    if (!name) return tasksForAllConnections_;
    auto it = tasksByConnection_.find(*name);
    if (it == tasksByConnection_.end())
        it = tasksByConnection_.emplace(*name, createEmptyTopLevelTasksDictionary()).first;
    return it->second;
}

void TATaskMgr::addTask(const std::shared_ptr<TATaskDescriptor>& descriptor, bool isFileTransferTask,
                        const TATaskConnection* connection) {
    if (!descriptor) return;
    QSNotificationCenter::defaultCenter().postNotificationName(TATaskMgrWillUpdateNotification, nullptr);
    {
        std::lock_guard l(lock_);
        std::optional<std::string> name;
        if (connection) {
            name = connection->name();
            connectionNameById_[connection->uniqueId()] = *name;
            // Change notifications carry only the descriptor, so the name is remembered by task
            // for taskChanged() to find the same dictionary.
            connectionNameByTask_[static_cast<std::uint32_t>(descriptor->uniqueId())] = *name;
        }
        allTasksById_[static_cast<std::uint32_t>(descriptor->uniqueId())] = descriptor;
        std::vector<ListsDictionary*> dictionaries{&tasksForAllConnections_};
        if (name) dictionaries.push_back(&dictionaryForConnection(name));
        for (auto* d : dictionaries) {
            // A new task goes into the active lists whatever its state; taskChanged() is what
            // removes one that is not running.
            for (const char* key : {TAAllTasksKey, TAActiveTasksKey, TAAllVisibleTasksKey, TAActiveVisibleTasksKey})
                d->at(key).file(descriptor);
            if (isFileTransferTask) {
                for (const char* key : {TAAllFileTransfersKey, TAActiveFileTransfersKey})
                    d->at(key).file(descriptor);
            }
        }
    }
    QSNotificationCenter::defaultCenter().postNotificationName(TATaskMgrDidUpdateNotification, nullptr);
    postCoalescedMainThreadUpdateNotification();
}

void TATaskMgr::taskChanged(const std::shared_ptr<TATaskDescriptor>& descriptor) {
    if (!descriptor) return;
    {
        std::lock_guard l(lock_);
        std::vector<ListsDictionary*> dictionaries{&tasksForAllConnections_};
        // A task added without a connection has no name here, and only the common lists are
        // updated.
        auto named = connectionNameByTask_.find(static_cast<std::uint32_t>(descriptor->uniqueId()));
        if (named != connectionNameByTask_.end()) dictionaries.push_back(&dictionaryForConnection(named->second));
        // Removing a descriptor from a list that lacks it does nothing, so tasks other than
        // transfers and repeated reports need no special case.
        if (!descriptor->running()) {
            for (auto* d : dictionaries)
                for (const char* key : {TAActiveTasksKey, TAActiveVisibleTasksKey, TAActiveFileTransfersKey})
                    d->at(key).remove(descriptor);
        }
        if (descriptor->failed()) {
            // Listed once, in order of failure, however often it is reported.
            auto& connectionErrors = dictionaries.back()->at(TAErrorsKey);
            // The last dictionary is the connection's if the task has one, and the common one
            // otherwise. The size check below then keeps a task without a connection from being
            // filed twice in the common errors.
            if (!connectionErrors.contains(descriptor)) {
                connectionErrors.file(descriptor);
                if (dictionaries.size() > 1) tasksForAllConnections_.at(TAErrorsKey).file(descriptor);
            }
        }
    }
    postCoalescedMainThreadUpdateNotification();
}

std::shared_ptr<TATaskDescriptor> TATaskMgr::taskDescriptorWithId(std::uint32_t uniqueId) const {
    std::lock_guard l(lock_);
    auto it = allTasksById_.find(uniqueId);
    return it == allTasksById_.end() ? nullptr : it->second;
}

void TATaskMgr::setConnectionNameResolver(std::function<std::optional<std::string>(std::int32_t)> resolver) {
    std::lock_guard l(lock_);
    resolver_ = std::move(resolver);
}

// Callers must hold lock_ while they use the returned pointer, since it points into the live
// lists. An installed resolver is asked instead of connectionNameById_, and it runs under that
// lock. A connection whose name is not found gets the lists of all connections.
const TATaskMgr::FiledList* TATaskMgr::listForQuery(const Query& query) const {
    const ListsDictionary* dictionary = &tasksForAllConnections_;
    // An id of -1 asks for all connections together.
    if (query.connectionId != -1) {
        std::optional<std::string> name;
        if (resolver_) {
            name = resolver_(query.connectionId);
        } else if (auto it = connectionNameById_.find(query.connectionId); it != connectionNameById_.end()) {
            name = it->second;
        }
        if (name) {
            // A known name without tasks gets its own empty lists here, so the query shows nothing
            // rather than the tasks of every connection. This is why a const query may add a
            // dictionary.
            auto& made = const_cast<TATaskMgr*>(this)->dictionaryForConnection(name);
            dictionary = &made;
        }
    }
    auto it = dictionary->find(query.tasks);
    if (it == dictionary->end()) it = dictionary->find(TAActiveTasksKey);
    return &it->second;
}

TATaskMgr::DescriptorList TATaskMgr::descriptorArrayForQuery(const std::optional<Query>& query) const {
    std::lock_guard l(lock_);
    // The result is a copy, so it can be used after the lock is released.
    return listForQuery(query.value_or(Query{}))->shown();
}

std::vector<std::size_t> TATaskMgr::indexesOfDescriptors(const DescriptorList& descriptors,
                                                         const Query& query) const {
    std::lock_guard l(lock_);
    const auto& list = *listForQuery(query);
    std::vector<std::size_t> indexes;
    // Descriptors not in the list are skipped, so the result can be shorter than the input and its
    // indexes need not match the input's positions. They follow the input's order and are not
    // sorted.
    for (const auto& d : descriptors)
        if (auto position = list.positionOf(d)) indexes.push_back(*position);
    return indexes;
}

std::size_t TATaskMgr::numberOfRows(const Query& query) const {
    // An empty list name means no rows; without this check listForQuery() would fall back to the
    // active tasks.
    if (query.tasks.empty()) return 0;
    std::lock_guard l(lock_);
    return listForQuery(query)->size();
}

std::shared_ptr<TATaskDescriptor> TATaskMgr::objectValueForRow(const Query& query, std::size_t row) const {
    if (query.tasks.empty()) return nullptr;
    std::lock_guard l(lock_);
    return listForQuery(query)->at(row);
}

void TATaskMgr::postCoalescedMainThreadUpdateNotification() {
    {
        // The first change sets the flag and schedules the post; changes that arrive before it
        // runs find the flag set and rely on that same post.
        std::lock_guard l(coalesceLock_);
        if (mainThreadUpdateNotificationIsPending_) return;
        mainThreadUpdateNotificationIsPending_ = true;
    }
    QSMainThread::perform([this] { mainThreadPostUpdateNotification(); });
}

bool TATaskMgr::mainThreadUpdateNotificationIsPending() const {
    std::lock_guard l(coalesceLock_);
    return mainThreadUpdateNotificationIsPending_;
}

void TATaskMgr::mainThreadPostUpdateNotification() {
    {
        std::lock_guard l(coalesceLock_);
        // Cleared before posting, so a change made while observers are being told schedules
        // another notification instead of being lost.
        mainThreadUpdateNotificationIsPending_ = false;
    }
    QSNotificationCenter::defaultCenter().postNotificationName(TATaskMgrDidUpdateDescriptorMainThreadNotification,
                                                               nullptr);
}
