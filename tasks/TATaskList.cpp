/*
 * Keeps a connection's tasks in order and decides which file transfers may move data. Additions
 * and removals go through the base list first, then to the registry, and last to observers on the
 * main thread. Beside the task vector, the queue keeps each task's place, the waiting transfers
 * sorted by place and the set let run; these must change together under tasksLock_. Enqueueing a
 * transfer or removing one runs the queue, which fills free slots from the lowest place up.
 */
#include "tasks/TATaskList.h"

#include <algorithm>
#include <limits>

#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "tasks/TAFileTransferTask.h"
#include "tasks/TATaskMgr.h"

std::shared_ptr<TATaskList> TATaskList::initWithConnection(const std::shared_ptr<TATaskConnection>& connection,
                                                           std::shared_ptr<const TATaskHost> host) {
    auto list = std::make_shared<TATaskList>(std::move(host));
    list->setConnection(connection);
    return list;
}

TATaskList::TATaskList(std::shared_ptr<const TATaskHost> host) : TABaseTaskList(kClientRequestIdRange, std::move(host)) {}

TATaskList::~TATaskList() {
    // The centre belongs to the connection: a list that outlives its
    // connection has nothing left to leave.
    if (auto connection = connection_.lock(); connection && observedCentre_) observedCentre_->removeObserver(this);
}

std::shared_ptr<TATaskConnection> TATaskList::connection() const {
    std::lock_guard l(connectionLock_);
    return connection_.lock();
}

void TATaskList::setConnection(const std::shared_ptr<TATaskConnection>& connection) {
    std::lock_guard l(connectionLock_);
    auto previous = connection_.lock();
    // Null compared with an expired connection is equal too, but observedCentre_ may then still
    // point at the centre that went with it. That case goes on, so that the stale pointer is
    // cleared.
    if (previous == connection && (connection || !observedCentre_)) return;
    // The centre is touched only while its connection is held alive here.
    if (previous && observedCentre_) observedCentre_->removeObserver(this);
    observedCentre_ = nullptr;
    connection_ = connection;
    if (!connection) return;
    observedCentre_ = &connection->notificationCenter();
    observedCentre_->addObserver(this, TAConnectionWillExitNotification, nullptr,
                                 [this](const QSNotification&) { tamoConnectionWillExit(); });
}

void TATaskList::addTask(const std::shared_ptr<TATask>& task) {
    if (!task) return;
    TABaseTaskList::addTask(task);
    // Holding the shared pointer keeps the raw pointer passed to the registry valid for the whole
    // call.
    auto connection = this->connection();
    TATaskMgr::sharedManager().addTask(task->descriptor(), task->isFileTransferTask(), connection.get());
    // The sender serves only as an identity to compare with, so the list may be gone when the
    // block runs. The task is captured by shared pointer and stays alive until then.
    const void* sender = this;
    QSMainThread::perform([sender, task] {
        QSNotificationCenter::defaultCenter().postNotificationName(TATaskListAddedTaskNotification, sender,
                                                                   {{TATaskListTaskKey, std::any(task)}});
    });
}

void TATaskList::removeTask(const std::shared_ptr<TATask>& task) {
    if (!task) return;
    TABaseTaskList::removeTask(task);
    // The task leaves the registry's active lists as it leaves this list.
    // The registry also hears changes on the connection's own centre, but
    // only of connections announced after it was made: the first
    // connection's came before the registry's first use, and their ended
    // tasks stayed active for the whole run.
    TATaskMgr::sharedManager().taskChanged(task->descriptor());
    const void* sender = this;
    QSMainThread::perform([sender, task] {
        QSNotificationCenter::defaultCenter().postNotificationName(TATaskListRemovedTaskNotification, sender,
                                                                   {{TATaskListTaskKey, std::any(task)}});
    });
    // A transfer that ends frees its place for the next one.
    if (task->isFileTransferTask()) runTransferQueue();
}

template <typename Pred>
std::size_t TATaskList::countTasks(Pred pred) const {
    std::lock_guard l(tasksLock_);
    return static_cast<std::size_t>(std::count_if(tasks_.begin(), tasks_.end(), [&](const auto& t) { return pred(*t); }));
}

std::size_t TATaskList::uploadCount() const {
    return countTasks([](const TATask& t) { return t.isUploadTask(); });
}

std::size_t TATaskList::downloadCount() const {
    return countTasks([](const TATask& t) { return t.isDownloadTask(); });
}

std::size_t TATaskList::queuedFileTransferCount() const {
    return countTasks([](const TATask& t) { return t.isQueued(); });
}

std::size_t TATaskList::totalTransferCount() const {
    // A queued upload counts once here, although it adds one to both uploadCount() and
    // queuedFileTransferCount(); summing those counts would give two.
    return countTasks([](const TATask& t) { return t.isUploadTask() || t.isDownloadTask() || t.isQueued(); });
}

std::vector<std::shared_ptr<TATask>> TATaskList::tasksWhichNeedAbortBeforeQuit() const {
    std::lock_guard l(tasksLock_);
    std::vector<std::shared_ptr<TATask>> found;
    for (const auto& t : tasks_)
        if (t->requiresAbortBeforeQuit()) found.push_back(t);
    return found;
}

std::int64_t TATaskList::maxSimultaneousTransfers() {
    // Looking for the object first tells an unset key, which gives the default of 2, from a stored
    // 0, which means no limit.
    auto value = QSUserDefaults::standardUserDefaults().objectForKey(kMaxSimultaneousTransfersKey);
    const std::int64_t limit =
        value ? QSUserDefaults::standardUserDefaults().integerForKey(kMaxSimultaneousTransfersKey)
              : kDefaultMaxSimultaneousTransfers;
    return limit < 1 ? std::numeric_limits<std::int32_t>::max() : limit;
}

void TATaskList::taskAdded(const std::shared_ptr<TATask>& task) {
    // Places only grow between renumberings, so gaps left by removed tasks do no harm: the order
    // matters, not the values.
    const auto place = nextPlace_++;
    placeOf_[task.get()] = place;
    // One queued before it joined waits from now on.
    if (auto transfer = std::dynamic_pointer_cast<TAFileTransferTask>(task)) {
        if (transfer->isQueued()) {
            waiting_[place] = transfer;
            if (!transfer->wasQueued()) unmarked_.push_back(transfer);
        }
    }
}

// placeOf_ and running_ are keyed by raw pointer, so a task must leave both as it is dropped;
// otherwise a later task at the same address would inherit its place or its slot.
void TATaskList::taskDropped(const std::shared_ptr<TATask>& task) {
    if (auto place = placeOf_.find(task.get()); place != placeOf_.end()) {
        if (auto w = waiting_.find(place->second); w != waiting_.end() && w->second == task) waiting_.erase(w);
        placeOf_.erase(place);
    }
    running_.erase(task.get());
    // Not left for the next run of the queue to let go of: after a channel
    // ends none may come.
    std::erase(unmarked_, task);
}

void TATaskList::renumberWithLockAcquired() {
    // The waiting transfers are taken out before the places change, because waiting_ is keyed by
    // the old ones. With tasks at places 0, 3 and 5, the new places are 0, 1 and 2 and nextPlace_
    // becomes 3. A waiting transfer no longer in the list is let go.
    std::vector<std::shared_ptr<TAFileTransferTask>> waiting;
    waiting.reserve(waiting_.size());
    for (auto& entry : waiting_) waiting.push_back(std::move(entry.second));
    waiting_.clear();
    placeOf_.clear();
    for (std::size_t i = 0; i < tasks_.size(); ++i) placeOf_[tasks_[i].get()] = i;
    nextPlace_ = tasks_.size();
    for (auto& transfer : waiting)
        if (auto place = placeOf_.find(transfer.get()); place != placeOf_.end())
            waiting_.emplace(place->second, std::move(transfer));
}

void TATaskList::enqueueFileTransfer(const std::shared_ptr<TAFileTransferTask>& transfer) {
    std::lock_guard l(tasksLock_);
    // A transfer that was running and queues again gives its slot back first, so it competes for
    // one like the others.
    running_.erase(transfer.get());
    transfer->setQueueState(TAFileTransferTask::QueueState::Queued);
    // A transfer that has not joined the list yet has no place. It only gets the Queued state
    // here, and taskAdded() files it when it joins.
    if (auto place = placeOf_.find(transfer.get()); place != placeOf_.end()) {
        waiting_[place->second] = transfer;
        if (!transfer->wasQueued()) unmarked_.push_back(transfer);
    }
    runTransferQueueWithLockAcquired();
}

void TATaskList::runTransferQueue() {
    std::lock_guard l(tasksLock_);
    runTransferQueueWithLockAcquired();
}

void TATaskList::runTransferQueueWithLockAcquired() {
    const auto limit = maxSimultaneousTransfers();
    // Held before any of them runs: starting a transfer may change the list.
    std::vector<std::shared_ptr<TAFileTransferTask>> released;
    // With a limit of 2, one transfer running and others waiting at places 1 and 4, the one at
    // place 1 is released and the one at 4 stays.
    while (static_cast<std::int64_t>(running_.size()) < limit && !waiting_.empty()) {
        auto first = waiting_.begin();
        auto transfer = std::move(first->second);
        waiting_.erase(first);
        // An entry whose state changed while it waited is discarded without using up a slot.
        if (!transfer->isQueued()) continue;
        running_.insert(transfer.get());
        released.push_back(std::move(transfer));
    }
    // Those still waiting are marked once.
    std::vector<std::shared_ptr<TAFileTransferTask>> waiting;
    for (auto& transfer : unmarked_) {
        auto place = placeOf_.find(transfer.get());
        // Only transfers still filed as waiting are kept for marking; those released above have
        // already left waiting_.
        if (place == placeOf_.end()) continue;
        if (auto w = waiting_.find(place->second); w != waiting_.end() && w->second == transfer)
            waiting.push_back(std::move(transfer));
    }
    unmarked_.clear();
    for (const auto& transfer : released) {
        // The state changes before the call, so dequeued() already finds the transfer out of the
        // queue.
        transfer->setQueueState(TAFileTransferTask::QueueState::Dequeued);
        transfer->dequeued();
    }
    for (const auto& transfer : waiting)
        if (transfer->isQueued()) transfer->setWasQueued(true);
}

void TATaskList::moveFileTransfer(const std::shared_ptr<TAFileTransferTask>& transfer,
                                  const std::vector<std::shared_ptr<TATask>>& newTransferOrder) {
    std::lock_guard l(tasksLock_);
    std::shared_ptr<TATask> asTask = transfer;
    auto where = std::find(tasks_.begin(), tasks_.end(), asTask);
    if (where == tasks_.end()) return;
    std::shared_ptr<TATask> predecessor;
    // Finds the last task ahead of the transfer in the new order that is also in this list. For a
    // list A B C D and a new order A D B C, moving D gives A as predecessor, and D goes right
    // after it. With no predecessor it goes to the front.
    for (const auto& t : newTransferOrder) {
        if (t == asTask) break;
        if (std::find(tasks_.begin(), tasks_.end(), t) != tasks_.end()) predecessor = t;
    }
    tasks_.erase(where);
    // The predecessor is searched for again because erase() invalidated the iterators behind it.
    auto after = predecessor ? std::find(tasks_.begin(), tasks_.end(), predecessor) : tasks_.end();
    tasks_.insert(after == tasks_.end() ? tasks_.begin() : after + 1, asTask);
    renumberWithLockAcquired();
}

// Starts a transfer at once, whatever the limit. With a limit of 2 and two others running,
// running_ grows to three, and the queue releases nothing more until fewer than two remain.
void TATaskList::dequeueNow(const std::shared_ptr<TAFileTransferTask>& transfer) {
    {
        std::lock_guard l(tasksLock_);
        std::shared_ptr<TATask> asTask = transfer;
        auto where = std::find(tasks_.begin(), tasks_.end(), asTask);
        if (where == tasks_.end()) return;
        tasks_.erase(where);
        // The transfer goes behind the last one already dequeued, so the list shows started
        // transfers in the order they were let go.
        auto lastDequeued = tasks_.end();
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
            auto t = std::dynamic_pointer_cast<TAFileTransferTask>(*it);
            if (t && t->isDequeued()) lastDequeued = it;
        }
        tasks_.insert(lastDequeued == tasks_.end() ? tasks_.begin() : lastDequeued + 1, asTask);
        // This must come before the renumbering: placeOf_ still holds the old place under which
        // the transfer waits, and renumbering would file it as waiting again.
        if (auto place = placeOf_.find(transfer.get()); place != placeOf_.end()) {
            if (auto w = waiting_.find(place->second); w != waiting_.end() && w->second == transfer) waiting_.erase(w);
        }
        running_.insert(transfer.get());
        renumberWithLockAcquired();
        transfer->setQueueState(TAFileTransferTask::QueueState::Dequeued);
    }
    // Called after tasksLock_ is released by this function, unlike the starts made by a queue run.
    transfer->dequeued();
}

void TATaskList::tamoConnectionWillExit() {
    // Tasks fail while connection() can still return the connection; only then does the list let
    // go of it.
    failAllTasks(kConnectionClosedText);
    setConnection(nullptr);
}
