// Bytes per second over a sliding window of the last 5 seconds, kept in
// buckets of a tenth of a second, so the transfers window shows a rate that
// follows the connection without jumping at every block. Not locked: its
// transfer task uses it only under its progress lock.
#pragma once

#include <cstdint>
#include <map>

#include "tasks/TATaskClock.h"

class TAThroughputCalculator {
public:
    // How far back transferred bytes still count.
    static constexpr std::int64_t kWindowTenths = 50;

    // The clock defaults to the task engine's; tests pass their own.
    explicit TAThroughputCalculator(TATaskClock::Source clock = {});

    void bytesWereTransferred(std::uint32_t count);
    // The bytes still in the window divided by the time from the earliest
    // bucket to now; 0 without buckets or while no time has passed.
    std::int32_t throughput();

    std::size_t bucketCount() const { return bytesForTimesInWindow_.size(); }

private:
    // The current tenth of a second, as a count of tenths since the
    // reference date, rounded toward negative infinity.
    std::int64_t now() const;
    void trimWindow(std::int64_t nowTenth);

    TATaskClock::Source clock_;
    std::map<std::int64_t, std::uint64_t> bytesForTimesInWindow_;
};
