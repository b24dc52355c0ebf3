/*
 * Keeps a start and a stop time, with a stop of 0 meaning still running, and formats their
 * difference as text.
 */
#include "foundation/QSTimer.h"

#include <charconv>

#include "foundation/PlistValue.h"
#include "foundation/QSFormat.h"

double QSTimer::now() { return PlistDate::now().secondsSince2001; }
void QSTimer::start() { start_ = now(); }
void QSTimer::stop() { stop_ = now(); }
void QSTimer::restart() {
    start_ = now();
    stop_ = 0;
}
double QSTimer::elapsed() const { return (stop_ != 0 ? stop_ : now()) - start_; }

std::string QSTimer::elapsedTimeString() const {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, elapsed());
    // to_chars ignores the locale and writes no terminator, so the string is built up to res.ptr.
    return qsFormat("%@ sec.", std::string(buf, res.ptr));
}

std::string QSTimer::description() const {
    return qsFormat("{%@ at %p: %@ (%@)}", "QSTimer", static_cast<const void*>(this), elapsedTimeString(),
                    stop_ == 0 ? "running" : "stopped");
}
