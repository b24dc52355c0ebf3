/*
 * Checks the timer queue by passing run_timers chosen tick values instead of waiting for real time
 * to pass.
 */
#include "platform-services/ssh/SSHTimers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tamo::ssh;

TEST(SSHTimersTest, DueTimersRunInOrderAndTheOwnerIsToldTheNextTick) {
    std::vector<long> requested;
    setTimerRequestHandler([&](long tick) { requested.push_back(tick); });
    std::vector<int> ran;
    int owner = 0, other = 0;
    long base = getticks();
    long late = schedule_timer(500, [&](long) { ran.push_back(2); }, &owner);
    long soon = schedule_timer(100, [&](long) { ran.push_back(1); }, &owner);
    schedule_timer(300, [&](long) { ran.push_back(99); }, &other);
    // Asked again only when the earliest tick moves forward in time.
    ASSERT_EQ(requested.size(), 2u);
    EXPECT_EQ(requested[1], soon);
    EXPECT_GE(soon, base + 100);

    // Drops the 300-tick timer by its owner's address; left in, it would be due before `late` and
    // put 99 in `ran`.
    expire_timer_context(&other);
    long next = 0;
    EXPECT_EQ(run_timers(soon - 1, &next), 1);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(next, soon);
    EXPECT_EQ(run_timers(soon, &next), 1);
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_EQ(next, late);
    // A timer that throws does not stop the others.
    schedule_timer(0, [](long) { throw std::runtime_error("boom"); }, &owner);
    // Returns 0 because the queue is now empty, so `next` is not checked here.
    EXPECT_EQ(run_timers(late, &next), 0);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // The handler holds a reference to the local `requested`, so it must be gone before this test
    // returns.
    setTimerRequestHandler({});
}
