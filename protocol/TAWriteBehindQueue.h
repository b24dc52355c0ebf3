// Disk writes of arriving files, done on a thread of their own so that the
// thread reading the connection goes back to the socket (and to the next
// small reply) while the bytes reach the disk. Jobs run one at a time in the
// order given; each job writes what it carries and only then records it as
// written (see TAPartialFile), so nothing counts bytes that are not on disk.
//
// Bounded: a job is queued only while the jobs waiting hold less than
// kMaxQueuedBytes; past that, the queuing thread waits, and so the stream
// slows to the disk's pace instead of filling memory. A writer whose bytes
// a bound of its own holds back (a transfer stream's window, which stops
// the sender) queues without waiting: the thread reading the connection
// never stops for the disk, so the answers behind the stream still come.
//
// Ownership and threads: one queue per process (shared()), started on first
// use through QSWorkerThread; any thread may queue. Its thread is stopped
// and joined when the queue goes away, after the jobs already queued ran.
// A job may hold the last reference to the queue (through the file it
// writes): the queue then goes away on its own thread, which is left to end
// by itself, as the state it runs on is shared with it.
// A job must not throw (it records its own failure); one that does is
// logged and the queue goes on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TAWriteBehindQueue {
public:
    // What may wait for the disk before a writer is held up.
    static constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

    using Job = std::function<void()>;

    static std::shared_ptr<TAWriteBehindQueue> shared();

    TAWriteBehindQueue();
    ~TAWriteBehindQueue();
    TAWriteBehindQueue(const TAWriteBehindQueue&) = delete;
    TAWriteBehindQueue& operator=(const TAWriteBehindQueue&) = delete;

    // Queues `job`, which writes `bytes`; with waitForRoom, waits first
    // while the queue is full. Queued bytes count towards the bound either way.
    void enqueue(Job job, std::size_t bytes, bool waitForRoom = true);
    // Bytes of the jobs queued and running.
    std::size_t queuedBytes() const;

    // Tests only: runs on the queue's thread before each job, so a test can
    // make the disk slow. Empty in the program.
    static void setJobHookForTesting(std::function<void()> hook);

private:
    struct State {
        mutable std::mutex lock;
        std::condition_variable changed;
        std::deque<std::pair<Job, std::size_t>> jobs;  // guarded by lock
        std::size_t queuedBytes = 0;                   // guarded by lock
        bool stopping = false;                         // guarded by lock
    };
    static void run(State& state);

    const std::shared_ptr<State> state_ = std::make_shared<State>();  // shared with the thread
    std::thread thread_;
};
