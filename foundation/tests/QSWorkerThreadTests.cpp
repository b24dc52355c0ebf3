/*
 * Checks that an exception thrown by a body on a worker thread ends only that body and reaches a
 * failure handler as text. The same guard is tried directly through runGuarded, and then with
 * bodies that run after a delay.
 */
#include "foundation/QSWorkerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/QSException.h"

namespace {

TEST(QSWorkerThread, AnExceptionEndsTheThreadAndReachesTheFailureHandler) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* text;  // nullptr: the body returns
    };
    const Case cases[] = {
        {"returns", [] {}, nullptr},
        {"standard", [] { throw std::length_error("too long for the wire"); }, "too long for the wire"},
        {"ours, without where", [] { throw TAInternalInconsistencyException("bad state", TASourceLocation{"x.cpp", 3}); }, "bad state"},
        {"anything", [] { throw 42; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        std::string seen = "(none)";
        auto thread = QSWorkerThread::start("test", c.body, [&](const std::string& text) { seen = text; });
        // The handler writes seen on the other thread without a lock, so the join must come before
        // the comparison.
        thread.join();
        EXPECT_EQ(seen, c.text ? c.text : "(none)") << c.name;
    }
    // A handler that raises in turn still leaves the process standing.
    QSWorkerThread::start("test", [] { throw std::runtime_error("first"); },
                          [](const std::string&) { throw std::runtime_error("second"); })
        .join();
    // The result tells whether the body returned normally; an empty handler is accepted even when
    // it throws.
    EXPECT_FALSE(QSWorkerThread::runGuarded("test", [] { throw std::runtime_error("x"); }, {}));
    EXPECT_TRUE(QSWorkerThread::runGuarded("test", [] {}, {}));
}

TEST(QSWorkerThread, DelayedBodiesRunByTheirTimeAndARaisingOneStopsNoOther) {
    using namespace std::chrono_literals;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> ran;
    const auto note = [&](std::string name) {
        // The name is copied because the parameter is gone by the time the body runs; the lock,
        // condition and list outlive it and are used by reference.
        return [&, name] {
            std::lock_guard l(lock);
            ran.push_back(name);
            changed.notify_all();
        };
    };
    // Taken before anything is scheduled, so the wait measured below cannot come out shorter than
    // the longest delay.
    const auto started = std::chrono::steady_clock::now();
    QSWorkerThread::performAfter("test", 150ms, note("late"));
    QSWorkerThread::performAfter("test", 20ms, [] { throw std::runtime_error("a retry that fails"); });
    QSWorkerThread::performAfter("test", 50ms, note("early"));
    QSWorkerThread::performAfter("test", 50ms, note("early, given second"));
    std::unique_lock l(lock);
    // The test of the size also covers bodies that ran before this wait began. Three are expected,
    // since the throwing one records nothing, and 10 s is only an upper limit.
    ASSERT_TRUE(changed.wait_for(l, 10s, [&] { return ran.size() == 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    // "late" was given first but is due last, while the two bodies due after 50 ms keep the order
    // they were given in.
    EXPECT_EQ(ran, (std::vector<std::string>{"early", "early, given second", "late"}));
}

}  // namespace
