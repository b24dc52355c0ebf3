// Pushes the same amount of bytes through our SSH layer and through the
// OpenSSH client, with the same cipher, into `cat > /dev/null` on a private
// sshd, and reports both rates and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "bench/BenchSupport.h"
#include "platform-services/ssh/PuttyPublicKeyImporter.h"
#include "platform-services/ssh/tests/RecordingFrontend.h"
#include "testing/ProcessRunner.h"
#include "testing/SshdFixture.h"

using namespace tamo::ssh;
using tamo::bench::benchBytes;
using tamo::bench::sshCommand;
using tamo::bench::timeCommand;
using tamo::testing::SshdFixture;

namespace {

constexpr std::size_t kSlice = 256 * 1024;        // handed over at once
constexpr std::size_t kMaxHeld = 4 * 1024 * 1024;  // kept waiting in our layer at most

// Destroyed at exit, which stops the server and removes its user.
SshdFixture& sshd() {
    static SshdFixture fixture;
    return fixture;
}

std::string negotiatedCipher;
double ourSeconds = 0, opensshSeconds = 0;

void BM_OurChannel(benchmark::State& state) {
    auto& server = sshd();
    if (!server.running()) {
        state.SkipWithError(server.unavailableReason().c_str());
        return;
    }
    std::size_t total = benchBytes();
    PuttyPublicKeyImporter importer;
    importer.setKeyFilePaths({server.keyPath(SshdFixture::Key::Plain)});
    if (!importer.readKey()) {
        state.SkipWithError("key not readable");
        return;
    }
    for (auto _ : state) {
        testing::RecordingFrontend frontend;
        Config config;
        do_defaults(config);
        config.username = server.userName();
        // Counts the bytes as cat would and says when the last has arrived.
        config.remote_cmd = "head -c " + std::to_string(total) + " > /dev/null; echo done";
        config.nopty = 1;
        config.userkey = importer.puttyKeyStruct();
        auto backend = backends[0].create();
        if (backend->init(frontend, config, server.host(), server.port(), nullptr, false, false) ||
            !testing::drive(*backend, [&] { return backend->sendok() != 0; })) {
            state.SkipWithError("login failed");
            return;
        }
        negotiatedCipher = backend->cipherName();
        std::vector<std::uint8_t> slice(kSlice, 0);
        auto start = std::chrono::steady_clock::now();
        std::size_t sent = 0;
        while (sent < total) {
            if (backend->sendbuffer() < kMaxHeld) {
                std::size_t n = std::min(kSlice, total - sent);
                backend->send(slice.data(), n);
                sent += n;
            } else {
                testing::drive(*backend, [&] { return backend->sendbuffer() < kMaxHeld; });
            }
        }
        testing::drive(*backend, [&] { return frontend.received.find("done") != std::string::npos; },
                       std::chrono::minutes(10));
        auto end = std::chrono::steady_clock::now();
        ourSeconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(ourSeconds);
        backend->free();
    }
    state.counters["MiB/s"] = double(total) / (1024 * 1024) / ourSeconds;
    state.counters["cipher_is_" + negotiatedCipher] = 1;
}
BENCHMARK(BM_OurChannel)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenSSHClient(benchmark::State& state) {
    auto& server = sshd();
    if (!server.running() || negotiatedCipher.empty()) {
        state.SkipWithError("our channel must run first");
        return;
    }
    std::size_t total = benchBytes();
    auto run = [&](std::size_t bytes) {
        return timeCommand("head -c " + std::to_string(bytes) + " /dev/zero | " + sshCommand(server, negotiatedCipher) +
                           "'cat > /dev/null'");
    };
    for (auto _ : state) {
        try {
            // The client's start-up and login are not part of our figure either.
            double login = run(0);
            opensshSeconds = run(total) - login;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(opensshSeconds);
    }
    state.counters["MiB/s"] = double(total) / (1024 * 1024) / opensshSeconds;
    state.counters["ours_vs_openssh"] = opensshSeconds / ourSeconds;
}
BENCHMARK(BM_OpenSSHClient)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
