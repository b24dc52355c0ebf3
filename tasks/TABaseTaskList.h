// The scheduler between one byte channel and the tasks that use it: the
// channel's live tasks, the request identifiers of its local range and
// their owners, the stream identifiers of outgoing streams, the two routing
// tables that find the receiver of an incoming chunk, and the prioritised
// queue from which the channel's writer takes one chunk per call.
//
// One per connection: the application's (TATaskList) with identifiers 1 to
// 0x7FFF, the agent's with 0x8001 to 0xFFFE and the agent's host. The list
// owns its host (TATaskHost), which answers what differs between the two
// programs. Held by std::shared_ptr; tasks and multiplexers refer to it
// weakly.
//
// Threads and locks. One order holds everywhere; a lock is only ever taken
// while holding those before it in this list:
//   tasksLock_ (recursive, guards tasks_)
//   → reqIdLock_ (the request ids)
//   → the queue lock (a condition lock: 1 empty, 2 chunks waiting; guards
//     the send order)
//   → streamIdLock_ (the stream identifiers).
// demultiplexerForRequestIdLock_ and demultiplexersLock_ are taken alone.
// So a task may queue a message while the tasks lock is held (the transfer
// queue starts transfers under it, the connection's exit fails tasks under
// it), and nothing that ends or adds a task runs under the queue lock: there
// the list runs only a multiplexer's chunk production (hasMorePayload,
// getNextPayloadSegment), which fails its task by throwing, and the
// listener. Neither may queue, resume, add or end a task on the same list
// (pausing is the one queue change meant to be made under it); doing so
// raises rather than deadlocks. The send-completed hook and
// didFinishNextChunk run after the queue lock is left, so a task may end
// there.
//
// Routing and queueing cost O(log n) per chunk in the number of streams and
// allocate nothing once a stream is queued or bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/QSConditionLock.h"
#include "protocol/TAChunk.h"
#include "protocol/TAMessage.h"
#include "protocol/TAMultiplexer.h"
#include "protocol/TAMultiplexerTaskList.h"
#include "tasks/TAIdentifierAllocators.h"
#include "tasks/TAOutgoingQueue.h"
#include "tasks/TATaskHost.h"

class TATask;
class TATaskConnection;

// Told when the outgoing queue turns non-empty or empty, under the queue
// lock: wake or idle the writer, and nothing more.
class ChunkAvailabilityListener {
public:
    virtual ~ChunkAvailabilityListener() = default;
    virtual void outgoingChunksAvailable() = 0;
    virtual void outgoingChunksEmpty() = 0;
};

class TABaseTaskList : public TAMultiplexerTaskList, public std::enable_shared_from_this<TABaseTaskList> {
public:
    // Without a host, the list has the application's.
    static std::shared_ptr<TABaseTaskList> initWithDefaultClientRange(std::shared_ptr<const TATaskHost> host = nullptr);
    static std::shared_ptr<TABaseTaskList> initWithDefaultServerRange(std::shared_ptr<const TATaskHost> host);
    static std::shared_ptr<TABaseTaskList> initWithLocalRequestIdRange(TARequestIdRange range,
                                                                       std::shared_ptr<const TATaskHost> host = nullptr);

    TABaseTaskList(TARequestIdRange range, std::shared_ptr<const TATaskHost> host);
    ~TABaseTaskList() override;
    TABaseTaskList(const TABaseTaskList&) = delete;
    TABaseTaskList& operator=(const TABaseTaskList&) = delete;

    const TATaskHost& host() const { return *host_; }
    const std::shared_ptr<const TATaskHost>& sharedHost() const { return host_; }
    // The application's connection the list serves; none in the agent.
    virtual std::shared_ptr<TATaskConnection> connection() const { return nullptr; }

    // ---- Tasks ----
    virtual void addTask(const std::shared_ptr<TATask>& task);
    // Frees the task's request identifier when it owns it, then drops it.
    virtual void removeTask(const std::shared_ptr<TATask>& task);
    template <typename T>
    std::vector<std::shared_ptr<T>> activeTasksOfClass() const {
        std::vector<std::shared_ptr<T>> found;
        std::lock_guard l(tasksLock_);
        for (const auto& t : tasks_)
            if (auto typed = std::dynamic_pointer_cast<T>(t)) found.push_back(std::move(typed));
        return found;
    }
    // Whether `match` holds for a task of class T in the list, looked at in
    // order under the tasks lock without taking a reference to each (so
    // `match` only reads the task).
    template <typename T, typename Match>
    bool anyActiveTaskOfClass(Match match) const {
        std::lock_guard l(tasksLock_);
        for (const auto& t : tasks_)
            if (const auto* typed = dynamic_cast<const T*>(t.get()); typed && match(*typed)) return true;
        return false;
    }
    std::shared_ptr<TATask> taskWithRequestId(std::uint16_t rid) const;
    std::size_t activeTaskCount() const;
    std::shared_ptr<TATask> taskAtIndex(std::int32_t index) const;
    std::vector<std::shared_ptr<TATask>> tasks() const;
    // What tasks fail with when their channel ends under them.
    static constexpr const char* kChannelClosedText = "The connection to the server was closed.";
    // The channel has ended: under the tasks lock every task in the list
    // fails with the text, telling the peer nothing (there is no one to
    // tell), and one its failure left in the list is taken out.
    void failAllTasks(const std::string& text);

    // ---- Request identifiers ----
    // Gives the task a fresh identifier of the local range; false, the task
    // unchanged, when every identifier is in use.
    bool registerRequestId(const std::shared_ptr<TATask>& task);
    // Registers the task under the identifier the peer chose; false when taken.
    bool registerForMessagesOnRequestId(const std::shared_ptr<TATask>& task);
    void unregisterRequestId(std::uint16_t rid);
    bool isRequestIdLocal(std::uint16_t rid) const { return range_.contains(rid); }
    const TARequestIdRange& requestIdRange() const { return range_; }

    // ---- Routing tables ----
    // One-shot: waits for the first stream of that type on that request.
    bool registerDemultiplexer(const std::shared_ptr<TAMultiplexer>& multiplexer, std::int16_t type,
                               std::uint16_t rid);
    std::shared_ptr<TAMultiplexer> demultiplexerForMessageType(std::int16_t type, std::uint16_t rid);
    // Binds the multiplexer under its stream identifier (replacing, with a
    // warning, one bound there already).
    void addDemultiplexer(const std::shared_ptr<TAMultiplexer>& multiplexer);
    void removeDemultiplexer(TAMultiplexer& multiplexer) override;
    // The host's type map.
    const TAMessageFactory& receivingMessageFactory() const override;
    std::shared_ptr<TAMultiplexer> demultiplexerWithStreamId(std::uint8_t streamId) const;

    // Routes one incoming chunk to its receiver: the multiplexer waiting for
    // its type and request, the one bound to its stream, or a new receiver
    // from the host. The reading thread of the connection calls it. An
    // exception a receiver raises fails that receiver's task instead of
    // leaving the reading thread.
    void chunkReceived(const TAChunk& chunk);

    // ---- Outgoing queue ----
    // Queues the multiplexer under a fresh stream identifier. With all 255
    // in use it waits, unqueued, for the next identifier to come free rather
    // than go out under 0, which the peer cannot route.
    void addMultiplexer(const std::shared_ptr<TAMultiplexer>& multiplexer) override;
    // Takes the multiplexer out of the send order, keeping its identifier.
    // Only while holding the queue lock, i.e. from a multiplexer's own chunk
    // production.
    void pauseMultiplexer(TAMultiplexer& multiplexer);
    void resumeMultiplexer(TAMultiplexer& multiplexer);
    // Appends the next outgoing chunk's bytes to `out` and answers true;
    // false when nothing is queued. With wait, blocks until a chunk is queued
    // (or the list is closed); without, also answers false when the queue
    // is busy.
    bool nextQueuedChunk(bool wait, Bytes& out);
    std::optional<Bytes> nextQueuedChunk(bool wait);
    // Wakes waiting writers for good; later waits answer false at once.
    void close();
    bool isClosed() const { return closed_.load(); }
    void setChunkAvailabilityListener(ChunkAvailabilityListener* listener);
    std::uint8_t registerStreamId();
    void unregisterStreamId(std::uint8_t streamId);
    std::size_t queuedMultiplexerCount() const;
    std::size_t multiplexersWaitingForStreamId() const;
    static bool shouldLogMessageType(std::int16_t type) { return type == 1200 || type == 1210; }

protected:
    mutable std::recursive_mutex tasksLock_;
    std::vector<std::shared_ptr<TATask>> tasks_;  // guarded by tasksLock_
    // Told under the tasks lock of each task that joins or leaves tasks_
    // (removeTask, or the channel's end).
    virtual void taskAdded(const std::shared_ptr<TATask>&) {}
    virtual void taskDropped(const std::shared_ptr<TATask>&) {}

private:
    class QueueLock;
    void unsafeAddMultiplexer(const std::shared_ptr<TAMultiplexer>& multiplexer, std::uint8_t streamId);
    void unsafeRemoveMultiplexer(std::uint8_t streamId);
    void unsafeDeregisterMultiplexer(std::uint8_t streamId);
    void checkQueueLockHeld(const char* text) const;
    // Raises instead of waiting for good on a lock this thread holds, or
    // taking the tasks lock against the order.
    void checkQueueLockNotHeld(const char* text) const;
    // Leaves the queue lock, telling the listener of a change of state.
    void unlockMultiplexersLock();
    void failReceiver(TAMultiplexer& receiver, const std::string& reason);

    static std::uint32_t keyForWaitingDemultiplexer(std::int16_t type, std::uint16_t rid) {
        return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(type)) << 16) | rid;
    }

    const TARequestIdRange range_;
    const std::shared_ptr<const TATaskHost> host_;

    mutable std::mutex reqIdLock_;
    TARequestIdTable<std::shared_ptr<TATask>> activeRequestIds_;  // guarded by reqIdLock_

    mutable std::mutex demultiplexerForRequestIdLock_;
    std::unordered_map<std::uint32_t, std::shared_ptr<TAMultiplexer>> demultiplexerForRequestId_;  // guarded

    mutable std::mutex demultiplexersLock_;
    std::array<std::shared_ptr<TAMultiplexer>, 256> demultiplexers_;  // guarded by demultiplexersLock_

    mutable QSConditionLock multiplexersLock_{1};
    std::atomic<std::thread::id> queueOwner_{};
    TAOutgoingQueue<TAMultiplexer> multiplexers_;                     // guarded by the queue lock
    std::deque<std::shared_ptr<TAMultiplexer>> waitingForStreamId_;   // guarded by the queue lock
    ChunkAvailabilityListener* chunkListener_ = nullptr;             // guarded by the queue lock
    int chunkListenerState_ = 0;                                      // guarded by the queue lock
    std::atomic<bool> closed_{false};

    mutable std::mutex streamIdLock_;
    TAStreamIdAllocator streamIds_;  // guarded by streamIdLock_
};
