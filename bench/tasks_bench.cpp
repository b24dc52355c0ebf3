// 100,000 chunks per iteration from one task list's send queue, through
// their wire bytes and the chunk parser, into a second list's router and
// on to the receivers it binds (through the receiving side's channel
// pump): the scheduling cost of the task engine
// without a socket. Reports chunks per second.
#include <benchmark/benchmark.h>

#include "protocol/TAChunk.h"
#include "protocol/TAMessageMultiplexer.h"
#include "tasks/TABaseTaskList.h"
#include "tasks/TAChannelPump.h"

namespace {

class Raw : public TAMessage {
public:
    Raw(std::int16_t type, std::size_t size) : TAMessage(type), payload_(size, 0x5A) {}
    Bytes serialize() const override { return payload_; }

private:
    Bytes payload_;
};

// Gathers a stream without decoding it.
class Sink : public TAMultiplexer {};

// Takes every unbound stream into a sink.
class SinkHost : public TATaskHost {
public:
    SinkHost() : TATaskHost(Services{}) {}
    const TAMessageFactory& messageFactory() const override { return TAClientMessageFactory::shared(); }
    std::shared_ptr<TAMultiplexer> receiverForUnsolicitedChunk(const TAChunk&, TABaseTaskList&) const override {
        return std::make_shared<Sink>();
    }
    bool sendsCancelRequests() const override { return false; }
    bool hasUserInterface() const override { return false; }
    bool queuesTransfers() const override { return false; }
    bool measuresTransfers() const override { return false; }
};

void BM_ChunksBackToBack(benchmark::State& state) {
    const auto streams = static_cast<std::size_t>(state.range(0));
    const std::size_t chunksPerStream = 100000 / streams;
    const Raw message(1470, chunksPerStream * TAMultiplexer::kDefaultChunkSize);
    std::size_t total = 0;
    for (auto _ : state) {
        // Making and queueing the messages copies their payloads, which is
        // the senders' cost, not the engine's.
        state.PauseTiming();
        auto sender = TABaseTaskList::initWithDefaultClientRange();
        TAChannelPump receiver(TABaseTaskList::initWithDefaultServerRange(std::make_shared<SinkHost>()));
        receiver.setChunkObserver([&](const TAChunk&) { ++total; });
        for (std::size_t i = 0; i < streams; ++i) {
            auto m = std::make_shared<TAMessageMultiplexer>();
            m->setTaskList(sender);
            m->sendMessage(message);
        }
        Bytes out;
        out.reserve(256);
        state.ResumeTiming();
        while (sender->nextQueuedChunk(false, out)) {
            receiver.bytesArrived(out);
            out.clear();
        }
    }
    state.counters["chunks/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

}  // namespace

// At least 100 streams: a stream of more than 1,024 chunks passes the
// receiver's message limit. 1,000 streams also exercise waiting for a
// free stream identifier.
BENCHMARK(BM_ChunksBackToBack)->Arg(100)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
