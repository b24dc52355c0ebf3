// Tamo beside the tools its users would otherwise pick, over one private
// sshd on 127.0.0.1 with the same cipher for everyone: one big file
// (TAMO_BENCH_BYTES, 1 GiB by default) and 10,000 files of 4 KiB, each
// downloaded and uploaded by Tamo's own connection (the agent installed by
// its start-up conversation into a fresh home), `scp -O -r` (the scp
// protocol; plain scp speaks SFTP now and would repeat the sftp row),
// `sftp -r`, `rsync -a -e ssh` and the raw pipe (`ssh HOST cat FILE`,
// `ssh HOST 'cat > /dev/null'`); then listings of folders of 100,000 and
// 1,000,000 entries beside `ssh HOST ls -la`, with the agent's peak memory. The tools alternate inside every round;
// the table gives medians of TAMO_BENCH_RUNS rounds (3 by default). Login is
// left out of every figure: Tamo keeps one connection for all its runs, and
// each OpenSSH command has the round's median `ssh HOST true` taken off.
//
// Then the file cases again across a slow link, once for each one-way delay
// in TAMO_BENCH_DELAYS (milliseconds, "10,50" by default, "0" or empty for
// none): everyone, Tamo with a second connection of its own, goes through a
// DelayRelay in front of the sshd, for TAMO_BENCH_DELAY_RUNS rounds (3 by
// default). Files hold pseudo-random data, and every copy of every tool is
// compared with its original byte for byte after its run. TAMO_BENCH_CASES, parts of case names split by ";" (names hold
// commas: "1 file up, 10 ms each way"), runs only the cases that contain one;
// TAMO_BENCH_TOOLS, tool names split by ";" ("ssh cat;rsync -a"), runs only
// those tools beside Tamo.
//
//   build/bench/peers_bench [results.md]
// Needs root (the fixture makes a throwaway user whose home is the remote side).
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/core.h>

#include "bench/BenchSupport.h"
#include "bench/RelayCheck.h"
#include "foundation/QSMainThread.h"
#include "session/SSHBackend.h"
#include "session/SSHIOManager.h"
#include "session/TAAgentInstallingStartup.h"
#include "session/TAConnection.h"
#include "session/TAShortcut.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TARemoteFileTasks.h"
#include "tasks/TAUploadTask.h"
#include "testing/SshdFixture.h"
#include "testing/TempDir.h"

namespace fs = std::filesystem;
using namespace tamo::bench;
using tamo::testing::SshdFixture;

namespace {

constexpr const char* kBigFile = "big.bin";
constexpr const char* kSmallFolder = "small";
// The listed folders: name and number of entries.
constexpr std::pair<const char*, int> kListedFolders[] = {{"many", 100000}, {"most", 1000000}};
constexpr const char* kUploadFolder = "up";
constexpr int kSmallFiles = 10000;
constexpr std::uint64_t kSmallSize = 4096;
// Every listing field the browser asks for.
constexpr std::uint32_t kAllListingFields = 0xFFFFF800;
std::string listingCase(int entries, const std::string& suffix) {
    return fmt::format("listing {} entries{}", entries == 100000 ? "100,000" : "1,000,000", suffix);
}

// The agent's processes: TamoTool run by `user`.
std::vector<int> agentProcesses(uid_t user) {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string comm;
        std::getline(std::ifstream(entry.path() / "comm"), comm);
        struct stat st {};
        if (comm == "TamoTool" && ::stat(entry.path().c_str(), &st) == 0 && st.st_uid == user)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// What the agents resident now take, and the most they took since the
// last reset, in KiB; a reset starts the peak again from what is resident.
struct AgentMemory {
    long residentKiB = 0, peakKiB = 0;
};
AgentMemory agentMemory(uid_t user, bool reset) {
    AgentMemory memory;
    for (const int pid : agentProcesses(user)) {
        const std::string proc = "/proc/" + std::to_string(pid);
        if (reset) std::ofstream(proc + "/clear_refs") << "5";
        std::ifstream status(proc + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) memory.peakKiB = std::max(memory.peakKiB, std::stol(line.substr(6)));
            if (line.rfind("VmRSS:", 0) == 0)
                memory.residentKiB = std::max(memory.residentKiB, std::stol(line.substr(6)));
        }
    }
    return memory;
}

int runs() { return benchRuns(3); }

int delayRuns() {
    const char* env = std::getenv("TAMO_BENCH_DELAY_RUNS");
    return env ? std::max(1, std::atoi(env)) : 3;
}

// The items of a list split by `separator`, empty ones left out.
std::vector<std::string> splitList(const char* text, char separator) {
    std::vector<std::string> items;
    std::istringstream in(text ? text : "");
    for (std::string item; std::getline(in, item, separator);)
        if (!item.empty()) items.push_back(item);
    return items;
}

// One-way delays in milliseconds; none when "0" or empty.
std::vector<int> delays() {
    const char* env = std::getenv("TAMO_BENCH_DELAYS");
    std::vector<int> values;
    for (const auto& item : splitList(env ? env : "10,50", ','))
        if (const int ms = std::atoi(item.c_str()); ms > 0) values.push_back(ms);
    return values;
}

bool wanted(const std::string& caseName) {
    const auto parts = splitList(std::getenv("TAMO_BENCH_CASES"), ';');
    return parts.empty() || std::any_of(parts.begin(), parts.end(), [&](const std::string& part) {
               return caseName.find(part) != std::string::npos;
           });
}

bool toolWanted(const std::string& tool) {
    const auto names = splitList(std::getenv("TAMO_BENCH_TOOLS"), ';');
    return tool == "Tamo" || names.empty() || std::find(names.begin(), names.end(), tool) != names.end();
}

// Drops the tools not wanted, then rotates the rest by the round.
void pick(std::vector<std::pair<std::string, std::function<void()>>>& tools, int round) {
    std::erase_if(tools, [](const auto& tool) { return !toolWanted(tool.first); });
    pick(tools, round);
}

std::string itemName(const std::string& item) { return item == kBigFile ? "1 file" : "10,000 files of 4 KiB"; }

// The real start-up conversation, noting the cipher the login settled on.
class CipherNotingStartup : public TAAgentInstallingStartup {
public:
    void runStartupConversation(TAConnection& connection) override {
        cipher = connection.ioManager().backend()->cipherName();
        TAAgentInstallingStartup::runStartupConversation(connection);
    }
    std::string cipher;
};

class CountingListing : public TAListingReceiver {
public:
    void processChunk(const TAChunk&) override { ++chunks; }
    std::atomic<std::size_t> chunks{0};
};

template <typename Task>
void runTask(const std::shared_ptr<Task>& task, const char* what, std::chrono::seconds limit) {
    task->start();
    QSRunLoop::shared().runUntil([&] { return task->completed() || task->failed() || task->aborted(); }, limit);
    if (!task->completed()) throw std::runtime_error(std::string(what) + " failed: " + task->exitMessage());
}

struct Sizes {
    std::uint64_t files = 0, bytes = 0;
};

Sizes measure(const fs::path& root) {
    Sizes sizes;
    if (fs::is_regular_file(root)) return {1, fs::file_size(root)};
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) ++sizes.files, sizes.bytes += entry.file_size();
    return sizes;
}

// Where one set of rounds goes: straight to the sshd, or through a relay
// that delays it (`suffix` then names the delay in every case name).
struct Route {
    std::string suffix;
    int port = 0;
    std::shared_ptr<TAConnection> connection;
    int rounds = 1;
    bool listing = false;
    // A hang guard, not a bound on what is measured: across a slow link the
    // tools that wait a round trip for every file take long.
    std::chrono::seconds limit = std::chrono::minutes(20);

    bool anyWanted() const {
        for (const char* item : {kBigFile, kSmallFolder})
            for (const char* way : {" down", " up"})
                if (wanted(itemName(item) + way + suffix)) return true;
        for (const auto& [folder, entries] : kListedFolders)
            if (listing && wanted(listingCase(entries, suffix))) return true;
        return false;
    }
};

// The file cases through a relay with `ms` of delay each way; its port and
// Tamo's connection come once the relay is there.
Route delayedRoute(int ms) {
    return Route{fmt::format(", {} ms each way", ms), 0, nullptr, delayRuns(), false, std::chrono::hours(4)};
}

class Bench {
public:
    explicit Bench(SshdFixture& server) : server_(server), home_(server.home()) {}

    void prepare() {
        setUpClient(server_);
        fs::remove_all(home_ / "Library");  // a home that has never seen the agent
        writeFile(home_ / kBigFile, benchBytes());
        writeFile(local_.path() + "/" + kBigFile, benchBytes());
        for (const fs::path& root : {home_, fs::path(local_.path())}) {
            fs::create_directories(root / kSmallFolder);
            for (int i = 0; i < kSmallFiles; ++i)
                writeFile(root / kSmallFolder / ("f" + std::to_string(i)), kSmallSize);
        }
        for (const auto& [folder, entries] : kListedFolders) {
            if (!wanted(listingCase(entries, ""))) continue;
            fs::create_directories(home_ / folder);
            for (int i = 0; i < entries; ++i) std::ofstream(home_ / folder / fmt::format("entry-{:07}", i));
        }
        for (const auto& entry : fs::recursive_directory_iterator(home_)) chownToUser(server_, entry.path());
        chownToUser(server_, home_);
    }

    // Logs in with the connection's own start-up, which installs the agent.
    void connect() {
        auto startup = std::make_shared<CipherNotingStartup>();
        TAConnectionStartup::install(startup);
        const auto start = Clock::now();
        connection_ = logIn(server_.port());
        connectSeconds_ = secondsSince(start);
        if (!fs::exists(home_ / "Library/Application Support/Tamo/2.7/TamoTool"))
            throw std::runtime_error("the start-up did not install the agent");
        cipher_ = startup->cipher;
        remoteHome_ = *connection_->pathToHome();
    }

    void disconnect() {
        hangUp(connection_);
        TAConnectionStartup::install(nullptr);
    }

    // The loopback rounds, then the file cases once more through a relay for each delay.
    void run() {
        run(Route{"", server_.port(), connection_, runs(), true});
        for (const int ms : delays()) {
            Route route = delayedRoute(ms);
            if (!route.anyWanted()) continue;
            DelayRelay relay(server_.port(), std::chrono::milliseconds(ms));
            route.port = relay.port();
            knowHostKeyAt(server_, route.port);
            std::fprintf(stderr, "%d ms each way: Tamo logs in through the relay...\n", ms);
            route.connection = logIn(route.port);
            run(route);
            hangUp(route.connection);
        }
    }

    void run(const Route& route) {
        if (!route.anyWanted()) return;
        const std::string ssh = sshCommand(server_, cipher_, route.port);
        const std::string opts = opensshOptions(server_, cipher_);
        const std::string port = std::to_string(route.port);
        const std::string remote = server_.userName() + "@127.0.0.1:";
        const std::string scp = "/usr/bin/scp -O -q -r" + opts + " -P " + port + " ";
        const std::string sftp = "/usr/bin/sftp -q -r" + opts + " -P " + port + " -b - " + server_.userName() +
                                 "@127.0.0.1 > /dev/null <<'END'\n";
        const std::string rsync = "/usr/bin/rsync -a -e '/usr/bin/ssh" + opts + " -p " + port + "' ";
        const std::string down = local_.path() + "/down";
        const std::string src = local_.path() + "/";

        const auto command = [&](const std::string& text) { timeCommand(text, route.limit); };

        for (int round = 0; round < route.rounds; ++round) {
            // Each OpenSSH command logs in once; the median of three logins comes off.
            const double login = median({timeCommand(ssh + "true"), timeCommand(ssh + "true"), timeCommand(ssh + "true")});
            const auto time = [&](const std::string& name, const std::string& tool, const std::function<void()>& go) {
                std::fprintf(stderr, "  %s, %s... ", name.c_str(), tool.c_str());
                const auto start = Clock::now();
                go();
                const double seconds = secondsSince(start) - (tool == "Tamo" ? 0 : login);
                std::fprintf(stderr, "%.3f s\n", seconds);
                return seconds;
            };
            for (const char* item : {kBigFile, kSmallFolder}) {
                const Sizes expected = measure(home_ / item);
                // Downloads, each into an empty folder.
                if (const std::string name = itemName(item) + " down" + route.suffix; wanted(name)) {
                    std::vector<std::pair<std::string, std::function<void()>>> tools{
                        {"Tamo", [&] { tamoDownload(route, item, down); }},
                        {"scp -O -r", [&] { command(scp + remote + item + " " + down); }},
                        {"sftp -r", [&] { command(sftp + "get -r " + item + " " + down + "/\nEND"); }},
                        {"rsync -a", [&] { command(rsync + remote + item + " " + down + "/"); }},
                    };
                    if (item == std::string(kBigFile))
                        tools.push_back(
                            {"ssh cat", [&] { command(ssh + "'cat " + item + "' > " + down + "/" + item); }});
                    pick(tools, round);
                    for (auto& [tool, go] : tools) {
                        fs::remove_all(down);
                        fs::create_directories(down);
                        const double seconds = time(name, tool, go);
                        check(home_ / item, down + "/" + item, expected, tool);
                        record(name, tool, seconds, expected);
                    }
                    fs::remove_all(down);
                }
                // Uploads, each into an empty remote folder.
                if (const std::string name = itemName(item) + " up" + route.suffix; wanted(name)) {
                    const std::string up = std::string(kUploadFolder) + "/";
                    std::vector<std::pair<std::string, std::function<void()>>> tools{
                        {"Tamo", [&] { tamoUpload(route, src + item); }},
                        {"scp -O -r", [&] { command(scp + src + item + " " + remote + up); }},
                        {"sftp -r", [&] { command(sftp + "put -r " + src + item + " " + up + "\nEND"); }},
                        {"rsync -a", [&] { command(rsync + src + item + " " + remote + up); }},
                    };
                    if (item == std::string(kBigFile))
                        tools.push_back({"ssh cat", [&] { command(ssh + "'cat > " + up + item + "' < " + src + item); }});
                    pick(tools, round);
                    for (auto& [tool, go] : tools) {
                        fs::remove_all(home_ / kUploadFolder);
                        fs::create_directories(home_ / kUploadFolder);
                        chownToUser(server_, home_ / kUploadFolder);
                        const double seconds = time(name, tool, go);
                        check(src + item, home_ / kUploadFolder / item, expected, tool);
                        record(name, tool, seconds, expected);
                    }
                    fs::remove_all(home_ / kUploadFolder);
                }
            }
            for (const auto& [folder, entries] : kListedFolders) {
                const std::string name = listingCase(entries, route.suffix);
                if (!route.listing || !wanted(name)) continue;
                std::vector<std::pair<std::string, std::function<void()>>> listers{
                    {"Tamo",
                     [&, folder = folder, entries = entries] {
                         const AgentMemory before = agentMemory(userId(), true);
                         tamoList(route, folder, entries);
                         auto& seen = agentPeaks_[name];
                         seen.residentKiB = std::max(seen.residentKiB, before.residentKiB);
                         seen.peakKiB = std::max(seen.peakKiB, agentMemory(userId(), false).peakKiB);
                     }},
                    {"ls -la", [&, folder = folder] { command(ssh + "'ls -la " + folder + "' > /dev/null"); }},
                };
                pick(listers, round);
                for (auto& [tool, go] : listers) record(name, tool, time(name, tool, go), {std::uint64_t(entries), 0});
            }
            std::fprintf(stderr, "round %d of %d%s done\n", round + 1, route.rounds, route.suffix.c_str());
        }
    }

    std::string table() const {
        std::ostringstream out;
        out << "| case | tool | median s | throughput | Tamo's speed ÷ tool's |\n"
            << "|---|---|---:|---:|---:|\n";
        for (const auto& name : order_) {
            const auto& tools = results_.at(name);
            const double tamo = median(tools.at("Tamo").seconds);
            for (const auto& [tool, result] : tools) {
                const double seconds = median(result.seconds);
                const std::string rate =
                    result.sizes.files == 1
                        ? fmt::format("{:.0f} MiB/s", double(result.sizes.bytes) / (1 << 20) / seconds)
                        : fmt::format("{:.0f} {}/s", double(result.sizes.files) / seconds,
                                      result.sizes.bytes ? "files" : "entries");
                out << fmt::format("| {} | {} | {:.3f} | {} | {} |\n", name, tool, seconds, rate,
                                   tool == "Tamo" ? std::string("—") : fmt::format("{:.2f}", seconds / tamo));
            }
        }
        return out.str();
    }

    const std::string& cipher() const { return cipher_; }
    int comparedCopies() const { return comparedCopies_; }
    double connectSeconds() const { return connectSeconds_; }

private:
    struct Result {
        std::vector<double> seconds;
        Sizes sizes;
    };

    template <typename T>
    static void pick(std::vector<T>& tools, int round) {
        // The tools not wanted go; the rest take turns at going first.
        std::erase_if(tools, [](const T& tool) { return !toolWanted(tool.first); });
        std::rotate(tools.begin(), tools.begin() + round % int(tools.size()), tools.end());
    }

    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    // Every copy, of every tool, is compared with its original byte for byte
    // after each run; a run that copied wrong ends the benchmark.
    void check(const fs::path& original, const fs::path& copy, const Sizes& expected, const std::string& tool) {
        const Sizes got = measure(copy);
        if (got.files != expected.files || got.bytes != expected.bytes)
            throw std::runtime_error(fmt::format("{} copied {} files of {} bytes into {}, not {} of {}", tool,
                                                 got.files, got.bytes, copy.string(), expected.files,
                                                 expected.bytes));
        if (const auto difference = firstDifference(original, copy); !difference.empty())
            throw std::runtime_error(tool + " copied wrong: " + difference);
        ++comparedCopies_;
    }

    void record(const std::string& name, const std::string& tool, double seconds, Sizes sizes) {
        if (!results_.count(name)) order_.push_back(name);
        auto& result = results_[name][tool];
        result.seconds.push_back(seconds);
        result.sizes = sizes;
    }

    std::shared_ptr<TAConnection> logIn(int port) {
        auto connection = TAConnection::make();
        auto shortcut = connection->shortcut();
        shortcut->setHostname(server_.host());
        shortcut->setPort(port);
        shortcut->setUsername(server_.userName());
        connection->connect();
        if (!QSRunLoop::shared().runUntil([&] { return connection->isConnected(); }, std::chrono::minutes(2)))
            throw std::runtime_error("no connection: " + connection->errorMessage() + "\n" + server_.serverLog());
        return connection;
    }

    static void hangUp(const std::shared_ptr<TAConnection>& connection) {
        connection->disconnect();
        connection->waitUntilThreadFinished(std::chrono::seconds(30));
        QSRunLoop::shared().runPending();
    }

    void tamoDownload(const Route& route, const std::string& item, const std::string& into) {
        runTask(TAReceiveTransferTask::receiveTransferTaskWithRemotePaths({remoteHome_ + "/" + item}, into,
                                                                          route.connection),
                "Tamo's download", route.limit);
    }
    void tamoUpload(const Route& route, const std::string& localPath) {
        runTask(TAUploadTask::uploadTaskWithLocalFiles({localPath}, remoteHome_ + "/" + kUploadFolder, nullptr,
                                                       route.connection),
                "Tamo's upload", route.limit);
    }
    void tamoList(const Route& route, const std::string& folder, int entries) {
        auto listing = std::make_shared<CountingListing>();
        auto task = TATask::taskWithConnection<TAListDirectoryTask>(route.connection);
        task->setPath(remoteHome_ + "/" + folder);
        task->setOptions(kAllListingFields);
        task->setListing(listing);
        runTask(task, "Tamo's listing", route.limit);
        if (listing->chunks < std::size_t(entries)) throw std::runtime_error("Tamo's listing came short");
    }

public:
    // The agent's peak resident size during its listings, for each case.
    std::string agentPeaks() const {
        std::string text;
        for (const auto& [name, memory] : agentPeaks_)
            text += fmt::format("{}{}: {:.1f} MiB ({:.1f} MiB resident before)", text.empty() ? "" : "; ", name,
                                double(memory.peakKiB) / 1024, double(memory.residentKiB) / 1024);
        return text;
    }

private:
    uid_t userId() const {
        const passwd* entry = ::getpwnam(server_.userName().c_str());
        return entry ? entry->pw_uid : uid_t(-1);
    }

    std::map<std::string, AgentMemory> agentPeaks_;
    int comparedCopies_ = 0;

    SshdFixture& server_;
    const fs::path home_;
    tamo::testing::TempDir local_{"tamo-peers-bench"};
    std::shared_ptr<TAConnection> connection_;
    std::string cipher_, remoteHome_;
    double connectSeconds_ = 0;
    std::vector<std::string> order_;
    std::map<std::string, std::map<std::string, Result>> results_;
};

std::string firstLineWith(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown";
}

std::string machine() {
    utsname u{};
    uname(&u);
    std::string load;
    std::getline(std::ifstream("/proc/loadavg") >> std::ws, load);
    return fmt::format("{} CPUs ({}), Linux {} {}, load average at the end {}", std::thread::hardware_concurrency(),
                       firstLineWith("/proc/cpuinfo", "model name"), u.release, u.machine, load);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string resultsPath = argc > 1 ? argv[1] : "results.md";
    if (geteuid() != 0) {
        std::fprintf(stderr, "peers_bench needs root: the remote side is a throwaway user's home\n");
        return 2;
    }
    SshdFixture server;
    if (!server.running()) {
        std::fprintf(stderr, "no sshd: %s\n", server.unavailableReason().c_str());
        return 2;
    }
    try {
        // The relay is checked before anything is measured through it.
        std::string relayChecks;
        for (const int ms : delays()) {
            if (!delayedRoute(ms).anyWanted()) continue;
            const RelayCheck seen = checkDelayRelay(std::chrono::milliseconds(ms));
            const std::string roundTrips = fmt::format("{} ms each way, round trips of {:.1f} to {:.1f} ms", ms,
                                                       seen.fastestRoundTrip * 1e3, seen.slowestRoundTrip * 1e3);
            std::fprintf(stderr, "delay relay: %s, 64 MiB echoed at %.0f MiB/s\n", roundTrips.c_str(),
                         seen.echoedMiBPerSecond);
            relayChecks += (relayChecks.empty() ? "" : "; ") + roundTrips;
        }
        Bench bench(server);
        std::fprintf(stderr, "making the data...\n");
        bench.prepare();
        bench.connect();
        std::fprintf(stderr, "connected in %.2f s (agent installed), cipher %s\n", bench.connectSeconds(),
                     bench.cipher().c_str());
        bench.run();
        bench.disconnect();
        std::ostringstream report;
        report << "# Tamo beside scp, sftp, rsync and the SSH pipe\n\n"
               << "Written by `bench/transfer` (build/bench/peers_bench). Machine: " << machine() << ".\n"
               << fmt::format("Loopback sshd, cipher {} for every tool, median of {} rounds, tools alternating; "
                              "login left out. The first connection installed the agent in {:.2f} s.\n",
                              bench.cipher(), runs(), bench.connectSeconds())
               << (relayChecks.empty()
                       ? ""
                       : fmt::format(
                             "Cases \"…, N ms each way\": every tool, Tamo with a second connection, reaches the sshd "
                             "through a relay of the project's own (testing/DelayRelay) that holds each piece of data "
                             "N ms in each direction before passing it on, so a round trip takes 2·N ms; {}. The kernel here has no netem (nor the fq qdisc), so the delay is made in user "
                             "space. TCP ends at the relay on both sides: its own window and slow start never see the "
                             "delay, only the round trips each protocol waits for and its own windows do (one SSH "
                             "channel carries at most its window per round trip). The relay's check before the run: "
                             "{}.\n",
                             delayRuns() == 1 ? std::string("one round")
                                              : fmt::format("median of {} rounds", delayRuns()),
                             relayChecks))
               << "Other builds and test runs shared the machine (see the load average): the figures are noisy.\n"
               << fmt::format("The data is pseudo-random, different in every file; all {} copies, of every tool, "
                              "were compared with their originals byte for byte after their runs and were the "
                              "same.\n",
                              bench.comparedCopies())
               << (bench.agentPeaks().empty()
                       ? ""
                       : "The agent's peak resident memory while it listed (VmHWM, reset before each listing; the largest of the rounds): " +
                             bench.agentPeaks() + ".\n")
               << "Last column: the tool's median time ÷ Tamo's (above 1: Tamo is faster).\n\n"
               << bench.table();
        std::printf("%s", report.str().c_str());
        std::ofstream(resultsPath) << report.str();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
