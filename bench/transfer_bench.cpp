// Whole transfers through the real agent on a pipe, every byte written to
// disk by the receiving side with its metadata, against `cp -a` of the same
// data on the same disk (the local limit):
//   - one 1 GiB file;
//   - 10,000 files of 4 KiB in one folder.
// A download runs the application's receive task; an upload the
// application's upload task and the agent's receive task. Each time runs
// from the start of the task to its end and is the best of two; the copy
// is removed between runs, after it is compared with its original byte for
// byte. An argument "file" or "files" runs one half; a second, "down" or
// "up", one direction (and no `cp -a`), e.g. to trace it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/BenchSupport.h"
#include "foundation/QSMainThread.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TAUploadTask.h"
#include "testing/AgentHarness.h"
#include "testing/TempDir.h"

namespace {

constexpr std::uint64_t kBigFileSize = std::uint64_t{1} << 30;
constexpr int kSmallFileCount = 10000;
constexpr std::size_t kSmallFileSize = 4096;
constexpr int kRuns = 2;

using tamo::bench::Clock;
using tamo::bench::writeFile;
namespace fs = std::filesystem;

// Best time of `run` (which copies `original` into `into`), the copy
// compared with the original and removed after each run.
template <typename Run>
double best(const std::string& original, const std::string& into, Run run) {
    double result = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        fs::remove_all(into);
        fs::create_directories(into);
        const auto start = Clock::now();
        if (!run()) return 0;
        result = std::min(result, tamo::bench::secondsSince(start));
        const auto copy = into + "/" + fs::path(original).filename().string();
        if (const auto difference = tamo::bench::firstDifference(original, copy); !difference.empty()) {
            std::fprintf(stderr, "copied wrong: %s\n", difference.c_str());
            return 0;
        }
    }
    fs::remove_all(into);
    return result;
}

bool finished(TATask& task) {
    QSRunLoop::shared().runUntil([&] { return task.descriptor()->ended(); }, std::chrono::minutes(20));
    if (!task.completed()) std::fprintf(stderr, "%s: %s\n", task.name().c_str(), task.exitMessage().c_str());
    return task.completed();
}

struct Figures {
    double download, upload, copy;
};

// `name` lies in the agent's test tree (client path /Test/<name>) and in
// the local source folder.
Figures measure(tamo::testing::AgentHarness& agent, const std::string& localSource, const std::string& name,
                const std::string& direction) {
    const std::string local = localSource + "/" + name;
    const std::string downloads = agent.testTree().path() + "/../bench-downloads";
    const std::string uploads = agent.testTree().path() + "/uploads";
    const std::string copies = agent.testTree().path() + "/../bench-copies";
    Figures f{};
    if (direction != "up") f.download = best(local, downloads, [&] {
        auto task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths({"/Test/" + name}, downloads,
                                                                              agent.taskList()->connection());
        task->start();
        return finished(*task);
    });
    if (direction != "down") f.upload = best(local, uploads, [&] {
        auto task = TAUploadTask::uploadTaskWithLocalFiles({local}, "/Test/uploads", nullptr,
                                                           agent.taskList()->connection());
        task->start();
        return finished(*task);
    });
    if (direction.empty()) f.copy = best(local, copies, [&] { return std::system(("cp -a '" + local + "' '" + copies + "/'").c_str()) == 0; });
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const std::string direction = argc > 2 ? argv[2] : "";
    tamo::testing::AgentHarness agent;
    // The same data on both sides: the local source is the agent's tree.
    const std::string source = agent.testTree().path();

    if (only != "files") {
        writeFile(source + "/big.bin", kBigFileSize);
        const auto f = measure(agent, source, "big.bin", direction);
        const double mb = static_cast<double>(kBigFileSize) / 1e6;
        std::printf("1 GiB file:      download %7.1f MB/s   upload %7.1f MB/s   cp -a %7.1f MB/s\n", mb / f.download,
                    mb / f.upload, mb / f.copy);
        ::unlink((source + "/big.bin").c_str());
    }
    if (only == "file") return 0;

    const std::string small = source + "/small";
    fs::create_directories(small);
    for (int i = 0; i < kSmallFileCount; ++i) writeFile(small + "/file-" + std::to_string(i), kSmallFileSize);
    const auto f = measure(agent, source, "small", direction);
    std::printf("10,000 x 4 KiB:  download %7.0f files/s  upload %7.0f files/s  cp -a %7.0f files/s\n",
                kSmallFileCount / f.download, kSmallFileCount / f.upload, kSmallFileCount / f.copy);
    return 0;
}
