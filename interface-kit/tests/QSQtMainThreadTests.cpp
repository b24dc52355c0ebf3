#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <QEventLoop>
#include <QTimer>

#include "foundation/QSMainThread.h"

namespace {

// Runs Qt's event loop until `done` or a generous bound (a hang fails, it does not flake).
void runEventsUntil(const std::atomic<bool>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(QSQtMainThread, WorkFromOtherThreadsRunsOnQtsEventLoop) {
    ASSERT_TRUE(QSMainThread::isMainThread());
    const auto mainId = std::this_thread::get_id();
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    bool carried = false;
    std::string message;
    std::thread worker([&] {
        QSMainThread::performAndWait([&] { ranOn = std::this_thread::get_id(); });
        try {
            QSMainThread::performAndWait([] { throw std::runtime_error("from the main thread"); });
        } catch (const std::runtime_error& e) {
            carried = true;
            message = e.what();
        }
        QSMainThread::perform([&] { done = true; });
    });
    runEventsUntil(done);
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(ranOn, mainId);
    EXPECT_TRUE(carried);
    EXPECT_EQ(message, "from the main thread");

    // On the main thread, "perform and wait" runs at once.
    bool inline_ = false;
    QSMainThread::performAndWait([&] { inline_ = true; });
    EXPECT_TRUE(inline_);
}

}  // namespace
