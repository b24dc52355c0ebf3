/*
 * Checks how work is handed to the main thread and waited for, and a lock that can be taken when
 * its condition has a given value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/QSConditionLock.h"
#include "foundation/QSException.h"
#include "foundation/QSMainThread.h"

using namespace std::chrono_literals;

namespace {

TEST(QSMainThread, PerformAndWaitRunsOnPumpingThreadAndCarriesExceptions) {
    // Must come before the worker starts, so that its blocks are sent to this thread.
    QSMainThread::markCurrentThreadAsMain();
    std::atomic<bool> ranOnMain{false}, caught{false}, finished{false};
    std::thread worker([&] {
        QSMainThread::performAndWait([&] { ranOnMain = QSMainThread::isMainThread(); });
        try {
            // Thrown on the main thread but caught in the worker: the waiting call carries it
            // across.
            QSMainThread::performAndWait([] { throw QSRangeException("boom"); });
        } catch (const QSRangeException&) {
            caught = true;
        }
        finished = true;
    });
    // The worker is blocked until this thread runs its blocks, so the loop has to run before the
    // join; joining first would leave both waiting.
    EXPECT_TRUE(QSRunLoop::shared().runUntil([&] { return finished.load(); }, 5s));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(caught);

    int inline_ = 0;
    QSMainThread::performAndWait([&] { ++inline_; });  // already on main: inline
    EXPECT_EQ(inline_, 1);
    std::thread([] { EXPECT_THROW(QSMainThread::assertInMainThread(__FILE__, __LINE__), OrrowfellThreadingException); })
        .join();
}

TEST(QSConditionLock, HandsOverByCondition) {
    QSConditionLock lock(7);
    std::atomic<int> seen{0};
    std::thread waiter([&] {
        lock.lockWhenCondition(2);
        seen = 2;
        lock.unlockWithCondition(7);
    });
    lock.lockWhenCondition(7);
    // The waiter needs 2, so condition 1 leaves it asleep, and the timed attempt for 7 gives up
    // without holding the lock.
    lock.unlockWithCondition(1);
    EXPECT_FALSE(lock.lockWhenCondition(7, 20ms));
    // A plain lock ignores the condition, which makes it possible to take the lock at 1 and
    // release it at 2.
    lock.lock();
    lock.unlockWithCondition(2);
    waiter.join();
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(lock.condition(), 7);
    EXPECT_TRUE(lock.tryLockWhenCondition(7));
    // The lock is already held by the line above, so a second attempt fails at once instead of
    // waiting.
    EXPECT_FALSE(lock.tryLock());
    lock.unlock();
}

}  // namespace
