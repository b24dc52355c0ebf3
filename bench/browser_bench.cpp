// A large remote folder in the real files window: the files view's table
// with its delegate and icon column, shown offscreen, the application's
// services, and the real agent on a pipe. For a folder of N entries (names
// in scrambled order) it opens the folder, then selects all, makes a new
// folder in it (until the new row shows), goes away and Back (until the
// selection is restored), sorts by each column, receives an added and a
// removed item while sorted by date, type-selects and refreshes. Each step
// runs from the event loop while a 1 ms timer runs on the main thread; the
// step's figure is the largest gap between two runs of that timer (the
// longest the window could not answer), with the main thread's own
// processor time within that gap beside it: on a busy machine the rest of
// a gap is waiting for a processor. The load average is read before and
// after; memory before and after opening, and per entry.
//   build/bench/browser_bench [entries...]   (default 100000)
//   TAMO_BENCH_SKIP_SELECT_ALL=1 leaves the selection out.
//   TAMO_BENCH_OPEN_ONLY=1 stops after opening (e.g. for 1000000 entries).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>
#include <QTimer>

#include "browser/TABrowserConnectionServices.h"
#include "browser/TADirectoryListing.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesCache.h"
#include "browser/TAFilesViewController.h"
#include "browser/TAFilesWindowController.h"
#include "browser/TAIconCache.h"
#include "browser/TAListingOrder.h"
#include "browser/tests/BrowserTestSupport.h"
#include "protocol/TAFileOperationMessages.h"
#include "session/TAConnection.h"
#include "session/TAShortcut.h"
#include "shell/TAApplicationServices.h"
#include "testing/AgentHarness.h"
#include "testing/GuiTestEnvironment.h"

namespace {

using Clock = std::chrono::steady_clock;
using browsertest::waitFor;

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double msSince(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0;
    in >> one >> five;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", one);
    return text;
}

// The main thread's pulse: the largest gap between two runs of a 1 ms timer.
class Pulse {
public:
    Pulse() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double cpu = threadCpuMs();
            const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
            if (gap > worst_) {
                worst_ = gap;
                worstCpu_ = cpu - lastCpu_;
            }
            if (gap > 50) ++over50_;
            last_ = now;
            lastCpu_ = cpu;
        });
    }
    void start() {
        worst_ = worstCpu_ = 0;
        over50_ = 0;
        last_ = Clock::now();
        lastCpu_ = threadCpuMs();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double worst() const { return worst_; }
    double worstCpu() const { return worstCpu_; }
    int over50() const { return over50_; }

private:
    QTimer timer_;
    Clock::time_point last_;
    double lastCpu_ = 0, worst_ = 0, worstCpu_ = 0;
    int over50_ = 0;
};

struct Step {
    std::string name;
    double wallMs = 0;
    double worstMs = 0;
    double worstCpuMs = 0;
    int over50 = 0;
};

class Bench {
public:
    explicit Bench(int entries) : entries_(entries) {
        TAIconCache::installThemeIconSource();
        TAApplicationServices::Parts parts;
        parts.connectionServices = std::make_shared<TABrowserConnectionServices>();
        services_ = std::make_unique<TAApplicationServices>(std::move(parts));
        connection_ = TAConnection::make();
        auto shortcut = TAShortcut::shortcut();
        shortcut->setHostname("mac.example");
        connection_->setShortcut(shortcut);
        connection_->setName("Bench Mac");
        tamo::testing::AgentHarness::Options options;
        options.taskList = connection_->clientTaskList();
        agent_ = std::make_unique<tamo::testing::AgentHarness>(options);
        waitFor([&] { return connection_->isConnected(); });
        for (int i = 0; i < entries; ++i)
            agent_->testTree().writeFile("big/item " + std::to_string((i * 7919L) % entries) + ".txt",
                                         std::string(std::size_t(i % 50), 'x'));
        agent_->testTree().writeFile("small/one.txt", "1");
        window_ = TAFilesWindowController::make(connection_, "/Test/small");
        window_->showWindow();
        view_ = window_->filesViewController();
        waitFor([&] { return loaded(1); });
    }

    ~Bench() {
        window_.reset();
        services_.reset();
        agent_.reset();
        connection_->setState(TAConnectionState::Disconnected);
        QCoreApplication::processEvents();
    }

    bool loaded(int rows) const {
        const auto& listing = view_->listing();
        return listing && listing->hasRefreshed() && !listing->isRefreshing() && view_->model() &&
               view_->model()->rowCount() == rows && !view_->model()->isOrdering();
    }

    // Runs the action from the event loop, then the loop until `done` (and
    // the view has settled for a moment), with the pulse running throughout.
    Step measure(const std::string& name, const std::function<void()>& action, const std::function<bool()>& done) {
        Step step;
        step.name = name;
        pulse_.start();
        const auto start = Clock::now();
        QTimer::singleShot(0, [&] { action(); });
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!waitFor(done, std::chrono::minutes(5))) std::fprintf(stderr, "%s: did not finish\n", name.c_str());
        step.wallMs = msSince(start);
        const auto settle = Clock::now();
        while (msSince(settle) < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pulse_.stop();
        step.worstMs = pulse_.worst();
        step.worstCpuMs = pulse_.worstCpu();
        step.over50 = pulse_.over50();
        steps_.push_back(step);
        std::fprintf(stderr, "  %s: %.0f ms, worst stall %.1f ms\n", name.c_str(), step.wallMs, step.worstMs);
        return step;
    }

    // Read from the selection's ranges: the check itself must cost the loop nothing.
    std::size_t selectedCount() const {
        std::size_t count = 0;
        for (const auto& range : view_->tableView()->selectionModel()->selection()) count += std::size_t(range.height());
        return count;
    }

    void run() {
        auto* table = view_->tableView();
        const int n = entries_;
        rssBefore_ = statusKiB("VmRSS:");
        measure("open the folder", [&] { view_->openPath("/Test/big"); }, [&] { return loaded(n); });
        rssAfter_ = statusKiB("VmRSS:");
        // TAMO_BENCH_OPEN_ONLY=1: opening and its memory only (a million entries).
        if (std::getenv("TAMO_BENCH_OPEN_ONLY")) return;
        // TAMO_BENCH_SKIP_SELECT_ALL=1: the later steps without a large selection
        // (a build that restores a selection row by row item by item never ends them).
        const bool selectAll = !std::getenv("TAMO_BENCH_SKIP_SELECT_ALL");
        if (selectAll)
            measure("select all", [&] { table->selectAll(); }, [&] { return selectedCount() == std::size_t(n); });
        measure("New Folder after select all (until its row shows)", [&] {
            auto folder = std::make_shared<CS_NEW_FOLDER_MSG>();
            folder->setPath("/Test/big/A new folder");
            pending_ = agent_->send(folder);
        }, [&] { return view_->model()->rowCount() == n + 1; });
        measure("away to another folder", [&] { view_->openPath("/Test/small"); }, [&] { return loaded(1); });
        measure("Back, its selection restored", [&] { view_->doBack(); },
                [&] {
                    return view_->model() && view_->model()->rowCount() == n + 1 &&
                           selectedCount() == (selectAll ? std::size_t(n) : 0);
                });
        table->clearSelection();
        auto& columns = view_->tableColumns();
        for (const auto& column : columns.columns()) {
            for (int click = 0; click < 2; ++click) {
                const auto it = std::find(columns.columns().begin(), columns.columns().end(), column);
                const int section = int(it - columns.columns().begin());
                // Until the rows have taken the new order (a large table's is made on a worker).
                measure("sort by " + column + (click ? " (again)" : ""),
                        [&, section] { table->horizontalHeader()->sectionClicked(section); },
                        [&] { return !view_->model()->isOrdering(); });
            }
        }
        if (columns.sortIdentifier() != TAColumn::DateModified) columns.sortDirectoryListing(TAColumn::DateModified);
        waitFor([&] { return !view_->model()->isOrdering(); });
        measure("an item added by the agent, sorted by date", [&] {
            auto folder = std::make_shared<CS_NEW_FOLDER_MSG>();
            folder->setPath("/Test/big/Another folder");
            pending_ = agent_->send(folder);
        }, [&] { return view_->model()->rowCount() == n + 2; });
        measure("an item removed by the agent, sorted by date", [&] {
            auto trash = std::make_shared<CS_DELETE_FILE_MSG>();
            trash->setPaths(std::vector<std::string>{"/Test/big/Another folder"});
            pending_ = agent_->send(trash);
        }, [&] { return view_->model()->rowCount() == n + 1; });
        columns.sortDirectoryListing(TAColumn::Name);
        if (!columns.sortedAscending()) columns.sortDirectoryListing(TAColumn::Name);
        waitFor([&] { return !view_->model()->isOrdering(); });
        table->setFocus();
        // Each key its own event, as a person types them.
        measure("type-select \"item 99999\"", [&] {
            table->updateKeystrokeBuffer();
            const std::string typed = "item 99999";
            for (std::size_t i = 0; i < typed.size(); ++i)
                QTimer::singleShot(int(i) * 20, table, [table, c = typed[i]] { QTest::keyClick(table, c); });
        }, [] { return true; });
        measure("Refresh", [&] { view_->doRefresh(); }, [&] { return loaded(n + 1); });
    }

    const std::vector<Step>& steps() const { return steps_; }
    long rssBefore_ = 0, rssAfter_ = 0;

private:
    int entries_;
    std::unique_ptr<TAApplicationServices> services_;
    std::shared_ptr<TAConnection> connection_;
    std::unique_ptr<tamo::testing::AgentHarness> agent_;
    std::shared_ptr<TAFilesWindowController> window_;
    TAFilesViewController* view_ = nullptr;
    std::shared_ptr<tamo::testing::AgentRequest> pending_;
    Pulse pulse_;
    std::vector<Step> steps_;
};

}  // namespace

int main(int argc, char** argv) {
    tamo::testing::GuiTestEnvironment environment(argc, argv, "tamo-browser-bench");
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {100000};
    for (int entries : sizes) {
        const std::string loadBefore = loadAverage();
        Bench bench(entries);
        bench.run();
        std::printf("\nFiles view, %d entries (load average %s before, %s after; memory %.1f → %.1f MiB on opening, "
                    "%.0f bytes per entry)\n\n",
                    entries, loadBefore.c_str(), loadAverage().c_str(), bench.rssBefore_ / 1024.0,
                    bench.rssAfter_ / 1024.0, double(bench.rssAfter_ - bench.rssBefore_) * 1024.0 / entries);
        std::printf("| action | wall time | stalls over 50 ms | main thread's work in the worst gap | worst stall |\n");
        std::printf("|---|---:|---:|---:|---:|\n");
        for (const auto& s : bench.steps())
            std::printf("| %s | %.0f ms | %d | %.1f ms | %.1f ms |\n", s.name.c_str(), s.wallMs, s.over50, s.worstCpuMs,
                        s.worstMs);
        std::fflush(stdout);
    }
    return 0;
}
