/*
 * Runs bodies on threads of their own or on one shared timer thread, in both cases through
 * runGuarded. start and detach wrap the body in that guard; performAfter puts it in a queue
 * ordered by due time, which the timer thread sleeps on and empties. The queue's lock covers its
 * map and counter, and is released while a body runs.
 */
#include "foundation/QSWorkerThread.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/QSException.h"
#include "foundation/VarendalLogger.h"

bool QSWorkerThread::runGuarded(const char* what, const Body& body, const FailureHandler& onFailure) noexcept {
    std::string text;
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        text = TAException::messageOf(e);
    } catch (...) {
        text = "unknown exception";
    }
    // Logging and the handler get a second guard because an exception leaving this noexcept method
    // would end the process.
    try {
        VLOG_DEBUG("The %@ thread stopped on an exception: %@", what, text);
        if (onFailure) onFailure(text);
    } catch (...) {
        // Nothing is left to tell; the thread still ends quietly.
    }
    return false;
}

std::thread QSWorkerThread::start(const char* what, Body body, FailureHandler onFailure) {
    // The closure owns both functions but holds `what` as a bare pointer, so that text must
    // outlive the thread.
    return std::thread([what, body = std::move(body), onFailure = std::move(onFailure)] {
        (void)runGuarded(what, body, onFailure);
    });
}

void QSWorkerThread::detach(const char* what, Body body, FailureHandler onFailure) {
    start(what, std::move(body), std::move(onFailure)).detach();
}

namespace {

// The timer thread's queue, ordered by when each body is due and then by
// the order given. Made once and never destroyed: the thread outlives
// every static destructor.
struct TimerQueue {
    using Clock = std::chrono::steady_clock;
    struct Entry {
        const char* what;
        QSWorkerThread::Body body;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::pair<Clock::time_point, std::uint64_t>, Entry> due;  // guarded by lock
    std::uint64_t given = 0;                                           // guarded by lock

    void run() {
        std::unique_lock l(lock);
        for (;;) {
            if (due.empty()) {
                changed.wait(l);
                continue;
            }
            const auto first = due.begin()->first.first;
            if (Clock::now() < first) {
                changed.wait_until(l, first);
                continue;
            }
            auto node = due.extract(due.begin());
            // Unlocked so that others can queue work meanwhile, and so that a body can call
            // performAfter itself without deadlock.
            l.unlock();
            (void)QSWorkerThread::runGuarded(node.mapped().what, node.mapped().body, {});
            l.lock();
        }
    }
};

TimerQueue& timerQueue() {
    static TimerQueue* const queue = [] {
        auto* made = new TimerQueue;
        QSWorkerThread::detach("timer", [made] { made->run(); }, {});
        return made;
    }();
    return *queue;
}

}  // namespace

void QSWorkerThread::performAfter(const char* what, std::chrono::milliseconds delay, Body body) {
    auto& queue = timerQueue();
    std::lock_guard l(queue.lock);
    const auto when = TimerQueue::Clock::now() + delay;
    // Only a new earliest entry must cut the current wait short: with one due in 500 ms, a 200 ms
    // entry wakes the thread and an 800 ms one does not.
    const bool first = queue.due.empty() || when < queue.due.begin()->first.first;
    queue.due.emplace(std::make_pair(when, ++queue.given), TimerQueue::Entry{what, std::move(body)});
    if (first) queue.changed.notify_one();
}
