/*
 * Routes finished log lines into a vector through a sink and checks their text, the level
 * threshold, and what arrives when many threads log at once. The logger is one object for the
 * whole process, so the fixture puts it back to no sink and level 0 after each of its tests. The
 * last test goes without a sink: it runs the logger in child processes and matches what they leave
 * on standard error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <set>
#include <thread>
#include <vector>

#include "foundation/VarendalLogger.h"

namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures this fixture, so TearDown has to take it out before the fixture is
        // destroyed.
        VarendalLogger::sharedLogger().setSink([this](int, const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        VarendalLogger::sharedLogger().setSink({});
        VarendalLogger::sharedLogger().setLogLevel(0);
    }
    std::vector<std::string> lines;
};

TEST_F(LoggerTest, LineFormatHasTwoBlanksAndOneTrailing) {
    auto& log = VarendalLogger::sharedLogger();
    log.setLogLevel(0);
    log.logWithLevel(0, "/a/b/TAConnection.m", 77, "hello %@", "world");
    log.logWithLevel(0, "NoSlash.m", 3, "x");
    // An assertion rather than an expectation, since the indexing below needs both lines to exist.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "hello world  [TAConnection.m:77] ");
    EXPECT_EQ(lines[1], "x  [NoSlash.m:3] ");
}

TEST_F(LoggerTest, ThresholdRules) {
    auto& log = VarendalLogger::sharedLogger();
    log.setDebugLoggingEnabled(false);
    // Switching debug logging off raises the threshold to 5, and switching it on brings it back to
    // 0. A level between them, such as 3 below, already counts as off.
    EXPECT_EQ(log.logLevel(), 5);
    VLOG_DEBUG("dropped");
    VLOG_ALWAYS("kept");
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 is a prefix test, which leaves the source line number out of the
    // comparison.
    EXPECT_EQ(lines[0].rfind("kept  [VarendalLoggerTests.cpp:", 0), 0u);

    log.setLogLevel(3);
    EXPECT_FALSE(log.debugLoggingEnabled());
    log.setDebugLoggingEnabled(true);
    EXPECT_TRUE(log.debugLoggingEnabled());
    EXPECT_EQ(log.logLevel(), 0);
    VLOG_DEBUG("now %d", 1);
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(LoggerTest, ManyThreadsLoseAndInterleaveNothing) {
    constexpr int kThreads = 8, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) VLOG_DEBUG("thread %d message %d", t, i);
        });
    for (auto& th : threads) th.join();
    // The sink's push_back takes no lock, so reaching 8 * 500 = 4000 lines relies on the logger
    // calling it for one thread at a time.
    ASSERT_EQ(lines.size(), size_t(kThreads * kEach));
    std::set<std::string> messages;
    for (const auto& l : lines) {
        auto bracket = l.find("  [");
        ASSERT_NE(bracket, std::string::npos) << l;
        EXPECT_EQ(l.back(), ' ');
        // The text before the bracket is unique to a thread and a message number, so a lost,
        // doubled or mixed line makes the set smaller or fails the search.
        messages.insert(l.substr(0, bracket));
    }
    EXPECT_EQ(messages.size(), size_t(kThreads * kEach));
}

// The buffered output of a program without a sink of its own (the agent's
// setting: standard error too): whatever way the program ends, the lines
// before it get out, whole and in order, the last one included.
TEST(LoggerOutput, LinesBeforeExitAbortOrTerminateAreWrittenInOrder) {
    // This style runs the test program afresh for the child instead of going on from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto logThenEnd = [](int how) {
        auto& logger = VarendalLogger::sharedLogger();
        logger.setSink({});
        logger.setOutput("tool", true);
        logger.setLogLevel(VarendalLogger::kDebugLevel);
        // Past one batch, so a write happens on the way too.
        for (int i = 0; i < 1000; ++i) VLOG_DEBUG("line %d of the run", i);
        VLOG_ALWAYS("the last word");
        if (how == 0) std::exit(3);
        if (how == 1) std::abort();
        std::terminate();
    };
    const char* kAll = "tool\\[[0-9]+\\]: line 0 of the run  \\[.*line 999 of the run.*tool\\[[0-9]+\\]: the last word  \\[";
    EXPECT_EXIT(logThenEnd(0), ::testing::ExitedWithCode(3), kAll);
    EXPECT_DEATH(logThenEnd(1), kAll);
    EXPECT_DEATH(logThenEnd(2), kAll);
}

}  // namespace
