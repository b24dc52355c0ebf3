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

#include <memory>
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

private:
    void runTransferQueueWithLockAcquired();
    template <typename Pred>
    std::size_t countTasks(Pred pred) const;

    mutable std::mutex connectionLock_;
    std::weak_ptr<TATaskConnection> connection_;  // guarded by connectionLock_
    QSNotificationCenter* observedCentre_ = nullptr;  // guarded by connectionLock_
};
