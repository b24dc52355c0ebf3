// How fast the wire moves file data: cutting 2048-byte transfer chunks out
// of the receive buffer as read(2) fills it, and building them from a
// streaming sender into the writer's buffer. Figures are payload bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "protocol/TAChunk.h"
#include "protocol/TAMultiplexer.h"

namespace {

// The transfer stream's segment size.
constexpr std::size_t kTransferSegment = 2048;
// What one read from the channel delivers at most.
constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kChunksPerRound = 512;

// Sends kChunksPerRound segments of file data, as the transfer stream does.
class TransferSender : public TAMultiplexer {
public:
    TransferSender() : segment_(kTransferSegment, 0x5A) {}
    bool hasMorePayload() const override { return sent_ < kChunksPerRound; }
    std::span<const std::uint8_t> getNextPayloadSegment() override {
        ++sent_;
        return segment_;
    }

private:
    Bytes segment_;
    std::size_t sent_ = 0;
};

Bytes transferStream() {
    TransferSender sender;
    sender.setStreamId(3);
    sender.setOutgoingMessageType(1470);
    sender.setRequestId(0x8001);
    Bytes stream;
    while (sender.appendNextChunk(stream)) {
    }
    return stream;
}

void BM_ParseTransferChunks(benchmark::State& state) {
    const Bytes stream = transferStream();
    TAByteBuffer input;
    Bytes sink(kTransferSegment);
    std::size_t payloadBytes = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
            const std::size_t n = std::min(kReadSize, stream.size() - at);
            auto room = input.prepareAppend(n);
            std::memcpy(room.data(), stream.data() + at, n);  // what read(2) does
            input.didAppend(n);
            while (auto chunk = TAChunk::withReadBuffer(input)) {
                // The receiver's one copy of the payload (into its file).
                std::memcpy(sink.data(), chunk->payload().data(), chunk->payload().size());
                payloadBytes += chunk->payload().size();
            }
        }
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(std::int64_t(payloadBytes));
}
BENCHMARK(BM_ParseTransferChunks);

void BM_BuildTransferChunks(benchmark::State& state) {
    Bytes out;
    out.reserve(kReadSize + kTransferSegment + TAChunk::kMaxHeaderLength);
    std::size_t payloadBytes = 0;
    for (auto _ : state) {
        TransferSender sender;
        sender.setStreamId(3);
        sender.setOutgoingMessageType(1470);
        while (sender.appendNextChunk(out)) {
            if (out.size() >= kReadSize) out.clear();  // written to the channel
        }
        payloadBytes += kChunksPerRound * kTransferSegment;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(payloadBytes));
}
BENCHMARK(BM_BuildTransferChunks);

}  // namespace

BENCHMARK_MAIN();
