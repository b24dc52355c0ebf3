// A download through the real agent on a pipe, against what the machine can
// do locally with the same data in the page cache:
//   - one 1 GiB file, beside `cat FILE > /dev/null` (and, for the cost of
//     the pipe alone, `cat FILE | cat > /dev/null`);
//   - 10,000 files of 4 KiB, beside `tar -cf - DIR | cat > /dev/null`.
// The download's time runs from the request to its end message and counts
// the application's side too (chunk cutting and routing). Best of three.
// An argument "file" or "files" runs only that half.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchSupport.h"
#include "protocol/TATransferMessages.h"
#include "testing/AgentHarness.h"

namespace {

constexpr std::uint64_t kBigFileSize = std::uint64_t{1} << 30;
constexpr int kSmallFileCount = 10000;
constexpr std::size_t kSmallFileSize = 4096;
constexpr int kRuns = 3;

using tamo::bench::Clock;
using tamo::bench::writeFile;

// Best wall time of the shell command (our own fixed text and paths).
double timeCommand(const std::string& command) {
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
        best = std::min(best, tamo::bench::secondsSince(start));
    }
    return best;
}

// Best wall time of a download of the client path; the bytes streamed.
double timeDownload(tamo::testing::AgentHarness& agent, const std::string& clientPath, std::uint64_t& bytes) {
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        auto request = std::make_shared<G_REQUEST_TRANSFER_STREAM_MSG>();
        request->setPaths({clientPath});
        request->setOffsets({0});
        const auto start = Clock::now();
        auto task = agent.send(request, 1470, true);
        task->setKeepsPayloads(false);
        if (!task->waitUntilDone(std::chrono::minutes(10))) {
            std::fprintf(stderr, "download of %s did not finish\n", clientPath.c_str());
            return 0;
        }
        best = std::min(best, tamo::bench::secondsSince(start));
        bytes = task->streamBytes();
    }
    return best;
}


}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    tamo::testing::AgentHarness agent;
    const auto& tree = agent.testTree();

    if (only != "files") {
    const std::string big = tree / "big.bin";
    writeFile(big, kBigFileSize);
    const double catTime = timeCommand("cat '" + big + "' > /dev/null");
    const double pipeTime = timeCommand("cat '" + big + "' | cat > /dev/null");
    std::uint64_t bigBytes = 0;
    const double bigTime = timeDownload(agent, "/Test/big.bin", bigBytes);
    const double mb = static_cast<double>(kBigFileSize) / 1e6;
    std::printf("1 GiB file:        download %8.1f MB/s   cat %8.1f MB/s   (%.0f %% of cat; %llu bytes)\n",
                mb / bigTime, mb / catTime, 100 * catTime / bigTime, static_cast<unsigned long long>(bigBytes));
    std::printf("                   through one pipe: cat | cat %8.1f MB/s   (download at %.0f %% of it)\n",
                mb / pipeTime, 100 * pipeTime / bigTime);
    ::unlink(big.c_str());
    }
    if (only == "file") return 0;

    const std::string small = tree.makeDir("small");
    for (int i = 0; i < kSmallFileCount; ++i) writeFile(small + "/file-" + std::to_string(i), kSmallFileSize);
    const double tarTime = timeCommand("tar -cf - -C '" + tree.path() + "' small | cat > /dev/null");
    std::uint64_t smallBytes = 0;
    const double smallTime = timeDownload(agent, "/Test/small", smallBytes);
    std::printf("10,000 x 4 KiB:    download %8.0f files/s (%6.1f MB/s)   tar %8.0f files/s   (%.0f %% of tar)\n",
                kSmallFileCount / smallTime, static_cast<double>(smallBytes) / 1e6 / smallTime,
                kSmallFileCount / tarTime, 100 * tarTime / smallTime);
    return 0;
}
