// Many downloads of small files started at once, as script commands start
// them, against the real agent on a pipe, with the application's own
// services and its transfers window shown (offscreen). For each count it
// reports the time from the first start to the last end and the main
// thread's processor time within it (which other work on the machine does
// not stretch), the longest the main thread's event loop went without
// running (a 1 ms timer's largest gap) and the most processor time the
// main thread spent in one such gap, and the rows the window ended with.
//
// Every round runs each count once, in turn, each with services, a window
// and an agent of its own, after one warm-up run of kWarmUpTransfers that
// pays the process's first-use costs (fonts, icons, forms) and is not
// counted. A round's figures come with the time and processor time until
// the first transfer ended: the run's fixed cost (the window's creation and
// first show, the first request's round trips), which the ratios between
// counts are also given without. The table gives the median of the rounds
// and their spread; the ratios, those of the medians and the spread of the
// ratios within each round (whose runs are close in time, so the machine's
// load moves them less).
//   build/bench/transfers_bench [transfers...]   (default 200 1000 10000)
//   TAMO_BENCH_RUNS: rounds (5 by default)
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include "bench/BenchSupport.h"
#include "shell/TAApplication.h"
#include "shell/TAApplicationServices.h"
#include "shell/TATransfersWindowController.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TATaskList.h"
#include "testing/AgentHarness.h"
#include "testing/GuiTestEnvironment.h"
#include "testing/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double msSince(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Starts per turn of the event loop: one, as script commands arriving one by one start them.
constexpr int kStartsPerTurn = 1;
constexpr int kWarmUpTransfers = 10;
constexpr int kDefaultRounds = 5;

struct Figures {
    int transfers = 0;
    double totalMs = 0;
    double mainCpuMs = 0;  // the main thread's processor time over totalMs
    double longestStallMs = 0;
    double longestWorkMs = 0;
    double firstEndMs = -1;  // the first transfer's end, from the first start
    double firstEndCpuMs = 0;  // the main thread's processor time until then
    int completed = 0;
    int rows = 0;
    bool intact = true;
};

Figures run(int transfers) {
    Figures f;
    f.transfers = transfers;
    TAApplicationServices services{TAApplicationServices::applicationParts()};
    tamo::testing::AgentHarness::Options options;
    options.host = services.taskHost();
    tamo::testing::AgentHarness agent(options);
    tamo::testing::TempDir dest("tamo-transfers-bench");
    auto name = [](int i) { return "f" + std::to_string(i) + ".txt"; };
    auto content = [](int i) { return "small file " + std::to_string(i) + "\n"; };
    for (int i = 0; i < transfers; ++i) agent.testTree().writeFile("src/" + name(i), content(i));
    auto connection = agent.taskList()->connection();

    std::vector<std::shared_ptr<TAReceiveTransferTask>> tasks;
    tasks.reserve(std::size_t(transfers));
    Clock::time_point start;
    double cpuAtStart = 0;

    // The event loop's pulse: the largest gap between two runs of a 1 ms timer.
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    pulse.setInterval(1);
    Clock::time_point lastPulse;
    double lastCpu = 0;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double cpu = threadCpuMs();
        f.longestWorkMs = std::max(f.longestWorkMs, cpu - lastCpu);
        lastCpu = cpu;
        f.longestStallMs = std::max(f.longestStallMs, std::chrono::duration<double, std::milli>(now - lastPulse).count());
        lastPulse = now;
        if (f.firstEndMs < 0 && !tasks.empty() && tasks.front()->descriptor()->ended()) {
            f.firstEndMs = msSince(start);
            f.firstEndCpuMs = cpu - cpuAtStart;
        }
    });

    QTimer starter;
    starter.setInterval(0);
    QObject::connect(&starter, &QTimer::timeout, [&] {
        for (int k = 0; k < kStartsPerTurn && int(tasks.size()) < transfers; ++k) {
            auto task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(
                {"/Test/src/" + name(int(tasks.size()))}, dest.path(), connection);
            task->start();
            tasks.push_back(task);
        }
        if (int(tasks.size()) == transfers) starter.stop();
    });

    start = Clock::now();
    lastPulse = start;
    lastCpu = threadCpuMs();
    cpuAtStart = lastCpu;
    pulse.start();
    starter.start();
    // The ends are checked as they come, not every task every turn.
    int checked = 0;
    auto allEnded = [&] {
        while (checked < int(tasks.size()) && tasks[std::size_t(checked)]->descriptor()->ended()) ++checked;
        return checked == transfers;
    };
    // Inside an event loop, as the application runs: objects deleted later
    // are deleted when their turn ends, which a bare processEvents() at the
    // outermost level never does.
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (allEnded()) return loop.quit();
        if (msSince(start) > 30 * 60 * 1000.0) {
            std::fprintf(stderr, "gave up after 30 minutes\n");
            loop.quit();
        }
    });
    check.start();
    loop.exec();
    check.stop();
    f.totalMs = msSince(start);
    f.mainCpuMs = threadCpuMs() - cpuAtStart;
    // The window refreshes what it shows once more.
    QTimer::singleShot(600, &loop, &QEventLoop::quit);
    loop.exec();
    pulse.stop();

    for (const auto& t : tasks) f.completed += t->completed() ? 1 : 0;
    for (int i = 0; i < transfers; i += std::max(1, transfers / 50)) {
        std::ifstream in(std::filesystem::path(dest.path()) / name(i));
        const std::string got((std::istreambuf_iterator<char>(in)), {});
        if (got != content(i)) f.intact = false;
    }
    if (auto* window = services.tasksWindowService() ? &services.tasksWindowService()->window() : nullptr) {
        f.rows = window->totalTransferCount();
        if (!window->window() || !window->window()->isVisible()) std::fprintf(stderr, "the window was not shown\n");
        window->clearTaskList();
    }
    return f;
}

struct Summary {
    double median = 0, low = 0, high = 0;
};

Summary summarize(const std::vector<double>& values) {
    return {tamo::bench::percentile(values, 50), tamo::bench::percentile(values, 0),
            tamo::bench::percentile(values, 100)};
}

std::string loadAverage() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) < 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

void printRound(const char* round, const Figures& f) {
    std::printf("| %s | %d | %.2f s | %.2f s | %.3f s | %.3f s | %d | %d | %s | %.1f | %.1f |\n", round, f.transfers,
                f.totalMs / 1000.0, f.mainCpuMs / 1000.0, f.firstEndMs / 1000.0, f.firstEndCpuMs / 1000.0,
                f.completed, f.rows, f.intact ? "yes" : "no", f.longestWorkMs, f.longestStallMs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    tamo::testing::GuiTestEnvironment environment(argc, argv, "tamo-transfers-bench", [](int& c, char** v) {
        return std::unique_ptr<QApplication>(std::make_unique<TAApplication>(c, v));
    });
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {200, 1000, 10000};
    const int rounds = tamo::bench::benchRuns(kDefaultRounds);
    std::printf("Simultaneous transfers: %lld (the default). Rounds: %d, each count once per round, after a warm-up "
                "run of %d transfers.\nLoad average at the start: %s\n\n",
                static_cast<long long>(TATaskList::maxSimultaneousTransfers()), rounds, kWarmUpTransfers,
                loadAverage().c_str());
    std::printf("| round | transfers | all done after | main thread's processor time | first transfer ended after | "
                "main thread's time until then | completed | rows shown | files intact | main thread's longest work "
                "in one gap (ms) | longest stall (ms) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|\n");
    printRound("warm-up", run(kWarmUpTransfers));
    std::vector<std::vector<Figures>> byCount(counts.size());
    for (int r = 0; r < rounds; ++r)
        for (std::size_t c = 0; c < counts.size(); ++c) {
            byCount[c].push_back(run(counts[c]));
            printRound(std::to_string(r + 1).c_str(), byCount[c].back());
        }
    std::printf("\nLoad average at the end: %s\n\n", loadAverage().c_str());

    auto collect = [](const std::vector<Figures>& runs, auto field) {
        std::vector<double> values;
        for (const auto& f : runs) values.push_back(field(f));
        return summarize(values);
    };
    std::printf("Median of %d rounds (lowest to highest):\n\n", rounds);
    std::printf("| transfers | all done after (s) | main thread's processor time (s) | first transfer ended after (s) "
                "| all rounds intact | longest stall (ms) |\n");
    std::printf("|---:|---:|---:|---:|---|---:|\n");
    for (std::size_t c = 0; c < counts.size(); ++c) {
        const auto& runs = byCount[c];
        const auto wall = collect(runs, [](const Figures& f) { return f.totalMs / 1000.0; });
        const auto cpu = collect(runs, [](const Figures& f) { return f.mainCpuMs / 1000.0; });
        const auto first = collect(runs, [](const Figures& f) { return f.firstEndMs / 1000.0; });
        const auto stall = collect(runs, [](const Figures& f) { return f.longestStallMs; });
        const bool intact = std::all_of(runs.begin(), runs.end(), [&](const Figures& f) {
            return f.intact && f.completed == f.transfers && f.rows == f.transfers;
        });
        std::printf("| %d | %.2f (%.2f to %.2f) | %.2f (%.2f to %.2f) | %.3f (%.3f to %.3f) | %s | %.1f (%.1f to %.1f) |\n",
                    counts[c], wall.median, wall.low, wall.high, cpu.median, cpu.low, cpu.high, first.median, first.low,
                    first.high, intact ? "yes" : "no", stall.median, stall.low, stall.high);
    }

    // Each count against the one before it: the ratio of the medians, and
    // the lowest and highest of the ratios within a round.
    std::printf("\n| transfers | against | all done after | main thread's time | all done after, the first "
                "transfer's time off both | main thread's time, the same |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|\n");
    for (std::size_t c = 1; c < counts.size(); ++c) {
        auto ratio = [&](auto field) {
            std::vector<double> perRound, more, fewer;
            for (std::size_t r = 0; r < byCount[c].size(); ++r) {
                more.push_back(field(byCount[c][r]));
                fewer.push_back(field(byCount[c - 1][r]));
                perRound.push_back(fewer.back() > 0 ? more.back() / fewer.back() : 0);
            }
            const double below = tamo::bench::percentile(fewer, 50);
            const auto spread = summarize(perRound);
            char text[96];
            std::snprintf(text, sizeof text, "%.2f× (%.2f to %.2f)",
                          below > 0 ? tamo::bench::percentile(more, 50) / below : 0.0, spread.low, spread.high);
            return std::string(text);
        };
        std::printf("| %d | %d | %s | %s | %s | %s |\n", counts[c], counts[c - 1],
                    ratio([](const Figures& f) { return f.totalMs; }).c_str(),
                    ratio([](const Figures& f) { return f.mainCpuMs; }).c_str(),
                    ratio([](const Figures& f) { return f.totalMs - f.firstEndMs; }).c_str(),
                    ratio([](const Figures& f) { return f.mainCpuMs - f.firstEndCpuMs; }).c_str());
    }
    return 0;
}
