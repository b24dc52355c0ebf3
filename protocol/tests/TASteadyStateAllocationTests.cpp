// The hot path allocates nothing per chunk once its buffers are warm:
// counts this thread's calls of operator new while chunks are parsed,
// gathered and built.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "ProtocolTestSupport.h"
#include "protocol/TAChunk.h"
#include "protocol/TAMultiplexer.h"

namespace {
thread_local std::size_t allocationsOnThisThread = 0;
}

void* operator new(std::size_t size) {
    ++allocationsOnThisThread;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replacement new above takes from malloc, so free is the matching
// release; g++ cannot see that through the replacement and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace tamo::protocol_test;

namespace {

class StreamingSender : public TAMultiplexer {
public:
    explicit StreamingSender(std::size_t segments) : left_(segments), segment_(2048, 0x11) {}
    bool hasMorePayload() const override { return left_ > 0; }
    std::span<const std::uint8_t> getNextPayloadSegment() override {
        --left_;
        return segment_;
    }

private:
    std::size_t left_;
    Bytes segment_;
};

TEST(TASteadyState, ParsingGatheringAndBuildingAllocateNothingPerChunk) {
    StreamingSender sender(64);
    sender.setStreamId(3);
    sender.setOutgoingMessageType(1470);
    Bytes stream;
    while (sender.appendNextChunk(stream)) {
    }

    TAByteBuffer input;
    auto receiver = std::make_shared<TAMultiplexer>();
    auto round = [&] {
        for (std::size_t at = 0; at < stream.size(); at += 5000) {
            std::size_t n = std::min<std::size_t>(5000, stream.size() - at);
            std::memcpy(input.prepareAppend(n).data(), stream.data() + at, n);
            input.didAppend(n);
            while (auto chunk = TAChunk::withReadBuffer(input)) receiver->processChunk(*chunk);
        }
    };
    const std::size_t cold = allocationsOnThisThread;
    round();  // warms the input buffer
    ASSERT_GT(allocationsOnThisThread, cold) << "the counter sees this thread's allocations";
    // A gather buffer already large enough, as after an earlier message.
    Bytes keep;
    keep.reserve(200000);
    receiver->setReceiveBuffer(std::move(keep));

    const std::size_t before = allocationsOnThisThread;
    round();
    EXPECT_EQ(allocationsOnThisThread - before, 0u) << "parsing and gathering";
    EXPECT_EQ(receiver->receiveBuffer().size(), 64 * 2048u);

    StreamingSender again(64);
    again.setStreamId(3);
    Bytes out;
    out.reserve(8192);
    const std::size_t beforeBuild = allocationsOnThisThread;
    std::size_t built = 0;
    while (again.appendNextChunk(out)) {
        ++built;
        out.clear();  // handed to the channel
    }
    EXPECT_EQ(built, 64u);
    EXPECT_EQ(allocationsOnThisThread - beforeBuild, 0u) << "building";
}

}  // namespace
