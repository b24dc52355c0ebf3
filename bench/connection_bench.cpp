// Downloads through a real connection to a private sshd, with the agent
// installed by hand in the test user's home, beside the OpenSSH tools on
// the same data with the same cipher:
// - one file of TAMO_BENCH_BYTES (1 GiB by default) beside
//   `ssh HOST 'cat FILE' > /dev/null`;
// - 10,000 files of 4 KiB beside `scp -O -r` (the scp protocol: the
//   private sshd offers no SFTP subsystem);
// - the connection's receiving path alone: a remote command streams a file
//   of protocol chunks (2048-byte pieces, as a transfer sends) that the
//   connection cuts and routes to a waiting receiver, beside `ssh cat` of
//   that file; this isolates the I/O thread from the agent and the disk.
// Login and start-up are left out of every figure.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bench/BenchSupport.h"
#include "foundation/QSMainThread.h"
#include "protocol/TAChunk.h"
#include "protocol/TAMultiplexer.h"
#include "session/SSHBackend.h"
#include "session/SSHIOManager.h"
#include "session/SSHKeyImporter.h"
#include "session/TAConnection.h"
#include "session/TAConnectionStartup.h"
#include "session/TAShortcut.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TATaskList.h"
#include "testing/AgentHarness.h"
#include "testing/ProcessRunner.h"
#include "testing/SshdFixture.h"
#include "testing/TempDir.h"

using tamo::testing::SshdFixture;
using namespace tamo::bench;

namespace {

constexpr std::size_t kPiece = 2048;  // the transfer stream's chunk payload
// The writer marks the opening chunk with this type and the request id below, and the benchmark
// registers its receiver under the same pair. Change them in one place only, or the stream finds
// no receiver.
constexpr std::int16_t kStreamType = 1470;
constexpr std::uint16_t kRequestId = 0x0123;
// Only the opening chunk is flagged as carrying type and request id, so every later piece can be
// tied to its stream by this id alone.
constexpr std::uint8_t kStreamId = 7;
constexpr const char* kStreamFile = "stream.bin";

// Built on the first call and kept until the program ends, so all the benchmarks talk to one sshd
// and one test user's home, and files made by one are still there for the next.
SshdFixture& sshd() {
    static SshdFixture fixture;
    return fixture;
}

// The stream file in the test user's home: one stream of `total` payload bytes.
void writeStreamFile(const SshdFixture& server, std::size_t total) {
    const std::string path = server.home() + "/" + kStreamFile;
    std::ofstream out(path, std::ios::binary);
    Bytes piece(kPiece, 0x5A), wire;
    // A total of 5000 gives pieces of 2048, 2048 and 904 bytes. The total must be above zero: with
    // nothing to send no chunk is written, and so no final one for the receiver to wait for.
    for (std::size_t sent = 0; sent < total;) {
        const std::size_t n = std::min(kPiece, total - sent);
        TAChunk chunk;
        std::uint8_t flags = TAChunk::kHasStreamId | TAChunk::kHasPayloadLength;
        // The opening and final flags are tested separately, so a total of 2048 or less yields a
        // single chunk that carries both.
        if (sent == 0) flags |= TAChunk::kInitialChunk | TAChunk::kHasMessageType | TAChunk::kHasRequestId;
        if (sent + n == total) flags |= TAChunk::kFinalChunk;
        chunk.setOptions(flags);
        chunk.setStreamId(kStreamId);
        chunk.setMessageType(kStreamType);
        chunk.setRequestId(kRequestId);
        chunk.setPayload(std::span(piece.data(), n));
        // The length field is 16 bits wide, so kPiece may not grow past 65535.
        chunk.setChunkPayloadLength(std::uint16_t(n));
        wire.clear();
        chunk.appendTo(wire);
        out.write(reinterpret_cast<const char*>(wire.data()), std::streamsize(wire.size()));
        sent += n;
    }
    // Closing flushes the buffered tail, so the file is complete before a remote cat can read it.
    out.close();
    chownToUser(server, path);
}

// Counts what reaches it and notes the final chunk.
class CountingReceiver : public TAMultiplexer {
public:
    // The count is raised before the flag is set. Both are atomics with the default ordering, so a
    // thread that sees done as true also sees the full byte count; swapping the two lines would
    // let the final piece be missed.
    void processChunk(const TAChunk& chunk) override {
        received += chunk.payload().size();
        if (chunk.isFinalChunk()) done = true;
    }
    std::atomic<std::size_t> received{0};
    std::atomic<bool> done{false};
};

// In place of the agent: the start line, then the stream file.
class StreamingStartup : public TAConnectionStartup {
public:
    // Sends the command, reads up to the first newline and hands back whatever was read beyond it,
    // so that the connection's chunk cutting begins exactly at the first chunk of the file.
    void runStartupConversation(TAConnection& connection) override {
        cipher = connection.ioManager().backend()->cipherName();
        // With exec, cat takes the shell's place, so no shell is left to add output of its own
        // after the file. The inner quotes keep the path whole if the home holds a space.
        connection.write(std::string("echo TAMO_SERVER_STARTED; exec cat \"$HOME/") + kStreamFile + "\"\n");
        std::string text;
        std::uint8_t buffer[4096];
        for (;;) {
            std::size_t n = connection.read(buffer, sizeof buffer);
            text.append(reinterpret_cast<const char*>(buffer), n);
            if (auto nl = text.find('\n'); nl != std::string::npos) {
                std::string rest = text.substr(nl + 1);
                // A read can return the start line and stream bytes together: a full 4096-byte
                // buffer that opens with the 20 bytes of the line and its newline leaves 4076
                // bytes of chunks. Dropping them would lose the opening chunk.
                connection.readPushBack(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
                // The clock starts once the start line is in, which keeps the login and the
                // shell's start out of the figure.
                started = std::chrono::steady_clock::now();
                return;
            }
        }
    }
    std::string cipher;
    std::chrono::steady_clock::time_point started;
};

// Filled only after a complete receive run. An empty string therefore tells the ssh cat benchmark
// that it has neither a cipher to match nor a time to compare with.
std::string negotiatedCipher;
double ourSeconds = 0, opensshSeconds = 0;

void BM_ConnectionReceive(benchmark::State& state) {
    auto& server = sshd();
    if (!server.running() || !server.hasPasswordUser()) {
        state.SkipWithError(server.running() ? "needs root for a test user" : server.unavailableReason().c_str());
        return;
    }
    setUpClient(server);
    const std::size_t total = benchBytes();
    writeStreamFile(server, total);

    for (auto _ : state) {
        auto startup = std::make_shared<StreamingStartup>();
        // Installed before the connection is made and started, so that this conversation runs in
        // place of the agent's.
        TAConnectionStartup::install(startup);
        auto connection = TAConnection::make();
        auto shortcut = connection->shortcut();
        shortcut->setHostname(server.host());
        shortcut->setPort(server.port());
        shortcut->setUsername(server.userName());
        auto receiver = std::make_shared<CountingReceiver>();
        // Registered before connecting, because chunks may arrive as soon as the start-up
        // conversation ends.
        connection->clientTaskList()->registerDemultiplexer(receiver, kStreamType, kRequestId);
        connection->connect();
        const bool finished = QSRunLoop::shared().runUntil([&] { return receiver->done.load(); }, std::chrono::minutes(10));
        // Taken before the disconnect, so tearing the connection down is not counted.
        const auto end = std::chrono::steady_clock::now();
        connection->disconnect();
        connection->waitUntilThreadFinished(std::chrono::seconds(30));
        QSRunLoop::shared().runPending();
        // Both sides count payload only; chunk headers are in neither. A final chunk that arrives
        // after lost data still fails here, as the sum falls short of the total.
        if (!finished || receiver->received != total) {
            state.SkipWithError(("stream incomplete: " + connection->errorMessage()).c_str());
            return;
        }
        negotiatedCipher = startup->cipher;
        ourSeconds = std::chrono::duration<double>(end - startup->started).count();
        state.SetIterationTime(ourSeconds);
        TAConnectionStartup::install(nullptr);
    }
    state.counters["MiB/s"] = double(total) / (1024 * 1024) / ourSeconds;
    // A counter holds only a number, so the cipher's name goes into the counter's name.
    state.counters["cipher_is_" + negotiatedCipher] = 1;
}
// Manual time makes the library report the value passed to SetIterationTime, not the whole loop
// body with its login. One iteration is fixed because each is a full transfer.
BENCHMARK(BM_ConnectionReceive)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Times `ssh host 'cat FILE' > /dev/null` with the cipher the connection
// used, the login left out; `seconds` keeps the figure for the ratio
// against ours, reported under `ratioName`.
void timeSshCat(benchmark::State& state, const std::string& cipher, const std::string& file, double& seconds,
                double ourSeconds, const char* ratioName, const char* missing) {
    auto& server = sshd();
    if (!server.running() || cipher.empty()) {
        state.SkipWithError(missing);
        return;
    }
    const std::string ssh = sshCommand(server, cipher);
    for (auto _ : state) {
        try {
            double login = timeCommand(ssh + "true > /dev/null");
            // The redirection stands outside the remote quotes, so the data crosses the connection
            // and is dropped locally. If the login takes 0.3 s and the whole command 4.3 s, the
            // figure is 4.0 s.
            seconds = timeCommand(ssh + "'cat " + file + "' > /dev/null") - login;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["MiB/s"] = double(benchBytes()) / (1024 * 1024) / seconds;
    // Above 1 means the connection was faster: 4 s for ssh against 2 s for ours gives 2.
    state.counters[ratioName] = seconds / ourSeconds;
}

void BM_OpenSSHCat(benchmark::State& state) {
    timeSshCat(state, negotiatedCipher, kStreamFile, opensshSeconds, ourSeconds, "connection_vs_ssh_cat",
               "the connection must run first");
}
BENCHMARK(BM_OpenSSHCat)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Downloads with the agent ----

constexpr const char* kAgentFolder = "Library/Application Support/Tamo/2.7";
constexpr const char* kBigFile = "big.bin";
constexpr const char* kSmallFolder = "small";
constexpr int kSmallFiles = 10000;
constexpr std::size_t kSmallSize = 4096;

// The agent, the big file and the small files, made once.
void prepareDownloads(const SshdFixture& server) {
    // Set only at the very end, so a preparation that throws halfway is not taken for a finished
    // one.
    static bool done = false;
    if (done) return;
    namespace fs = std::filesystem;
    const fs::path home = server.home();
    fs::create_directories(home / kAgentFolder);
    fs::copy_file(tamo::testing::AgentHarness::agentPath(), home / kAgentFolder / "TamoTool",
                  fs::copy_options::overwrite_existing);
    writeFile(home / kBigFile, benchBytes());
    fs::create_directories(home / kSmallFolder);
    for (int i = 0; i < kSmallFiles; ++i) writeFile(home / kSmallFolder / ("f" + std::to_string(i)), kSmallSize);
    for (const auto& entry : fs::recursive_directory_iterator(home)) chownToUser(server, entry.path());
    // The recursive iterator yields what lies inside the home but not the home itself, hence the
    // separate call.
    chownToUser(server, home);
    done = true;
}

// Execs the installed agent and reads up to its start line.
class AgentStartup : public TAConnectionStartup {
public:
    void runStartupConversation(TAConnection& connection) override {
        cipher = connection.ioManager().backend()->cipherName();
        // The quotes are needed because the agent's folder has a space in its name; the remote
        // shell still expands HOME inside double quotes.
        connection.write(std::string("exec \"$HOME/") + kAgentFolder + "/TamoTool\"\n");
        std::string text;
        std::uint8_t buffer[64];
        while (text.find('\n') == std::string::npos) {
            // Reading one byte at a time stops exactly after the newline, so nothing the agent
            // sends next is swallowed and no push-back is needed, unlike in StreamingStartup.
            std::size_t n = connection.read(buffer, 1);
            text.append(reinterpret_cast<const char*>(buffer), n);
        }
    }
    std::string cipher;
};

// Seconds of one download of `remoteName` (in the remote home) through a
// fresh connection into a fresh local folder; the login is not counted.
double downloadThroughConnection(const SshdFixture& server, const std::string& remoteName, std::string& cipher) {
    auto startup = std::make_shared<AgentStartup>();
    TAConnectionStartup::install(startup);
    auto connection = TAConnection::make();
    auto shortcut = connection->shortcut();
    shortcut->setHostname(server.host());
    shortcut->setPort(server.port());
    shortcut->setUsername(server.userName());
    connection->connect();
    if (!QSRunLoop::shared().runUntil([&] { return connection->isConnected(); }, std::chrono::seconds(60)))
        throw std::runtime_error("no connection: " + connection->errorMessage());
    tamo::testing::TempDir local;
    auto task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(
        {*connection->pathToHome() + "/" + remoteName}, local.path(), connection);
    // The connection is already up here, so the clock covers the task alone, from its start to its
    // end state.
    const auto start = std::chrono::steady_clock::now();
    task->start();
    // The result of the wait is not needed: after a timeout the task is not completed, and the
    // check below reports that as a failure.
    QSRunLoop::shared().runUntil([&] { return task->completed() || task->failed() || task->aborted(); },
                                 std::chrono::minutes(20));
    const auto end = std::chrono::steady_clock::now();
    const bool completed = task->completed();
    const std::string message = task->descriptor()->exitMessage();
    // The teardown comes before the throw below, so a failed download leaves no running connection
    // or installed start-up behind for the next benchmark.
    connection->disconnect();
    connection->waitUntilThreadFinished(std::chrono::seconds(30));
    QSRunLoop::shared().runPending();
    TAConnectionStartup::install(nullptr);
    if (!completed) throw std::runtime_error("download failed: " + message);
    // Assigned only on success, which is what lets later benchmarks read a non-empty
    // downloadCipher as proof that the big download worked.
    cipher = startup->cipher;
    return std::chrono::duration<double>(end - start).count();
}

double bigDownloadSeconds = 0, sshCatBigSeconds = 0, smallDownloadSeconds = 0, scpSmallSeconds = 0;
std::string downloadCipher;

void BM_DownloadBigFile(benchmark::State& state) {
    auto& server = sshd();
    if (!server.running() || !server.hasPasswordUser()) {
        state.SkipWithError("needs sshd and root");
        return;
    }
    setUpClient(server);
    prepareDownloads(server);
    for (auto _ : state) {
        try {
            bigDownloadSeconds = downloadThroughConnection(server, kBigFile, downloadCipher);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(bigDownloadSeconds);
    }
    state.counters["MiB/s"] = double(benchBytes()) / (1024 * 1024) / bigDownloadSeconds;
    state.counters["cipher_is_" + downloadCipher] = 1;
}
BENCHMARK(BM_DownloadBigFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SshCatBigFile(benchmark::State& state) {
    timeSshCat(state, downloadCipher, kBigFile, sshCatBigSeconds, bigDownloadSeconds, "download_vs_ssh_cat",
               "the download must run first");
}
BENCHMARK(BM_SshCatBigFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DownloadSmallFiles(benchmark::State& state) {
    auto& server = sshd();
    // This also stands in for the set-up: the client settings and the small files were made by the
    // big download's benchmark and are not made again here.
    if (downloadCipher.empty()) {
        state.SkipWithError("the big download must run first");
        return;
    }
    for (auto _ : state) {
        try {
            // A local string, so that downloadCipher keeps the big download's value for the
            // OpenSSH runs.
            std::string cipher;
            smallDownloadSeconds = downloadThroughConnection(server, kSmallFolder, cipher);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(smallDownloadSeconds);
    }
    state.counters["files/s"] = kSmallFiles / smallDownloadSeconds;
}
BENCHMARK(BM_DownloadSmallFiles)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ScpSmallFiles(benchmark::State& state) {
    auto& server = sshd();
    if (downloadCipher.empty()) {
        state.SkipWithError("the big download must run first");
        return;
    }
    const std::string ssh = sshCommand(server, downloadCipher);
    for (auto _ : state) {
        try {
            tamo::testing::TempDir local;
            double login = timeCommand(ssh + "true > /dev/null");
            // The login measured just before is subtracted, as scp logs in once for the whole
            // folder. The remote path is relative and so resolves in the test user's home.
            scpSmallSeconds = timeCommand("/usr/bin/scp -O -q -r" + opensshOptions(server, downloadCipher) + " -P " +
                                          std::to_string(server.port()) + " " + server.userName() + "@127.0.0.1:" +
                                          kSmallFolder + " " + local.path()) -
                              login;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(scpSmallSeconds);
    }
    state.counters["files/s"] = kSmallFiles / scpSmallSeconds;
    // Above 1 means our download was faster: 6 s for scp against 2 s gives 3.
    state.counters["download_speedup_vs_scp"] = scpSmallSeconds / smallDownloadSeconds;
}
BENCHMARK(BM_ScpSmallFiles)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Benchmarks run in the order they are registered, so each of ours must stay ahead of the OpenSSH
// one that reads its cipher and time from the globals.
BENCHMARK_MAIN();
