// A large remote folder opening in the files view's table, the agent on a
// pipe: a QTreeView over the listing model, shown offscreen, while the
// folder streams in. For each size it reports the time from the refresh to
// the first rows and to all rows, the longest the event loop went without
// running (a 1 ms timer's largest gap) and the most processor time the main
// thread spent in one such gap (on a busy machine a gap also holds time
// spent waiting for a processor), the listing stream's bytes, and the
// process's memory: resident before and after, and the peak meanwhile.
//   build/bench/browser_bench [entries...]   (default 10000 100000)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

#include "browser/TADirectoryListing.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAListingOrder.h"
#include "browser/tests/BrowserTestSupport.h"
#include "protocol/TAChunk.h"
#include "testing/GuiTestEnvironment.h"

namespace {

using Clock = std::chrono::steady_clock;

// The calling thread's processor time, in milliseconds.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double msSince(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// A line of /proc/self/status, in KiB.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

struct Figures {
    int entries = 0;
    double firstRowsMs = -1;
    double allRowsMs = -1;
    double longestStallMs = 0;
    // The most processor time the main thread spent between two pulses: the
    // part of a stall that is our own work, not waiting for a processor.
    double longestWorkMs = 0;
    std::uint64_t streamBytes = 0;
    long rssBeforeKiB = 0, rssAfterKiB = 0, peakKiB = 0;
    int insertions = 0, layouts = 0;
};

Figures run(int entries) {
    Figures f;
    f.entries = entries;
    browsertest::AgentConnection remote;
    for (int i = 0; i < entries; ++i)
        remote.tree().writeFile("big/item " + std::to_string((i * 7919L) % entries) + ".txt",
                                std::string(std::size_t(i % 50), 'x'));

    auto listing = remote.cache().listingForPath("/Test/big");
    TADirectoryListingModel model(listing, {TAColumn::Name, TAColumn::Size, TAColumn::DateModified, TAColumn::Kind});
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.setModel(&model);
    view.resize(900, 700);
    view.show();
    QCoreApplication::processEvents();

    Clock::time_point start;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] {
        ++f.insertions;
        if (f.firstRowsMs < 0) f.firstRowsMs = msSince(start);
    });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&] { ++f.layouts; });
    auto observer = remote.agent().observeChunks([&](const TAChunk& chunk) {
        f.streamBytes += chunk.payload().size();
    });
    // The event loop's pulse: the largest gap between two runs of a 1 ms timer.
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    pulse.setInterval(1);
    Clock::time_point lastPulse;
    double lastCpu = threadCpuMs();
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double cpu = threadCpuMs();
        f.longestWorkMs = std::max(f.longestWorkMs, cpu - lastCpu);
        lastCpu = cpu;
        f.longestStallMs = std::max(f.longestStallMs, std::chrono::duration<double, std::milli>(now - lastPulse).count());
        lastPulse = now;
    });

    f.rssBeforeKiB = statusKiB("VmRSS:");
    resetPeak();
    start = Clock::now();
    lastPulse = start;
    lastCpu = threadCpuMs();
    pulse.start();
    listing->refresh();
    browsertest::waitFor([&] { return !listing->isRefreshing() && model.rowCount() == entries; },
                         std::chrono::minutes(5));
    f.allRowsMs = msSince(start);
    // The view lays out and paints what it shows once more.
    const auto settle = Clock::now();
    while (msSince(settle) < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pulse.stop();
    f.peakKiB = statusKiB("VmHWM:");
    f.rssAfterKiB = statusKiB("VmRSS:");
    if (model.rowCount() != entries)
        std::fprintf(stderr, "only %d of %d rows arrived\n", model.rowCount(), entries);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    tamo::testing::GuiTestEnvironment environment(argc, argv, "tamo-browser-bench");
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000};
    std::printf("One listing item in memory: %zu bytes (TAFileItem), before its texts and the listing's and table's own rows.\n\n",
                sizeof(TAFileItem));
    std::printf("| entries | first rows | all rows | longest stall (main thread's work in one gap) | insertions / layout changes | stream bytes | RSS before → after | peak RSS | RSS growth per entry |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int entries : sizes) {
        const auto f = run(entries);
        std::printf("| %d | %.0f ms | %.0f ms | %.1f ms (%.1f ms) | %d / %d | %.1f MiB | %.1f → %.1f MiB | %.1f MiB | %.0f bytes |\n",
                    f.entries, f.firstRowsMs, f.allRowsMs, f.longestStallMs, f.longestWorkMs, f.insertions, f.layouts,
                    f.streamBytes / 1048576.0, f.rssBeforeKiB / 1024.0, f.rssAfterKiB / 1024.0, f.peakKiB / 1024.0,
                    double(f.rssAfterKiB - f.rssBeforeKiB) * 1024.0 / f.entries);
        std::fflush(stdout);
    }
    return 0;
}
