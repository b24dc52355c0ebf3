/*
 * Keeps one process-wide table of callbacks ordered by due tick and runs them on whichever thread
 * calls run_timers. schedule_timer adds an entry and passes a new earliest tick to the request
 * handler, whose owner later calls run_timers and re-arms from its answer. The table's lock is
 * released before a callback or the handler is called, so both may schedule or expire timers
 * themselves.
 */
#include "platform-services/ssh/SSHTimers.h"

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/VarendalLogger.h"

namespace tamo::ssh {
namespace {

struct Timer {
    TimerFn fn;
    const void* context;
};

struct TimerTable {
    std::mutex lock;
    std::multimap<long, Timer> timers;                   // guarded by lock
    std::function<void(long)> requestHandler;            // guarded by lock
};

TimerTable& table() {
    static TimerTable* shared = new TimerTable;  // never released, like every shared instance
    return *shared;
}

}  // namespace

long getticks() {
    using namespace std::chrono;
    return long(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

long schedule_timer(int ticksFromNow, TimerFn fn, const void* context) {
    long due = getticks() + (ticksFromNow < 0 ? 0 : ticksFromNow);
    std::function<void(long)> handler;
    {
        auto& t = table();
        std::lock_guard l(t.lock);
        // Must be judged before the insertion. With the first timer due at 500, a new one at 400
        // is announced, while one at 500 or 600 is not, as the owner is already armed for 500.
        bool earliest = t.timers.empty() || due < t.timers.begin()->first;
        t.timers.emplace(due, Timer{std::move(fn), context});
        if (earliest) handler = t.requestHandler;
    }
    if (handler) handler(due);
    return due;
}

// Drops waiting timers only: a callback that run_timers has already taken out still runs. The
// handler is not told, so the owner may wake early and simply get the next tick.
void expire_timer_context(const void* context) {
    auto& t = table();
    std::lock_guard l(t.lock);
    for (auto it = t.timers.begin(); it != t.timers.end();)
        it = it->second.context == context ? t.timers.erase(it) : std::next(it);
}

// Takes one timer per round and looks at the table afresh each time, so a callback may expire
// timers that are also due. `next` is left untouched when the answer is 0.
int run_timers(long now, long* next) {
    auto& t = table();
    for (;;) {
        Timer due;
        {
            std::lock_guard l(t.lock);
            if (t.timers.empty()) return 0;
            auto first = t.timers.begin();
            if (first->first > now) {
                if (next) *next = first->first;
                return 1;
            }
            due = std::move(first->second);
            t.timers.erase(first);
        }
        // A timer runs on the timer owner's thread; nothing may escape it.
        try {
            due.fn(now);
        } catch (const std::exception& e) {
            VLOG_DEBUG("SSH timer failed: %@", e.what());
        }
    }
}

void setTimerRequestHandler(std::function<void(long tick)> handler) {
    auto& t = table();
    std::lock_guard l(t.lock);
    t.requestHandler = std::move(handler);
}

}  // namespace tamo::ssh
