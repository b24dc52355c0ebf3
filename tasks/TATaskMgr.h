// The application's registry of task descriptors: every task a connection's
// task list starts is filed here under its connection, in seven lists per
// connection and seven over all connections, so the task windows can show
// any of them and a task's record outlives the task. Not part of the agent.
//
// One process-wide instance (sharedManager()). Descriptors are never taken
// out of the "all" lists or of the id map for the whole run.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/QSNotificationCenter.h"
#include "tasks/TATaskDescriptor.h"

class TATaskConnection;

inline constexpr const char* TAAllTasksKey = "TAAllTasksKey";
inline constexpr const char* TAAllVisibleTasksKey = "TAAllVisibleTasksKey";
inline constexpr const char* TAAllFileTransfersKey = "TAAllFileTransfersKey";
inline constexpr const char* TAErrorsKey = "TAErrorsKey";
inline constexpr const char* TAActiveTasksKey = "TAActiveTasksKey";
inline constexpr const char* TAActiveVisibleTasksKey = "TAActiveVisibleTasksKey";
inline constexpr const char* TAActiveFileTransfersKey = "TAActiveFileTransfersKey";

inline constexpr const char* TAShowWhatConnectionsKey = "TAShowWhatConnectionsKey";
inline constexpr const char* TAShowWhatTasksKey = "TAShowWhatTasksKey";

inline constexpr const char* TATaskMgrWillUpdateNotification = "TATaskMgrWillUpdateNotification";
inline constexpr const char* TATaskMgrDidUpdateNotification = "TATaskMgrDidUpdateNotification";
inline constexpr const char* TATaskMgrDidUpdateDescriptorMainThreadNotification =
    "TATaskMgrDidUpdateDescriptorMainThreadNotification";

// Posted by every task on its connection's centre when it changes, with the
// task as object and userInfo {"descriptor": shared_ptr<TATaskDescriptor>}.
inline constexpr const char* TATaskChangedNotification = "TATaskChangedNotification";
inline constexpr const char* TATaskDescriptorKey = "descriptor";

class TATaskMgr {
public:
    using DescriptorList = std::vector<std::shared_ptr<TATaskDescriptor>>;

    // One list: each descriptor at most once, in the order filed (shown
    // newest first, but for the errors, shown in order of failure). Filing
    // and taking out cost the logarithm of the list's length (ordered maps
    // keyed by filing order and by descriptor). The lists of all tasks keep
    // every record of the run, so neither index is hashed: growing a hash
    // rehashes it, which visits every record at once, on whichever thread
    // files the task that crosses the size (the main thread for a download
    // started there), and at tens of thousands of records that is a stall.
    class FiledList {
    public:
        explicit FiledList(bool newestFirst = true) : newestFirst_(newestFirst) {}
        // Files the descriptor last (again last when it was listed).
        void file(const std::shared_ptr<TATaskDescriptor>& descriptor);
        void remove(const std::shared_ptr<TATaskDescriptor>& descriptor);
        bool contains(const std::shared_ptr<TATaskDescriptor>& descriptor) const;
        std::size_t size() const { return byOrder_.size(); }
        // In the order shown.
        DescriptorList shown() const;
        // The position shown, when listed.
        std::optional<std::size_t> positionOf(const std::shared_ptr<TATaskDescriptor>& descriptor) const;
        std::shared_ptr<TATaskDescriptor> at(std::size_t shownPosition) const;

    private:
        bool newestFirst_;
        std::uint64_t nextOrder_ = 0;
        std::map<std::uint64_t, std::shared_ptr<TATaskDescriptor>> byOrder_;
        std::map<const TATaskDescriptor*, std::uint64_t> orderOf_;
    };
    // The seven lists of one connection (or of all), by key.
    using ListsDictionary = std::map<std::string, FiledList>;

    // A query: which connection (its unique id, -1 for all) and which list.
    struct Query {
        std::int32_t connectionId = -1;
        std::string tasks = TAAllTasksKey;
    };

    static TATaskMgr& sharedManager();

    // Starts observing the connection's task changes (done for every
    // connection announced with TAConnectionCreatedNotification).
    void connectionDidConnect(TATaskConnection& connection);

    // Files a started task under its connection (nullptr: none).
    void addTask(const std::shared_ptr<TATaskDescriptor>& descriptor, bool isFileTransferTask,
                 const TATaskConnection* connection);
    // Moves a changed task between the lists.
    void taskChanged(const std::shared_ptr<TATaskDescriptor>& descriptor);

    std::shared_ptr<TATaskDescriptor> taskDescriptorWithId(std::uint32_t uniqueId) const;

    // A copy of the query's list (the default query when empty). The
    // connection is looked up by the resolver below; an unknown one, like
    // -1, selects the lists over all connections; an unknown list key
    // selects the active tasks.
    DescriptorList descriptorArrayForQuery(const std::optional<Query>& query = std::nullopt) const;
    // Positions of the given descriptors in the query's list, in the order
    // given; those not in it are skipped.
    std::vector<std::size_t> indexesOfDescriptors(const DescriptorList& descriptors, const Query& query) const;
    // Table source: an empty query (no list key) has no rows.
    std::size_t numberOfRows(const Query& query) const;
    std::shared_ptr<TATaskDescriptor> objectValueForRow(const Query& query, std::size_t row) const;

    // Finds a connection's name by its unique id; installed by the
    // connection registry. Without one, the names of connections that
    // registered tasks are used.
    void setConnectionNameResolver(std::function<std::optional<std::string>(std::int32_t)> resolver);

    // One main-thread notification for any number of changes between two
    // turns of the main thread.
    void postCoalescedMainThreadUpdateNotification();
    bool mainThreadUpdateNotificationIsPending() const;

    static ListsDictionary createEmptyTopLevelTasksDictionary();

private:
    TATaskMgr();
    ListsDictionary& dictionaryForConnection(const std::optional<std::string>& name);  // lock_ held
    const FiledList* listForQuery(const Query& query) const;                       // lock_ held
    void mainThreadPostUpdateNotification();

    mutable std::recursive_mutex lock_;
    std::map<std::uint32_t, std::shared_ptr<TATaskDescriptor>> allTasksById_;  // guarded by lock_
    ListsDictionary tasksForAllConnections_;                                   // guarded by lock_
    std::map<std::string, ListsDictionary> tasksByConnection_;                 // guarded by lock_
    std::map<std::uint32_t, std::string> connectionNameByTask_;                // guarded by lock_
    std::map<std::int32_t, std::string> connectionNameById_;                   // guarded by lock_
    std::function<std::optional<std::string>(std::int32_t)> resolver_;         // guarded by lock_

    mutable std::mutex coalesceLock_;
    bool mainThreadUpdateNotificationIsPending_ = false;  // guarded by coalesceLock_
};
