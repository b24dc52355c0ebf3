// How fully the connection's I/O thread keeps the SSH channel busy on the
// receiving side: a remote command streams a file of protocol chunks (one
// stream of 2048-byte pieces, as a transfer sends) through a real
// connection, which cuts and routes every chunk to a waiting receiver;
// beside it `ssh HOST 'cat FILE' > /dev/null` with the same cipher reads
// the same file. Reports both rates and their ratio.
//
// The remote side is a stand-in for the agent's send task (the connection
// cannot tell them apart): the bench measures the connection, not the
// serializer or the file writes of a download.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "foundation/QSMainThread.h"
#include "foundation/QSUserDefaults.h"
#include "protocol/TAChunk.h"
#include "protocol/TAMultiplexer.h"
#include "session/SSHBackend.h"
#include "session/SSHIOManager.h"
#include "session/SSHKeyImporter.h"
#include "session/TAConnection.h"
#include "session/TAConnectionStartup.h"
#include "session/TAShortcut.h"
#include "tasks/TATaskList.h"
#include "testing/ProcessRunner.h"
#include "testing/SshdFixture.h"
#include "testing/TempDir.h"

using tamo::testing::SshdFixture;

namespace {

constexpr std::size_t kPiece = 2048;  // the transfer stream's chunk payload
constexpr std::int16_t kStreamType = 1470;
constexpr std::uint16_t kRequestId = 0x0123;
constexpr std::uint8_t kStreamId = 7;
constexpr const char* kStreamFile = "stream.bin";

std::size_t benchBytes() {
    const char* env = std::getenv("TAMO_BENCH_BYTES");
    return env ? std::size_t(std::strtoull(env, nullptr, 10)) : std::size_t(1) << 30;
}

SshdFixture& sshd() {
    static SshdFixture fixture;
    return fixture;
}

// The stream file in the test user's home: one stream of `total` payload bytes.
void writeStreamFile(const SshdFixture& server, std::size_t total) {
    const std::string path = server.home() + "/" + kStreamFile;
    std::ofstream out(path, std::ios::binary);
    Bytes piece(kPiece, 0x5A), wire;
    for (std::size_t sent = 0; sent < total;) {
        const std::size_t n = std::min(kPiece, total - sent);
        TAChunk chunk;
        std::uint8_t flags = TAChunk::kHasStreamId | TAChunk::kHasPayloadLength;
        if (sent == 0) flags |= TAChunk::kInitialChunk | TAChunk::kHasMessageType | TAChunk::kHasRequestId;
        if (sent + n == total) flags |= TAChunk::kFinalChunk;
        chunk.setOptions(flags);
        chunk.setStreamId(kStreamId);
        chunk.setMessageType(kStreamType);
        chunk.setRequestId(kRequestId);
        chunk.setPayload(std::span(piece.data(), n));
        chunk.setChunkPayloadLength(std::uint16_t(n));
        wire.clear();
        chunk.appendTo(wire);
        out.write(reinterpret_cast<const char*>(wire.data()), std::streamsize(wire.size()));
        sent += n;
    }
    out.close();
    if (const passwd* pw = getpwnam(server.userName().c_str()))
        if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
}

// Counts what reaches it and notes the final chunk.
class CountingReceiver : public TAMultiplexer {
public:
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
    void runStartupConversation(TAConnection& connection) override {
        cipher = connection.ioManager().backend()->cipherName();
        connection.write(std::string("echo TAMO_SERVER_STARTED; exec cat \"$HOME/") + kStreamFile + "\"\n");
        std::string text;
        std::uint8_t buffer[4096];
        for (;;) {
            std::size_t n = connection.read(buffer, sizeof buffer);
            text.append(reinterpret_cast<const char*>(buffer), n);
            if (auto nl = text.find('\n'); nl != std::string::npos) {
                std::string rest = text.substr(nl + 1);
                connection.readPushBack(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
                started = std::chrono::steady_clock::now();
                return;
            }
        }
    }
    std::string cipher;
    std::chrono::steady_clock::time_point started;
};

std::string negotiatedCipher;
double ourSeconds = 0, opensshSeconds = 0;

void BM_ConnectionReceive(benchmark::State& state) {
    auto& server = sshd();
    if (!server.running() || !server.hasPasswordUser()) {
        state.SkipWithError(server.running() ? "needs root for a test user" : server.unavailableReason().c_str());
        return;
    }
    QSMainThread::markCurrentThreadAsMain();
    tamo::testing::TempDir defaultsFolder;
    QSUserDefaults::configureStandardUserDefaults("com.varendal-works.tamo.bench", defaultsFolder.path());
    QSUserDefaults::standardUserDefaults().setBool(true, SSHIOManager::kUsePublicKeyDefault);
    QSUserDefaults::standardUserDefaults().setObject(
        PlistValue(PlistDictionary{{"[" + server.host() + "]:" + std::to_string(server.port()),
                                    PlistValue(server.hostKeyText())}}),
        TAKnownHostsDefaultsKey);
    SSHKeyImporter::importer()->setKeyFilePaths({server.keyPath(SshdFixture::Key::Plain)});
    const std::size_t total = benchBytes();
    writeStreamFile(server, total);

    for (auto _ : state) {
        auto startup = std::make_shared<StreamingStartup>();
        TAConnectionStartup::install(startup);
        auto connection = TAConnection::make();
        auto shortcut = connection->shortcut();
        shortcut->setHostname(server.host());
        shortcut->setPort(server.port());
        shortcut->setUsername(server.userName());
        auto receiver = std::make_shared<CountingReceiver>();
        connection->clientTaskList()->registerDemultiplexer(receiver, kStreamType, kRequestId);
        connection->connect();
        const bool finished = QSRunLoop::shared().runUntil([&] { return receiver->done.load(); }, std::chrono::minutes(10));
        const auto end = std::chrono::steady_clock::now();
        connection->disconnect();
        connection->waitUntilThreadFinished(std::chrono::seconds(30));
        QSRunLoop::shared().runPending();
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
    state.counters["cipher_is_" + negotiatedCipher] = 1;
}
BENCHMARK(BM_ConnectionReceive)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenSSHCat(benchmark::State& state) {
    auto& server = sshd();
    if (!server.running() || negotiatedCipher.empty()) {
        state.SkipWithError("the connection must run first");
        return;
    }
    auto run = [&](const std::string& remote) {
        std::string command = "/usr/bin/ssh -T -c " + negotiatedCipher + " -i " +
                              server.keyPath(SshdFixture::Key::Plain) +
                              " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes"
                              " -o LogLevel=ERROR -F /dev/null -p " +
                              std::to_string(server.port()) + " " + server.userName() + "@127.0.0.1 '" + remote +
                              "' > /dev/null";
        auto start = std::chrono::steady_clock::now();
        auto result = tamo::testing::runProcess({"/bin/sh", "-c", command}, {}, {}, std::chrono::minutes(10));
        auto end = std::chrono::steady_clock::now();
        if (result.exitCode != 0) throw std::runtime_error("ssh failed: " + result.output);
        return std::chrono::duration<double>(end - start).count();
    };
    for (auto _ : state) {
        try {
            // Login and start-up are not part of the connection's figure either.
            double login = run("true");
            opensshSeconds = run(std::string("cat ") + kStreamFile) - login;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(opensshSeconds);
    }
    state.counters["MiB/s"] = double(benchBytes()) / (1024 * 1024) / opensshSeconds;
    state.counters["connection_vs_ssh_cat"] = opensshSeconds / ourSeconds;
}
BENCHMARK(BM_OpenSSHCat)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
