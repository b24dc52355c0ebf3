// The agent's command line, exit statuses, ping and its handling of damaged
// or unexpected input, through the real program on pipes.
#include <atomic>
#include <chrono>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "protocol/TAChunk.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TADataWriter.h"
#include "testing/ElfProgram.h"
#include "testing/ProcessRunner.h"

using agenttest::list;
using tamo::testing::AgentHarness;
using tamo::testing::runProcess;
using namespace std::chrono_literals;

namespace {

// One whole message in one chunk, as the client's writer frames it.
Bytes oneChunk(std::int16_t type, std::uint16_t rid, const Bytes& payload) {
    TAChunk chunk;
    std::uint8_t flags = TAChunk::kInitialChunk | TAChunk::kFinalChunk | TAChunk::kHasMessageType;
    if (rid) flags |= TAChunk::kHasRequestId;
    if (!payload.empty()) flags |= TAChunk::kHasPayloadLength;
    chunk.setOptions(flags);
    chunk.setMessageType(type);
    chunk.setRequestId(rid);
    chunk.setPayload(payload);
    return chunk.asData();
}

Bytes listingPayload(const std::string& path, std::uint32_t fields) {
    Bytes payload;
    TADataWriter::appendTAString(payload, path);
    TADataWriter::appendUnsignedLong(payload, fields);
    return payload;
}

// The agent answers a ping with the ping's own send time.
void expectPingAnswered(AgentHarness& agent) {
    auto ping = std::make_shared<G_PING_MSG>();
    const TADate sent{std::chrono::milliseconds(1700000000123)};
    ping->setTimestamp1(sent);
    auto task = agent.send(ping);
    ASSERT_TRUE(task->waitUntilDone()) << agent.agentLog();
    ASSERT_EQ(task->replies().size(), 1u);
    auto echo = std::dynamic_pointer_cast<G_PING_MSG>(task->replies()[0]);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->timestamp1(), std::optional<TADate>(sent));
    EXPECT_EQ(echo->requestId(), task->requestId());
}

}  // namespace

TEST(AgentProtocol, PingIsEchoedUnderItsRequestId) {
    AgentHarness agent;
    expectPingAnswered(agent);
    expectPingAnswered(agent);
}

TEST(AgentProtocol, DamagedAndUnknownInputIsDroppedAndTheAgentGoesOn) {
    AgentHarness agent;
    std::atomic<int> unexpected{0};
    std::atomic<int> refusals{0};
    const auto observing = agent.observeChunks([&](const TAChunk& chunk) {
        if (chunk.hasRequestId() && chunk.requestId() >= 0x7000 && chunk.requestId() < 0x7100) ++unexpected;
        // The failure names the refused request inside its payload.
        if (chunk.hasMessageType() && chunk.messageType() == 301 && chunk.payload().size() >= 2 &&
            chunk.payload()[0] == 0x70 && chunk.payload()[1] == 0x03)
            ++refusals;
    });
    // A type the agent does not know, and one it only ever sends.
    agent.writeRaw(oneChunk(4242, 0x7001, {1, 2, 3}));
    agent.writeRaw(oneChunk(1210, 0x7002, {}));
    // A listing request whose path claims more bytes than the payload holds.
    Bytes overlong;
    TADataWriter::appendUnsignedShort(overlong, 0x4000);
    overlong.insert(overlong.end(), {'/', 'T'});
    agent.writeRaw(oneChunk(1200, 0x7003, overlong));
    // A payload over the message limit, cut into chunks of one stream.
    const Bytes big(TAChunk::kMaxPayloadLength, 0);
    for (int i = 0; i < 3; ++i) {
        TAChunk chunk;
        chunk.setOptions(static_cast<std::uint8_t>((i == 0 ? TAChunk::kInitialChunk | TAChunk::kHasMessageType |
                                                                 TAChunk::kHasRequestId
                                                           : 0) |
                                                   (i == 2 ? TAChunk::kFinalChunk : 0) | TAChunk::kHasStreamId |
                                                   TAChunk::kHasPayloadLength));
        chunk.setStreamId(9);
        chunk.setMessageType(1200);
        chunk.setRequestId(0x7004);
        chunk.setPayload(big);
        agent.writeRaw(chunk.asData());
    }
    // A multi-chunk stream without a stream identifier.
    TAChunk orphan;
    orphan.setOptions(TAChunk::kInitialChunk | TAChunk::kHasMessageType | TAChunk::kHasRequestId);
    orphan.setMessageType(306);
    orphan.setRequestId(0x7005);
    agent.writeRaw(orphan.asData());

    expectPingAnswered(agent);
    EXPECT_EQ(unexpected.load(), 0) << "none of these gets an answer under its own identifier";
    // The damaged request a client would wait on is refused; the rest are dropped.
    EXPECT_EQ(refusals.load(), 1);
}

TEST(AgentProtocol, ChunkSplitAcrossWritesIsRoutedOnceWhole) {
    AgentHarness agent;
    agent.testTree().writeFile("split/one", "1");
    std::atomic<int> listingChunks{0};
    const auto observing = agent.observeChunks([&](const TAChunk& chunk) {
        if (chunk.hasRequestId() && chunk.requestId() == 0x7010) ++listingChunks;
    });
    const Bytes request = oneChunk(1200, 0x7010, listingPayload("/Test/split", agenttest::kAllListingFields));
    agent.writeRaw(Bytes(request.begin(), request.begin() + 5));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(listingChunks.load(), 0) << "nothing is routed before the chunk is whole";
    agent.writeRaw(Bytes(request.begin() + 5, request.end()));
    EXPECT_TRUE(tamo::testing::waitFor([&] { return listingChunks.load() > 0; }, 10s));
}

TEST(AgentProtocol, SecondRequestOnARunningRequestIdStartsNoSecondTask) {
    AgentHarness agent;
    for (int i = 0; i < 3000; ++i) agent.testTree().writeFile("many/f" + std::to_string(i), "");
    std::atomic<int> streamsStarted{0};
    std::atomic<bool> ended{false};
    const auto observing = agent.observeChunks([&](const TAChunk& chunk) {
        if (!chunk.hasStreamId() && !chunk.hasRequestId()) return;
        if (chunk.isInitialChunk() && chunk.hasMessageType() && chunk.messageType() == 1210 &&
            chunk.requestId() == 0x7020)
            ++streamsStarted;
        if (chunk.isFinalChunk() && streamsStarted > 0) ended = true;
    });
    const Bytes request = oneChunk(1200, 0x7020, listingPayload("/Test/many", agenttest::kAllListingFields));
    Bytes twice = request;
    twice.insert(twice.end(), request.begin(), request.end());
    agent.writeRaw(twice);
    ASSERT_TRUE(tamo::testing::waitFor([&] { return ended.load(); }, 20s));
    expectPingAnswered(agent);
    EXPECT_EQ(streamsStarted.load(), 1);
}

TEST(AgentProtocol, EndOfInputEndsTheAgentWithStatusZero) {
    AgentHarness agent;
    // Half a chunk is left waiting when the input ends.
    const Bytes request = oneChunk(1200, 0x7030, listingPayload("/Test", agenttest::kAllListingFields));
    agent.writeRaw(Bytes(request.begin(), request.begin() + 3));
    EXPECT_EQ(agent.closeInputAndWait(), 0);
}

TEST(AgentProtocol, CommandLine) {
    tamo::testing::TempDir dir;
    const auto existing = dir.writeFile("item", "x");
    const auto tool = AgentHarness::agentPath();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {{"--finder-update", existing}, 0, ""},
        {{"--finder-update", dir / "missing"}, 5, ""},
        {{"--finder-update"}, 5, ""},
        {{"one", "two"}, 0, "TAMO_SERVER_STARTED\n"},
    };
    for (const auto& c : cases) {
        AgentHarness::Options options;
        options.arguments = c.arguments;
        options.waitForStartLine = false;
        AgentHarness agent(options);
        const Bytes out = agent.readAllOutput(10s);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.output) << c.arguments[0];
        EXPECT_EQ(agent.waitForExit(10s), c.status) << c.arguments[0];
    }
}

TEST(AgentProtocol, OneUnknownArgumentIsServedAsNone) {
    AgentHarness::Options options;
    options.arguments = {"foo"};
    AgentHarness agent(options);
    ASSERT_TRUE(agent.waitForHello());
    expectPingAnswered(agent);
}

TEST(AgentProtocol, IsLinkedStaticallySoItRunsWhateverTheServersCLibrary) {
#ifdef TAMO_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer build links the agent with glibc and the sanitizer runtimes";
#endif
    const auto program = tamo::testing::ElfProgram::read(AgentHarness::agentPath());
    ASSERT_TRUE(program) << AgentHarness::agentPath();
    EXPECT_FALSE(program->hasInterpreter) << "the agent needs a dynamic loader";
    EXPECT_FALSE(program->isDynamic) << "the agent needs shared libraries";
}

// 10,000 chunks of noise, seeded so a failure replays: well-framed chunks
// with random flags, types, identifiers and payloads (random bytes, or a real
// request cut short or with bytes flipped), and chunks cut off mid-way so
// the framing slips. Between rounds a run of padding bytes completes any
// chunk left waiting for its payload; after each round the agent still
// answers a ping. It runs as an ordinary user, so noise that happens to
// name a real item can harm nothing.
TEST(AgentProtocol, TenThousandRandomOrTruncatedChunksLeaveThePingAnswered) {
    agenttest::OrdinaryUserAgent user;
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    AgentHarness agent(user.options());
    // Refusals prove the noise reached the agent's message parsers.
    std::atomic<int> refusals{0};
    const auto observing = agent.observeChunks([&](const TAChunk& chunk) {
        if (chunk.hasMessageType() && chunk.messageType() == 301) ++refusals;
    });
    const std::vector<std::int16_t> types = {100,  300,  301,  303,  305,  306,  1200, 1210, 1220, 1346, 1360,
                                             1361, 1362, 1380, 1385, 1386, 1390, 1400, 1420, 1430, 1455, 1460,
                                             1470, 2005, 2008, 5000, 5100, 5110};
    const std::vector<Bytes> requests = {listingPayload("/Test", agenttest::kAllListingFields),
                                         listingPayload("/Test/nothing/here", 0)};
    std::mt19937 random(20);
    const auto below = [&](std::size_t n) { return std::size_t(random() % n); };
    const Bytes padding(TAChunk::kMaxHeaderLength + TAChunk::kMaxPayloadLength, TAChunk::kPadding);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        Bytes batch;
        for (int i = 0; i < 1000; ++i) {
            Bytes payload;
            if (below(2) == 0) {
                payload.resize(below(600));
                for (auto& b : payload) b = std::uint8_t(random());
            } else {
                payload = requests[below(requests.size())];
                payload.resize(below(payload.size() + 1));
                if (!payload.empty() && below(2) == 0) payload[below(payload.size())] ^= std::uint8_t(1 + below(255));
            }
            TAChunk chunk;
            // No padding flag: a padding chunk would never reach the agent's parsers.
            chunk.setOptions(std::uint8_t(random() & ~unsigned(TAChunk::kPadding)) |
                             (payload.empty() ? 0 : TAChunk::kHasPayloadLength));
            chunk.setStreamId(std::uint8_t(random()));
            chunk.setMessageType(below(4) == 0 ? std::int16_t(random()) : types[below(types.size())]);
            // Above the few identifiers the harness's own pings take.
            chunk.setRequestId(std::uint16_t(0x100 + below(0x10000 - 0x100)));
            chunk.setPayload(payload);
            Bytes bytes = chunk.asData();
            if (below(10) == 0) bytes.resize(below(bytes.size()));
            batch.insert(batch.end(), bytes.begin(), bytes.end());
        }
        agent.writeRaw(batch);
        agent.writeRaw(padding);
        expectPingAnswered(agent);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(refusals.load(), 0);
}
