// The I/O manager over a real sshd, and its flow control over a fake back end.
#include "session/SSHIOManager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <deque>
#include <stdexcept>

#include "foundation/QSUserDefaults.h"
#include "platform-services/ssh/tests/RecordingFrontend.h"
#include "session/SSHKeyImporter.h"
#include "testing/ProcessRunner.h"
#include "testing/SshdFixture.h"
#include "testing/TempDir.h"
#include "testing/TestDefaults.h"

using tamo::testing::SshdFixture;
using tamo::testing::TempDir;

namespace {

// The connection's side: queued outgoing chunks, and the importer it is given.
class SessionFrontend : public tamo::ssh::testing::RecordingFrontend {
public:
    std::optional<Bytes> provideDataOfLength(std::size_t length) override {
        lengthsAsked.push_back(length);
        if (outgoing.empty()) return std::nullopt;
        Bytes next = std::move(outgoing.front());
        outgoing.pop_front();
        return next;
    }
    void setSSHKeyImporter(std::shared_ptr<PuttyPublicKeyImporter> importer) override { keyImporter = importer; }

    std::deque<Bytes> outgoing;
    std::vector<std::size_t> lengthsAsked;
    std::shared_ptr<PuttyPublicKeyImporter> keyImporter;
};

// select with a deadline, so a test never hangs on a server that went quiet.
class TimedPutty : public Putty {
public:
    int select(int nfds, fd_set* r, fd_set* w, fd_set* x, long timeout) override {
        int result = Putty::select(nfds, r, w, x, timeout > 0 ? timeout : 20'000'000);
        if (result == 0 && timeout <= 0) throw std::runtime_error("select waited 20 s for nothing");
        return result;
    }
};

// TimedPutty that also counts its selects.
class CountingPutty : public TimedPutty {
public:
    int select(int nfds, fd_set* r, fd_set* w, fd_set* x, long timeout) override {
        ++selects;
        return TimedPutty::select(nfds, r, w, x, timeout);
    }
    long selects = 0;
};

std::chrono::nanoseconds threadCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// User defaults of this test only.
class KeyLoginDefaults : public tamo::testing::TestDefaults {
public:
    void setUsePublicKey(bool on) { defaults().setBool(on, SSHIOManager::kUsePublicKeyDefault); }
};

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

class SSHIOManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sshd_.running()) GTEST_SKIP() << sshd_.unavailableReason();
        SSHKeyImporter::importer()->setKeyFilePaths({sshd_.keyPath(SshdFixture::Key::Plain)});
        SSHKeyImporter::importer()->setPassphrase(std::nullopt);
    }
    void TearDown() override { SSHKeyImporter::importer()->deleteKey(); }

    bool connect(SSHIOManager& manager) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline)
            if (manager.processConnectEvent()) return true;
        return false;
    }
    // Runs turns until `done` holds; false when the session ends first.
    bool runUntil(SSHIOManager& manager, const std::function<bool()>& done) {
        // Bounded by time, not by turns: a turn can return at once without
        // news, so a count of turns runs out early on a loaded machine.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) manager.processNetworkEvent();
        return done();
    }

    SshdFixture sshd_;
    KeyLoginDefaults defaults_;
    SessionFrontend frontend_;
};

TEST_F(SSHIOManagerTest, KeyLoginThenQueuedDataGoesOutAndTheRemoteExitEndsTheSession) {
    defaults_.setUsePublicKey(true);
    SSHIOManager manager(SSHBackendFactory::factory(), std::make_shared<TimedPutty>());
    ASSERT_EQ(manager.openFrontend(&frontend_, sshd_.host(), sshd_.port(), sshd_.userName(), "/bin/sh"), 0);
    ASSERT_TRUE(connect(manager)) << (frontend_.failures.empty() ? "" : frontend_.failures[0]);
    EXPECT_EQ(frontend_.keyImporter, SSHKeyImporter::importer());
    EXPECT_EQ(frontend_.authType, int(tamo::ssh::AuthType::PublicKey));
    EXPECT_EQ(manager.backend()->getConfig().nopty, 1);
    // A peer that vanishes without a word is noticed by TCP keep-alive, and
    // small requests leave at once.
    for (auto [level, option] : {std::pair{SOL_SOCKET, SO_KEEPALIVE}, std::pair{int(IPPROTO_TCP), TCP_NODELAY}}) {
        int on = 0;
        socklen_t length = sizeof on;
        ASSERT_EQ(::getsockopt(manager.backend()->networkSocket(), level, option, &on, &length), 0);
        EXPECT_NE(on, 0) << "option " << option;
    }

    // A wake byte ends the wait on a socket that only waits to be read.
    frontend_.outgoing.push_back(bytes("echo manager-ok\n"));
    manager.outgoingDataIsAvailable();
    manager.processNetworkEvent();
    EXPECT_TRUE(frontend_.outgoing.empty());
    EXPECT_LE(frontend_.lengthsAsked.back(), std::size_t(SSHIOManager::kMaxBytesInLibrary));
    manager.outgoingDataIsUnavailable();
    ASSERT_TRUE(runUntil(manager, [&] { return frontend_.received.find("manager-ok\n") != std::string::npos; }));

    frontend_.outgoing.push_back(bytes("exit\n"));
    manager.outgoingDataIsAvailable();
    EXPECT_THROW(runUntil(manager, [] { return false; }), SSHConnectionClosedException);
    EXPECT_EQ(frontend_.exits, 1);
    // A session that is over never blocks again: every turn says so.
    EXPECT_THROW(manager.processNetworkEvent(), SSHConnectionClosedException);
    manager.close();
    manager.close();
}

TEST_F(SSHIOManagerTest, ClosedWindowIsWaitedForWithoutSpinning) {
    defaults_.setUsePublicKey(true);
    auto putty = std::make_shared<CountingPutty>();
    SSHIOManager manager(SSHBackendFactory::factory(), putty);
    // The command never reads its input: once the server's window for the
    // channel is full, what is still queued waits until the command ends.
    ASSERT_EQ(manager.openFrontend(&frontend_, sshd_.host(), sshd_.port(), sshd_.userName(), "sleep 4"), 0);
    ASSERT_TRUE(connect(manager)) << (frontend_.failures.empty() ? "" : frontend_.failures[0]);
    constexpr std::size_t kChunk = 64 * 1024, kChunks = 128;  // well past any window
    for (std::size_t i = 0; i < kChunks; ++i) frontend_.outgoing.emplace_back(kChunk, std::uint8_t(i));
    manager.outgoingDataIsAvailable();  // and never drained: the queue does not empty

    auto cpuBefore = threadCpuTime();
    auto wallBefore = std::chrono::steady_clock::now();
    long selectsBefore = putty->selects;
    EXPECT_THROW(runUntil(manager, [] { return false; }), SSHConnectionClosedException);
    auto cpu = threadCpuTime() - cpuBefore;
    auto wall = std::chrono::steady_clock::now() - wallBefore;
    long selects = putty->selects - selectsBefore;

    EXPECT_EQ(frontend_.exits, 1);
    ASSERT_FALSE(frontend_.outgoing.empty()) << "the window never closed";
    ASSERT_GE(wall, std::chrono::seconds(2));
    // Moving the data that fitted costs well under a second; a turn that
    // returns at once while the window is closed burns the whole wait.
    EXPECT_LT(cpu, std::chrono::milliseconds(1000)) << "over " << std::chrono::duration<double>(wall).count() << " s";
    // Load on the machine can starve a spin of CPU time, not of turns.
    EXPECT_LT(selects, 20000);
}

// While the library is full the wake-up pipe is not waited on; an
// interrupt (a cancel, a peer found lost) still ends every wait at once.
TEST_F(SSHIOManagerTest, AnInterruptEndsTheWaitAlsoWhileTheLibraryIsFull) {
    defaults_.setUsePublicKey(true);
    SSHIOManager manager(SSHBackendFactory::factory(), std::make_shared<TimedPutty>());
    ASSERT_EQ(manager.openFrontend(&frontend_, sshd_.host(), sshd_.port(), sshd_.userName(), "sleep 60"), 0);
    ASSERT_TRUE(connect(manager)) << (frontend_.failures.empty() ? "" : frontend_.failures[0]);
    constexpr std::size_t kChunk = 64 * 1024, kChunks = 128;  // well past any window
    for (std::size_t i = 0; i < kChunks; ++i) frontend_.outgoing.emplace_back(kChunk, std::uint8_t(i));
    manager.outgoingDataIsAvailable();
    // Each turn would wait for the command to end (TimedPutty throws after
    // 20 s) once the window is shut, were it not for the interrupt.
    for (int turn = 0; turn < 300; ++turn) {
        manager.interrupt();
        manager.processNetworkEvent();
    }
    EXPECT_FALSE(frontend_.outgoing.empty()) << "the window never closed";
    EXPECT_GT(manager.backend()->sendbuffer(), std::size_t(SSHIOManager::kMaxBytesInLibrary));
    manager.close();
}

TEST_F(SSHIOManagerTest, WithPublicKeyLoginOffALoadedKeyIsDroppedAndThePasswordUsed) {
    if (!sshd_.hasPasswordUser()) GTEST_SKIP() << "password logins need root to make a user";
    ASSERT_TRUE(SSHKeyImporter::importer()->PuttyPublicKeyImporter::readKey());
    defaults_.setUsePublicKey(false);
    frontend_.passwords = {sshd_.password()};
    SSHIOManager manager(SSHBackendFactory::factory(), std::make_shared<TimedPutty>());
    ASSERT_EQ(manager.openFrontend(&frontend_, sshd_.host(), sshd_.port(), sshd_.userName(), "/bin/sh"), 0);
    ASSERT_TRUE(connect(manager));
    EXPECT_EQ(SSHKeyImporter::importer()->puttyKeyStruct(), nullptr);
    EXPECT_EQ(manager.backend()->getConfig().userkey, nullptr);
    EXPECT_EQ(frontend_.keyImporter, nullptr);
    EXPECT_EQ(frontend_.authType, int(tamo::ssh::AuthType::Password));
}

TEST_F(SSHIOManagerTest, RefusedConnectionReachesTheFrontendAndEndsTheTurn) {
    sshd_.stop();
    SSHIOManager manager(SSHBackendFactory::factory(), std::make_shared<TimedPutty>());
    int opened = manager.openFrontend(&frontend_, sshd_.host(), sshd_.port(), sshd_.userName(), "/bin/sh");
    if (opened == 0) {
        EXPECT_THROW(connect(manager), SSHConnectionClosedException);
    }
    ASSERT_EQ(frontend_.failures.size(), 1u);
    EXPECT_EQ(frontend_.failures[0], "Network error: Connection refused");
    EXPECT_TRUE(frontend_.logContains("onnection refused"));
}

// A back end that records what the manager hands it and keeps a set amount.
class FakeBackend : public SSHBackend {
public:
    std::optional<std::string> puttyBackendInit(SSHFrontend*, tamo::ssh::Config& config, const std::string& host,
                                                int port, std::string*, bool, bool) override {
        initHost = host;
        initPort = port;
        initUser = config.username;
        return initError;
    }
    int rwxState() override { return 0; }
    int fileDescriptor() override { return -1; }
    std::size_t sendbuffer() override { return held; }
    std::size_t send(const std::uint8_t*, std::size_t length) override {
        sent += length;
        return sendResult;
    }
    tamo::ssh::Socket* socket() override { return nullptr; }

    std::string initHost, initUser;
    int initPort = -1;
    std::optional<std::string> initError;
    std::size_t held = 0, sent = 0, sendResult = 0;
};

class FakeFactory : public SSHBackendFactory {
public:
    std::shared_ptr<SSHBackend> newSSHBackend() override { return backend; }
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
};

TEST(SSHIOManagerSettingsTest, RecordFieldsPortAndRefusedOverlongValues) {
    KeyLoginDefaults defaults;
    struct Case {
        std::string host, user;
        int port;
        int expected;
        int expectedPort;
        const char* failure;
    };
    const Case cases[] = {
        {"example.org", "alice", 0, 0, 22, nullptr},
        {"example.org", "alice", 2222, 0, 2222, nullptr},
        {std::string(511, 'h'), std::string(99, 'u'), 22, 0, 22, nullptr},
        {std::string(512, 'h'), "alice", 22, -1, -1, "The host name is too long."},
        {"example.org", std::string(100, 'u'), 22, -1, -1, "The user name is too long."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.size());
        auto factory = std::make_shared<FakeFactory>();
        SessionFrontend frontend;
        SSHIOManager manager(factory);
        EXPECT_EQ(manager.openFrontend(&frontend, c.host, c.port, c.user, "/bin/sh"), c.expected);
        EXPECT_EQ(factory->backend->initPort, c.expectedPort);
        if (c.failure) {
            EXPECT_EQ(frontend.failures, std::vector<std::string>{c.failure});
        } else {
            EXPECT_EQ(factory->backend->initHost, c.host);
            EXPECT_EQ(factory->backend->initUser, c.user);
            EXPECT_EQ(factory->backend->getConfig().remote_cmd, "/bin/sh");
        }
    }
}

TEST(SSHIOManagerSettingsTest, InitFailureTextGoesToTheFrontend) {
    KeyLoginDefaults defaults;
    auto factory = std::make_shared<FakeFactory>();
    factory->backend->initError = "Host does not exist";
    SessionFrontend frontend;
    SSHIOManager manager(factory);
    EXPECT_EQ(manager.openFrontend(&frontend, "nowhere.invalid", 22, "alice", "/bin/sh"), -1);
    EXPECT_EQ(frontend.failures, std::vector<std::string>{"Host does not exist"});
    // Nothing to wait for: the turn says the session is over instead of blocking.
    EXPECT_THROW(manager.processNetworkEvent(), SSHConnectionClosedException);
}

TEST(SSHIOManagerFlowTest, AsksOnlyForWhatFitsAndNeverPausesTheThread) {
    KeyLoginDefaults defaults;
    auto factory = std::make_shared<FakeFactory>();
    SessionFrontend frontend;
    SSHIOManager manager(factory);
    ASSERT_EQ(manager.openFrontend(&frontend, "example.org", 22, "alice", "/bin/sh"), 0);
    FakeBackend& backend = *factory->backend;

    // A full library gets nothing; otherwise the room is what is asked for.
    backend.held = 2048;
    frontend.outgoing.push_back(Bytes(100));
    manager.writeFromFrontend();
    EXPECT_TRUE(frontend.lengthsAsked.empty());
    backend.held = 2000;
    manager.writeFromFrontend();
    EXPECT_EQ(frontend.lengthsAsked, std::vector<std::size_t>{48});
    EXPECT_EQ(backend.sent, 100u);

    // Sends the library keeps part of, one after another as in a long
    // upload, each go out at once: the room is the only brake.
    backend.held = 0;
    backend.sendResult = 500;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        frontend.outgoing.push_back(Bytes(3000));
        manager.writeFromFrontend();
    }
    EXPECT_EQ(backend.sent, 100u + 50 * 3000u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
