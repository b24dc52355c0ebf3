// The library's timers on a millisecond tick clock. The library schedules a
// callback at a tick; whoever owns the process's timer (the application
// delegate) is told the earliest due tick through the request handler, and
// calls run_timers when its timer fires, re-arming for the next tick it
// answers.
#pragma once

#include <cstdint>
#include <functional>

namespace tamo::ssh {

using TimerFn = std::function<void(long now)>;

// Milliseconds of a monotonic clock; wraps like the signed tick it is.
long getticks();

// Calls `fn` once at `ticksFromNow` (at least 0) and answers its due tick.
// `context` lets expire_timer_context drop every timer of one owner.
long schedule_timer(int ticksFromNow, TimerFn fn, const void* context);
void expire_timer_context(const void* context);

// Runs every timer due at `now`; answers 1 with the next due tick in `next`
// when timers remain, else 0.
int run_timers(long now, long* next);

// Installs the hook told the earliest due tick whenever it changes (empty:
// nobody runs the timers, which is fine for a program that has none).
void setTimerRequestHandler(std::function<void(long tick)> handler);

}  // namespace tamo::ssh
