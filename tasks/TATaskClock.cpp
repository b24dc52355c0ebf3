#include "tasks/TATaskClock.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

// Seconds between the Unix epoch and the reference date.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

std::mutex& sourceLock() {
    static std::mutex lock;
    return lock;
}

// Lets the common case (no test source) skip the lock on every call.
std::atomic<bool> hasSource{false};

TATaskClock::Source& installedSource() {
    static TATaskClock::Source source;  // guarded by sourceLock()
    return source;
}

}  // namespace

double TATaskClock::systemNow() {
    using namespace std::chrono;
    const auto since1970 = duration<double>(system_clock::now().time_since_epoch()).count();
    return since1970 - kSecondsFrom1970To2001;
}

double TATaskClock::now() {
    if (!hasSource.load(std::memory_order_acquire)) return systemNow();
    Source source;
    {
        std::lock_guard l(sourceLock());
        source = installedSource();
    }
    return source ? source() : systemNow();
}

void TATaskClock::setSource(Source source) {
    std::lock_guard l(sourceLock());
    hasSource.store(static_cast<bool>(source), std::memory_order_release);
    installedSource() = std::move(source);
}
