// The order in which queued outgoing streams are served: higher priority
// first, and within one priority the stream served least recently first
// (one that has not sent yet before all that have, in the order queued).
// Taking a chunk moves its stream behind the others of its priority, so
// streams of one priority take turns chunk by chunk while a stream of higher
// priority always goes first.
//
// Streams are kept by their stream identifier (1 to 255). Every operation is
// O(log n) in the number of queued streams and, once a stream is queued,
// none allocates: serving and pausing move the stream's node, they do not
// free it. Not locked: the task list holds its queue lock around it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>

template <typename Stream>
class TAOutgoingQueue {
public:
    using Pointer = std::shared_ptr<Stream>;

    bool empty() const { return order_.empty(); }
    std::size_t size() const { return order_.size(); }

    // Queues a stream under a free identifier.
    void add(Pointer stream, std::uint8_t streamId, std::int32_t priority) {
        Slot& slot = slots_[streamId];
        slot.stream = std::move(stream);
        slot.node = {};
        slot.where = order_.insert(Entry{priority, 0, ++queued_, streamId}).first;
        slot.queued = true;
    }

    // The stream under the identifier, queued or paused.
    const Pointer& at(std::uint8_t streamId) const { return slots_[streamId].stream; }
    bool isQueued(std::uint8_t streamId) const { return slots_[streamId].queued; }
    bool isPaused(std::uint8_t streamId) const { return slots_[streamId].stream && !slots_[streamId].queued; }

    // The identifier of the stream to serve next; 0 when empty.
    std::uint8_t front() const { return order_.empty() ? 0 : order_.begin()->streamId; }

    // The stream has supplied a chunk: it goes behind the others of its priority.
    void served(std::uint8_t streamId) {
        Slot& slot = slots_[streamId];
        if (!slot.queued) return;
        auto node = order_.extract(slot.where);
        node.value().served = ++served_;
        slot.where = order_.insert(std::move(node)).position;
    }

    // Out of the order, kept under its identifier with its place in the turn.
    bool pause(std::uint8_t streamId) {
        Slot& slot = slots_[streamId];
        if (!slot.queued) return false;
        slot.node = order_.extract(slot.where);
        slot.queued = false;
        return true;
    }
    bool resume(std::uint8_t streamId) {
        Slot& slot = slots_[streamId];
        if (slot.queued || !slot.stream || slot.node.empty()) return false;
        slot.where = order_.insert(std::move(slot.node)).position;
        slot.queued = true;
        return true;
    }

    // Drops the stream, queued or paused; answers it.
    Pointer remove(std::uint8_t streamId) {
        Slot& slot = slots_[streamId];
        if (slot.queued) order_.erase(slot.where);
        slot.node = {};
        slot.queued = false;
        return std::move(slot.stream);
    }

    template <typename Fn>
    void forEachQueued(Fn&& fn) const {
        for (const auto& e : order_) fn(e.streamId, slots_[e.streamId].stream);
    }

private:
    struct Entry {
        std::int32_t priority;
        std::uint64_t served;  // when it last supplied a chunk; 0 never
        std::uint64_t queued;  // order of queuing, to break ties fairly
        std::uint8_t streamId;
    };
    struct Order {
        bool operator()(const Entry& a, const Entry& b) const {
            if (a.priority != b.priority) return a.priority > b.priority;
            if (a.served != b.served) return a.served < b.served;
            return a.queued < b.queued;
        }
    };
    using Set = std::set<Entry, Order>;
    struct Slot {
        Pointer stream;
        typename Set::iterator where{};
        typename Set::node_type node;
        bool queued = false;
    };

    Set order_;
    std::array<Slot, 256> slots_{};
    std::uint64_t served_ = 0;
    std::uint64_t queued_ = 0;
};
