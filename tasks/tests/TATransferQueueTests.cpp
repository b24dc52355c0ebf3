#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "foundation/QSMainThread.h"
#include "foundation/QSUserDefaults.h"
#include "tasks/TAFileTransferTask.h"
#include "tasks/TAShellServices.h"
#include "testing/TempDir.h"
#include "TaskWire.h"

namespace {

class Transfer : public TAFileTransferTask {
public:
    void dequeued() override { ++dequeuedCount; }
    std::string pastVerbString() const override { return "downloaded"; }
    int dequeuedCount = 0;
};

// Fails as soon as its turn comes.
class FailingTransfer : public TAFileTransferTask {
public:
    void dequeued() override { failWithoutSending("gone"); }
};

// Sends its data once dequeued and completes inside the send-completed hook,
// as a transfer that ends with its last chunk does.
class StreamingTransfer : public TAFileTransferTask {
public:
    void dequeued() override {
        if (onDequeued) onDequeued();
        setSendBuffer(Bytes(300, 0x42));
        setOutgoingMessageType(1470);
        baseTaskList()->addMultiplexer(shared_from_this());
    }
    void sendCompleted() override {
        TAFileTransferTask::sendCompleted();
        if (onSendCompleted) onSendCompleted();
        complete();
    }
    std::function<void()> onDequeued;
    std::function<void()> onSendCompleted;
};

// Runs `body` on a thread of its own; the answer tells when it finished. A
// thread caught in a deadlock is left behind rather than hang the test.
std::future<void> runDetached(std::function<void()> body) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([done, body = std::move(body)] {
        body();
        done->set_value();
    }).detach();
    return finished;
}

bool finishesWithin(std::future<void>& f) { return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }

void drain(const std::shared_ptr<TATaskList>& list) {
    Bytes out;
    while (list->nextQueuedChunk(false, out)) {
    }
}

struct Window : TAWindow {
    bool isVisible() const override { return true; }
};

struct Queue : ::testing::Test {
    tamo::testing::TempDir home{"tamo-tasks-defaults"};
    void SetUp() override {
        QSMainThread::markCurrentThreadAsMain();
        QSUserDefaults::configureStandardUserDefaults("tasks.test", home.path());
        setLimit(2);
        connection = wire::makeConnection();
        list = connection->clientList();
    }
    void TearDown() override { QSRunLoop::shared().runPending(); }
    void setLimit(std::int64_t n) {
        QSUserDefaults::standardUserDefaults().setInteger(n, TATaskList::kMaxSimultaneousTransfersKey);
    }
    std::shared_ptr<Transfer> enqueued() {
        auto t = TATask::taskWithConnection<Transfer>(connection);
        t->setIsDownloadTask(true);
        t->start();
        t->enqueue();
        return t;
    }
    std::vector<int> states(const std::vector<std::shared_ptr<Transfer>>& ts) {
        std::vector<int> s;
        for (auto& t : ts) s.push_back(static_cast<int>(t->queueState()));
        return s;
    }
    std::shared_ptr<wire::Connection> connection;
    std::shared_ptr<TATaskList> list;
};

TEST_F(Queue, LimitHoldsTransfersBackAndAnEndReleasesTheNext) {
    std::vector<std::shared_ptr<Transfer>> ts{enqueued(), enqueued(), enqueued(), enqueued()};
    EXPECT_EQ(states(ts), (std::vector<int>{2, 2, 1, 1}));
    EXPECT_FALSE(ts[1]->wasQueued());
    EXPECT_TRUE(ts[2]->wasQueued());
    EXPECT_EQ(list->queuedFileTransferCount(), 2u);
    EXPECT_EQ(list->downloadCount(), 4u);
    EXPECT_EQ(list->totalTransferCount(), 4u);
    EXPECT_EQ(list->tasksWhichNeedAbortBeforeQuit().size(), 4u);
    ts[0]->complete();
    EXPECT_EQ(states(ts), (std::vector<int>{2, 2, 2, 1}));
    EXPECT_EQ(ts[2]->dequeuedCount, 1);
    EXPECT_EQ(ts[3]->dequeuedCount, 0);
}

TEST_F(Queue, TransfersEndingWithTheirLastChunkReleaseTheNextWithoutDeadlock) {
    setLimit(1);
    std::vector<std::shared_ptr<StreamingTransfer>> ts;
    for (int i = 0; i < 2; ++i) {
        ts.push_back(TATask::taskWithConnection<StreamingTransfer>(connection));
        ts.back()->start();
        ts.back()->enqueue();
    }
    ASSERT_TRUE(ts[1]->isQueued());
    // The first ends as the writer takes its last chunk, which starts the
    // second on the writer's own thread.
    auto writer = runDetached([list = list] { drain(list); });
    ASSERT_TRUE(finishesWithin(writer)) << "the writer deadlocked";
    EXPECT_TRUE(ts[0]->completed());
    EXPECT_TRUE(ts[1]->completed());
    EXPECT_EQ(list->activeTaskCount(), 0u);
}

TEST_F(Queue, QueueRunAndATransferEndingOnTheWriterTakeTheLocksInOneOrder) {
    setLimit(1);
    auto first = TATask::taskWithConnection<StreamingTransfer>(connection);
    auto second = TATask::taskWithConnection<StreamingTransfer>(connection);
    std::promise<void> inHook;
    std::promise<void> queueRunning;
    auto queueRunningFuture = queueRunning.get_future().share();
    // The writer is inside the first transfer's end while the queue, on
    // another thread, starts the second (holding the tasks lock).
    first->onSendCompleted = [&inHook, queueRunningFuture] {
        inHook.set_value();
        (void)queueRunningFuture.wait_for(std::chrono::seconds(2));
    };
    second->onDequeued = [&queueRunning] {
        queueRunning.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    for (auto& t : {first, second}) {
        t->start();
        t->enqueue();
    }
    ASSERT_TRUE(second->isQueued());
    auto hookEntered = inHook.get_future();
    auto writer = runDetached([list = list] { drain(list); });
    ASSERT_EQ(hookEntered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    setLimit(2);
    auto queueRun = runDetached([list = list] { list->runTransferQueue(); });
    const bool queueDone = finishesWithin(queueRun);
    const bool writerDone = finishesWithin(writer);
    ASSERT_TRUE(writerDone && queueDone) << "the two threads deadlocked";
    EXPECT_TRUE(first->completed());
    drain(list);
    EXPECT_TRUE(second->completed());
}

TEST_F(Queue, ATransferEndingAsItStartsLetsEachOfTheOthersStartOnce) {
    setLimit(1);
    auto running = enqueued();
    std::vector<std::shared_ptr<Transfer>> ts{enqueued(), enqueued(), enqueued(), enqueued()};
    // The first to start fails at once, which runs the queue again while
    // the run that started it still has others to start.
    auto failing = TATask::taskWithConnection<FailingTransfer>(connection);
    failing->start();
    failing->enqueue();
    list->moveFileTransfer(failing, {running, failing});
    ASSERT_EQ(list->taskAtIndex(1), failing);
    setLimit(3);
    list->runTransferQueue();
    EXPECT_TRUE(failing->failed());
    // Three run, as the limit says, and none was started twice.
    EXPECT_EQ(states(ts), (std::vector<int>{2, 2, 1, 1}));
    for (auto& t : ts) EXPECT_EQ(t->dequeuedCount, t->isDequeued() ? 1 : 0);
    EXPECT_EQ(list->queuedFileTransferCount(), 2u);
}

TEST_F(Queue, NoLimitBelowOne) {
    setLimit(0);
    std::vector<std::shared_ptr<Transfer>> ts{enqueued(), enqueued(), enqueued()};
    EXPECT_EQ(states(ts), (std::vector<int>{2, 2, 2}));
}

TEST_F(Queue, StartNowAndReorderingMoveWithinTheList) {
    setLimit(1);
    auto running = enqueued();
    auto a = enqueued();
    auto b = enqueued();
    auto c = enqueued();
    list->dequeueNow(c);
    EXPECT_EQ(list->taskAtIndex(1), c);  // directly after the running one
    EXPECT_EQ(c->dequeuedCount, 1);
    EXPECT_TRUE(a->isQueued());
    // Dragged behind the one that followed it, then to the front.
    a->moveUsingTransferOrder({running, c, b, a});
    EXPECT_EQ(list->taskAtIndex(2), b);
    EXPECT_EQ(list->taskAtIndex(3), a);
    a->moveUsingTransferOrder({a, running, c, b});
    EXPECT_EQ(list->taskAtIndex(0), a);
    EXPECT_EQ(a->dequeuedCount, 0);  // reordering does not run the queue
}

TEST_F(Queue, TheNextToStartIsTheFirstWaitingInListOrder) {
    setLimit(1);
    auto running = enqueued();
    // Joins the list before the next one but waits only after it.
    auto late = TATask::taskWithConnection<Transfer>(connection);
    late->start();
    auto a = enqueued();
    auto b = enqueued();
    late->enqueue();
    ASSERT_TRUE(late->isQueued());
    running->complete();
    EXPECT_EQ(late->dequeuedCount, 1);
    EXPECT_TRUE(a->isQueued());
    // Dragged in front of the one enqueued before it.
    b->moveUsingTransferOrder({late, b, a});
    late->complete();
    EXPECT_EQ(b->dequeuedCount, 1);
    EXPECT_TRUE(a->isQueued());
    b->complete();
    EXPECT_EQ(a->dequeuedCount, 1);
}

TEST_F(Queue, ConnectionExitFailsRunningAndQueuedTransfers) {
    std::vector<std::shared_ptr<Transfer>> ts{enqueued(), enqueued(), enqueued()};
    list->tamoConnectionWillExit();
    for (auto& t : ts) EXPECT_TRUE(t->failed());
    EXPECT_EQ(list->activeTaskCount(), 0u);
}

TEST_F(Queue, ProgressAndFailedPathTexts) {
    auto t = TATask::taskWithConnection<Transfer>(connection);
    double now = 100;
    t->setThroughputClock([&] { return now; });
    EXPECT_EQ(t->percentComplete(), 0);
    EXPECT_EQ(t->timeRemaining(), 0);
    t->setTotalTransferSize(200);
    t->incrementBytesReceived(50);
    EXPECT_DOUBLE_EQ(t->percentComplete(), 25);
    now += 1;
    t->incrementBytesReceived(50);
    EXPECT_EQ(t->throughput(), 100);
    EXPECT_DOUBLE_EQ(t->timeRemaining(), 1.0);
    EXPECT_FALSE(t->failedPathsExitMessage());
    t->addFailedPath("/a/b/c.txt");
    EXPECT_EQ(*t->failedPathsExitMessage(), "c.txt was not downloaded.");
    t->addFailedPath("/a/d");
    EXPECT_EQ(*t->failedPathsExitMessage(), "Some files were not downloaded.  See the task info for details.");
    t->logFailedPaths();
    EXPECT_NE(t->log().find("the following items could not be downloaded."), std::string::npos);
    EXPECT_NE(t->log().find("\n/a/b/c.txt\n/a/d\n\n"), std::string::npos);
}

TEST_F(Queue, OriginatingWindowIsDroppedWhenQueuedOrClosed) {
    auto t = TATask::taskWithConnection<Transfer>(connection);
    auto window = std::make_shared<Window>();
    t->setOriginatingWindow(window);
    EXPECT_EQ(t->originatingWindow(), window);
    t->setWasQueued(true);
    EXPECT_EQ(t->originatingWindow(), nullptr);
    t->setOriginatingWindow(window);
    QSNotificationCenter::defaultCenter().postNotificationName(TAWindowWillCloseNotification, window.get());
    EXPECT_EQ(t->originatingWindow(), nullptr);
}

TEST_F(Queue, SelfCheckRunsOnlyWhenADeveloperTurnsItOn) {
    auto t = TATask::taskWithConnection<Transfer>(connection);  // host "localhost"
    EXPECT_FALSE(t->shouldDebugVerify());
    EXPECT_EQ(t->debugVerify(), 0);
    QSUserDefaults::standardUserDefaults().setBool(true, TAFileTransferTask::kEnableDebugVerificationKey);
    EXPECT_TRUE(t->shouldDebugVerify());
    QSUserDefaults::standardUserDefaults().setBool(true, TAFileTransferTask::kSuppressDebugVerificationKey);
    EXPECT_FALSE(t->shouldDebugVerify());
}

TEST_F(Queue, AgentTransferStartsAtOnceAndCountsNothing) {
    auto agent = wire::makeAgentList();
    auto t = TATask::taskWithTaskList<Transfer>(agent);
    t->start();
    t->enqueue();
    EXPECT_EQ(t->queueState(), TAFileTransferTask::QueueState::Dequeued);
    EXPECT_EQ(t->dequeuedCount, 1);
    t->incrementBytesReceived(100);
    t->setTotalTransferSize(1000);
    EXPECT_EQ(t->bytesReceived(), 0);
    EXPECT_EQ(t->percentComplete(), 0);
    EXPECT_EQ(t->throughput(), -1);
    EXPECT_EQ(t->timeRemaining(), -1.0);
    EXPECT_FALSE(t->shouldDebugVerify());
}

// A transfer queued before it joined the list is let go once the list drops
// it, even where no run of the queue follows: here the channel ends while
// the transfer is already cancelled but not yet ended, so failing it does
// not take it out and nothing runs the queue afterwards.
TEST_F(Queue, ATransferDroppedBeforeTheQueueRanIsLetGo) {
    auto t = TATask::taskWithConnection<Transfer>(connection);
    t->setIsDownloadTask(true);
    t->setQueueState(TAFileTransferTask::QueueState::Queued);
    list->addTask(t);
    t->descriptor()->setState(TATaskState::Cancelled);
    list->failAllTasks("The connection closed.");
    EXPECT_EQ(list->activeTaskCount(), 0u);
    QSRunLoop::shared().runPending();
    std::weak_ptr<Transfer> gone = t;
    t.reset();
    EXPECT_TRUE(gone.expired());
}

}  // namespace
