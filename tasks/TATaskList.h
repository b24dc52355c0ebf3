// The task list of one connection of the application: the base list with
// the client's request identifiers, plus what only the application needs:
// registration of every task with the task registry, window notifications
// on the main thread, transfer counts, and the transfer queue, which lets
// at most "maxSimultaneousTransfers" whole-tree transfers move data at once
// (the rest wait in list order, which the transfers window can change).
// When the connection exits every remaining task fails.
//
// Owned by its connection (shared); refers to the connection weakly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tasks/TABaseTaskList.h"
#include "tasks/TATaskConnection.h"

class TAFileTransferTask;

inline constexpr const char* TATaskListAddedTaskNotification = "TATaskListAddedTaskNotification";
inline constexpr const char* TATaskListRemovedTaskNotification = "TATaskListRemovedTaskNotification";
// userInfo key of both: the task (shared_ptr<TATask>).
inline constexpr const char* TATaskListTaskKey = "task";

class TATaskList : public TABaseTaskList {
public:
    static constexpr const char* kMaxSimultaneousTransfersKey = "maxSimultaneousTransfers";
    // Without a setting: two transfers at once keep the line busy without
    // making each crawl.
    static constexpr std::int64_t kDefaultMaxSimultaneousTransfers = 2;
    static constexpr const char* kConnectionClosedText = kChannelClosedText;

    // Without a host, the headless application host.
    static std::shared_ptr<TATaskList> initWithConnection(const std::shared_ptr<TATaskConnection>& connection,
                                                          std::shared_ptr<const TATaskHost> host = nullptr);
    explicit TATaskList(std::shared_ptr<const TATaskHost> host = nullptr);
    ~TATaskList() override;

    std::shared_ptr<TATaskConnection> connection() const override;
    void setConnection(const std::shared_ptr<TATaskConnection>& connection);

    void addTask(const std::shared_ptr<TATask>& task) override;
    void removeTask(const std::shared_ptr<TATask>& task) override;

    std::size_t uploadCount() const;
    std::size_t downloadCount() const;
    std::size_t queuedFileTransferCount() const;
    std::size_t totalTransferCount() const;
    std::vector<std::shared_ptr<TATask>> tasksWhichNeedAbortBeforeQuit() const;

    void enqueueFileTransfer(const std::shared_ptr<TAFileTransferTask>& transfer);
    void runTransferQueue();
    void moveFileTransfer(const std::shared_ptr<TAFileTransferTask>& transfer,
                          const std::vector<std::shared_ptr<TATask>>& newTransferOrder);
    void dequeueNow(const std::shared_ptr<TAFileTransferTask>& transfer);
    void tamoConnectionWillExit();

    // The limit as the queue reads it: below 1 means none.
    static std::int64_t maxSimultaneousTransfers();

protected:
    void taskAdded(const std::shared_ptr<TATask>& task) override;
    void taskDropped(const std::shared_ptr<TATask>& task) override;

private:
    // Starts waiting transfers, in list order, while fewer than the limit run.
    void runTransferQueueWithLockAcquired();
    // Gives every task its place in the list anew and files the waiting
    // transfers by it: after a move within the list.
    void renumberWithLockAcquired();
    template <typename Pred>
    std::size_t countTasks(Pred pred) const;

    mutable std::mutex connectionLock_;
    std::weak_ptr<TATaskConnection> connection_;  // guarded by connectionLock_
    QSNotificationCenter* observedCentre_ = nullptr;  // guarded by connectionLock_

    // The queue's own account, so that running it costs what it starts and
    // not a walk over the list: each task's place (growing with each added
    // task, renumbered when the list is reordered), the waiting transfers by
    // place, those of them not yet marked as having waited, and the
    // transfers let run. All guarded by tasksLock_.
    std::uint64_t nextPlace_ = 0;
    std::unordered_map<const TATask*, std::uint64_t> placeOf_;
    std::map<std::uint64_t, std::shared_ptr<TAFileTransferTask>> waiting_;
    std::vector<std::shared_ptr<TAFileTransferTask>> unmarked_;
    std::unordered_set<const TATask*> running_;
};
