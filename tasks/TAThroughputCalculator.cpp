/*
 * Turns reported byte counts into a rate. Each report is added to the bucket of its tenth of a
 * second, and both reporting and reading first drop what has left the window, so the map stays
 * small even when only one of them is called.
 */
#include "tasks/TAThroughputCalculator.h"

#include <cmath>
#include <limits>

TAThroughputCalculator::TAThroughputCalculator(TATaskClock::Source clock) : clock_(std::move(clock)) {}

std::int64_t TAThroughputCalculator::now() const {
    const double seconds = clock_ ? clock_() : TATaskClock::now();
    // Rounded to microseconds first, so 0.3 seconds is the third tenth and
    // not, through binary fractions, the end of the second one.
    const auto micros = static_cast<std::int64_t>(std::llround(seconds * 1e6));
    constexpr std::int64_t kMicrosPerTenth = 100000;
    std::int64_t tenth = micros / kMicrosPerTenth;
    if (micros % kMicrosPerTenth != 0 && micros < 0) --tenth;
    return tenth;
}

// Drops buckets exactly kWindowTenths old as well: at tenth 100, bucket 50 goes and 51 stays.
void TAThroughputCalculator::trimWindow(std::int64_t nowTenth) {
    const auto oldest = bytesForTimesInWindow_.upper_bound(nowTenth - kWindowTenths);
    bytesForTimesInWindow_.erase(bytesForTimesInWindow_.begin(), oldest);
}

void TAThroughputCalculator::bytesWereTransferred(std::uint32_t count) {
    const auto tenth = now();
    bytesForTimesInWindow_[tenth] += count;
    trimWindow(tenth);
}

// 1000 bytes in tenth 10 and 500 in tenth 12, read at tenth 15, give 1500 / 0.5 = 3000. Rates
// beyond the 32-bit range are capped.
std::int32_t TAThroughputCalculator::throughput() {
    const auto tenth = now();
    trimWindow(tenth);
    if (bytesForTimesInWindow_.empty()) return 0;
    std::uint64_t sum = 0;
    for (const auto& [time, bytes] : bytesForTimesInWindow_) sum += bytes;
    const auto earliest = bytesForTimesInWindow_.begin()->first;
    if (earliest >= tenth) return 0;
    const double rate = static_cast<double>(sum) / (static_cast<double>(tenth - earliest) / 10.0);
    if (rate >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rate);
}
