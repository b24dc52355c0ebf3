// "On the main thread": the one door through which other threads hand work
// to the main thread. The agent and the tests pump a QSRunLoop; the
// application installs a dispatcher backed by its own event loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QSMainThreadDispatcher {
public:
    virtual ~QSMainThreadDispatcher() = default;
    // Queues fn to run on the main thread; never runs it inline.
    virtual void post(std::function<void()> fn) = 0;
};

class QSMainThread {
public:
    // Marks the calling thread as the main thread (done once by main()).
    static void markCurrentThreadAsMain();
    static bool isMainThread();
    // Runs fn later on the main thread.
    static void perform(std::function<void()> fn);
    // Runs fn on the main thread and waits; inline when already there. An
    // exception thrown by fn is raised again in the waiting thread.
    static void performAndWait(const std::function<void()>& fn);
    // Replaces the dispatcher (nullptr: the shared QSRunLoop).
    static void setDispatcher(QSMainThreadDispatcher* dispatcher);
    // Raises OrrowfellThreadingException unless on the main thread.
    static void assertInMainThread(const char* file, int line);
};

// A run loop of our own: a queue of functions run by whoever pumps it.
class QSRunLoop : public QSMainThreadDispatcher {
public:
    static QSRunLoop& shared();

    void post(std::function<void()> fn) override;
    // Runs everything queued now; answers how many ran.
    std::size_t runPending();
    // Runs queued work until pred() holds or the timeout passes; answers pred().
    bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
    // Runs queued work for the given time.
    void runFor(std::chrono::milliseconds duration);
    // Runs until stop() is called.
    void run();
    void stop();

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;  // guarded by lock_
    bool stopped_ = false;                      // guarded by lock_
};
