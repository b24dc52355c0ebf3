// The SSH layer against a real OpenSSH server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>

#include "platform-services/ssh/LibsshBackend.h"
#include "platform-services/ssh/PuttyPublicKeyImporter.h"
#include "platform-services/ssh/tests/RecordingFrontend.h"
#include "testing/DelayRelay.h"
#include "testing/ProcessRunner.h"
#include "testing/SshdFixture.h"

using namespace tamo::ssh;
using tamo::ssh::testing::drive;
using tamo::ssh::testing::RecordingFrontend;
using tamo::testing::SshdFixture;

namespace {

struct Login {
    RecordingFrontend frontend;
    Config config;
    std::unique_ptr<Backend> backend = backends[0].create();
    std::optional<std::string> initError;

    std::shared_ptr<const PrivateKey> key;

    void start(const std::string& host, int port, const std::string& user, const std::string& command = "/bin/sh") {
        do_defaults(config);
        config.userkey = key;
        config.username = user;
        config.remote_cmd = command;
        config.nopty = 1;
        config.port = port;
        std::string realhost;
        initError = backend->init(frontend, config, host, port, &realhost, false, false);
    }
    bool waitUntilOpen() {
        return drive(*backend, [&] { return backend->sendok() != 0; });
    }
    void send(const std::string& text) {
        backend->send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    bool waitForOutput(const std::string& text) {
        return drive(*backend, [&] { return frontend.received.find(text) != std::string::npos; });
    }
};

class SSHBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sshd_.running()) GTEST_SKIP() << sshd_.unavailableReason();
    }
    void requirePasswordUser() {
        if (!sshd_.hasPasswordUser()) GTEST_SKIP() << "password logins need root to make a user";
    }
    std::string knownHostName() const { return "[127.0.0.1]:" + std::to_string(sshd_.port()); }
    std::shared_ptr<const PrivateKey> loadKey(SshdFixture::Key key, std::optional<std::string> passphrase) {
        PuttyPublicKeyImporter importer;
        importer.setKeyFilePaths({sshd_.keyPath(key)});
        importer.setPassphrase(std::move(passphrase));
        if (!importer.readKey()) return nullptr;
        return importer.puttyKeyStruct();
    }
    // Logs in with the plain key and runs `command` without a terminal,
    // ready to send once the back end says so.
    void startCommand(LibsshBackend& backend, SSHFrontend& frontend, const std::string& command) {
        Config config;
        do_defaults(config);
        config.userkey = loadKey(SshdFixture::Key::Plain, std::nullopt);
        config.username = sshd_.userName();
        config.remote_cmd = command;
        config.nopty = 1;
        ASSERT_EQ(backend.init(frontend, config, sshd_.host(), sshd_.port(), nullptr, false, false), std::nullopt);
        ASSERT_TRUE(drive(backend, [&] { return backend.sendok() != 0; }));
    }

    SshdFixture sshd_;
};

TEST_F(SSHBackendTest, PasswordLoginRunsTheShellAndReportsTheStagesInOrder) {
    requirePasswordUser();
    Login login;
    login.frontend.passwords = {sshd_.password()};
    login.start(sshd_.host(), sshd_.port(), sshd_.userName());
    ASSERT_EQ(login.initError, std::nullopt);
    EXPECT_EQ(login.frontend.state_, SSHFrontend::kStateConnecting);
    ASSERT_TRUE(login.waitUntilOpen()) << (login.frontend.failures.empty() ? "" : login.frontend.failures[0]);

    ASSERT_EQ(login.frontend.hostKeys.size(), 1u);
    EXPECT_EQ(login.frontend.hostKeys[0], sshd_.hostKeyText());
    EXPECT_EQ(login.frontend.fingerprints[0], sshd_.hostKeyFingerprint());
    EXPECT_EQ(login.frontend.hosts[0], knownHostName());
    EXPECT_EQ(login.frontend.passwordRequests, 1);
    EXPECT_EQ(login.frontend.authType, int(AuthType::Password));

    // The lines the connection turns into progress texts, in stage order.
    std::vector<std::string> stages = {"Looking up host", "Connecting to 127.0.0.1", "Server version:",
                                       "We claim version:", "Doing Diffie-Hellman", "Host key fingerprint",
                                       "Sent password", "Started a shell/command"};
    std::size_t at = 0;
    for (const auto& line : login.frontend.log)
        if (at < stages.size() && line.rfind(stages[at], 0) == 0) ++at;
    EXPECT_EQ(at, stages.size()) << "missing stage line: " << (at < stages.size() ? stages[at] : "");
    for (const auto& line : login.frontend.log) EXPECT_EQ(line.find(sshd_.password()), std::string::npos) << line;

    // libssh's modern defaults only.
    std::string cipher = login.backend->cipherName();
    EXPECT_EQ(cipher.find("blowfish"), std::string::npos);
    EXPECT_TRUE(cipher.find("chacha20") != std::string::npos || cipher.find("aes") != std::string::npos) << cipher;

    login.send("echo \"hello $USER\"; echo oops >&2\n");
    ASSERT_TRUE(login.waitForOutput("hello " + sshd_.userName() + "\n"));
    ASSERT_TRUE(drive(*login.backend, [&] { return login.frontend.standardError == "oops\n"; }));

    // Closed from the remote side: the exit is reported once, with its status.
    login.send("exit 3\n");
    drive(*login.backend, [&] { return login.frontend.exits > 0; });
    EXPECT_EQ(login.frontend.exits, 1);
    EXPECT_EQ(login.backend->exitcode(), 3);
    EXPECT_EQ(login.backend->socket(), nullptr);
    EXPECT_EQ(login.frontend.state_, SSHFrontend::kStateDisconnecting);
    EXPECT_TRUE(login.frontend.failures.empty());
}

TEST_F(SSHBackendTest, WrongPasswordAsksAgainThenLogsIn) {
    requirePasswordUser();
    Login login;
    login.frontend.passwords = {std::string("wrong-password"), sshd_.password()};
    login.start(sshd_.host(), sshd_.port(), sshd_.userName());
    ASSERT_TRUE(login.waitUntilOpen());
    EXPECT_EQ(login.frontend.passwordRequests, 2);
    EXPECT_TRUE(login.frontend.logContains("Access denied"));
}

TEST_F(SSHBackendTest, GivingUpOnThePasswordEndsTheLogin) {
    requirePasswordUser();
    Login login;
    login.frontend.passwords = {std::string("wrong-password"), std::nullopt};
    login.start(sshd_.host(), sshd_.port(), sshd_.userName());
    EXPECT_FALSE(login.waitUntilOpen());
    ASSERT_EQ(login.frontend.failures.size(), 1u);
    EXPECT_EQ(login.frontend.failures[0], "No password was given");
    EXPECT_EQ(login.backend->socket(), nullptr);
}

TEST_F(SSHBackendTest, PublicKeyLoginWithEachKindOfKey) {
    struct Case {
        SshdFixture::Key key;
        bool withPassphrase;
    };
    for (Case c : {Case{SshdFixture::Key::Plain, false}, Case{SshdFixture::Key::Encrypted, true},
                   Case{SshdFixture::Key::PemEncrypted, true}}) {
        SCOPED_TRACE(int(c.key));
        Login login;
        login.key = loadKey(c.key, c.withPassphrase ? std::optional(sshd_.keyPassphrase()) : std::nullopt);
        ASSERT_TRUE(login.key);
        login.start(sshd_.host(), sshd_.port(), sshd_.userName());
        ASSERT_TRUE(login.waitUntilOpen()) << (login.frontend.failures.empty() ? "" : login.frontend.failures[0]);
        EXPECT_EQ(login.frontend.passwordRequests, 0);
        EXPECT_EQ(login.frontend.authType, int(AuthType::PublicKey));
        login.send("echo key-ok\n");
        EXPECT_TRUE(login.waitForOutput("key-ok\n"));
    }
}

TEST_F(SSHBackendTest, EncryptedKeysNeedTheirPassphrase) {
    EXPECT_EQ(loadKey(SshdFixture::Key::Encrypted, std::nullopt), nullptr);
    EXPECT_EQ(loadKey(SshdFixture::Key::PemEncrypted, std::string("not the passphrase")), nullptr);
    auto key = loadKey(SshdFixture::Key::Plain, std::nullopt);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->publicKeyText().rfind("ssh-ed25519 ", 0), 0u);
}

// The importer answers whether a key is loaded and, when none could be,
// why; each read replaces what the last one said.
TEST_F(SSHBackendTest, TheImporterSaysWhetherItHoldsAKeyAndWhyNot) {
    const std::string notAKey = sshd_.folder().writeFile("not-a-key", "hello\n");
    struct Case {
        std::string path;
        std::optional<std::string> passphrase;
        bool loaded;
        const char* errorHolds;
    };
    const Case cases[] = {
        {sshd_.keyPath(SshdFixture::Key::Plain), std::nullopt, true, ""},
        {sshd_.keyPath(SshdFixture::Key::Encrypted), std::nullopt, false, "needs a passphrase"},
        {sshd_.keyPath(SshdFixture::Key::Encrypted), sshd_.keyPassphrase(), true, ""},
        {sshd_.keyPath(SshdFixture::Key::PemEncrypted), std::string("not the passphrase"), false, "does not open"},
        {sshd_.folder().path() + "/missing", std::nullopt, false, "No SSH key file"},
        {sshd_.folder().path(), std::nullopt, false, "is not a file"},
        {notAKey, std::nullopt, false, "is not a private key"},
    };
    PuttyPublicKeyImporter importer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        importer.setKeyFilePath(c.path);
        importer.setPassphrase(c.passphrase);
        EXPECT_EQ(importer.readKey(), c.loaded);
        EXPECT_EQ(importer.hasKey(), c.loaded);
        const std::string error = importer.puttyKeyReadErrorString();
        if (c.loaded)
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.errorHolds), std::string::npos) << error;
        if (c.passphrase) {
            EXPECT_EQ(error.find(*c.passphrase), std::string::npos) << "a passphrase in the text";
        }
    }
    importer.deleteKey();
    EXPECT_FALSE(importer.hasKey());
}

TEST_F(SSHBackendTest, RefusedKeyFallsBackToThePassword) {
    requirePasswordUser();
    Login login;
    login.key = loadKey(SshdFixture::Key::Unauthorized, std::nullopt);
    ASSERT_TRUE(login.key);
    login.frontend.passwords = {sshd_.password()};
    login.start(sshd_.host(), sshd_.port(), sshd_.userName());
    ASSERT_TRUE(login.waitUntilOpen());
    EXPECT_TRUE(login.frontend.logContains("Server refused our key"));
    EXPECT_EQ(login.frontend.authType, int(AuthType::Password));
}

TEST_F(SSHBackendTest, RejectedHostKeyStopsBeforeLogin) {
    Login login;
    login.frontend.hostKeyAnswer = 0;
    login.frontend.passwords = {sshd_.password()};
    login.start(sshd_.host(), sshd_.port(), sshd_.userName());
    EXPECT_FALSE(login.waitUntilOpen());
    EXPECT_EQ(login.frontend.hostKeys.size(), 1u);
    EXPECT_EQ(login.frontend.passwordRequests, 0);
    ASSERT_EQ(login.frontend.failures.size(), 1u);
    EXPECT_NE(login.frontend.failures[0].find("not accepted"), std::string::npos);
}

TEST_F(SSHBackendTest, ChangedHostKeyIsReportedWithItsNewFingerprint) {
    auto key = loadKey(SshdFixture::Key::Plain, std::nullopt);
    Login first;
    first.key = key;
    first.start(sshd_.host(), sshd_.port(), sshd_.userName());
    ASSERT_TRUE(first.waitUntilOpen());
    first.backend->free();

    std::string oldKey = sshd_.hostKeyText();
    sshd_.restartWithNewHostKey();
    for (int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        Login again;
        again.key = key;
        again.frontend.hostKeyAnswer = answer;
        again.start(sshd_.host(), sshd_.port(), sshd_.userName());
        EXPECT_EQ(again.waitUntilOpen(), answer == 1);
        ASSERT_EQ(again.frontend.hostKeys.size(), 1u);
        EXPECT_NE(again.frontend.hostKeys[0], oldKey);
        EXPECT_EQ(again.frontend.hostKeys[0], sshd_.hostKeyText());
        EXPECT_EQ(again.frontend.fingerprints[0], sshd_.hostKeyFingerprint());
    }
}

TEST_F(SSHBackendTest, MegabyteEchoesIntactBothWaysAndNothingSentEarlyIsLost) {
    Login login;
    login.key = loadKey(SshdFixture::Key::Plain, std::nullopt);
    // The command reads stdin itself: a shell would buffer some of it.
    constexpr std::size_t kSize = 1024 * 1024;
    login.start(sshd_.host(), sshd_.port(), sshd_.userName(), "head -c " + std::to_string(kSize));
    ASSERT_EQ(login.initError, std::nullopt);

    // All of it is handed over before the login has even finished.
    std::string payload(kSize, '\0');
    std::mt19937 random(42);
    for (auto& c : payload) c = char(random());
    login.send(payload);
    EXPECT_GE(login.backend->sendbuffer(), kSize);

    ASSERT_TRUE(drive(*login.backend, [&] { return login.frontend.received.size() >= kSize; }, std::chrono::seconds(60)))
        << "received " << login.frontend.received.size() << ", still to send " << login.backend->sendbuffer()
        << ", waiting for " << (login.backend->socket() ? login.backend->socket()->rwxState() : -1);
    EXPECT_TRUE(login.frontend.received == payload);
    EXPECT_TRUE(drive(*login.backend, [&] { return login.backend->sendbuffer() == 0; }));
    // head exits after the last byte: the remote side closes.
    drive(*login.backend, [&] { return login.frontend.exits > 0; });
    EXPECT_EQ(login.frontend.exits, 1);
    EXPECT_EQ(login.backend->exitcode(), 0);
}

TEST_F(SSHBackendTest, OutputThatArrivesWholeIsDeliveredWhileTheRemoteWaits) {
    // libssh reads the socket in pieces of 4 KB, and asking it about one
    // stream reads a piece that can finish a packet of the other. Output of
    // these sizes arrives as one packet read in four pieces, the last one
    // taken in after standard output was looked at; the remote then sleeps,
    // so nothing more makes the socket ready. A short first output, given
    // time to arrive alone, opens our window first, so no window adjust of
    // ours wakes the loop by chance.
    for (std::size_t size : {13000, 16000}) {
        SCOPED_TRACE(size);
        Login login;
        login.key = loadKey(SshdFixture::Key::Plain, std::nullopt);
        login.start(sshd_.host(), sshd_.port(), sshd_.userName(),
                    "printf ready; sleep 1; dd if=/dev/zero bs=" + std::to_string(size) +
                        " count=1 2>/dev/null; exec sleep 20");
        ASSERT_TRUE(login.waitForOutput("ready"));
        EXPECT_TRUE(drive(*login.backend, [&] { return login.frontend.received.size() >= 5 + size; },
                          std::chrono::seconds(8)))
            << login.frontend.received.size();
        login.backend->free();
    }
}

// A frontend that can stop consuming: while it holds, everything it was
// handed stays counted as held, as for an application behind a slow disk.
struct HoldingFrontend : RecordingFrontend {
    bool holding = true;
    std::size_t consumed = 0;
    std::size_t fromBackend(const std::uint8_t* bytes, bool isStandardErr, std::size_t length) override {
        RecordingFrontend::fromBackend(bytes, isStandardErr, length);
        if (!holding) consumed = received.size();
        return received.size() - consumed;
    }
};

TEST_F(SSHBackendTest, ReceiveWindowGrowsWithTheRoundTripButNeverPastWhatWasConsumed) {
    // 15 ms each way: the window the round trip asks for is beyond the
    // largest, so the largest it is.
    tamo::testing::DelayRelay relay(sshd_.port(), std::chrono::milliseconds(15));
    constexpr std::size_t kSize = 48 * 1024 * 1024;
    constexpr std::size_t kWindow = LibsshBackend::kMaxReceiveWindow;
    HoldingFrontend frontend;
    Config config;
    do_defaults(config);
    config.userkey = loadKey(SshdFixture::Key::Plain, std::nullopt);
    config.username = sshd_.userName();
    config.remote_cmd = "head -c " + std::to_string(kSize) + " /dev/zero";
    config.nopty = 1;
    LibsshBackend backend;
    ASSERT_EQ(backend.init(frontend, config, sshd_.host(), relay.port(), nullptr, false, false), std::nullopt);
    ASSERT_TRUE(drive(backend, [&] { return backend.sendok() != 0; }));
    EXPECT_EQ(backend.receiveWindow(), LibsshBackend::kInitialReceiveWindow);
    // What the agent's ping would measure through the relay.
    backend.setRoundTrip(std::chrono::milliseconds(30));
    EXPECT_EQ(backend.receiveWindow(), kWindow);

    // Before, the channel took in about 1.3 MB beyond the 4 MiB the frontend
    // may hold: more than that is the window at work.
    EXPECT_TRUE(drive(backend, [&] { return relay.bytesToClient() > 8u * 1024 * 1024; }, std::chrono::seconds(60)))
        << relay.bytesToClient();
    // Nothing consumed: the server may send the window and no more, give or
    // take SSH's own framing (libssh may also top a nearly closed window up
    // to 1,280,000 bytes on a read).
    std::uint64_t before = 0;
    for (int quiet = 0; quiet < 10 && relay.bytesToClient() < kSize;) {
        before = relay.bytesToClient();
        drive(backend, [] { return false; }, std::chrono::milliseconds(200));
        quiet = relay.bytesToClient() == before ? quiet + 1 : 0;
    }
    EXPECT_LE(relay.bytesToClient(), kWindow + 1280000 + 512 * 1024);
    EXPECT_LT(frontend.received.size(), kSize);

    // Consuming again lets the rest come, whole.
    frontend.holding = false;
    frontend.consumed = frontend.received.size();
    backend.unthrottle(0);
    EXPECT_TRUE(drive(backend, [&] { return frontend.exits > 0; }, std::chrono::seconds(120)))
        << frontend.received.size();
    EXPECT_EQ(frontend.received.size(), kSize);
    EXPECT_EQ(frontend.received.find_first_not_of('\0'), std::string::npos);
}

// A frontend that counts standard output rather than keeping it, and takes
// its time over it (1 ms for every 128 KiB), as the application does when
// it writes what arrives to disk on the same thread: the server sends
// faster than it consumes, so libssh always holds some of the stream.
struct SlowConsumer : RecordingFrontend {
    std::uint64_t streamBytes = 0;
    std::size_t owed = 0;
    std::size_t fromBackend(const std::uint8_t* bytes, bool isStandardErr, std::size_t length) override {
        if (isStandardErr) return RecordingFrontend::fromBackend(bytes, isStandardErr, length);
        streamBytes += length;
        for (owed += length; owed >= 128 * 1024; owed -= 128 * 1024)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
};

// While the server streams at full speed, a few bytes of ours still leave at
// once: each line comes back (on standard error, beside the stream) before
// much of the stream has passed. Before, what we sent waited in the back end
// for as long as libssh still showed interest in writability after a write
// of its own (a window adjust), which only a turn that found the channel
// empty cleared: during a download that could take seconds.
TEST_F(SSHBackendTest, WhatWeSendLeavesWhileAStreamPoursIn) {
    SlowConsumer frontend;
    LibsshBackend backend;
    ASSERT_NO_FATAL_FAILURE(startCommand(
        backend, frontend,
        "head -c 100000000000 /dev/zero & while read line; do echo \"$line\" >&2; done; kill $! 2>/dev/null"));
    const auto pouring = [&](const std::function<bool()>& until) {
        return drive(backend, until, std::chrono::seconds(60));
    };
    ASSERT_TRUE(pouring([&] { return frontend.streamBytes > 32u * 1024 * 1024; }));
    // Far more than one round trip's worth on this machine, far less than
    // the stalls there were.
    constexpr std::uint64_t kMostStreamPerLine = 16 * 1024 * 1024;
    std::uint64_t worst = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        const std::uint64_t before = frontend.streamBytes;
        backend.send(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        ASSERT_TRUE(pouring([&] { return frontend.standardError.find(line) != std::string::npos; })) << i;
        worst = std::max(worst, frontend.streamBytes - before);
    }
    EXPECT_LT(worst, kMostStreamPerLine) << "a line waited behind " << worst << " bytes of the stream";
    backend.free();
}

// libssh reads its socket 4 KiB at a time, a poll before each read; the
// network itself is read in large pieces by the relay, so a stream pouring
// in costs far fewer reads of the TCP socket than 4 KiB each.
TEST_F(SSHBackendTest, TheNetworkIsReadInLargePieces) {
    SlowConsumer frontend;
    LibsshBackend backend;
    ASSERT_NO_FATAL_FAILURE(startCommand(backend, frontend, "head -c 100000000000 /dev/zero"));
    ASSERT_TRUE(backend.relay());
    const std::uint64_t readsBefore = backend.relay()->networkReads();
    const std::uint64_t bytesBefore = backend.relay()->bytesFromNetwork();
    ASSERT_TRUE(drive(backend, [&] { return frontend.streamBytes >= 64u * 1024 * 1024; }, std::chrono::seconds(60)));
    const std::uint64_t reads = backend.relay()->networkReads() - readsBefore;
    const std::uint64_t bytes = backend.relay()->bytesFromNetwork() - bytesBefore;
    ASSERT_GT(reads, 0u);
    // Part of the stream may have been read before the counts were taken.
    EXPECT_GE(bytes, 32u * 1024 * 1024);
    EXPECT_GE(bytes / reads, 4u * 4096) << reads << " reads of the network for " << bytes << " bytes";
    backend.free();
    EXPECT_FALSE(backend.relay());
}

TEST(LibsshBackendWindow, FollowsTheRoundTripWithinItsBounds) {
    using std::chrono::microseconds;
    const struct {
        microseconds roundTrip;
        std::size_t window;
    } cases[] = {
        {microseconds(0), LibsshBackend::kMinReceiveWindow},
        {microseconds(100), LibsshBackend::kMinReceiveWindow},
        {microseconds(2000), std::size_t(2 * 400.0 * 1024 * 1024 * 0.002)},
        {microseconds(5000), std::size_t(2 * 400.0 * 1024 * 1024 * 0.005)},
        {microseconds(20000), LibsshBackend::kMaxReceiveWindow},
        {microseconds(60000000), LibsshBackend::kMaxReceiveWindow},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibsshBackend::receiveWindowFor(c.roundTrip), c.window) << c.roundTrip.count();
}

// Round trips measured behind a transfer measure its queue: the window
// follows the smallest the connection has seen, and a run of longer ones
// never widens it (a wider window only lengthens the queue).
TEST(LibsshBackendWindow, RoundTripsLongerThanTheShortestLeaveTheWindowAlone) {
    using std::chrono::microseconds;
    LibsshBackend backend;
    backend.setRoundTrip(microseconds(5000));
    const std::size_t measured = LibsshBackend::receiveWindowFor(microseconds(5000));
    EXPECT_EQ(backend.receiveWindow(), measured);
    for (int i = 0; i < 10; ++i) backend.setRoundTrip(microseconds(300000));
    EXPECT_EQ(backend.receiveWindow(), measured);
    backend.setRoundTrip(microseconds(100));
    EXPECT_EQ(backend.receiveWindow(), LibsshBackend::kMinReceiveWindow);
}

TEST_F(SSHBackendTest, ClosingOurSideEndsTheServerSession) {
    Login login;
    login.key = loadKey(SshdFixture::Key::Plain, std::nullopt);
    login.start(sshd_.host(), sshd_.port(), sshd_.userName());
    ASSERT_TRUE(login.waitUntilOpen());
    // The shell notes its end in a file when its input closes.
    std::string marker = sshd_.userFolder() + "/ended";
    login.send("trap 'echo bye > " + marker + "' EXIT; echo up\n");
    ASSERT_TRUE(login.waitForOutput("up\n"));
    login.backend->free();
    EXPECT_EQ(login.backend->socket(), nullptr);
    EXPECT_EQ(login.backend->sendok(), 0);
    login.backend->free();  // a second close does nothing
    EXPECT_TRUE(tamo::testing::waitFor([&] { return access(marker.c_str(), F_OK) == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(login.frontend.exits, 0);
}

TEST(SSHBackendConnectTest, RefusedPortIsReportedAsConnectionRefused) {
    // A bound socket that does not listen: connections to it are refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    Login login;
    login.start("127.0.0.1", ntohs(addr.sin_port), "nobody");
    if (!login.initError) drive(*login.backend, [] { return false; }, std::chrono::seconds(10));
    ::close(fd);
    std::string failure = login.initError ? *login.initError : login.frontend.failures.at(0);
    EXPECT_EQ(failure, "Network error: Connection refused");
    EXPECT_TRUE(login.frontend.logContains("onnection refused"));
    EXPECT_EQ(login.backend->socket(), nullptr);
}

TEST(SSHBackendConnectTest, UnknownHostNameIsReported) {
    Login login;
    login.start("no-such-host.invalid", 22, "nobody");
    EXPECT_EQ(login.initError, std::string("Host does not exist"));
    EXPECT_TRUE(login.frontend.logContains("Unable to look up host \"no-such-host.invalid\""));
    EXPECT_EQ(login.backend->socket(), nullptr);
}

TEST(SSHBackendConnectTest, SettingsWithNulBytesAreRefusedBeforeAnyLookUp) {
    Login login;
    login.start(std::string("host\0evil", 9), 22, "nobody");
    EXPECT_EQ(login.initError, std::string("A connection setting contains a NUL byte."));
    EXPECT_TRUE(login.frontend.log.empty());
}

}  // namespace

namespace {

TEST(SSHBackendKeyboardInteractiveTest, PasswordAnswersThePromptsWhenOnlyKeyboardInteractiveIsOffered) {
    SshdFixture sshd(SshdFixture::Options{.keyboardInteractive = true});
    if (!sshd.running()) GTEST_SKIP() << sshd.unavailableReason();
    if (!sshd.hasPasswordUser()) GTEST_SKIP() << "password logins need root to make a user";
    Login login;
    login.frontend.passwords = {std::string("wrong-password"), sshd.password()};
    login.start(sshd.host(), sshd.port(), sshd.userName());
    ASSERT_TRUE(login.waitUntilOpen()) << (login.frontend.failures.empty() ? "" : login.frontend.failures[0]);
    EXPECT_EQ(login.frontend.authType, int(AuthType::KeyboardInteractive));
    EXPECT_EQ(login.frontend.passwordRequests, 2);
    EXPECT_TRUE(login.frontend.logContains("Keyboard-interactive"));
    login.send("echo kbd-ok\n");
    EXPECT_TRUE(login.waitForOutput("kbd-ok\n"));
}

// A server that takes keys only: a refused key, or none given, is said in
// plain words with the methods the server allows, and no password is asked.
TEST(SSHBackendKeysOnlyTest, ALoginWithNoMethodLeftSaysWhyAndWhatTheServerAllows) {
    SshdFixture sshd(SshdFixture::Options{.passwordLogins = false});
    if (!sshd.running()) GTEST_SKIP() << sshd.unavailableReason();
    PuttyPublicKeyImporter importer;
    importer.setKeyFilePaths({sshd.keyPath(SshdFixture::Key::Unauthorized)});
    ASSERT_TRUE(importer.readKey());
    struct Case {
        const char* name;
        std::shared_ptr<const PrivateKey> key;
        const char* failure;
    };
    const Case cases[] = {
        {"refused key", importer.puttyKeyStruct(),
         "The server refused the key offered and allows no password. It allows: public key."},
        {"no key", nullptr, "The server allows no password, and no key was given to log in with. It allows: public key."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Login login;
        login.key = c.key;
        login.frontend.passwords = {std::string("never asked")};
        login.start(sshd.host(), sshd.port(), sshd.userName());
        EXPECT_FALSE(login.waitUntilOpen());
        EXPECT_EQ(login.frontend.passwordRequests, 0);
        ASSERT_EQ(login.frontend.failures.size(), 1u);
        EXPECT_EQ(login.frontend.failures[0], c.failure);
    }
}

}  // namespace
