// How long a small request waits behind a bulk stream on the same
// connection: pings sent one after another (each 20 ms after the last
// answer) while the connection is idle, while it downloads one big file
// (TAMO_BENCH_BYTES, 1 GiB by default) and while it uploads one, over a
// private sshd on 127.0.0.1 with the agent installed by the connection's
// own start-up. A ping's time runs from its task's start on the main
// thread to its answer's arrival, as a user's click would wait. A fourth
// phase pings while four downloads of the file run at once. Each transfer
// runs TAMO_BENCH_RUNS times (3 by default), its pings pooled; prints the
// percentiles of each phase and the transfers' median speed, then one line
// per phase, "ping p99 during <case>: N ms", with the load average.
// TAMO_BENCH_SLOW_PINGS=N also prints every ping over N ms as it comes,
// with when it was sent (seconds into its phase), to find where they wait.
//
//   build/bench/responsiveness_bench
// Needs root (the fixture makes a throwaway user whose home is the remote side).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <fmt/core.h>

#include "bench/BenchSupport.h"
#include "foundation/QSMainThread.h"
#include "session/TAConnection.h"
#include "session/TAShortcut.h"
#include "tasks/TAPingTask.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TAUploadTask.h"
#include "testing/SshdFixture.h"
#include "testing/TempDir.h"

namespace fs = std::filesystem;
using namespace tamo::bench;
using tamo::testing::SshdFixture;
using tamo::testing::TempDir;

namespace {

constexpr const char* kBigFile = "big.bin";
constexpr const char* kUploadFolder = "up";
constexpr auto kPause = std::chrono::milliseconds(20);  // between an answer and the next ping
constexpr int kIdlePings = 200;

// A ping that notes when it was started and when its answer came.
class TimedPing : public TAPingTask {
public:
    void start() override {
        started_ = Clock::now();
        TAPingTask::start();
    }
    void messageReceived(const std::shared_ptr<TAMessage>& message) override {
        answered_.store(Clock::now().time_since_epoch().count());
        TAPingTask::messageReceived(message);
    }
    bool answered() const { return answered_.load() != 0; }
    Clock::time_point started() const { return started_; }
    double milliseconds() const {
        const Clock::time_point at{Clock::duration(answered_.load())};
        return std::chrono::duration<double, std::milli>(at - started_).count();
    }

private:
    Clock::time_point started_;
    std::atomic<Clock::rep> answered_{0};
};

struct Phase {
    explicit Phase(std::string phaseName) : name(std::move(phaseName)) {}
    std::string name;
    std::vector<double> pings;
    std::vector<double> seconds;  // one per transfer
    // Pools another run of the same phase.
    void add(const Phase& run) {
        pings.insert(pings.end(), run.pings.begin(), run.pings.end());
        seconds.insert(seconds.end(), run.seconds.begin(), run.seconds.end());
    }
};

int runs() { return benchRuns(3); }

// Pings slower than this are printed as they come (TAMO_BENCH_SLOW_PINGS); none when 0.
double slowPingMilliseconds() {
    const char* env = std::getenv("TAMO_BENCH_SLOW_PINGS");
    return env ? std::atof(env) : 0;
}

class Bench {
public:
    explicit Bench(SshdFixture& server) : server_(server), home_(server.home()) {}

    void prepare() {
        setUpClient(server_);
        fs::remove_all(home_ / "Library");
        writeFile(home_ / kBigFile, benchBytes());
        writeFile(local_.path() + "/" + kBigFile, benchBytes());
        fs::create_directories(home_ / kUploadFolder);
        for (const auto& entry : fs::recursive_directory_iterator(home_)) chownToUser(server_, entry.path());
        chownToUser(server_, home_);
    }

    void connect() {
        connection_ = TAConnection::make();
        auto shortcut = connection_->shortcut();
        shortcut->setHostname(server_.host());
        shortcut->setPort(server_.port());
        shortcut->setUsername(server_.userName());
        connection_->connect();
        if (!QSRunLoop::shared().runUntil([&] { return connection_->isConnected(); }, std::chrono::minutes(2)))
            throw std::runtime_error("no connection: " + connection_->errorMessage() + "\n" + server_.serverLog());
        remoteHome_ = *connection_->pathToHome();
    }

    void disconnect() {
        connection_->disconnect();
        connection_->waitUntilThreadFinished(std::chrono::seconds(30));
        QSRunLoop::shared().runPending();
    }

    Phase idle() {
        Phase phase("idle");
        pingWhile(phase, [&] { return int(phase.pings.size()) < kIdlePings; });
        return phase;
    }

    Phase download() {
        TempDir into("tamo-responsiveness");
        auto task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths({remoteHome_ + "/" + kBigFile},
                                                                              into.path(), connection_);
        return transfer("during a download", task);
    }

    Phase fourDownloads() {
        std::vector<std::unique_ptr<TempDir>> folders;
        std::vector<std::shared_ptr<TAReceiveTransferTask>> tasks;
        for (int i = 0; i < 4; ++i) {
            folders.push_back(std::make_unique<TempDir>("tamo-responsiveness"));
            tasks.push_back(TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(
                {remoteHome_ + "/" + kBigFile}, folders.back()->path(), connection_));
        }
        return transferAll("during four downloads", tasks);
    }

    Phase upload() {
        auto task = TAUploadTask::uploadTaskWithLocalFiles({local_.path() + "/" + kBigFile},
                                                           remoteHome_ + "/" + kUploadFolder, nullptr, connection_);
        Phase phase = transfer("during an upload", task);
        fs::remove(home_ / kUploadFolder / kBigFile);
        return phase;
    }

private:
    template <typename Task>
    Phase transfer(const char* name, const std::shared_ptr<Task>& task) {
        return transferAll(name, std::vector<std::shared_ptr<Task>>{task});
    }

    // Pings while the transfers, started together, run; one time for all.
    template <typename Task>
    Phase transferAll(const char* name, const std::vector<std::shared_ptr<Task>>& tasks) {
        Phase phase(name);
        const auto start = Clock::now();
        for (const auto& task : tasks) task->start();
        const auto ended = [](const auto& task) { return task->completed() || task->failed() || task->aborted(); };
        pingWhile(phase, [&] { return !std::all_of(tasks.begin(), tasks.end(), ended); });
        phase.seconds.push_back(secondsSince(start));
        for (const auto& task : tasks)
            if (!task->completed())
                throw std::runtime_error(std::string(name) + ": the transfer failed: " + task->exitMessage());
        return phase;
    }

    // Pings one after another while `going` holds, running the main thread.
    void pingWhile(Phase& phase, const std::function<bool()>& going) {
        std::shared_ptr<TimedPing> ping;
        Clock::time_point nextAt = Clock::now();
        const auto phaseStart = Clock::now();
        const auto deadline = phaseStart + std::chrono::minutes(30);
        const double slow = slowPingMilliseconds();
        while (Clock::now() < deadline) {
            if (ping && ping->answered()) {
                phase.pings.push_back(ping->milliseconds());
                if (slow > 0 && ping->milliseconds() > slow)
                    std::fprintf(stderr, "  %s: ping sent at %.3f s took %.1f ms (answered at %.3f since the epoch)\n",
                                 phase.name.c_str(),
                                 std::chrono::duration<double>(ping->started() - phaseStart).count(),
                                 ping->milliseconds(),
                                 std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                                     .count());
                ping.reset();
                nextAt = Clock::now() + kPause;
            }
            if (!going()) return;
            if (!ping && Clock::now() >= nextAt) {
                ping = TATask::taskWithConnection<TimedPing>(connection_);
                ping->start();
            }
            QSRunLoop::shared().runUntil([&] { return (ping && ping->answered()) || (!ping && Clock::now() >= nextAt); },
                                         std::chrono::milliseconds(5));
        }
        throw std::runtime_error(phase.name + ": timed out");
    }

    SshdFixture& server_;
    const fs::path home_;
    tamo::testing::TempDir local_{"tamo-responsiveness-bench"};
    std::shared_ptr<TAConnection> connection_;
    std::string remoteHome_;
};

}  // namespace

int main() {
    if (geteuid() != 0) {
        std::fprintf(stderr, "responsiveness_bench needs root: the remote side is a throwaway user's home\n");
        return 2;
    }
    SshdFixture server;
    if (!server.running()) {
        std::fprintf(stderr, "no sshd: %s\n", server.unavailableReason().c_str());
        return 2;
    }
    try {
        Bench bench(server);
        std::fprintf(stderr, "making the data...\n");
        bench.prepare();
        bench.connect();
        std::vector<Phase> phases{bench.idle(), Phase("during a download"), Phase("during an upload"),
                                  Phase("during four downloads")};
        for (int run = 0; run < runs(); ++run) {
            std::fprintf(stderr, "round %d of %d...\n", run + 1, runs());
            phases[1].add(bench.download());
            phases[2].add(bench.upload());
            phases[3].add(bench.fourDownloads());
        }
        bench.disconnect();
        std::printf("Ping times on one connection over a loopback sshd, %.0f MiB transfers, %d rounds:\n\n",
                    double(benchBytes()) / (1 << 20), runs());
        std::printf("| phase | pings | p50 ms | p90 ms | p99 ms | max ms | transfer |\n|---|---|---|---|---|---|---|\n");
        for (const Phase& p : phases) {
            const double seconds = percentile(p.seconds, 50);
            const std::string speed =
                p.seconds.empty() ? std::string("-")
                                  : fmt::format("{:.1f} s, {:.0f} MiB/s", seconds,
                                                double(benchBytes()) / (1 << 20) / seconds);
            std::printf("| %s | %zu | %.1f | %.1f | %.1f | %.1f | %s |\n", p.name.c_str(), p.pings.size(),
                        percentile(p.pings, 50), percentile(p.pings, 90), percentile(p.pings, 99),
                        percentile(p.pings, 100), speed.c_str());
        }
        double load[3] = {0, 0, 0};
        (void)::getloadavg(load, 3);
        std::printf("\nLoad average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
        for (const Phase& p : phases) {
            const std::string name = p.name.starts_with("during ") ? p.name.substr(7) : p.name;
            std::printf("ping p99 during %s: %.0f ms\n", name.c_str(), percentile(p.pings, 99));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
