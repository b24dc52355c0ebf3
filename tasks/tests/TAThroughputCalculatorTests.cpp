/*
 * Checks the throughput meter against a clock the tests move by hand, so nothing sleeps. The
 * fixture passes the meter a lambda that reads its `now` field at each call, so a change to `now`
 * counts from the next call on.
 */
#include <gtest/gtest.h>

#include "tasks/TAThroughputCalculator.h"

namespace {

struct Meter : ::testing::Test {
    double now = 500.0;
    TAThroughputCalculator meter{[this] { return now; }};
};

TEST_F(Meter, NothingYetOrNoTimePassedIsZero) {
    EXPECT_EQ(meter.throughput(), 0);
    meter.bytesWereTransferred(1000);
    meter.bytesWereTransferred(1000);
    EXPECT_EQ(meter.throughput(), 0);
}

TEST_F(Meter, EvenBlocksOverTwoSecondsGiveBytesPerSecond) {
    for (int i = 0; i < 20; ++i) {
        meter.bytesWereTransferred(50000);
        now += 0.1;
    }
    EXPECT_NEAR(meter.throughput(), 500000, 5000);
}

TEST_F(Meter, BucketsOlderThanFiveSecondsNoLongerCount) {
    meter.bytesWereTransferred(1000000);
    now += 5.0;
    EXPECT_EQ(meter.throughput(), 0);
    EXPECT_EQ(meter.bucketCount(), 0u);
    meter.bytesWereTransferred(1000);
    now += 4.9;
    meter.bytesWereTransferred(1000);
    // The first block is 4.9 s old and still inside the window, so both count: 2000 / 4.9 is
    // 408.16, cut to 408.
    EXPECT_EQ(meter.throughput(), static_cast<std::int32_t>(2000 / 4.9));
}

TEST_F(Meter, ManyBlocksKeepAtMostAWindowOfBuckets) {
    for (int i = 0; i < 10000; ++i) {
        meter.bytesWereTransferred(10);
        now += 0.01;
    }
    EXPECT_LE(meter.bucketCount(), 51u);
}

TEST_F(Meter, TenthsAreCutAtTheirDecimalBoundary) {
    // 0.3 s is not exactly representable; it must still start the third tenth.
    now = 0.2;
    meter.bytesWereTransferred(100);
    now = 0.3;
    // 100 bytes over one tenth of a second make 1000 per second.
    EXPECT_EQ(meter.throughput(), 1000);
}

}  // namespace
