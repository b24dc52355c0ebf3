// The connection: its states and texts, its answers to the SSH library, and
// whole logins against a private sshd with the agent installed by hand in
// the test user's home.
#include "session/TAConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <deque>
#include <fstream>

#include "foundation/QSMainThread.h"
#include "foundation/QSUserDefaults.h"
#include "protocol/TAChunk.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TAPartialFile.h"
#include "session/SSHIOManager.h"
#include "session/SSHKeyImporter.h"
#include "session/TAAgentInstallingStartup.h"
#include "session/TAConnectGUI.h"
#include "session/TAConnectionFrontend.h"
#include "session/TAConnectionServices.h"
#include "session/TAConnectionStartup.h"
#include "session/TAKeychain.h"
#include "session/TAShortcut.h"
#include "session/tests/StartupTestSupport.h"
#include "tasks/TAGUICallout.h"
#include "tasks/TAPingTask.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TAUploadTask.h"
#include "tasks/TATaskDescriptor.h"
#include "tasks/TATaskHost.h"
#include "tasks/TATaskList.h"
#include "testing/AgentHarness.h"
#include "testing/KeyringFixture.h"
#include "testing/MacTree.h"
#include "testing/ProcessRunner.h"
#include "testing/SshdFixture.h"
#include "testing/TempDir.h"
#include "testing/TestDefaults.h"

using tamo::testing::SshdFixture;
using tamo::testing::TempDir;
using tamo::testing::TestDefaults;
namespace fs = std::filesystem;

namespace {

constexpr auto kWait = std::chrono::seconds(30);

// The connect dialog, answering from a script on the I/O thread.
class ScriptedGUI : public TAConnectGUI {
public:
    explicit ScriptedGUI(std::weak_ptr<TAConnection> connection) : connection_(std::move(connection)) {}
    void getNewPassword() override {
        ++passwordPrompts;
        auto connection = connection_.lock();
        if (!connection) return;
        if (passwords.empty()) {
            connection->disconnect();  // the sheet's cancel
            return;
        }
        connection->shortcut()->setPassword(passwords.front());
        passwords.pop_front();
    }
    int verifyFingerprint(const std::string& fingerprint, bool didChange) override {
        fingerprints.push_back({fingerprint, didChange});
        if (auto connection = connection_.lock()) progressWhenAsked = connection->progressString();
        return fingerprintAnswer;
    }
    void showFirstUseSheet() override {
        ++firstUseSheets;
        if (onFirstUseSheet) onFirstUseSheet();
    }
    void endFirstUseSheet() override { ++firstUseSheetsEnded; }
    void updateFirstUseInstallCompletionPercentage(double percentage) override { lastPercentage = percentage; }

    std::atomic<int> firstUseSheets{0};
    std::atomic<int> firstUseSheetsEnded{0};
    std::atomic<double> lastPercentage{0};
    std::deque<std::string> passwords;
    int fingerprintAnswer = kFingerprintCancel;
    std::atomic<int> passwordPrompts{0};
    std::vector<std::pair<std::string, bool>> fingerprints;
    std::string progressWhenAsked;  // the status line while the question waits
    std::function<void()> onFirstUseSheet;  // on the I/O thread, before the install

private:
    std::weak_ptr<TAConnection> connection_;
};

// Records what the connection tells its observers.
class RecordingObserver : public TAConnectionObserver {
public:
    void tamoConnectionStateChanged(TAConnection& c) override { states.push_back(c.connectionState()); }
    void tamoConnectionConnected(TAConnection&) override { ++connected; }
    void tamoConnectionWillExit(TAConnection&) override { ++willExit; }
    std::vector<TAConnectionState> states;
    int connected = 0;
    int willExit = 0;
};

bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
    return QSRunLoop::shared().runUntil(done, timeout);
}

// ---- Without a session ----

class TAConnectionStateTest : public ::testing::Test {
protected:
    void SetUp() override { QSMainThread::markCurrentThreadAsMain(); }
    void TearDown() override {
        connection_->removeObserver(&observer_);
        QSRunLoop::shared().runPending();
    }
    TestDefaults defaults_;
    std::shared_ptr<TAConnection> connection_ = TAConnection::make();
    RecordingObserver observer_;
};

TEST_F(TAConnectionStateTest, StatesPostOnTheMainThreadOnceAndAFailureAfterADisconnectKeepsTheEarlierMessage) {
    connection_->addObserver(&observer_);
    EXPECT_EQ(connection_->stateString(), "Ready to connect.");
    EXPECT_EQ(connection_->elapsedTimeString(), "--");

    connection_->setState(1);
    connection_->setState(1);  // the same again posts nothing
    connection_->setErrorMessage("earlier");
    connection_->disconnect();
    EXPECT_EQ(connection_->stateString(), "Disconnecting...");
    connection_->connectionFailedWithErrorMessage("later");
    EXPECT_TRUE(observer_.states.empty()) << "posted on the main thread, not the caller's";
    QSRunLoop::shared().runPending();

    EXPECT_EQ(observer_.states.size(), 3u);
    EXPECT_EQ(observer_.willExit, 1);
    EXPECT_EQ(connection_->connectionState(), TAConnectionState::Disconnected);
    EXPECT_EQ(connection_->stateString(), "Disconnected.");
    EXPECT_EQ(connection_->errorMessage(), "earlier");
}

// The windows hold the connection through its narrow interface and filter
// its notifications by that pointer: it must be the address they are
// posted with.
TEST_F(TAConnectionStateTest, AWindowDrivesTheConnectionThroughItsInterfaceAndHearsItByThatPointer) {
    std::shared_ptr<TAWindowConnection> window = connection_;
    int heard = 0;
    const auto token = window->notificationCenter().addObserver(
        this, TAConnectionStateChangedNotification, window.get(), [&](const QSNotification&) { ++heard; });
    window->addObserver(&observer_);
    window->setErrorMessage("asked to stop");
    window->setState(TAConnectionState::Connecting);
    window->disconnect();
    EXPECT_EQ(window->connectionState(), TAConnectionState::DisconnectRequested);
    window->setState(TAConnectionState::Disconnected);
    QSRunLoop::shared().runPending();
    window->notificationCenter().removeObserverToken(token);

    EXPECT_EQ(heard, 3);
    EXPECT_EQ(observer_.states.size(), 3u);
    EXPECT_EQ(observer_.willExit, 1);
    EXPECT_EQ(window->connectionState(), TAConnectionState::Disconnected);
    EXPECT_FALSE(window->isConnected());
    EXPECT_EQ(window->errorMessage(), "asked to stop");
}

TEST_F(TAConnectionStateTest, FailuresBeforeAndAfterBeingLive) {
    // Never live: unable to connect, with the reason.
    connection_->connectionFailedWithErrorMessage("Host unreachable");
    EXPECT_EQ(connection_->connectionState(), TAConnectionState::UnableToConnect);
    EXPECT_EQ(connection_->errorMessage(), "Host unreachable");
    connection_->connectionFailedWithErrorMessage("second");
    EXPECT_EQ(connection_->errorMessage(), "Host unreachable");

    // Live, then lost: disconnected, the reason kept.
    auto live = TAConnection::make();
    live->setState(TAConnectionState::Connected);
    live->connectionFailedWithErrorMessage(TAConnection::kConnectionLostText);
    EXPECT_EQ(live->connectionState(), TAConnectionState::Disconnected);
    EXPECT_EQ(live->errorMessage(), TAConnection::kConnectionLostText);
    EXPECT_NE(live->elapsedTimeString(), "--");
    QSRunLoop::shared().runPending();
}

// Disconnect asked of a connection that has already ended (lost once live,
// or never made) leaves it as it ended, not "disconnect requested" for good.
TEST_F(TAConnectionStateTest, ADisconnectOfAnEndedConnectionLeavesItEnded) {
    auto live = TAConnection::make();
    live->setState(TAConnectionState::Connected);
    live->connectionFailedWithErrorMessage(TAConnection::kConnectionLostText);
    live->disconnect();
    EXPECT_EQ(live->connectionState(), TAConnectionState::Disconnected);
    EXPECT_EQ(live->stateString(), "Disconnected.");

    connection_->connectionFailedWithErrorMessage("Host unreachable");
    connection_->disconnect();
    EXPECT_EQ(connection_->connectionState(), TAConnectionState::UnableToConnect);
    QSRunLoop::shared().runPending();
}

TEST_F(TAConnectionStateTest, RemoteExitTexts) {
    connection_->setErrorMessage("Access denied");
    connection_->sshFrontend().handleLogEvent("connect to host: Connection refused");
    connection_->sshFrontend().remoteDidExit();
    EXPECT_EQ(connection_->errorMessage(), "Connection refused");

    auto other = TAConnection::make();
    other->sshFrontend().remoteDidExit();
    EXPECT_EQ(other->errorMessage(), TAConnection::kRemoteClosedText);
    EXPECT_EQ(other->connectionState(), TAConnectionState::UnableToConnect);
    QSRunLoop::shared().runPending();
}

// A host whose receiver fails with something that is no std::exception, so
// that it leaves the reading of the agent's bytes.
class ThrowingHost : public TATaskHost {
public:
    ThrowingHost() : TATaskHost(Services{}) {}
    const TAMessageFactory& messageFactory() const override {
        return TAApplicationTaskHost::headless()->messageFactory();
    }
    std::shared_ptr<TAMultiplexer> receiverForUnsolicitedChunk(const TAChunk&, TABaseTaskList&) const override {
        throw 7;
    }
    bool sendsCancelRequests() const override { return true; }
    bool hasUserInterface() const override { return false; }
    bool queuesTransfers() const override { return false; }
    bool measuresTransfers() const override { return false; }
};

TEST_F(TAConnectionStateTest, AFailureWhileReadingTheAgentStillEndsTheConnectionInDisconnected) {
    int toAgent[2], fromAgent[2];
    ASSERT_EQ(::pipe(toAgent), 0);
    ASSERT_EQ(::pipe(fromAgent), 0);
    // One whole unsolicited chunk came with the agent's start line.
    const Bytes early{TAChunk::kInitialChunk | TAChunk::kFinalChunk};
    auto connection = TAConnection::makeOnDescriptors(fromAgent[0], toAgent[1], early, std::make_shared<ThrowingHost>());
    connection->connect();

    EXPECT_TRUE(connection->waitUntilThreadFinished(std::chrono::seconds(10)));
    EXPECT_EQ(connection->connectionState(), TAConnectionState::Disconnected);
    ::close(toAgent[0]);
    ::close(fromAgent[1]);
    QSRunLoop::shared().runPending();
}

TEST(TAConnectionTexts, LogLinesBecomeProgressTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"Server version: SSH-2.0-OpenSSH_9.2", "Establishing encrypted SSH connection..."},
        {"We claim version: SSH-2.0", "Establishing encrypted SSH connection..."},
        {"Doing Diffie-Hellman group exchange", "Performing exponential key agreement..."},
        {"Host key fingerprint is SHA256:x", "Initializing encryption subsystems..."},
        {"ssh-rsa 2048 aa:bb", "Initializing encryption subsystems..."},
        {"Initialised Blowfish client->server", "Initialized outbound encryption subsystem"},
        {"Initialised Blowfish server->client", "Initialized inbound encryption subsystem"},
        {"Keyboard-interactive authentication", "Performing encrypted authentication..."},
        {"Sent password", "Performing encrypted authentication..."},
        {"Started a shell/command", "Starting Tamo session..."},
        {"Something else", "Something else"},
        {" Server version:", " Server version:"},
    };
    for (const auto& [line, text] : cases)
        EXPECT_EQ(TAConnectionFrontend::translatePuttyLogEventMessage(line), text) << line;
}

// A task that counts as an upload, a download or a queued transfer.
class CountedTask : public TATask {
public:
    CountedTask(bool upload, bool download) {
        setIsUploadTask(upload);
        setIsDownloadTask(download);
    }
};

TEST_F(TAConnectionStateTest, ActivityText) {
    struct Case {
        int downloads, uploads;
        const char* text;
    };
    const Case cases[] = {{0, 0, "--"}, {2, 0, "2 DL"}, {0, 1, " 1 UL"}, {2, 1, "2 DL, 1 UL"}};
    for (const auto& c : cases) {
        auto connection = TAConnection::make();
        for (int i = 0; i < c.downloads; ++i)
            connection->clientTaskList()->addTask(TATask::taskWithConnection<CountedTask>(connection, false, true));
        for (int i = 0; i < c.uploads; ++i)
            connection->clientTaskList()->addTask(TATask::taskWithConnection<CountedTask>(connection, true, false));
        EXPECT_EQ(connection->activityString(), c.text);
        QSRunLoop::shared().runPending();
    }
}

// The browser and the windows, recording what a shortcut asks of them.
class RecordingServices : public TAConnectionServices {
public:
    void showFilesWindow(const std::shared_ptr<TAConnection>&, const std::optional<std::string>& path) override {
        windows.push_back(path);
    }
    std::shared_ptr<TATask> makeUploadTask(const std::shared_ptr<TAConnection>& c, const std::vector<std::string>& paths,
                                           const std::string& destination) override {
        transfers.push_back({"upload", paths, destination});
        return made = TATask::taskWithConnection<CountedTask>(c, true, false);
    }
    std::shared_ptr<TATask> makeReceiveTask(const std::shared_ptr<TAConnection>& c, const std::vector<std::string>& paths,
                                            const std::string& destination) override {
        transfers.push_back({"download", paths, destination});
        return made = TATask::taskWithConnection<CountedTask>(c, false, true);
    }
    std::string preferredDownloadPath() override { return "/home/me/Downloads"; }

    struct Transfer {
        std::string kind;
        std::vector<std::string> paths;
        std::string destination;
    };
    std::vector<std::optional<std::string>> windows;
    std::vector<Transfer> transfers;
    std::shared_ptr<TATask> made;
};

TEST_F(TAConnectionStateTest, AShortcutOpensItsWindowStartsItsTransferAndKeepsHowItEnded) {
    auto services = std::make_shared<RecordingServices>();
    TAConnectionServices::install(services);
    connection_->setPathToHome("/Boot/home/u");

    auto download = TAShortcut::shortcut();
    download->setRelativePath("Documents");
    download->setRemoteDownloadPaths(std::vector<std::string>{"notes.txt", "/Boot/etc/hosts"});
    download->setConflictResolution(fourCC("skpC"));
    std::shared_ptr<TATask> announced;
    QSNotificationCenter::defaultCenter().addObserver(
        this, TAConnectionTaskCreatedForShortcutNotification, download.get(), [&](const QSNotification& n) {
            announced = std::any_cast<std::shared_ptr<TATask>>(n.userInfo.at(TAConnectionTaskKey));
        });
    int handled = 0;
    download->setTaskEndedHandler([&](TAShortcut&) { ++handled; });
    connection_->performShortcut(download);
    QSNotificationCenter::defaultCenter().removeObserver(this);

    ASSERT_EQ(services->windows.size(), 1u);
    EXPECT_EQ(services->windows[0], "/Boot/home/u/Documents");
    ASSERT_EQ(services->transfers.size(), 1u);
    EXPECT_EQ(services->transfers[0].kind, "download");
    EXPECT_EQ(services->transfers[0].paths, (std::vector<std::string>{"/Boot/home/u/notes.txt", "/Boot/etc/hosts"}));
    EXPECT_EQ(services->transfers[0].destination, "/home/me/Downloads");
    ASSERT_TRUE(services->made);
    EXPECT_EQ(announced, services->made);
    auto descriptor = services->made->descriptor();
    EXPECT_TRUE(descriptor->boolPropertyForKey(TAResumeTransferPreauthorized));
    EXPECT_TRUE(services->made->running());

    services->made->failWithText("The remote file is gone.");
    QSRunLoop::shared().runPending();
    EXPECT_EQ(download->taskExitState(), static_cast<int>(TATaskState::Failed));
    EXPECT_NE(download->taskExitMessage().value_or("").find("The remote file is gone."), std::string::npos);
    EXPECT_EQ(handled, 1);

    // An upload goes to the home folder when the shortcut names no folder;
    // no relative path opens the connection's own files window.
    auto upload = TAShortcut::shortcut();
    upload->setLocalUploadPaths(std::vector<std::string>{"/tmp/a"});
    upload->setRemoteDownloadPaths(std::vector<std::string>{"ignored"});
    connection_->performShortcut(upload);
    EXPECT_EQ(services->windows.back(), std::nullopt);
    ASSERT_EQ(services->transfers.size(), 2u);
    EXPECT_EQ(services->transfers[1].kind, "upload");
    EXPECT_EQ(services->transfers[1].destination, "/Boot/home/u");
    TAConnectionServices::install(nullptr);
}

TEST_F(TAConnectionStateTest, HostKeysAreCheckedAgainstKnownHostsAndSavedOnlyWhenAsked) {
    auto gui = std::make_shared<ScriptedGUI>(connection_);
    connection_->setGUI(gui);
    const std::string host = "[example.org]:2222";
    auto stored = [&] {
        auto known = QSUserDefaults::standardUserDefaults().dictionaryForKey(TAKnownHostsDefaultsKey);
        if (!known || !known->count(host)) return std::string();
        return *known->at(host).asString();
    };

    gui->fingerprintAnswer = TAConnectGUI::kFingerprintCancel;
    EXPECT_EQ(connection_->sshFrontend().verifyHostKey("ssh-ed25519 AAA", "SHA256:a", host), 0);
    EXPECT_EQ(gui->progressWhenAsked, TAConnection::kFingerprintWaitsText);
    gui->fingerprintAnswer = TAConnectGUI::kFingerprintAcceptOnce;
    EXPECT_EQ(connection_->sshFrontend().verifyHostKey("ssh-ed25519 AAA", "SHA256:a", host), 1);
    EXPECT_EQ(stored(), "");
    gui->fingerprintAnswer = TAConnectGUI::kFingerprintAcceptAndSave;
    EXPECT_EQ(connection_->sshFrontend().verifyHostKey("ssh-ed25519 AAA", "SHA256:a", host), 1);
    EXPECT_EQ(stored(), "ssh-ed25519 AAA");
    const auto asked = gui->fingerprints.size();
    EXPECT_EQ(connection_->sshFrontend().verifyHostKey("ssh-ed25519 AAA", "SHA256:a", host), 1);
    EXPECT_EQ(gui->fingerprints.size(), asked) << "a known key is accepted without asking";

    // A different key is presented as changed; accepting once keeps the old one.
    gui->fingerprintAnswer = TAConnectGUI::kFingerprintAcceptOnce;
    EXPECT_EQ(connection_->sshFrontend().verifyHostKey("ssh-ed25519 BBB", "SHA256:b", host), 1);
    EXPECT_TRUE(gui->fingerprints.back().second);
    EXPECT_EQ(stored(), "ssh-ed25519 AAA");
    gui->fingerprintAnswer = TAConnectGUI::kFingerprintAcceptAndSave;
    EXPECT_EQ(connection_->sshFrontend().verifyHostKey("ssh-ed25519 BBB", "SHA256:b", host), 1);
    EXPECT_EQ(stored(), "ssh-ed25519 BBB");
    EXPECT_FALSE(gui->fingerprints.front().second);

    // Without a dialog an unknown key is refused.
    connection_->setGUI(nullptr);
    EXPECT_EQ(connection_->sshFrontend().verifyHostKey("ssh-ed25519 CCC", "SHA256:c", host), 0);
}

TEST_F(TAConnectionStateTest, TheFirstPasswordIsTheShortcutsAndLaterOnesComeFromTheDialog) {
    auto gui = std::make_shared<ScriptedGUI>(connection_);
    gui->passwords = {"second"};
    connection_->setGUI(gui);
    connection_->shortcut()->setPassword("first");
    EXPECT_EQ(connection_->sshFrontend().getPassword(), "first");
    EXPECT_EQ(gui->passwordPrompts, 0);
    EXPECT_EQ(connection_->sshFrontend().getPassword(), "second");
    EXPECT_EQ(gui->passwordPrompts, 1);
    // Cancelled: no password, and the connection is on its way out.
    EXPECT_EQ(connection_->sshFrontend().getPassword(), std::nullopt);
    EXPECT_EQ(connection_->connectionState(), TAConnectionState::DisconnectRequested);
}

TEST_F(TAConnectionStateTest, ADisconnectWhileTheServerSaysNothingEndsInDisconnected) {
    // A server that takes the connection and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    connection_->addObserver(&observer_);
    connection_->shortcut()->setHostname("127.0.0.1");
    connection_->shortcut()->setPort(ntohs(address.sin_port));
    connection_->shortcut()->setUsername("nobody");
    connection_->connect();
    runMainUntil([] { return false; }, std::chrono::milliseconds(300));
    connection_->disconnect();
    EXPECT_TRUE(connection_->waitUntilThreadFinished(std::chrono::seconds(10)));
    QSRunLoop::shared().runPending();
    EXPECT_EQ(connection_->connectionState(), TAConnectionState::Disconnected);
    EXPECT_EQ(observer_.willExit, 1);
    ::close(listener);
}

// Shortcuts are stored without their password; the keychain has it.
class TAConnectionKeychainTest : public tamo::testing::KeyringTest {};

TEST_F(TAConnectionKeychainTest, AShortcutWithoutAPasswordLogsInWithTheKeychainsAndItsOwnWins) {
    const std::string host = "host-" + tamo::testing::randomToken(8) + ".example";
    ASSERT_EQ(TAKeychain::savePassword("from keychain", host, "alice", std::nullopt), 0);
    auto stored = TAConnection::make();
    stored->shortcut()->setHostname(host);
    stored->shortcut()->setUsername("alice");
    EXPECT_EQ(stored->sshFrontend().getPassword(), "from keychain");

    auto own = TAConnection::make();
    own->shortcut()->setHostname(host);
    own->shortcut()->setUsername("alice");
    own->shortcut()->setPassword("typed");
    EXPECT_EQ(own->sshFrontend().getPassword(), "typed");

    auto unknown = TAConnection::make();
    unknown->shortcut()->setHostname(host);
    unknown->shortcut()->setUsername("bob");
    EXPECT_EQ(unknown->sshFrontend().getPassword(), std::nullopt);
}

// ---- Against a real sshd ----

// Runs the installed agent and reads up to its start line, as the start-up
// conversation does once the agent is in place. Knows the remote shell's
// pid, which the agent keeps through exec.
class HandInstalledAgentStartup : public TAConnectionStartup {
public:
    void runStartupConversation(TAConnection& connection) override {
        if (failWith) throw std::runtime_error(*failWith);
        connection.write(std::string("echo $$\n"));
        remotePid = std::stoi(readLine(connection));
        if (stallBeforeStart) {
            stalled = true;
            readLine(connection);  // nothing ever comes
        }
        if (replayFile) {
            // The agent's recorded output, then whatever we send (so the
            // channel stays open): the start line and the hello arrive in
            // one delivery.
            connection.write("exec cat \"$HOME/" + *replayFile + "\" -\n");
        } else {
            connection.write(std::string("exec \"$HOME/") + kAgentFolder + "/TamoTool\"\n");
        }
        std::string line = readLine(connection);
        if (line != "TAMO_SERVER_STARTED") throw std::runtime_error("unexpected start line: " + line);
    }
    // One line; the bytes read past it go back.
    static std::string readLine(TAConnection& connection) {
        std::string text;
        std::uint8_t buffer[4096];
        for (;;) {
            std::size_t n = connection.read(buffer, sizeof buffer);
            text.append(reinterpret_cast<const char*>(buffer), n);
            if (auto nl = text.find('\n'); nl != std::string::npos) {
                std::string rest = text.substr(nl + 1);
                connection.readPushBack(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
                return text.substr(0, nl);
            }
        }
    }

    static constexpr const char* kAgentFolder = "Library/Application Support/Tamo/2.7";
    std::optional<std::string> failWith;
    std::optional<std::string> replayFile;
    bool stallBeforeStart = false;
    std::atomic<bool> stalled{false};
    std::atomic<int> remotePid{-1};
};

class TAConnectionSshdTest : public ::testing::Test {
protected:
    TAConnectionSshdTest() = default;
    // A server of another kind; the connections then install the agent
    // from the build's archives themselves.
    explicit TAConnectionSshdTest(SshdFixture::Options options) : sshd_(options), handInstallsAgent_(false) {}

    void SetUp() override {
        QSMainThread::markCurrentThreadAsMain();
        if (!sshd_.running()) GTEST_SKIP() << sshd_.unavailableReason();
        if (!sshd_.hasPasswordUser()) GTEST_SKIP() << "needs root for a test user with a home";
        if (handInstallsAgent_)
            installAgent();
        else
            startup_ = nullptr;
        SSHKeyImporter::importer()->setKeyFilePaths({sshd_.keyPath(SshdFixture::Key::Plain)});
        SSHKeyImporter::importer()->setPassphrase(std::nullopt);
        TAConnectionStartup::install(startup_);
        makeConnection();
        // The server's key is known: the tests that care replace it.
        knowHostKey(sshd_.hostKeyText());
    }
    // A new connection to the server, in place of the one before.
    void makeConnection() {
        if (connection_) connection_->removeObserver(&observer_);
        connection_ = TAConnection::make();
        gui_ = std::make_shared<ScriptedGUI>(connection_);
        connection_->setGUI(gui_);
        auto shortcut = connection_->shortcut();
        shortcut->setHostname(sshd_.host());
        shortcut->setPort(sshd_.port());
        shortcut->setUsername(sshd_.userName());
        connection_->addObserver(&observer_);
    }
    void TearDown() override {
        if (connection_) {
            connection_->disconnect();
            EXPECT_TRUE(connection_->waitUntilThreadFinished(kWait));
            QSRunLoop::shared().runPending();
            connection_->removeObserver(&observer_);
        }
        TAConnectionStartup::install(nullptr);
        SSHKeyImporter::importer()->deleteKey();
    }

    // Asks the live connection's agent for the home folder's listing.
    std::shared_ptr<tamo::testing::AgentRequest> listHome() {
        auto request = std::make_shared<CS_REQUEST_DIRECTORY_LISTING_MSG>();
        request->setPath(*connection_->pathToHome());
        request->setOptions(0xFFFFF800);
        return tamo::testing::AgentRequest::send(connection_, request, std::int16_t(1210));
    }
    void installAgent() {
        const fs::path folder = fs::path(sshd_.home()) / HandInstalledAgentStartup::kAgentFolder;
        fs::create_directories(folder);
        fs::copy_file(tamo::testing::AgentHarness::agentPath(), folder / "TamoTool",
                      fs::copy_options::overwrite_existing);
        std::ofstream(fs::path(sshd_.home()) / "hello.txt") << "hello";
        const passwd* pw = getpwnam(sshd_.userName().c_str());
        ASSERT_NE(pw, nullptr);
        for (const auto& entry : fs::recursive_directory_iterator(sshd_.home()))
            ASSERT_EQ(lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
    }
    void giveToUser(const fs::path& path) {
        const passwd* pw = getpwnam(sshd_.userName().c_str());
        ASSERT_NE(pw, nullptr);
        ASSERT_EQ(::lchown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
    }
    // What an install may leave in the home folder.
    std::vector<std::string> installLeftovers() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(sshd_.home()))
            if (entry.path().filename().string().starts_with(".TamoTool")) out.push_back(entry.path().filename());
        return out;
    }
    std::string knownHostsKey() const { return "[" + sshd_.host() + "]:" + std::to_string(sshd_.port()); }
    void knowHostKey(const std::string& key) {
        PlistDictionary known{{knownHostsKey(), PlistValue(key)}};
        QSUserDefaults::standardUserDefaults().setObject(PlistValue(known), TAKnownHostsDefaultsKey);
    }
    void useKey(bool on) {
        QSUserDefaults::standardUserDefaults().setBool(on, SSHIOManager::kUsePublicKeyDefault);
    }
    bool waitForState(TAConnectionState state) {
        return runMainUntil([&] { return connection_->connectionState() == state; });
    }
    // Ends once the connection has ended (2 or 6) and its thread is done.
    TAConnectionState waitForEnd() {
        runMainUntil([&] {
            auto s = connection_->connectionState();
            return s == TAConnectionState::UnableToConnect || s == TAConnectionState::Disconnected;
        });
        EXPECT_TRUE(connection_->waitUntilThreadFinished(kWait));
        QSRunLoop::shared().runPending();
        return connection_->connectionState();
    }

    SshdFixture sshd_;
    const bool handInstallsAgent_ = true;
    TestDefaults defaults_;
    std::shared_ptr<HandInstalledAgentStartup> startup_ = std::make_shared<HandInstalledAgentStartup>();
    std::shared_ptr<TAConnection> connection_;
    std::shared_ptr<ScriptedGUI> gui_;
    RecordingObserver observer_;
};

TEST_F(TAConnectionSshdTest, KeyLoginReachesConnectedListsTheHomeAndADisconnectEndsInDisconnected) {
    useKey(true);
    connection_->connect();
    ASSERT_TRUE(waitForState(TAConnectionState::Connected))
        << connection_->stateString() << " " << connection_->errorMessage() << "\n" << sshd_.serverLog();
    ASSERT_TRUE(runMainUntil([&] { return observer_.connected == 1 && connection_->gui() == nullptr; }))
        << "the dialog is let go once live";
    EXPECT_EQ(connection_->authType(), int(tamo::ssh::AuthType::PublicKey));
    ASSERT_TRUE(connection_->pathToHome());
    EXPECT_EQ(connection_->remoteMacOSXVersion(), 0x1058);
    EXPECT_EQ(gui_->fingerprints.size(), 0u);

    auto listing = listHome();
    ASSERT_TRUE(listing->waitUntilDone(kWait));
    EXPECT_EQ(listing->failure(), std::nullopt);
    const std::string needle = "hello.txt";
    bool found = false;
    for (const auto& payload : listing->streamPayloads())
        found = found || std::search(payload.begin(), payload.end(), needle.begin(), needle.end()) != payload.end();
    EXPECT_TRUE(found) << "the listing names the file in the home folder";

    connection_->disconnect();
    EXPECT_EQ(waitForEnd(), TAConnectionState::Disconnected);
    EXPECT_EQ(observer_.willExit, 1);
    EXPECT_NE(connection_->disconnectDate(), std::nullopt);
}

// With no start-up of its own installed, a connection runs the real
// conversation: into a home that has never seen the agent it installs it
// from the build's archive (the first-use sheet shown and ended, progress at
// 100), becomes live and serves a listing; the next connection only starts
// the installed agent.
TEST_F(TAConnectionSshdTest, TheConnectionsOwnStartUpInstallsTheAgentOnceAndBecomesLive) {
    const fs::path library = fs::path(sshd_.home()) / "Library";
    fs::remove_all(library);
    TAConnectionStartup::install(nullptr);
    useKey(true);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) makeConnection();
        connection_->connect();
        ASSERT_TRUE(waitForState(TAConnectionState::Connected))
            << connection_->stateString() << " " << connection_->errorMessage() << "\n" << sshd_.serverLog();
        EXPECT_EQ(gui_->firstUseSheets.load(), round == 0 ? 1 : 0);
        EXPECT_EQ(gui_->firstUseSheetsEnded.load(), round == 0 ? 1 : 0);
        if (round == 0) {
            EXPECT_EQ(gui_->lastPercentage.load(), 100.0);
        }
        EXPECT_TRUE(fs::exists(library / "Application Support/Tamo/2.7/TamoTool"));

        auto listing = listHome();
        ASSERT_TRUE(listing->waitUntilDone(kWait));
        EXPECT_EQ(listing->failure(), std::nullopt);

        connection_->disconnect();
        EXPECT_EQ(waitForEnd(), TAConnectionState::Disconnected);
    }
}

// Reads a whole file ("" when it cannot).
std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TAConnectionSshdTest, ADownloadThroughTheConnectionArrivesByteForByte) {
    // A folder in the remote home: a file of several megabytes, an empty
    // one and a subfolder, owned by the test user.
    const fs::path remote = fs::path(sshd_.home()) / "data";
    fs::create_directories(remote / "inner");
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
    std::ofstream(remote / "big.bin", std::ios::binary) << big;
    std::ofstream(remote / "empty.txt");
    std::ofstream(remote / "inner" / "note.txt") << "inner note";
    const passwd* pw = getpwnam(sshd_.userName().c_str());
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(::chown(remote.c_str(), pw->pw_uid, pw->pw_gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(remote))
        ASSERT_EQ(::lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid), 0);

    useKey(true);
    connection_->connect();
    ASSERT_TRUE(waitForState(TAConnectionState::Connected)) << connection_->errorMessage();
    TempDir local;
    auto download = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(
        {*connection_->pathToHome() + "/data"}, local.path(), connection_);
    download->start();
    ASSERT_TRUE(runMainUntil([&] { return download->completed() || download->failed() || download->aborted(); }))
        << "the download did not end";
    EXPECT_TRUE(download->completed()) << download->descriptor()->exitMessage();
    const fs::path arrived = fs::path(local.path()) / "data";
    EXPECT_TRUE(contentsOf(arrived / "big.bin") == big) << "big.bin differs";
    EXPECT_TRUE(fs::exists(arrived / "empty.txt"));
    EXPECT_EQ(fs::file_size(arrived / "empty.txt"), 0u);
    EXPECT_EQ(contentsOf(arrived / "inner" / "note.txt"), "inner note");
}

// The server's session process killed in the middle of two downloads: both
// fail with the closed connection's text and leave what arrived as partial
// files; over a second connection the same downloads resume from them and
// end with exact copies.
TEST_F(TAConnectionSshdTest, ACutConnectionFailsEveryTransferAndTheNextConnectionResumesThem) {
    const fs::path remote = fs::path(sshd_.home()) / "cut";
    fs::create_directories(remote);
    std::string contents(24 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = char((i * 2654435761u) >> 13);
    const std::vector<std::string> names = {"first.bin", "second.bin"};
    for (const auto& name : names) std::ofstream(remote / name, std::ios::binary) << contents;
    const passwd* pw = getpwnam(sshd_.userName().c_str());
    ASSERT_NE(pw, nullptr);
    for (const auto& path : {remote, remote / names[0], remote / names[1]})
        ASSERT_EQ(::chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);

    useKey(true);
    TempDir local;
    const auto startDownloads = [&] {
        std::vector<std::shared_ptr<TAReceiveTransferTask>> tasks;
        for (const auto& name : names) {
            tasks.push_back(TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(
                {*connection_->pathToHome() + "/cut/" + name}, local.path(), connection_));
            tasks.back()->start();
        }
        return tasks;
    };
    const auto ended = [](const auto& tasks) {
        return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t->descriptor()->ended(); });
    };

    connection_->connect();
    ASSERT_TRUE(waitForState(TAConnectionState::Connected)) << connection_->errorMessage();
    auto cut = startDownloads();
    // Cut once the first file is well under way.
    const std::string first = local / names[0];
    ASSERT_TRUE(runMainUntil([&] { return fs::exists(first) && fs::file_size(first) >= 1024 * 1024; }));
    ASSERT_GE(sshd_.killSessions(), 1);
    ASSERT_TRUE(runMainUntil([&] { return ended(cut); })) << "the downloads did not end";
    for (const auto& task : cut) {
        EXPECT_TRUE(task->failed()) << "ended before the cut: " << task->exitMessage();
        EXPECT_EQ(task->descriptor()->exitMessageIncludingStatusPrefix(false), TATaskList::kConnectionClosedText);
    }
    EXPECT_EQ(waitForEnd(), TAConnectionState::Disconnected);
    std::uint64_t held = 0;
    {
        auto partial = TAPartialFile::withFileOnDisk(first);
        ASSERT_TRUE(partial) << "the first file was left as a partial file";
        held = partial->headerOffset();
        partial->close();
    }
    EXPECT_GT(held, 0u);

    makeConnection();
    connection_->connect();
    ASSERT_TRUE(waitForState(TAConnectionState::Connected)) << connection_->errorMessage();
    auto resumed = startDownloads();
    ASSERT_TRUE(runMainUntil([&] { return ended(resumed); })) << "the downloads did not end";
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(resumed[i]->completed()) << names[i] << ": " << resumed[i]->exitMessage();
        EXPECT_TRUE(contentsOf(local / names[i]) == contents) << names[i] << " differs";
    }
    EXPECT_EQ(resumed[0]->requestedOffsets(), std::vector<std::uint64_t>{held});
}

TEST_F(TAConnectionSshdTest, BytesThatCameWithTheStartLineAreRoutedOnceTheConversationEnds) {
    // The agent's own start line and hello, recorded over a pipe. Its input
    // stays open a while: an agent whose input ends at once may end before
    // its hello is out.
    tamo::testing::AgentHarness::Options options;
    options.waitForStartLine = false;
    options.program = "/bin/sh";
    options.arguments = {"-c", "sleep 2 | \"$0\"", tamo::testing::AgentHarness::agentPath()};
    tamo::testing::AgentHarness agent(options);
    ASSERT_EQ(agent.closeInputAndWait(), 0);
    const Bytes recorded = agent.readAllOutput();
    const std::string startLine = "TAMO_SERVER_STARTED\n";
    ASSERT_GT(recorded.size(), startLine.size());
    ASSERT_TRUE(std::equal(startLine.begin(), startLine.end(), recorded.begin()));
    const fs::path replay = fs::path(sshd_.home()) / "replay.bin";
    std::ofstream(replay, std::ios::binary).write(reinterpret_cast<const char*>(recorded.data()),
                                                  std::streamsize(recorded.size()));
    const passwd* pw = getpwnam(sshd_.userName().c_str());
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(::chown(replay.c_str(), pw->pw_uid, pw->pw_gid), 0);

    useKey(true);
    startup_->replayFile = "replay.bin";
    connection_->connect();
    ASSERT_TRUE(waitForState(TAConnectionState::Connected)) << connection_->errorMessage();
    EXPECT_TRUE(connection_->pathToHome()) << "the hello behind the start line was routed";
}

TEST_F(TAConnectionSshdTest, TheRemoteSideEndingEndsALiveConnectionInDisconnected) {
    useKey(true);
    connection_->connect();
    ASSERT_TRUE(waitForState(TAConnectionState::Connected)) << connection_->errorMessage();
    ASSERT_GT(startup_->remotePid.load(), 0);
    // The agent is the remote shell after exec; ending it is ending the remote side.
    ASSERT_EQ(::kill(startup_->remotePid, SIGTERM), 0);
    EXPECT_EQ(waitForEnd(), TAConnectionState::Disconnected);
    EXPECT_FALSE(connection_->errorMessage().empty());
    EXPECT_EQ(observer_.willExit, 1);
}

TEST_F(TAConnectionSshdTest, AWrongPasswordIsAskedForAgainThroughTheDialog) {
    useKey(false);
    connection_->shortcut()->setPassword("wrong");
    gui_->passwords = {sshd_.password()};
    connection_->connect();
    ASSERT_TRUE(waitForState(TAConnectionState::Connected))
        << connection_->stateString() << " " << connection_->errorMessage();
    EXPECT_EQ(gui_->passwordPrompts, 1);
    EXPECT_EQ(connection_->authType(), int(tamo::ssh::AuthType::Password));
}

TEST_F(TAConnectionSshdTest, CancellingThePasswordPromptEndsInDisconnected) {
    useKey(false);
    connection_->shortcut()->setPassword("wrong");
    connection_->connect();
    EXPECT_EQ(waitForEnd(), TAConnectionState::Disconnected);
    EXPECT_EQ(gui_->passwordPrompts, 1);
    EXPECT_EQ(observer_.connected, 0);
}

TEST_F(TAConnectionSshdTest, AChangedHostKeyIsRefusedUnlessTheUserAccepts) {
    useKey(true);
    knowHostKey("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOldKeyOldKeyOldKeyOldKeyOldKeyOldKeyOldKey");
    gui_->fingerprintAnswer = TAConnectGUI::kFingerprintCancel;
    connection_->connect();
    EXPECT_EQ(waitForEnd(), TAConnectionState::UnableToConnect);
    ASSERT_EQ(gui_->fingerprints.size(), 1u);
    EXPECT_EQ(gui_->fingerprints[0].first, sshd_.hostKeyFingerprint());
    EXPECT_TRUE(gui_->fingerprints[0].second) << "presented as changed";
    EXPECT_FALSE(connection_->errorMessage().empty());
}

TEST_F(TAConnectionSshdTest, AnUnknownHostKeyAcceptedAndSavedIsKnownNextTime) {
    useKey(true);
    QSUserDefaults::standardUserDefaults().removeObjectForKey(TAKnownHostsDefaultsKey);
    gui_->fingerprintAnswer = TAConnectGUI::kFingerprintAcceptAndSave;
    connection_->connect();
    ASSERT_TRUE(waitForState(TAConnectionState::Connected)) << connection_->errorMessage();
    ASSERT_EQ(gui_->fingerprints.size(), 1u);
    EXPECT_FALSE(gui_->fingerprints[0].second);
    auto known = QSUserDefaults::standardUserDefaults().dictionaryForKey(TAKnownHostsDefaultsKey);
    ASSERT_TRUE(known && known->count(knownHostsKey()));
    EXPECT_EQ(*known->at(knownHostsKey()).asString(), sshd_.hostKeyText());
}

TEST_F(TAConnectionSshdTest, ADisconnectWhileTheStartUpWaitsEndsInDisconnected) {
    useKey(true);
    startup_->stallBeforeStart = true;
    connection_->connect();
    ASSERT_TRUE(runMainUntil([&] { return startup_->stalled.load(); }));
    connection_->disconnect();
    EXPECT_EQ(waitForEnd(), TAConnectionState::Disconnected);
    EXPECT_EQ(observer_.connected, 0);
}

TEST_F(TAConnectionSshdTest, AStartUpFailureIsUnableToConnectWithItsReason) {
    useKey(true);
    startup_->failWith = "The remote computer is not supported.";
    connection_->connect();
    EXPECT_EQ(waitForEnd(), TAConnectionState::UnableToConnect);
    EXPECT_EQ(connection_->errorMessage(), "The remote computer is not supported.");
}

TEST_F(TAConnectionSshdTest, PreconnectTasksStartOnceLiveAndThePingRuns) {
    useKey(true);
    auto ping = std::make_shared<G_PING_MSG>();
    auto early = TATask::taskWithConnection<tamo::testing::AgentRequest>(connection_);
    early->setRequest(ping);
    connection_->addPreconnectTask(early);
    connection_->setPingInterval(std::chrono::milliseconds(50));
    // Pings this close together may all go unanswered for a moment on a
    // loaded machine; here they must never end the connection.
    connection_->setMissedPingLimit(1 << 30);
    connection_->connect();
    ASSERT_TRUE(waitForState(TAConnectionState::Connected)) << connection_->errorMessage();
    ASSERT_TRUE(runMainUntil([&] { return early->waitUntilDone(std::chrono::milliseconds(0)); }));
    EXPECT_EQ(early->replies().size(), 1u);
    // The timer pings while the connection is live, and the agent answers.
    std::vector<std::shared_ptr<TAPingTask>> pings;
    QSNotificationCenter::defaultCenter().addObserver(
        this, TATaskListAddedTaskNotification, connection_->clientTaskList().get(), [&](const QSNotification& n) {
            auto task = std::any_cast<std::shared_ptr<TATask>>(n.userInfo.at(TATaskListTaskKey));
            if (auto ping = std::dynamic_pointer_cast<TAPingTask>(task)) pings.push_back(ping);
        });
    EXPECT_TRUE(runMainUntil([&] {
        return std::count_if(pings.begin(), pings.end(), [](const auto& p) { return p->completed(); }) >= 2;
    }));
    QSNotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_TRUE(connection_->isConnected());
}

// What the login shell's start-up files do before our commands run (here
// the session's command does it, then runs the shell): lines of their own
// on standard output, megabytes of them, a change of folder. The
// conversation reads its answers between its own markers and names every
// path from "$HOME", so each login installs into the home folder and
// becomes live.
TEST_F(TAConnectionSshdTest, WhatTheShellsStartUpFilesPrintOrDoDoesNotDisturbTheStartUp) {
    const fs::path elsewhere = fs::path(sshd_.home()) / "elsewhere";
    fs::create_directories(elsewhere);
    giveToUser(elsewhere);
    struct Case {
        const char* name;
        std::string command;
    };
    const Case cases[] = {
        {"a greeting", "echo 'Welcome to the machine'; exec /bin/sh"},
        {"a greeting without a newline", "printf 'Last login: today'; exec /bin/sh"},
        {"a change of folder", "cd '" + elsewhere.string() + "'; exec /bin/sh"},
        // More than the back end holds before it stops reading the channel.
        {"megabytes before the first answer", "head -c 5000000 /dev/zero | tr '\\0' x; echo; exec /bin/sh"},
    };
    TAConnectionStartup::install(nullptr);
    useKey(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fs::path(sshd_.home()) / "Library");
        makeConnection();
        connection_->setCommand(c.command);
        connection_->connect();
        ASSERT_TRUE(waitForState(TAConnectionState::Connected))
            << connection_->stateString() << " " << connection_->errorMessage();
        EXPECT_TRUE(fs::exists(fs::path(sshd_.home()) / HandInstalledAgentStartup::kAgentFolder / "TamoTool"));
        EXPECT_FALSE(fs::exists(elsewhere / "Library")) << "installed where the start-up files left the shell";
        EXPECT_THAT(installLeftovers(), ::testing::IsEmpty());
        connection_->disconnect();
        EXPECT_EQ(waitForEnd(), TAConnectionState::Disconnected);
    }
}

// Two first logins at once into a home without the agent: each uploads and
// unpacks under names of its own and renames the agent into place, so both
// become live and nothing is left behind.
TEST_F(TAConnectionSshdTest, TwoFirstConnectionsAtOnceBothInstallAndBecomeLive) {
    TAConnectionStartup::install(nullptr);
    useKey(true);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(fs::path(sshd_.home()) / "Library");
        std::vector<std::shared_ptr<TAConnection>> connections;
        for (int i = 0; i < 2; ++i) {
            makeConnection();
            connections.push_back(connection_);
        }
        for (auto& c : connections) c->connect();
        for (auto& c : connections)
            ASSERT_TRUE(runMainUntil([&] { return c->connectionState() == TAConnectionState::Connected; }))
                << c->stateString() << " " << c->errorMessage();
        EXPECT_THAT(installLeftovers(), ::testing::IsEmpty());
        for (auto& c : connections) {
            c->disconnect();
            EXPECT_TRUE(c->waitUntilThreadFinished(kWait));
        }
        QSRunLoop::shared().runPending();
    }
}

// The session cut while the agent is being installed: the failure keeps a
// reason (the library's, or the connection's own), never the bare prefix
// of an unrecoverable error.
TEST_F(TAConnectionSshdTest, ASessionCutDuringTheInstallKeepsAReason) {
    fs::remove_all(fs::path(sshd_.home()) / "Library");
    TAConnectionStartup::install(nullptr);
    useKey(true);
    gui_->onFirstUseSheet = [this] { sshd_.killSessions(); };
    connection_->connect();
    EXPECT_EQ(waitForEnd(), TAConnectionState::UnableToConnect);
    const std::string message = connection_->errorMessage();
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("unrecoverable"), std::string::npos) << message;
}

// A peer that goes silent without closing anything (here every process of
// the session stopped): pings go unanswered, and after a few the connection
// is lost, its requests failed so that they can be made again later.
// An agent the server cannot run (here one whose loader refuses it, as
// glibc's does an agent built against a newer one): the user reads what
// the remote side said, not that it closed the connection.
TEST_F(TAConnectionSshdTest, AnAgentThatCannotStartThereGivesTheRemoteSidesReason) {
    const std::string loaderError =
        "TamoTool: /lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.36' not found (required by TamoTool)";
    startuptest::FakeResources resources(startuptest::localMachine(),
                                         "#!/bin/sh\ncat >&2 <<'END'\n" + loaderError + "\nEND\nexit 1\n");
    fs::remove_all(fs::path(sshd_.home()) / "Library");
    TAConnectionStartup::install(std::make_shared<TAAgentInstallingStartup>(resources.archives()));
    useKey(true);
    connection_->connect();
    EXPECT_EQ(waitForEnd(), TAConnectionState::UnableToConnect);
    EXPECT_EQ(connection_->errorMessage(), "Tamo's agent could not start on the remote computer: " + loaderError);
}

// A home folder on a disk that runs no programs: the shell's own refusal.
TEST_F(TAConnectionSshdTest, AHomeThatRunsNoProgramsIsNamedByTheShell) {
    const std::string home = sshd_.home();
    if (::mount("tamo-noexec", home.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID, "mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{home};
    giveToUser(home);
    TAConnectionStartup::install(nullptr);
    useKey(true);
    connection_->connect();
    EXPECT_EQ(waitForEnd(), TAConnectionState::UnableToConnect);
    EXPECT_EQ(connection_->errorMessage().rfind("Tamo's agent could not start on the remote computer: ", 0), 0u)
        << connection_->errorMessage();
    EXPECT_NE(connection_->errorMessage().find("Permission denied"), std::string::npos) << connection_->errorMessage();
}

TEST_F(TAConnectionSshdTest, APeerThatStopsAnsweringPingsIsLost) {
    useKey(true);
    connection_->setPingInterval(std::chrono::milliseconds(100));
    connection_->connect();
    ASSERT_TRUE(waitForState(TAConnectionState::Connected)) << connection_->errorMessage();
    ASSERT_GE(sshd_.signalSessions(SIGSTOP), 1);
    auto listing = listHome();
    EXPECT_EQ(waitForEnd(), TAConnectionState::Disconnected);
    EXPECT_EQ(connection_->errorMessage(), TAConnection::kConnectionLostText);
    EXPECT_TRUE(runMainUntil([&] { return listing->failed(); }));
    EXPECT_EQ(listing->descriptor()->exitMessageIncludingStatusPrefix(false), TATaskList::kConnectionClosedText);
    sshd_.killSessions();
}

// A request waiting on a peer gone silent is not left for three idle
// intervals: while it waits the peer is pinged at the busy interval, and the
// connection is lost after three of those; an idle connection keeps its
// idle interval.
TEST_F(TAConnectionSshdTest, ASilentPeerIsNoticedSoonWhileARequestWaitsOnIt) {
    useKey(true);
    connection_->setBusyPingInterval(std::chrono::milliseconds(200));  // the idle interval stays 60 s
    connection_->connect();
    ASSERT_TRUE(waitForState(TAConnectionState::Connected)) << connection_->errorMessage();
    ASSERT_TRUE(runMainUntil([&] { return connection_->taskList()->tasks().empty(); }, std::chrono::seconds(5)))
        << "the first ping was answered";
    ASSERT_GE(sshd_.signalSessions(SIGSTOP), 1);
    runMainUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_TRUE(connection_->isConnected()) << "nothing waits: no busy pings";
    auto listing = listHome();
    EXPECT_EQ(waitForEnd(), TAConnectionState::Disconnected);
    EXPECT_EQ(connection_->errorMessage(), TAConnection::kConnectionLostText);
    EXPECT_TRUE(runMainUntil([&] { return listing->failed(); }));
    sshd_.killSessions();
}

// ---- Debug-server start mode ----

// In a child process: the agent's output on our standard input, our
// standard output on its input, as when the agent starts the application
// in this mode. The connection becomes live with the hello; when the agent
// ends, the end of input ends the process with 0.
[[noreturn]] void runDebugServerConnectionAgainstTheAgent() {
    TempDir home;
    int toAgent[2], fromAgent[2];
    if (::pipe(toAgent) != 0 || ::pipe(fromAgent) != 0) ::_exit(10);
    const std::string program = tamo::testing::AgentHarness::agentPath();
    const std::string homeVariable = "HOME=" + home.path();
    const pid_t agent = ::fork();
    if (agent == 0) {
        ::dup2(toAgent[0], STDIN_FILENO);
        ::dup2(fromAgent[1], STDOUT_FILENO);
        ::close(toAgent[1]);
        ::close(fromAgent[0]);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        char* envp[] = {const_cast<char*>(homeVariable.c_str()), const_cast<char*>("LC_ALL=C"), nullptr};
        ::execve(argv[0], argv, envp);
        ::_exit(127);
    }
    ::close(toAgent[0]);
    ::close(fromAgent[1]);
    // The start line goes to the agent's real output before the protocol.
    const std::string startLine = "TAMO_SERVER_STARTED\n";
    std::string seen;
    char c;
    while (seen.size() < startLine.size() && ::read(fromAgent[0], &c, 1) == 1) seen += c;
    if (seen != startLine) ::_exit(11);
    ::dup2(fromAgent[0], STDIN_FILENO);
    ::dup2(toAgent[1], STDOUT_FILENO);

    QSMainThread::markCurrentThreadAsMain();
    TAConnection::initialize({"Tamo", "-debugServerMode"});
    auto connection = TAConnection::make();
    connection->connect();
    if (!runMainUntil([&] { return connection->isConnected(); })) ::_exit(12);
    if (!connection->pathToHome()) ::_exit(13);
    ::kill(agent, SIGTERM);
    runMainUntil([] { return false; }, kWait);
    ::_exit(14);
}

TEST(TAConnectionDebugServerDeathTest, SpeaksToTheAgentOnStandardInputAndOutputAndEndsWithIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runDebugServerConnectionAgainstTheAgent(), ::testing::ExitedWithCode(0), "");
}

// A server of the kind most people have: Debian 11 (glibc 2.31, OpenSSH
// 8.4) in a tree made once by scripts/old-server-tree, its own sshd
// running inside it. Tamo logs in, installs its agent from the build's
// archive and moves a tree carrying every piece of Mac metadata up and
// back down.
class OldServerTest : public TAConnectionSshdTest {
protected:
    OldServerTest() : TAConnectionSshdTest(options()) {}

    static std::string tree() {
        const char* set = std::getenv("TAMO_OLD_SERVER_TREE");
        return set && *set ? set : "/var/cache/tamo/debian11";
    }
    static SshdFixture::Options options() {
        SshdFixture::Options options;
        options.rootTree = tree();
        return options;
    }
    void SetUp() override {
#ifdef TAMO_SANITIZED_BUILD
        GTEST_SKIP() << "a sanitized agent needs this machine's C library and sanitizer runtimes";
#endif
        if (!fs::exists(tree() + "/.tamo-tree-complete"))
            GTEST_SKIP() << "no Debian 11 tree at " << tree() << " (scripts/old-server-tree makes it, as root)";
        // Packages arrive inside the build's partial-package template, at the
        // top of the build tree beside its Resources folder.
        TAReceiveTransferTask::setPartialPackageTemplatePath(
            (fs::path(startuptest::buildResourcesFolder()).parent_path() / "TamoPartialPackage.app").string());
        TAConnectionSshdTest::SetUp();
    }
    void TearDown() override {
        TAConnectionSshdTest::TearDown();
        TAReceiveTransferTask::setPartialPackageTemplatePath({});
    }
    template <typename Task>
    void runToTheEnd(const std::shared_ptr<Task>& task) {
        task->start();
        ASSERT_TRUE(runMainUntil([&] { return task->completed() || task->failed() || task->aborted(); }))
            << "the transfer did not end";
        EXPECT_TRUE(task->completed()) << task->descriptor()->exitMessage();
    }
};

TEST_F(OldServerTest, TamoInstallsItsAgentThereAndMovesEveryPieceOfMetadataBothWays) {
    useKey(true);
    connection_->connect();
    ASSERT_TRUE(waitForState(TAConnectionState::Connected))
        << connection_->stateString() << " " << connection_->errorMessage() << "\n" << sshd_.serverLog();
    EXPECT_EQ(gui_->firstUseSheets.load(), 1) << "the agent was installed";

    TempDir local("tamo-old-server");
    const std::string tree = tamo::testing::makeMacTree(local);
    const auto expected = tamo::testing::expectedCopyOf(tamo::testing::snapshotTree(tree));
    runToTheEnd(TAUploadTask::uploadTaskWithLocalFiles({tree}, *connection_->pathToHome(), nullptr, connection_));
    // The fixture's folder is at the same path inside the server's tree.
    tamo::testing::expectSameTree(expected, tamo::testing::snapshotTree(sshd_.home() + "/tree"));

    TempDir back("tamo-old-server-back");
    runToTheEnd(TAReceiveTransferTask::receiveTransferTaskWithRemotePaths({*connection_->pathToHome() + "/tree"},
                                                                          back.path(), connection_));
    tamo::testing::expectSameTree(expected, tamo::testing::snapshotTree(back.path() + "/tree"));
}

}  // namespace
