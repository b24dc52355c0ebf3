// Many downloads of small files started at once, as script commands start
// them, against the real agent on a pipe, with the application's own
// services and its transfers window shown (offscreen). For each count it
// reports the time from the first start to the last end and the main
// thread's processor time within it (which other work on the machine does
// not stretch), the longest the main thread's event loop went without
// running (a 1 ms timer's largest gap) and the most processor time the
// main thread spent in one such gap, and the rows the window ended with.
//   build/bench/transfers_bench [transfers...]   (default 200 1000 10000)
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

struct Figures {
    int transfers = 0;
    double totalMs = 0;
    double mainCpuMs = 0;  // the main thread's processor time over totalMs
    double longestStallMs = 0;
    double longestWorkMs = 0;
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
    });

    std::vector<std::shared_ptr<TAReceiveTransferTask>> tasks;
    tasks.reserve(std::size_t(transfers));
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

    const auto start = Clock::now();
    lastPulse = start;
    lastCpu = threadCpuMs();
    const double cpuAtStart = lastCpu;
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
    check.setInterval(5);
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

}  // namespace

int main(int argc, char** argv) {
    tamo::testing::GuiTestEnvironment environment(argc, argv, "tamo-transfers-bench", [](int& c, char** v) {
        return std::unique_ptr<QApplication>(std::make_unique<TAApplication>(c, v));
    });
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {200, 1000, 10000};
    std::printf("Simultaneous transfers: %lld (the default).\n\n",
                static_cast<long long>(TATaskList::maxSimultaneousTransfers()));
    std::printf("| transfers | all done after | main thread's processor time | completed | rows shown | files intact | main thread's longest work in one gap (ms) | longest stall (ms) |\n");
    std::printf("|---:|---:|---:|---:|---:|---|---:|---:|\n");
    for (int transfers : counts) {
        const auto f = run(transfers);
        std::printf("| %d | %.1f s | %.2f s | %d | %d | %s | %.1f | %.1f |\n", f.transfers, f.totalMs / 1000.0,
                    f.mainCpuMs / 1000.0, f.completed,
                    f.rows, f.intact ? "yes" : "no", f.longestWorkMs, f.longestStallMs);
        std::fflush(stdout);
    }
    return 0;
}
