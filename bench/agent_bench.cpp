// A folder of 100,000 files listed by the real agent through its pipes, with
// every field the browser asks for; the time covers both passes, from the
// request to the stream's final chunk.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "protocol/TAFileOperationMessages.h"
#include "testing/AgentHarness.h"

namespace {

constexpr int kFileCount = 100000;
constexpr std::uint32_t kAllListingFields = 0xFFFFF800;

void BM_ListFolderOf100000Files(benchmark::State& state) {
    tamo::testing::AgentHarness agent;
    const auto folder = agent.testTree().makeDir("big");
    for (int i = 0; i < kFileCount; ++i) {
        const auto path = folder + "/file-" + std::to_string(i) + ".txt";
        ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    std::size_t chunks = 0;
    for (auto _ : state) {
        auto request = std::make_shared<CS_REQUEST_DIRECTORY_LISTING_MSG>();
        request->setPath("/Test/big");
        request->setOptions(kAllListingFields);
        auto task = agent.send(request, 1210);
        if (!task->waitUntilDone(std::chrono::minutes(5))) {
            state.SkipWithError("the listing did not finish");
            break;
        }
        chunks = task->streamPayloads().size();
    }
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_ListFolderOf100000Files)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
