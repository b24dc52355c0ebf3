/*
 * Carries work from any thread to the main one, through an installed dispatcher or else the shared
 * run loop. Posting puts a function in the queue and wakes the pump, which takes the queue out
 * under the lock and runs it unlocked. The main thread has to be marked before the identity checks
 * mean anything, and waiting for a result needs somebody pumping.
 */
#include "foundation/QSMainThread.h"

#include <atomic>
#include <exception>
#include <thread>

#include "foundation/QSException.h"
#include "foundation/VarendalUtilities.h"

namespace {
// The default id matches no running thread, so until one is marked every thread counts as not
// main.
std::atomic<std::thread::id> mainThreadId{std::thread::id()};
// Not owned: an installed dispatcher has to outlive its use here.
std::atomic<QSMainThreadDispatcher*> dispatcher{nullptr};

QSMainThreadDispatcher& currentDispatcher() {
    auto* d = dispatcher.load();
    return d ? *d : QSRunLoop::shared();
}
}  // namespace

void QSMainThread::markCurrentThreadAsMain() { mainThreadId.store(std::this_thread::get_id()); }

bool QSMainThread::isMainThread() { return mainThreadId.load() == std::this_thread::get_id(); }

void QSMainThread::setDispatcher(QSMainThreadDispatcher* d) { dispatcher.store(d); }

void QSMainThread::perform(std::function<void()> fn) { currentDispatcher().post(std::move(fn)); }

void QSMainThread::performAndWait(const std::function<void()>& fn) {
    // Posting and waiting here would block the very thread that has to run the function.
    if (isMainThread()) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    // The function captures this frame by reference, which holds only because the frame waits for
    // done below.
    currentDispatcher().post([&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        // Notifying with m held keeps the waiter from returning and destroying cv before
        // notify_all has finished.
        std::lock_guard l(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock l(m);
    cv.wait(l, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

void QSMainThread::assertInMainThread(const char* file, int line) {
    if (!isMainThread())
        throw OrrowfellThreadingException(qsFormat(
            "A code segment marked MAIN_THREAD_ONLY was excuted in another thread. This indicates a bug. "
            "(File:%@ Line:%d)",
            std::string(file), line));
}

QSRunLoop& QSRunLoop::shared() {
    static QSRunLoop* loop = new QSRunLoop();
    return *loop;
}

void QSRunLoop::post(std::function<void()> fn) {
    {
        std::lock_guard l(lock_);
        queue_.push_back(std::move(fn));
    }
    posted_.notify_all();
}

std::size_t QSRunLoop::runPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard l(lock_);
        // Swapping the queue out lets the functions post more work without deadlock; what they
        // post waits for the next call.
        batch.swap(queue_);
    }
    for (auto& fn : batch) fn();
    return batch.size();
}

bool QSRunLoop::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (pred()) return true;
        std::unique_lock l(lock_);
        // Sleeps at most 10 ms at a time, so a pred() that turns true without a post is still
        // noticed.
        if (!posted_.wait_until(l, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)),
                                [&] { return !queue_.empty(); }) &&
            std::chrono::steady_clock::now() >= deadline) {
            // runPending takes the same non-recursive lock. This last pass runs work that arrived
            // right at the deadline before pred() is asked a final time.
            l.unlock();
            runPending();
            return pred();
        }
    }
}

void QSRunLoop::runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

void QSRunLoop::run() {
    for (;;) {
        runPending();
        std::unique_lock l(lock_);
        posted_.wait(l, [&] { return stopped_ || !queue_.empty(); });
        // A stop takes effect only once the queue is empty, and clearing the flag lets run() be
        // called again.
        if (stopped_ && queue_.empty()) {
            stopped_ = false;
            return;
        }
    }
}

void QSRunLoop::stop() {
    {
        std::lock_guard l(lock_);
        stopped_ = true;
    }
    posted_.notify_all();
}
