// The receiving side's window on one transfer stream (G_TRANSFER_WINDOW_MSG):
// counts the payload bytes taken from the stream and those of them still
// on their way to the disk, and grants the sender more once an eighth of
// the window has been written since the last grant. So a disk that falls
// behind holds back its own stream at the sender, while the thread reading
// the connection goes on taking what arrives (never more than the window)
// and every other request's answer with it.
//
// Threads: taken() and close() on the routing thread; onTheWayToDisk() on
// the routing thread (+) and the write-behind thread (-). A grant goes out
// from whichever thread made it due; grants may leave out of order, and
// the sender keeps the largest. Holds no task: the write-behind thread may
// hold the last reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class TAMultiplexerTaskList;

class TAStreamWindow {
public:
    TAStreamWindow(std::weak_ptr<TAMultiplexerTaskList> list, std::uint16_t requestId);

    // Payload bytes of the stream, taken (processed) by the receiver.
    void taken(std::uint64_t bytes);
    // Bytes handed to the disk's thread (+) or written by it (-).
    void onTheWayToDisk(std::int64_t change);
    // The stream has ended or stopped: no more grants.
    void close() { open_ = false; }

private:
    void grantIfDue();

    const std::weak_ptr<TAMultiplexerTaskList> list_;
    const std::uint16_t requestId_;
    std::atomic<bool> open_{true};
    std::atomic<std::uint64_t> taken_{0};
    std::atomic<std::int64_t> onTheWay_{0};
    std::mutex lock_;
    std::uint64_t grantedFrom_ = 0;  // guarded by lock_: what was written at the last grant
};
