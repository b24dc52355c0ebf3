/*
 * Carries chunks both ways between one connection and the tasks on it. An incoming chunk goes to
 * the receiver waiting for its type and request, else to the one bound to its stream, else to one
 * the host supplies. An outgoing stream gets a stream identifier and a place in the queue, from
 * which the writer takes one chunk per call until the stream is finished and its identifier passes
 * on. The queue's lock carries a condition value that tells the writer whether there is work, so
 * changes to the queue are made through QueueLock.
 */
#include "tasks/TABaseTaskList.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TAFunctions.h"
#include "protocol/TAMessageFactory.h"
#include "tasks/TATask.h"
#include "tasks/TATaskClock.h"

namespace {

// Condition values of multiplexersLock_, which the header starts at 1. Writers wait for 2, and a
// closed list stays at 2 even with nothing queued.
constexpr int kQueueEmpty = 1;
constexpr int kChunksWaiting = 2;

}  // namespace

// Holds the queue lock for a scope and leaves it through the state update,
// also when a multiplexer throws while making its chunk.
class TABaseTaskList::QueueLock {
public:
    // The owner is stored only once the lock is held. The checks below compare it with the calling
    // thread to catch a second attempt to lock from chunk production.
    QueueLock(TABaseTaskList& list) : list_(list) {
        list_.multiplexersLock_.lock();
        list_.queueOwner_.store(std::this_thread::get_id());
    }
    // Adopts a lock its caller has just taken.
    QueueLock(TABaseTaskList& list, std::adopt_lock_t) : list_(list) {
        list_.queueOwner_.store(std::this_thread::get_id());
    }
    // Leaving may call the listener, and a destructor must not throw, so a listener that throws
    // here would end the process.
    ~QueueLock() { list_.unlockMultiplexersLock(); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    TABaseTaskList& list_;
};

std::shared_ptr<TABaseTaskList> TABaseTaskList::initWithDefaultClientRange(std::shared_ptr<const TATaskHost> host) {
    return std::make_shared<TABaseTaskList>(kClientRequestIdRange, std::move(host));
}

std::shared_ptr<TABaseTaskList> TABaseTaskList::initWithDefaultServerRange(std::shared_ptr<const TATaskHost> host) {
    return std::make_shared<TABaseTaskList>(kServerRequestIdRange, std::move(host));
}

std::shared_ptr<TABaseTaskList> TABaseTaskList::initWithLocalRequestIdRange(TARequestIdRange range,
                                                                            std::shared_ptr<const TATaskHost> host) {
    return std::make_shared<TABaseTaskList>(range, std::move(host));
}

// A null host becomes the headless one, so host() can dereference host_ without a test. The
// identifier table covers the same range that isRequestIdLocal answers for.
TABaseTaskList::TABaseTaskList(TARequestIdRange range, std::shared_ptr<const TATaskHost> host)
    : range_(range), host_(host ? std::move(host) : TAApplicationTaskHost::headless()), activeRequestIds_(range) {
    tasks_.reserve(32);
    demultiplexerForRequestId_.reserve(8);
}

TABaseTaskList::~TABaseTaskList() = default;

// ---- Tasks ----

void TABaseTaskList::addTask(const std::shared_ptr<TATask>& task) {
    if (!task) return;
    // Checked before the tasks lock is touched, so a call from chunk production raises with the
    // list unchanged.
    checkQueueLockNotHeld("Internal bug: -addTask called under the queue lock");
    std::lock_guard l(tasksLock_);
    tasks_.push_back(task);
    taskAdded(task);
}

void TABaseTaskList::removeTask(const std::shared_ptr<TATask>& task) {
    if (!task) return;
    checkQueueLockNotHeld("Internal bug: -removeTask called under the queue lock");
    std::lock_guard l(tasksLock_);
    // Zero means the task has no identifier. Otherwise ownership is compared first, because a task
    // can carry an identifier that belongs to another: if the peer chose one already taken,
    // registration fails but the task still holds the number. Releasing it blindly would cut the
    // real owner off from its messages.
    if (const auto rid = task->requestId(); rid != 0) {
        std::lock_guard r(reqIdLock_);
        if (auto owner = activeRequestIds_.find(rid); owner && owner->get() == task.get())
            activeRequestIds_.release(rid);
    }
    tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), task), tasks_.end());
    taskDropped(task);
}

std::shared_ptr<TATask> TABaseTaskList::taskWithRequestId(std::uint16_t rid) const {
    std::lock_guard l(reqIdLock_);
    auto owner = activeRequestIds_.find(rid);
    return owner ? *owner : nullptr;
}

std::size_t TABaseTaskList::activeTaskCount() const {
    std::lock_guard l(tasksLock_);
    return tasks_.size();
}

std::shared_ptr<TATask> TABaseTaskList::taskAtIndex(std::int32_t index) const {
    std::lock_guard l(tasksLock_);
    // An index outside the list gives null, so a caller stepping through by index copes with tasks
    // leaving between calls.
    if (index < 0 || static_cast<std::size_t>(index) >= tasks_.size()) return nullptr;
    return tasks_[static_cast<std::size_t>(index)];
}

std::vector<std::shared_ptr<TATask>> TABaseTaskList::tasks() const {
    std::lock_guard l(tasksLock_);
    // Returns a copy, so the caller can walk it without the lock while tasks come and go; the
    // references keep those tasks alive.
    return tasks_;
}

void TABaseTaskList::failAllTasks(const std::string& text) {
    std::lock_guard l(tasksLock_);
    // Iterates over a copy because a failing task may remove itself, which would invalidate
    // iterators into tasks_. The lock is recursive, so removeTask can run on this thread in the
    // meantime.
    const auto remaining = tasks_;
    for (const auto& task : remaining) {
        // One task that throws while ending must not keep the rest from being failed.
        try {
            task->failWithoutSending(text);
        } catch (const std::exception& e) {
            VLOG_DEBUG("Ending %@: %@", task->description(), e.what());
        }
        // Does nothing if the failure has already removed the task. The hook after it runs either
        // way, so an override must accept a task it has dropped before.
        tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), task), tasks_.end());
        taskDropped(task);
    }
}

// ---- Request identifiers ----

bool TABaseTaskList::registerRequestId(const std::shared_ptr<TATask>& task) {
    std::lock_guard l(reqIdLock_);
    const auto rid = activeRequestIds_.allocate(task);
    if (rid == 0) {
        VLOG_DEBUG("WARNING: FAILING TO ALLOCATE REQ ID.");
        return false;
    }
    // Set while the lock is still held, so no other thread can find the task by an identifier it
    // does not carry yet.
    task->setRequestId(rid);
    return true;
}

bool TABaseTaskList::registerForMessagesOnRequestId(const std::shared_ptr<TATask>& task) {
    std::lock_guard l(reqIdLock_);
    // The task must already carry the peer's identifier; this only claims it.
    return activeRequestIds_.registerOwner(task->requestId(), task);
}

void TABaseTaskList::unregisterRequestId(std::uint16_t rid) {
    std::lock_guard l(reqIdLock_);
    // Releases the identifier whoever owns it, unlike removeTask, so the caller must know it is
    // its own.
    activeRequestIds_.release(rid);
}

// ---- Routing tables ----

bool TABaseTaskList::registerDemultiplexer(const std::shared_ptr<TAMultiplexer>& multiplexer, std::int16_t type,
                                           std::uint16_t rid) {
    std::lock_guard l(demultiplexerForRequestIdLock_);
    // An existing entry is kept and the answer is false. The key holds the type in the upper half
    // and the request in the lower: type 1200 on request 5 gives 0x04B00005.
    return demultiplexerForRequestId_.emplace(keyForWaitingDemultiplexer(type, rid), multiplexer).second;
}

std::shared_ptr<TAMultiplexer> TABaseTaskList::demultiplexerForMessageType(std::int16_t type, std::uint16_t rid) {
    std::lock_guard l(demultiplexerForRequestIdLock_);
    if (demultiplexerForRequestId_.empty()) return nullptr;
    auto it = demultiplexerForRequestId_.find(keyForWaitingDemultiplexer(type, rid));
    if (it == demultiplexerForRequestId_.end()) return nullptr;
    // Taken out as it is found, so later chunks of the same stream have to be routed by stream
    // identifier.
    auto found = std::move(it->second);
    demultiplexerForRequestId_.erase(it);
    return found;
}

void TABaseTaskList::addDemultiplexer(const std::shared_ptr<TAMultiplexer>& multiplexer) {
    std::shared_ptr<TAMultiplexer> replaced;  // released after the lock
    {
        std::lock_guard l(demultiplexersLock_);
        auto& slot = demultiplexers_[multiplexer->streamId()];
        // Binding the same multiplexer again is silent; only a different one in the slot draws the
        // warning.
        if (slot && slot != multiplexer) {
            VLOG_DEBUG("WARNING: -addDemultiplexer is adding a demultiplexer for stream id %@, but one already existed...",
                       static_cast<int>(multiplexer->streamId()));
        }
        replaced = std::exchange(slot, multiplexer);
        multiplexer->setIsInDemultiplexerQueue(true);
    }
    multiplexer->setTaskList(weak_from_this());
}

void TABaseTaskList::removeDemultiplexer(TAMultiplexer& multiplexer) {
    std::shared_ptr<TAMultiplexer> removed;  // released after the lock
    {
        std::lock_guard l(demultiplexersLock_);
        auto& slot = demultiplexers_[multiplexer.streamId()];
        // The multiplexer must still have the stream identifier it was bound under, since that
        // selects the slot. A mismatch raises before anything is changed.
        if (slot.get() != &multiplexer) TA_RAISE("FATAL ERROR! mpxr!=demultiplexer in TABaseTaskList");
        removed = std::move(slot);
        multiplexer.setIsInDemultiplexerQueue(false);
    }
}

std::shared_ptr<TAMultiplexer> TABaseTaskList::demultiplexerWithStreamId(std::uint8_t streamId) const {
    std::lock_guard l(demultiplexersLock_);
    return demultiplexers_[streamId];
}

void TABaseTaskList::failReceiver(TAMultiplexer& receiver, const std::string& reason) {
    // A task ends through its own failure path. Any other receiver is just unbound, and only if
    // bound, because removeDemultiplexer raises otherwise. The reason is passed as an argument so
    // that a percent sign in it is not read as a format.
    if (auto task = dynamic_cast<TATask*>(&receiver)) {
        task->failWithString("%@", reason);
    } else if (receiver.isInDemultiplexerQueue()) {
        removeDemultiplexer(receiver);
    }
}

void TABaseTaskList::chunkReceived(const TAChunk& chunk) {
    std::shared_ptr<TAMultiplexer> receiver;
    // The one-shot table comes first, so a waiting receiver gets its reply even when the whole
    // reply fits in one chunk.
    if (chunk.hasRequestId() && chunk.hasMessageType())
        receiver = demultiplexerForMessageType(chunk.messageType(), chunk.requestId());
    if (receiver) {
        // Binding here lets the following chunks of this stream find the same receiver.
        if (chunk.hasStreamId()) {
            receiver->setStreamId(chunk.streamId());
            addDemultiplexer(receiver);
        }
    } else if (chunk.isInitialChunk() && chunk.isFinalChunk()) {
        receiver = host_->receiverForUnsolicitedChunk(chunk, *this);
        if (!receiver) {
            TALogDebug("DROPPING CHUNK @ %@: UNSOLICITED / UNSUPPORTED ", chunk.description());
            return;
        }
    } else if (!chunk.hasStreamId()) {
        TALogDebug("DROPPING CHUNK @ %@: PROTOCOL VIOLATION / MULTIPLEXED W/ NO STREAM ID ", chunk.description());
        return;
    } else if (chunk.streamId() == 0) {
        TALogDebug("DROPPING CHUNK @ %@: PROTOCOL VIOLATION / MULTIPLEXED CHUNK WITH STREAM ID 0 ",
                   chunk.description());
        return;
    } else {
        receiver = demultiplexerWithStreamId(chunk.streamId());
        if (!receiver) {
            receiver = host_->receiverForUnsolicitedChunk(chunk, *this);
            if (!receiver) {
                TALogDebug("DROPPING CHUNK @ %@: UNSOLICITED / UNSUPPORTED ", chunk.description());
                return;
            }
            // The identifier has to be set first, because addDemultiplexer picks the slot from it.
            receiver->setStreamId(chunk.streamId());
            addDemultiplexer(receiver);
        }
    }
    try {
        // None of the list's locks is held here, so the receiver may queue replies or add and
        // remove tasks.
        receiver->processChunk(chunk);
    } catch (const std::exception& e) {
        VLOG_DEBUG("Exception caught in chunk processing: %@", e.what());
        failReceiver(*receiver, TAException::messageOf(e));
    } catch (...) {
        failReceiver(*receiver, "unknown exception");
    }
}

// ---- Outgoing queue ----

std::uint8_t TABaseTaskList::registerStreamId() {
    std::lock_guard l(streamIdLock_);
    return streamIds_.reserve();
}

void TABaseTaskList::unregisterStreamId(std::uint8_t streamId) {
    std::lock_guard l(streamIdLock_);
    streamIds_.release(streamId);
}

void TABaseTaskList::checkQueueLockHeld(const char* text) const {
    // Needs no lock: a thread can only read its own identifier here if it stored it itself.
    if (queueOwner_.load() != std::this_thread::get_id()) TA_RAISE("%@", text);
}

void TABaseTaskList::checkQueueLockNotHeld(const char* text) const {
    if (queueOwner_.load() == std::this_thread::get_id()) TA_RAISE("%@", text);
}

void TABaseTaskList::addMultiplexer(const std::shared_ptr<TAMultiplexer>& multiplexer) {
    if (!multiplexer) return;
    checkQueueLockNotHeld("Internal bug: -addMultiplexer called under the queue lock");
    // Set before queueing, because the writer may ask for a chunk as soon as the queue lock is
    // left.
    multiplexer->setTaskList(weak_from_this());
    const auto streamId = registerStreamId();
    QueueLock lock(*this);
    // Zero means that no identifier was free. The stream then waits in arrival order, outside the
    // send queue.
    if (streamId == 0) {
        VLOG_DEBUG("No free stream id; %@ waits for one.", multiplexer->description());
        waitingForStreamId_.push_back(multiplexer);
        return;
    }
    unsafeAddMultiplexer(multiplexer, streamId);
}

void TABaseTaskList::unsafeAddMultiplexer(const std::shared_ptr<TAMultiplexer>& multiplexer, std::uint8_t streamId) {
    checkQueueLockHeld("Internal bug: -unsafeAddMultiplexer called without lock");
    multiplexer->setStreamId(streamId);
    // The stream identifier is also the queue's key: at, pause, resume, served and remove all take
    // it.
    multiplexers_.add(multiplexer, streamId, multiplexer->priority());
}

void TABaseTaskList::unsafeRemoveMultiplexer(std::uint8_t streamId) {
    checkQueueLockHeld("Internal bug: -unsafeRemoveMultiplexer called without lock");
    multiplexers_.remove(streamId);
}

void TABaseTaskList::unsafeDeregisterMultiplexer(std::uint8_t streamId) {
    checkQueueLockHeld("Internal bug: -unsafeDeregisterMultiplexer called without lock");
    // Removed first, because the next stream reuses the number. If stream 7 ends while another
    // waits, that one is queued as 7 and the allocator goes on counting 7 as in use.
    unsafeRemoveMultiplexer(streamId);
    if (!waitingForStreamId_.empty()) {
        // The identifier goes straight to the stream that has waited longest.
        auto next = std::move(waitingForStreamId_.front());
        waitingForStreamId_.pop_front();
        unsafeAddMultiplexer(next, streamId);
        return;
    }
    unregisterStreamId(streamId);
}

void TABaseTaskList::pauseMultiplexer(TAMultiplexer& multiplexer) {
    checkQueueLockHeld("Internal bug: -pauseMultiplexer called without lock");
    // Identifiers are handed on, so a multiplexer that has left the queue may carry a number now
    // used by another stream. Comparing the objects keeps it from pausing that one.
    if (multiplexers_.at(multiplexer.streamId()).get() == &multiplexer) multiplexers_.pause(multiplexer.streamId());
}

void TABaseTaskList::resumeMultiplexer(TAMultiplexer& multiplexer) {
    checkQueueLockNotHeld("Internal bug: -resumeMultiplexer called under the queue lock");
    // Leaving this scope updates the condition, which is what wakes a writer blocked on an empty
    // queue.
    QueueLock lock(*this);
    if (multiplexers_.at(multiplexer.streamId()).get() == &multiplexer) multiplexers_.resume(multiplexer.streamId());
}

void TABaseTaskList::unlockMultiplexersLock() {
    const int state = multiplexers_.empty() ? kQueueEmpty : kChunksWaiting;
    // The listener hears changes only: ten streams queued one after another onto an empty queue
    // give one call.
    if (chunkListener_ && state != chunkListenerState_) {
        if (state == kChunksWaiting) {
            chunkListener_->outgoingChunksAvailable();
        } else {
            chunkListener_->outgoingChunksEmpty();
        }
        chunkListenerState_ = state;
    }
    // Cleared before unlocking. Afterwards another thread could already have stored itself as
    // owner, and this would wipe that out.
    queueOwner_.store(std::thread::id());
    // A closed list keeps waiting writers passing so they see it is closed.
    multiplexersLock_.unlockWithCondition(closed_.load() ? kChunksWaiting : state);
}

void TABaseTaskList::close() {
    QueueLock lock(*this);
    // Set under the lock, so that leaving it publishes the waiting condition and releases blocked
    // writers.
    closed_.store(true);
}

void TABaseTaskList::setChunkAvailabilityListener(ChunkAvailabilityListener* listener) {
    QueueLock lock(*this);
    // The recorded state starts at 0, which matches neither condition, so the first listener
    // learns the current state as this lock is left.
    chunkListener_ = listener;
}

std::size_t TABaseTaskList::queuedMultiplexerCount() const {
    auto& self = const_cast<TABaseTaskList&>(*this);
    QueueLock lock(self);
    return multiplexers_.size();
}

std::size_t TABaseTaskList::multiplexersWaitingForStreamId() const {
    auto& self = const_cast<TABaseTaskList&>(*this);
    QueueLock lock(self);
    return waitingForStreamId_.size();
}

bool TABaseTaskList::nextQueuedChunk(bool wait, Bytes& out) {
    if (wait) {
        multiplexersLock_.lockWhenCondition(kChunksWaiting);
    } else if (!multiplexersLock_.tryLockWhenCondition(kChunksWaiting)) {
        return false;
    }
    // Declared outside the lock's scope: the producer must outlive its removal from the queue, and
    // the failure is acted on after unlocking.
    std::shared_ptr<TAMultiplexer> producer;
    std::shared_ptr<TATask> failedTask;
    std::string failure;
    bool produced = false;
    bool finished = false;
    {
        QueueLock lock(*this, std::adopt_lock);
        const auto streamId = multiplexers_.front();
        // Zero means an empty queue, which a writer meets here once the list is closed. Streams
        // still queued at closing go on being served.
        if (streamId == 0) return false;
        producer = multiplexers_.at(streamId);
        // The buffer may already hold earlier chunks. With 100 bytes in it, a producer that adds
        // 50 and then throws leaves 100 again.
        const auto before = out.size();
        try {
            (void)producer->overlappingAllowed();
            producer->appendNextChunk(out);
            produced = out.size() > before;
            // Asked without running the send-completed hook, which may end
            // its task and so must wait until the lock is left.
            finished = producer->hasSentFinalChunk();
            // An unfinished stream keeps its identifier and stays queued. A finished one gives
            // both up at once, so a waiting stream can take over before the next call.
            if (!finished && multiplexers_.at(streamId) == producer) {
                producer->setLastSentTime(TATaskClock::now());
                multiplexers_.served(streamId);
            } else if (multiplexers_.at(streamId) == producer) {
                unsafeDeregisterMultiplexer(streamId);
            }
        } catch (const std::exception& e) {
            // A stream that cannot make its chunk leaves the queue, and its
            // task fails, rather than stopping the writer for everyone.
            out.resize(before);
            produced = false;
            finished = false;
            unsafeDeregisterMultiplexer(streamId);
            VLOG_DEBUG("Exception caught while sending: %@", e.what());
            // Null for a multiplexer that is not a task; it leaves the queue with only the log
            // entry.
            failedTask = std::dynamic_pointer_cast<TATask>(producer);
            failure = TAException::messageOf(e);
        }
    }
    // Failing queues a reply, so only once the queue lock is left.
    if (failedTask) failedTask->failWithString("%@", failure);
    // The final chunk has been taken: the hook runs once, here (hasNextChunk
    // runs it and answers false).
    if (finished) {
        // The hook may throw as well, and that must fail the one task rather than reach the
        // writer.
        try {
            (void)producer->hasNextChunk();
        } catch (const std::exception& e) {
            VLOG_DEBUG("Exception caught while completing a send: %@", e.what());
            if (auto task = std::dynamic_pointer_cast<TATask>(producer)) task->failWithString("%@", TAException::messageOf(e));
        }
    }
    // Only the stream that supplied the chunk is told; telling every queued
    // stream would cost every chunk as much as the queue is long.
    producer->didFinishNextChunk();
    // Also false when the producer failed, even if other streams are queued, so a waiting writer
    // should ask isClosed before it stops.
    return produced;
}

std::optional<Bytes> TABaseTaskList::nextQueuedChunk(bool wait) {
    Bytes out;
    if (!nextQueuedChunk(wait, out)) return std::nullopt;
    return out;
}

const TAMessageFactory& TABaseTaskList::receivingMessageFactory() const { return host_->messageFactory(); }
