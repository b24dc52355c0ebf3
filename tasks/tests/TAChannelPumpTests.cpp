// The channel pump on real pipes and on bytes handed to it: chunks that
// arrive in pieces, a writer stuck on a full pipe, a peer that goes away
// inside a chunk, and failures that must not stop either side.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/QSSystemAdditions.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TAMessageMultiplexer.h"
#include "tasks/TAChannelPump.h"
#include "tasks/TARequestResponseTask.h"
#include "testing/ProcessRunner.h"
#include "TaskWire.h"

namespace {

using namespace std::chrono_literals;

struct Received {
    std::int16_t type;
    std::uint16_t requestId;
    Bytes payload;
    bool operator==(const Received&) const = default;
};

// Records every whole message that reaches the list, in arrival order.
class Recorder : public TAMultiplexer {
public:
    Recorder(std::mutex& lock, std::vector<Received>& into) : lock_(lock), into_(into) {}
    void receiveCompleted() override {
        if (isReceiveCompleted()) return;
        TAMultiplexer::receiveCompleted();
        std::lock_guard l(lock_);
        into_.push_back({incomingMessageType(), requestId(), receiveBuffer()});
    }

private:
    std::mutex& lock_;
    std::vector<Received>& into_;
};

class RecordingHost : public wire::AgentHost {
public:
    std::shared_ptr<TAMultiplexer> receiverForUnsolicitedChunk(const TAChunk&, TABaseTaskList&) const override {
        return std::make_shared<Recorder>(lock, received);
    }
    // By request identifier: streams of one priority take turns chunk by
    // chunk, so a long one completes after shorter ones sent behind it.
    std::vector<Received> messages() const {
        std::lock_guard l(lock);
        return sorted(received);
    }
    static std::vector<Received> sorted(std::vector<Received> v) {
        std::ranges::sort(v, {}, &Received::requestId);
        return v;
    }
    mutable std::mutex lock;
    mutable std::vector<Received> received;
};

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// Queues the messages on a fresh list and answers its wire bytes: one-chunk
// messages and a stream of several chunks mixed.
std::vector<Received> someMessages() {
    return {{1200, 7, Bytes{1, 2, 3}},
            {306, 0x8001, Bytes(16, 0x11)},
            {1470, 9, Bytes(1000, 0x5A)},  // eight chunks of 128 bytes
            {100, 12, Bytes{}}};
}

Bytes wireBytesOf(const std::vector<Received>& messages) {
    auto list = TABaseTaskList::initWithDefaultClientRange();
    for (const auto& m : messages) {
        auto multiplexer = std::make_shared<TAMessageMultiplexer>();
        multiplexer->setTaskList(list);
        multiplexer->sendMessage(wire::RawMessage(m.type, m.payload));
        // The identifier travels as the request's own.
        multiplexer->setRequestId(m.requestId);
    }
    Bytes out;
    while (list->nextQueuedChunk(false, out)) {
    }
    return out;
}

struct Receiver {
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<TABaseTaskList> list = TABaseTaskList::initWithDefaultServerRange(host);
};

TEST(TAChannelPump, ChunksSplitAtEveryByteArriveWholeAndInOrder) {
    const auto expected = RecordingHost::sorted(someMessages());
    const Bytes bytes = wireBytesOf(expected);
    ASSERT_GT(bytes.size(), 1000u);
    // Cut once at every position, and once into single bytes.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        Receiver r;
        TAChannelPump pump(r.list);
        pump.bytesArrived({bytes.data(), cut});
        pump.bytesArrived({bytes.data() + cut, bytes.size() - cut});
        ASSERT_EQ(r.host->messages(), expected) << "cut at " << cut;
        EXPECT_EQ(pump.pendingByteCount(), 0u);
    }
    Receiver r;
    TAChannelPump pump(r.list);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        pump.bytesArrived({bytes.data() + i, 1});
        if (i + 1 < bytes.size()) {
            EXPECT_LT(r.host->messages().size(), expected.size());
        }
    }
    EXPECT_EQ(r.host->messages(), expected);
}

TEST(TAChannelPump, ReaderKeepsRoutingWhileTheWriterIsBlockedOnAFullPipe) {
    Pipe in;
    Pipe out;
    ASSERT_GT(::fcntl(out.write, F_SETPIPE_SZ, 4096), 0);
    Receiver r;
    TAChannelPump pump(r.list, in.read, out.write);
    // Far more than the pipe holds, so the writer blocks in write().
    std::vector<Received> sent;
    for (std::uint16_t i = 0; i < 40; ++i) sent.push_back({1470, static_cast<std::uint16_t>(100 + i), Bytes(4000, static_cast<std::uint8_t>(i))});
    for (const auto& m : sent) {
        auto multiplexer = std::make_shared<TAMessageMultiplexer>();
        multiplexer->setTaskList(r.list);
        multiplexer->sendMessage(wire::RawMessage(m.type, m.payload));
        multiplexer->setRequestId(m.requestId);
    }
    auto writer = std::async(std::launch::async, [&] { return pump.runWriteLoop(); });
    auto reader = std::async(std::launch::async, [&] { return pump.runReadLoop(); });
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(writer.wait_for(0ms), std::future_status::timeout);

    const auto incoming = RecordingHost::sorted(someMessages());
    const Bytes bytes = wireBytesOf(incoming);
    ASSERT_TRUE(qsWriteFully(in.write, bytes));
    ASSERT_TRUE(tamo::testing::waitFor([&] { return r.host->messages().size() == incoming.size(); }, 10s))
        << "the reader stalled behind the writer";
    EXPECT_EQ(r.host->messages(), incoming);

    // Everything the writer held back comes out whole once the pipe drains.
    Receiver far;
    TAChannelPump farPump(far.list);
    std::uint8_t buffer[8192];
    while (far.host->messages().size() < sent.size()) {
        const ssize_t n = ::read(out.read, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        farPump.bytesArrived({buffer, static_cast<std::size_t>(n)});
    }
    EXPECT_EQ(far.host->messages(), sent);

    in.closeWrite();
    EXPECT_EQ(reader.get(), TAChannelPump::End::EndOfInput);
    EXPECT_EQ(writer.get(), TAChannelPump::End::Closed);
}

TEST(TAChannelPump, PeerClosingInsideAChunkEndsCleanlyAndFailsTheTasks) {
    Pipe in;
    Pipe out;
    auto connection = wire::makeConnection();
    auto list = connection->clientList();
    TAChannelPump pump(list, in.read, out.write);
    auto waiting = TATask::taskWithConnection<TARequestResponseTask>(connection);
    waiting->setRequest(std::make_shared<wire::RawMessage>(wire::kLongRequest));
    waiting->start();
    auto writer = std::async(std::launch::async, [&] { return pump.runWriteLoop(); });
    auto reader = std::async(std::launch::async, [&] { return pump.runReadLoop(); });

    const Bytes bytes = wireBytesOf({{1200, 7, Bytes(50, 1)}});
    ASSERT_TRUE(qsWriteFully(in.write, {bytes.data(), bytes.size() - 10}));
    in.closeWrite();
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reader.get(), TAChannelPump::End::EndOfInput);
    ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(writer.get(), TAChannelPump::End::Closed);
    EXPECT_TRUE(waiting->failed());
    EXPECT_EQ(waiting->descriptor()->exitMessageIncludingStatusPrefix(false), TABaseTaskList::kChannelClosedText);
    EXPECT_EQ(list->activeTaskCount(), 0u);
    EXPECT_TRUE(list->isClosed());
}

// Makes no chunk: its task should fail, and the writer go on.
class BrokenSender : public TATask {
public:
    std::span<const std::uint8_t> getNextPayloadSegment() override { TA_RAISE("%@", "the disk went away"); }
    bool hasMorePayload() const override { return true; }
};

TEST(TAChannelPump, FailuresStopNeitherSideButAnEscapeEndsTheChannel) {
    Pipe in;
    Pipe out;
    Receiver r;
    TAChannelPump pump(r.list, in.read, out.write);
    auto broken = TATask::taskWithTaskList<BrokenSender>(r.list);
    broken->start();
    r.list->addMultiplexer(broken);
    auto writer = std::async(std::launch::async, [&] { return pump.runWriteLoop(); });

    // The stream behind the broken one still goes out.
    auto after = std::make_shared<TAMessageMultiplexer>();
    after->setTaskList(r.list);
    after->sendMessage(wire::RawMessage(306, Bytes(16, 2)));
    Receiver far;
    TAChannelPump farPump(far.list);
    std::uint8_t buffer[256];
    while (far.host->messages().empty()) {
        const ssize_t n = ::read(out.read, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        farPump.bytesArrived({buffer, static_cast<std::size_t>(n)});
    }
    EXPECT_EQ(far.host->messages()[0].type, 306);
    EXPECT_TRUE(broken->failed());
    EXPECT_EQ(broken->descriptor()->exitMessageIncludingStatusPrefix(false), "the disk went away");
    EXPECT_EQ(writer.wait_for(0ms), std::future_status::timeout);

    // An exception that leaves the reader ends the channel with its text,
    // without where it was raised.
    auto running = TATask::taskWithTaskList<TATask>(r.list);
    running->start();
    pump.setChunkObserver([](const TAChunk&) { TA_RAISE("%@", "out of memory"); });
    auto reader = std::async(std::launch::async, [&] { return pump.runReadLoop(); });
    ASSERT_TRUE(qsWriteFully(in.write, wireBytesOf(someMessages())));
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reader.get(), TAChannelPump::End::Exception);
    EXPECT_TRUE(running->failed());
    EXPECT_EQ(running->descriptor()->exitMessageIncludingStatusPrefix(false), "out of memory");
    ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(writer.get(), TAChannelPump::End::Closed);
}

}  // namespace
