// The size of a tree of 100,000 files and a search by name over it, each
// beside the system's own tool on the same tree in the same run (du -s,
// find -name). The tree is made once and is warm in the cache for all four.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>

#include "platform/files/TreeWalk.h"
#include "platform-services/search/SearchWalk.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
// File number 54321 lies in folder d54 (54 * 1000 + 321), so one file in the whole tree has this
// name. BM_SearchByName relies on that when it expects a single match.
constexpr const char* kWanted = "file-54321.txt";

// 100 folders of 1,000 small files each.
const std::string& tree() {
    // Kept for the life of the process: the first benchmark to call tree() makes the files, and
    // later calls get the same root.
    static std::unique_ptr<tamo::testing::TempDir> dir;
    static std::string root;
    if (!dir) {
        dir = std::make_unique<tamo::testing::TempDir>("tamo-walk-bench");
        root = dir->makeDir("tree");
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = root + "/d" + std::to_string(f);
            ::mkdir(folder.c_str(), 0755);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                // Numbers run on from folder to folder, so no name repeats: d0 ends with
                // file-999.txt and d1 starts with file-1000.txt.
                const std::string path = folder + "/file-" + std::to_string(f * kFilesPerFolder + i) + ".txt";
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    // Sizes cycle from 1 to 11 bytes, 11 being the whole text: i = 0 writes 1
                    // byte, i = 10 writes 11 and i = 11 writes 1 again.
                    const auto n = ::write(fd, "some bytes\n", std::size_t(1 + i % 11));
                    (void)n;
                    ::close(fd);
                }
            }
        }
    }
    return root;
}

// An iteration is one whole run of the tool, so starting its process counts in the time. A nonzero
// exit code ends the benchmark with the tool's output as the error.
void runTool(benchmark::State& state, const std::vector<std::string>& argv) {
    for (auto _ : state) {
        const auto r = tamo::testing::runProcess(argv, {}, {}, std::chrono::minutes(5));
        if (r.exitCode != 0) {
            state.SkipWithError(("failed: " + r.output).c_str());
            break;
        }
    }
}

void BM_FolderSize(benchmark::State& state) {
    // Called ahead of the loop, so making the tree is not timed.
    const std::string& root = tree();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        tamo::files::TreeTotals totals;
        if (!tamo::files::treeTotals(root, totals)) {
            state.SkipWithError("walk failed");
            break;
        }
        bytes = totals.bytes;
    }
    state.counters["bytes"] = double(bytes);
}

void BM_DuS(benchmark::State& state) { runTool(state, {"/usr/bin/du", "-s", tree()}); }

void BM_SearchByName(benchmark::State& state) {
    const std::string& root = tree();
    const auto predicate = TAPredicate::predicateWithFormat(std::string("kMDItemFSName == \"") + kWanted + "\"");
    std::size_t found = 0;
    for (auto _ : state) {
        // Matches come in batches that are added up, so without this reset the second iteration
        // would reach 2 and fail.
        found = 0;
        auto r = tamo::search::searchTree(*predicate, {root}, [&](std::vector<std::string>& batch) { found += batch.size(); });
        if (!r || found != 1) {
            state.SkipWithError("search failed");
            break;
        }
    }
}

void BM_FindName(benchmark::State& state) { runTool(state, {"/usr/bin/find", tree(), "-name", kWanted}); }

// Real time, because the tools work in a child process, whose processor time is not this thread's.
BENCHMARK(BM_FolderSize)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_DuS)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_SearchByName)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_FindName)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
