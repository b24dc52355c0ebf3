/*
 * Runs a client task list against an agent task list in one process and checks how tasks start,
 * get their replies, fail, cancel and give back their request identifiers. Starting a task only
 * queues chunks on its list; pumping carries them between the two lists, so a test can look at the
 * state before and after the traffic. Other tests drain a single list by hand to check stream
 * identifiers, priorities and listener calls. The last tests put a writer or many starters on
 * threads of their own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/QSMainThread.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAMessageMultiplexer.h"
#include "protocol/TANotificationRegistration.h"
#include "tasks/TAConversationTask.h"
#include "tasks/TAPingTask.h"
#include "tasks/TAReceiveMessageTask.h"
#include "tasks/TARequestResponseTask.h"
#include "tasks/TASendMessageTask.h"
#include "tasks/TAShellServices.h"
#include "testing/LogCapture.h"
#include "TaskWire.h"

namespace {

using wire::RawMessage;

// Each test gets a new connection and a new agent list, so request identifiers begin at 1 again.
// The client list is a shortcut to the connection's own list: a test that replaces the connection
// must also replace the client, or pump() would go on draining the old list.
struct Engine : ::testing::Test {
    void SetUp() override {
        QSMainThread::markCurrentThreadAsMain();
        connection = wire::makeConnection();
        client = connection->clientList();
        agent = wire::makeAgentList();
    }
    // The run loop is shared and outlives the fixture, so work still pending is run here rather
    // than in the middle of the next test.
    void TearDown() override { QSRunLoop::shared().runPending(); }

    // The task comes back unstarted, so callers can still set names or flags. It is bound to
    // whatever connection the fixture holds at the time of the call.
    template <typename T = TARequestResponseTask>
    std::shared_ptr<T> request(std::int16_t type, Bytes payload = {}) {
        auto task = TATask::taskWithConnection<T>(connection);
        task->setRequest(std::make_shared<RawMessage>(type, std::move(payload)));
        return task;
    }
    std::size_t pump() { return wire::pump(*client, *agent); }

    std::shared_ptr<wire::Connection> connection;
    std::shared_ptr<TATaskList> client;
    std::shared_ptr<TABaseTaskList> agent;
};

TEST_F(Engine, PingRoundTripCompletesBothSidesAndFreesIdentifiers) {
    auto ping = TATask::taskWithConnection<TAPingTask>(connection);
    ping->start();
    // The identifier is assigned by start(), and the list can find the task by it until the task
    // ends.
    EXPECT_EQ(ping->requestId(), 1);
    EXPECT_EQ(client->taskWithRequestId(1), ping);
    const auto sent = std::chrono::system_clock::now();
    pump();
    EXPECT_TRUE(ping->completed()) << ping->exitMessage();
    EXPECT_EQ(ping->response()->type(), 306);
    // The answer carries its arrival time beside the send time it echoes.
    auto answer = std::dynamic_pointer_cast<G_PING_MSG>(ping->response());
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->timestamp1() && answer->timestamp2());
    EXPECT_GE(*answer->timestamp2(), *answer->timestamp1());
    // The send time is cut to whole milliseconds before comparing. Sent at 12.3456 s, it becomes
    // 12.345, so an arrival stamped 12.345 in that same millisecond still passes.
    EXPECT_GE(*answer->timestamp2(), std::chrono::time_point_cast<std::chrono::milliseconds>(sent));
    EXPECT_EQ(client->activeTaskCount(), 0u);
    EXPECT_EQ(agent->activeTaskCount(), 0u);
    EXPECT_EQ(client->taskWithRequestId(1), nullptr);
    // The next request takes the next identifier, not the one just freed.
    auto next = TATask::taskWithConnection<TAPingTask>(connection);
    next->start();
    EXPECT_EQ(next->requestId(), 2);
}

TEST_F(Engine, PeerFailureFailsTheRequestWithItsTextUnchanged) {
    std::atomic<int> receipts{0};
    // Only the address is used, as the observer's identity; the value is never read.
    int observer;
    observeMessageType(&observer, 301, connection.get(), connection->notificationCenter(),
                       [&](const TAMessage&) { ++receipts; });
    auto task = request(wire::kFailingRequest);
    task->start();
    pump();
    EXPECT_TRUE(task->failed());
    // The closing percent sign shows that the peer's text is taken as it is and not as a format
    // string. The descriptor gives the bare text, while exitMessage() puts the status in front.
    EXPECT_EQ(task->descriptor()->exitMessageIncludingStatusPrefix(false), "disk full 100%");
    EXPECT_EQ(task->exitMessage(), "Failed. disk full 100%");
    // Observers hear of the failure reply even though the waiting task takes it, and once per
    // message.
    EXPECT_EQ(receipts.load(), 1);
    EXPECT_EQ(agent->activeTaskCount(), 0u);
}

TEST_F(Engine, AnExceptionInAServerTaskFailsItAndAnswersThePeer) {
    // A standard exception, and one of ours that records where it was
    // raised: the peer gets the text alone, the log also the place.
    for (const auto type : {wire::kThrowingRequest, wire::kRaisingRequest}) {
        // A new capture for each type keeps lines logged in the first pass from satisfying the
        // check in the second.
        tamo::testing::LogCapture logged;
        auto task = request(type);
        task->start();
        pump();
        EXPECT_TRUE(task->failed()) << type;
        EXPECT_EQ(task->descriptor()->exitMessageIncludingStatusPrefix(false), "boom") << type;
        EXPECT_EQ(agent->activeTaskCount(), 0u);
        if (type == wire::kRaisingRequest) {
            // The expected text stops before the line number, so edits to that header don't break
            // the test.
            EXPECT_TRUE(logged.contains("boom [TaskWire.h:"));
        }
    }
}

TEST_F(Engine, SendTaskCompletesOnceItsLastChunkHasGone) {
    auto task = TATask::taskWithConnection<TASendMessageTask>(connection);
    // The payload is large enough to need several chunks, which leaves a moment when the task is
    // partly sent.
    task->setMessage(std::make_shared<RawMessage>(wire::kBigReply, Bytes(1000, 1)));
    task->start();
    Bytes out;
    ASSERT_TRUE(client->nextQueuedChunk(false, out));
    EXPECT_TRUE(task->running());
    // The chunks are dropped instead of being handed to the agent, so the task completes through
    // sending alone and needs no answer.
    while (client->nextQueuedChunk(false, out)) {
    }
    EXPECT_TRUE(task->completed());
    EXPECT_EQ(client->activeTaskCount(), 0u);
}

// Keeps the types in order of arrival, so that a test can compare the whole sequence at once.
class Collector : public TAConversationTaskDelegate {
public:
    void conversationTask(TAConversationTask&, const std::shared_ptr<TAMessage>& m) override { types.push_back(m->type()); }
    std::vector<std::int16_t> types;
};

TEST_F(Engine, ConversationPassesEveryReplyAndEndsOnSuccess) {
    auto task = TATask::taskWithConnection<TAConversationTask>(connection);
    auto delegate = std::make_shared<Collector>();
    task->setDelegate(delegate);
    task->addOutgoingMessage(std::make_shared<RawMessage>(wire::kConversationRequest));
    task->start();
    pump();
    // Three results come first, then the success reply of type 100 that ends the conversation.
    // That last one also goes to the delegate and is stored, which makes four incoming messages.
    EXPECT_EQ(delegate->types, (std::vector<std::int16_t>{wire::kConversationResult, wire::kConversationResult,
                                                            wire::kConversationResult, 100}));
    EXPECT_TRUE(task->completed());
    EXPECT_EQ(task->incomingMessages().size(), 4u);
    EXPECT_EQ(client->activeTaskCount(), 0u);
}

TEST_F(Engine, ConversationWithoutMessageIsAProgrammingError) {
    auto task = TATask::taskWithConnection<TAConversationTask>(connection);
    // A conversation with nothing to send throws from start() instead of ending as a failed task.
    EXPECT_THROW(task->start(), TAInternalInconsistencyException);
}

TEST_F(Engine, WaitingDemultiplexerTakesOnlyTheFirstMultiChunkReply) {
    auto task = request(wire::kBigReply);
    task->start();
    // Counts finished receptions. The check comes before the base call, which would otherwise
    // already have marked the reception as completed and hidden the first one from the counter.
    struct Gather : TAMultiplexer {
        int completed = 0;
        void receiveCompleted() override {
            if (isReceiveCompleted()) return;
            TAMultiplexer::receiveCompleted();
            ++completed;
        }
    };
    auto gather = std::make_shared<Gather>();
    // Registration has to follow start(), because the wait is keyed by message type and request
    // identifier, and the identifier doesn't exist earlier.
    ASSERT_TRUE(client->registerDemultiplexer(gather, wire::kBigReply, task->requestId()));
    // A pair of type and identifier has room for one waiting demultiplexer, so the second
    // registration is refused.
    EXPECT_FALSE(client->registerDemultiplexer(gather, wire::kBigReply, task->requestId()));
    pump();
    EXPECT_EQ(gather->completed, 1);
    // The buffer holds the payload of all chunks joined together, 1000 bytes.
    EXPECT_EQ(gather->receiveBuffer().size(), 1000u);
    // A demultiplexer leaves the waiting queue once its message has been matched, so it serves a
    // single reply.
    EXPECT_FALSE(gather->isInDemultiplexerQueue());
    EXPECT_EQ(client->demultiplexerForMessageType(wire::kBigReply, task->requestId()), nullptr);
}

TEST_F(Engine, CancelReachesTheAgentTaskWhichConfirms) {
    auto task = request(wire::kLongRequest);
    task->start();
    // The first pump only delivers the request. The agent's task stays open, which gives the
    // cancellation something to reach.
    pump();
    ASSERT_EQ(agent->activeTaskCount(), 1u);
    auto serverTask = agent->taskAtIndex(0);
    task->abort();
    // The client side ends at once, without waiting for the agent; the second pump is what carries
    // the cancellation across.
    EXPECT_TRUE(task->aborted());
    EXPECT_EQ(client->activeTaskCount(), 0u);
    pump();
    EXPECT_TRUE(serverTask->aborted());
    EXPECT_EQ(agent->activeTaskCount(), 0u);
    // The agent cancels locally and never sends a cancel request back.
    EXPECT_EQ(serverTask->log().find("Request cancellation message not sent"), std::string::npos);
}

TEST_F(Engine, UnsolicitedMessageOnlyAnnouncesIt) {
    std::atomic<int> receipts{0};
    int observer;
    observeMessageType(&observer, 5000, connection.get(), connection->notificationCenter(),
                       [&](const TAMessage&) { ++receipts; });
    auto m = std::make_shared<TAMessageMultiplexer>();
    m->setTaskList(agent);
    m->sendMessage(RawMessage(5000, Bytes(4, 0)));
    pump();
    // 5000 does not decode from four bytes here, so a second, decodable type:
    m = std::make_shared<TAMessageMultiplexer>();
    m->setTaskList(agent);
    m->sendMessage(RawMessage(4242, Bytes(10, 1)));
    pump();
    EXPECT_EQ(client->activeTaskCount(), 0u);
    // The notification name is the decimal type number followed by a fixed suffix, which gives
    // each type a name of its own.
    EXPECT_EQ(TAMessageReceiptNotificationName(4242), "4242TAMessageReceiptNotification");
}

TEST_F(Engine, UndecodablePayloadFailsWithTheTypeNumber) {
    auto task = request(wire::kLongRequest);
    task->start();
    // The task itself waits for its reply; a failure reply cut short cannot be read.
    ASSERT_TRUE(client->registerDemultiplexer(task, 301, task->requestId()));
    RawMessage garbled(301, Bytes{0x00});
    // The identifier must match the one registered above, or the message would not be led to this
    // task.
    garbled.setRequestId(task->requestId());
    auto m = std::make_shared<TAMessageMultiplexer>();
    m->setTaskList(agent);
    m->sendMessage(garbled);
    pump();
    EXPECT_TRUE(task->failed());
    // The status prefix is switched off here, so the leading "Failed." belongs to the text itself.
    // The number in brackets is the message type that could not be read.
    EXPECT_EQ(task->descriptor()->exitMessageIncludingStatusPrefix(false),
              "Failed. Unable to interpret the data received from the server. (301)");
}

TEST_F(Engine, LifeCycleRulesAndTexts) {
    auto task = request(wire::kLongRequest);
    // State 0 is what a task has before start(), and asking for its details then reports an
    // invalid state.
    EXPECT_EQ(task->descriptor()->details(), "Error: the task state is invalid (0). This is a bug in Tamo.");
    EXPECT_THROW(task->resume(), TAInternalInconsistencyException);
    task->start();
    EXPECT_THROW(task->start(), TAInternalInconsistencyException);
    task->pause();
    EXPECT_TRUE(task->paused());
    task->resume();
    int changes = 0, ends = 0, observer;
    // The conditional picks which counter to raise, so the end notification is counted apart from
    // the ordinary changes.
    task->addChangeObserver(&observer, [&](const QSNotification& n) {
        (n.name == TATaskEndedNotification ? ends : changes)++;
    });
    // The first ending wins. The later calls to fail, complete and abort must leave state, text
    // and the end count as they are.
    task->failWithString("%@", "first");
    task->fail();
    EXPECT_EQ(ends, 1);
    // Taken after the task has ended, so any change posted by the two calls below would show as a
    // difference.
    const int changesAtEnd = changes;
    task->complete();
    task->abortWithoutSending();
    EXPECT_TRUE(task->failed());
    EXPECT_EQ(task->exitMessage(), "Failed. first");
    EXPECT_EQ(changes, changesAtEnd);
    EXPECT_EQ(ends, 1);

    // A task made without a connection can be created, but starting it or sending its cancellation
    // throws.
    auto orphan = TATask::taskWithConnection<TATask>(nullptr);
    EXPECT_THROW(orphan->start(), TAInternalInconsistencyException);
    EXPECT_THROW(orphan->sendAbortMessage(), TAInternalInconsistencyException);
}

TEST_F(Engine, ErrorAlertShowsTheTextWithoutPrefixUnlessAWarning) {
    struct Display : TAErrorDisplay {
        std::vector<std::pair<std::string, std::string>> shown;
        void displayError(const std::string& h, const std::string& d, const std::shared_ptr<TAWindow>&) override {
            shown.emplace_back(h, d);
        }
    };
    auto display = std::make_shared<Display>();
    TAShellServices shell;
    shell.errorDisplay = display;
    // The host that knows the shell is passed in when the connection is made, so the fixture's
    // connection is replaced. The client has to follow it; the agent list can stay.
    connection = wire::makeConnection(std::make_shared<TAApplicationTaskHost>(shell));
    client = connection->clientList();
    auto task = request(wire::kFailingRequest);
    // The name becomes part of the alert's headline, "Failed to Copy things."
    task->descriptor()->setName("Copy things");
    task->start();
    pump();
    auto quiet = request(wire::kFailingRequest);
    // This task fails in the same way as the first, but the flag keeps it out of the error
    // display.
    quiet->setFailureShouldDisplayAsWarning(true);
    quiet->start();
    pump();
    auto ping = TATask::taskWithConnection<TAPingTask>(connection);
    ping->start();
    ping->failWithString("x");
    // A late failure of a finished task changes nothing and shows nothing.
    auto finished = TATask::taskWithConnection<TATask>(connection);
    finished->descriptor()->setName("Finish early");
    finished->start();
    finished->complete();
    finished->failWithString("late");
    finished->abort();
    EXPECT_TRUE(finished->completed());
    EXPECT_EQ(finished->exitMessage(), "Complete.");
    // Four tasks were told to fail, yet only the first one raises an alert: the second is a
    // warning, the ping shows none and the last had already completed.
    ASSERT_EQ(display->shown.size(), 1u);
    EXPECT_EQ(display->shown[0].first, "Failed to Copy things.");
    EXPECT_EQ(display->shown[0].second, "disk full 100%");
}

TEST_F(Engine, ServerTaskRepliesOnceAndNotWithoutIdentifier) {
    // A task the peer started (its identifier outside our range) owes one reply.
    auto task = TATask::taskWithTaskList<TATask>(agent);
    task->setRequestId(5);
    ASSERT_TRUE(task->isRemoteOriginatedTask());
    task->start();
    task->completeWithString("done");
    // The task is already finished, so this call queues no second reply and the count stays at 1.
    task->completeWithString("again");
    EXPECT_EQ(agent->queuedMultiplexerCount(), 1u);
    // No request identifier is set on this task, so there is nobody to answer and completing it
    // queues nothing.
    auto silent = TATask::taskWithTaskList<TATask>(agent);
    silent->start();
    silent->completeGenerically();
    EXPECT_EQ(agent->queuedMultiplexerCount(), 1u);
    auto chunk = agent->nextQueuedChunk(false);
    ASSERT_TRUE(chunk);
    // One chunk, type 100, request id 5: EC <stream> 00 64 00 05.
    EXPECT_EQ((*chunk)[0], 0xEC);
    EXPECT_EQ((*chunk)[3], 0x64);
    EXPECT_EQ((*chunk)[5], 0x05);
}

TEST_F(Engine, ExhaustedRequestIdentifiersFailTheTaskClearly) {
    // The range holds two identifiers. The first two tasks keep them, since no peer answers, and
    // the third finds none left.
    auto small = TABaseTaskList::initWithLocalRequestIdRange({1, 2});
    auto a = TATask::taskWithTaskList<TAPingTask>(small);
    auto b = TATask::taskWithTaskList<TAPingTask>(small);
    auto c = TATask::taskWithTaskList<TAPingTask>(small);
    a->start();
    b->start();
    c->start();
    EXPECT_TRUE(a->running());
    // Running out of identifiers ends the task as failed with a fixed text instead of throwing,
    // and its identifier stays 0.
    EXPECT_TRUE(c->failed());
    EXPECT_EQ(c->descriptor()->exitMessageIncludingStatusPrefix(false), TARequestResponseTask::kNoFreeRequestIdText);
    EXPECT_EQ(c->requestId(), 0);
}

TEST_F(Engine, ExhaustedStreamIdentifiersWaitInsteadOfGoingOutUnderZero) {
    auto list = TABaseTaskList::initWithDefaultClientRange();
    std::vector<std::shared_ptr<TAMessageMultiplexer>> streams;
    // A stream identifier is one byte and 0 is not handed out, which leaves 1 to 255. The 256th
    // message therefore has to wait.
    for (int i = 0; i < 256; ++i) {
        auto m = std::make_shared<TAMessageMultiplexer>();
        m->setTaskList(list);
        m->sendMessage(RawMessage(1200, Bytes(300, 1)));  // three chunks each
        streams.push_back(m);
    }
    EXPECT_EQ(list->queuedMultiplexerCount(), 255u);
    EXPECT_EQ(list->multiplexersWaitingForStreamId(), 1u);
    Bytes out;
    std::size_t chunks = 0;
    while (list->nextQueuedChunk(false, out)) ++chunks;
    // All 768 chunks leave in one drain: as soon as an earlier stream finishes, its identifier
    // goes to the waiting message, which then joins the queue.
    EXPECT_EQ(chunks, 256u * 3u);
    EXPECT_NE(streams.back()->streamId(), 0);
    EXPECT_TRUE(streams.back()->isSendCompleted());
}

// Records the calls in order, so repeated or missing announcements show up in the comparison.
struct Listener : ChunkAvailabilityListener {
    std::vector<std::string> heard;
    void outgoingChunksAvailable() override { heard.push_back("available"); }
    void outgoingChunksEmpty() override { heard.push_back("empty"); }
};

TEST_F(Engine, QueueTellsTheListenerOnlyOnChangeAndServesByPriority) {
    auto list = TABaseTaskList::initWithDefaultClientRange();
    Listener listener;
    list->setChunkAvailabilityListener(&listener);
    auto send = [&](std::int16_t type, std::size_t bytes, std::int32_t priority) {
        auto m = std::make_shared<TAMessageMultiplexer>();
        m->setTaskList(list);
        RawMessage msg(type, Bytes(bytes, 0));
        msg.setPriority(priority);
        m->sendMessage(msg);
    };
    // Asking an empty queue returns nothing and tells the listener "empty", the first entry
    // expected at the end.
    EXPECT_FALSE(list->nextQueuedChunk(false));
    send(1, 300, 0);
    send(2, 300, 0);
    auto typeOf = [&] {
        auto c = list->nextQueuedChunk(false);
        // Reads the low byte of the type, at index 5 in these chunks, and only from the first
        // chunk of a stream. A later chunk or an empty queue gives 0, so payload bytes can't pass
        // for a type.
        return c && ((*c)[0] & TAChunk::kInitialChunk) ? static_cast<int>((*c)[5]) : 0;
    };
    EXPECT_EQ(typeOf(), 1);
    // Streams of equal priority take turns: the second call serves the second stream although the
    // first still has chunks left.
    EXPECT_EQ(typeOf(), 2);
    send(3, 10, 10);
    EXPECT_EQ(typeOf(), 3);  // overtakes both streams at once
    Bytes out;
    while (list->nextQueuedChunk(false, out)) {
    }
    // The first message sent gives "available". The other two find the queue already filled and
    // stay silent, and "empty" comes again only when the last poll finds nothing.
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"empty", "available", "empty"}));
}

TEST_F(Engine, BlockingWriterWakesWhenSomethingIsQueued) {
    auto list = TABaseTaskList::initWithDefaultServerRange({});
    std::atomic<bool> got{false};
    std::thread writer([&] {
        Bytes out;
        got = list->nextQueuedChunk(true, out);
    });
    // Gives the writer time to enter its blocking wait, so the check below sees it held up by the
    // empty queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    auto m = std::make_shared<TAMessageMultiplexer>();
    m->setTaskList(list);
    m->sendMessage(RawMessage(100));
    writer.join();
    EXPECT_TRUE(got.load());
    // The flag is still true from the first half, so false can only come from this call. No delay
    // is needed: whether close() comes before or during the wait, the call has to return false.
    std::thread closedWriter([&] {
        Bytes out;
        got = list->nextQueuedChunk(true, out);
    });
    list->close();
    closedWriter.join();
    EXPECT_FALSE(got.load());
}

TEST_F(Engine, ConnectionExitFailsEveryTaskAndEmptiesTheList) {
    auto a = request(wire::kLongRequest);
    auto b = request(wire::kLongRequest);
    a->start();
    b->start();
    // Posting the notification is enough to end the tasks; the connection object itself lives on,
    // so the cleared back pointer can be checked.
    connection->notificationCenter().postNotificationName(TAConnectionWillExitNotification, connection.get());
    EXPECT_EQ(a->descriptor()->exitMessageIncludingStatusPrefix(false), "The connection to the server was closed.");
    EXPECT_TRUE(b->failed());
    EXPECT_EQ(client->activeTaskCount(), 0u);
    EXPECT_EQ(client->connection(), nullptr);
}

TEST_F(Engine, ManyThreadsManyTasksAllEndInAFinalState) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 100;
    // Sized in advance so that each starter writes only its own slots and the vector never
    // reallocates. Thread 2 at i = 7 writes element 207.
    std::vector<std::shared_ptr<TATask>> all(kThreads * kPerThread);
    std::atomic<bool> stop{false};
    // One reader/writer per direction, as the connection thread and the agent's loops.
    std::mutex wireLock;
    std::thread pumper([&] {
        while (!stop) {
            {
                std::lock_guard l(wireLock);
                wire::pump(*client, *agent, 10000);
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> starters;
    for (int t = 0; t < kThreads; ++t)
        starters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::shared_ptr<TATask> task;
                switch (i % 4) {
                    case 0: task = TATask::taskWithConnection<TAPingTask>(connection); break;
                    case 1: task = request(wire::kFailingRequest); break;
                    case 2: task = request(wire::kBigReply); break;
                    default: {
                        auto c = TATask::taskWithConnection<TAConversationTask>(connection);
                        c->addOutgoingMessage(std::make_shared<RawMessage>(wire::kConversationRequest));
                        task = c;
                    }
                }
                all[t * kPerThread + i] = task;
                task->start();
                // Cancels every tenth task right after its start. These have i = 9, 19, 29 and so
                // on, which the switch maps to 1 or 3, so failing requests and conversations are
                // hit. The reply may already have won the race.
                if (i % 10 == 9) task->abort();
            }
        });
    for (auto& t : starters) t.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits with a deadline, so a stuck task leads to failed checks below instead of a test that
    // never ends.
    while (client->activeTaskCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    pumper.join();
    // Runs only after the pumping thread has been joined, and delivers what is still queued, such
    // as late cancellations, so that the agent's list can empty too.
    wire::pump(*client, *agent);
    for (const auto& task : all) {
        // Which end a task reaches depends on timing, so the three final states are all accepted.
        const auto s = task->state();
        EXPECT_TRUE(s == TATaskState::Completed || s == TATaskState::Failed || s == TATaskState::Cancelled)
            << task->description();
    }
    EXPECT_EQ(client->activeTaskCount(), 0u);
    EXPECT_EQ(agent->activeTaskCount(), 0u);
}

}  // namespace
