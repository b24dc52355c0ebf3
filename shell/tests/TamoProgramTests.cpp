// The program itself on a private X server: it starts in a fresh home on its
// connection window, whose menus answer, and it quits cleanly when asked
// over D-Bus or from its Quit item. Screenshots of what it shows go to the
// build folder (Tamo-window.png, Tamo-file-menu.png, and a files window's
// menu in Tamo-files-window-menu.png) for a person to look at.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusMetaType>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "session/TAApplicationBus.h"
#include "session/TAShortcut.h"
#include "shell/TAApplicationBusServer.h"
#include "testing/GuiTestEnvironment.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"
#include "testing/XvfbDisplay.h"

using namespace tamo::testing;

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);

#ifdef TAMO_X11_PROBE
constexpr const char* kProbe = TAMO_X11_PROBE;
#else
constexpr const char* kProbe = "";
#endif

// The window a fresh start shows, with the application's menus.
constexpr const char* kConnectionWindow = "Connect to Remote Computer";
constexpr const char* kReadMeOffer = "View the Read Me?";

class TamoProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!*kProbe || !XvfbDisplay::available()) GTEST_SKIP() << "no X probe (XTest) or no Xvfb";
        if (GuiTestEnvironment::current().busAddress().empty()) GTEST_SKIP() << "no dbus-daemon";
        display_ = std::make_unique<XvfbDisplay>();
    }
    void TearDown() override {
        if (pid_ > 0) stopProcess(pid_);
    }

    // What Tamo runs in: a home of its own, the display and the private bus.
    std::map<std::string, std::string> environment() {
        const std::string runtime = home_ / "runtime";
        ::mkdir(runtime.c_str(), 0700);
        return {{"HOME", home_.path()},
                {"XDG_CONFIG_HOME", home_ / "config"},
                {"XDG_DATA_HOME", home_ / "data"},
                {"XDG_CACHE_HOME", home_ / "cache"},
                {"XDG_RUNTIME_DIR", runtime},
                {"DISPLAY", display_->display()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"DBUS_SESSION_BUS_ADDRESS", GuiTestEnvironment::current().busAddress()}};
    }
    void start(const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv{TAMO_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid_ = startProcess(argv, home_ / "tamo.log", environment());
        const std::string shown = std::string(" ") + kConnectionWindow + "\n";
        ASSERT_TRUE(waitFor([&] { return onBus() && windows().find(shown) != std::string::npos; }, kStartLimit))
            << "Tamo did not come up; it wrote: " << readTextIfAny(home_ / "tamo.log");
        // A first launch offers the Read Me on the connection window; the
        // offer is declined so that the window takes keys.
        if (waitFor([&] { return windows().find(kReadMeOffer) != std::string::npos; }, std::chrono::seconds(3))) {
            probe({"key", "Escape", kReadMeOffer});
            waitFor([&] { return windows().find(kReadMeOffer) == std::string::npos; }, kStartLimit);
        }
    }
    // The connections' (name, state) pairs the running Tamo reports.
    TAConnectionStateList connectionStates() const {
        QDBusMessage call = QDBusMessage::createMethodCall(TAApplicationBusService, TAApplicationBusPath,
                                                          TAApplicationBusApplicationInterface, "ConnectionStates");
        QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        TAConnectionStateList states;
        reply.arguments().first().value<QDBusArgument>() >> states;
        return states;
    }
    bool hasConnectionInState(int state) const {
        for (const auto& entry : connectionStates())
            if (entry.state == state) return true;
        return false;
    }
    // A script command; the reply (or error) once Tamo answers.
    QDBusMessage script(const char* method, const QVariantList& arguments) const {
        QDBusMessage call = QDBusMessage::createMethodCall(TAApplicationBusService, TAApplicationBusPath,
                                                          TAApplicationBusScriptingInterface, method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, 120000);
    }
    bool onBus() const {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(TAApplicationBusService).value();
    }
    std::string probe(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{kProbe};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto result = runProcess(argv, {}, {{"DISPLAY", display_->display()}});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }
    std::string windows() const { return probe({"windows"}); }
    // A connect dialog beside the empty one the start opened, the windows
    // having been `before` in number.
    bool waitForASecondConnectDialog(std::size_t before) const {
        return waitFor(
            [&] {
                const std::string list = windows();
                return windowCount() > before &&
                       list.find("Connect to Remote Computer") != list.rfind("Connect to Remote Computer");
            },
            kStartLimit);
    }
#ifdef TAMO_SOURCE_DIR
    // The newcomer's trial: scripts/try-local starts a private sshd and this
    // program on a URL to it; the fingerprint (shown as `fingerprintShot`
    // when one is named) is accepted with Return and the connection is live.
    void startTheTrial(const std::string& fingerprintShot = {}) {
        qDBusRegisterMetaType<TAConnectionStateEntry>();
        qDBusRegisterMetaType<TAConnectionStateList>();
        auto env = environment();
        env["TAMO_PROGRAM"] = TAMO_PROGRAM;
        pid_ = startProcess({std::string(TAMO_SOURCE_DIR) + "/scripts/try-local"}, home_ / "try.log", env);
        ASSERT_TRUE(waitFor([&] { return windows().find("Remote Computer's Fingerprint") != std::string::npos; },
                            std::chrono::seconds(120)))
            << readTextIfAny(home_ / "try.log") << windows();
        if (!fingerprintShot.empty()) probe({"screenshot", fingerprintShot});
        probe({"key", "Return", "Remote Computer's Fingerprint"});
        ASSERT_TRUE(waitFor([&] { return hasConnectionInState(3); }, std::chrono::seconds(120)))
            << readTextIfAny(home_ / "try.log");
    }
#endif
    std::size_t windowCount() const {
        const std::string list = windows();
        return std::size_t(std::count(list.begin(), list.end(), '\n'));
    }
    // Waits for the program to end; its exit status.
    std::optional<int> exitStatus() {
        int status = 0;
        pid_t ended = 0;
        waitFor([&] { return (ended = ::waitpid(pid_, &status, WNOHANG)) == pid_; }, kStartLimit);
        if (ended != pid_) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
    }

    TempDir home_{"tamo-program-home"};
    std::unique_ptr<XvfbDisplay> display_;
    pid_t pid_ = -1;
};

TEST_F(TamoProgram, StartsShowsItsMenusAndQuitsWhenAskedOverDBus) {
    start();
    probe({"screenshot", std::string(TAMO_SCREENSHOT_DIR) + "/Tamo-window.png"});

    // The File menu opens: one more window on the screen.
    const std::size_t before = windowCount();
    probe({"key", "alt+f", kConnectionWindow});
    EXPECT_TRUE(waitFor([&] { return windowCount() > before; }, kStartLimit)) << windows();
    probe({"screenshot", std::string(TAMO_SCREENSHOT_DIR) + "/Tamo-file-menu.png"});
    probe({"key", "Escape", kConnectionWindow});

    QDBusMessage quit = QDBusMessage::createMethodCall(TAApplicationBusService, TAApplicationBusPath,
                                                       TAApplicationBusApplicationInterface, "Quit");
    QDBusMessage reply = QDBusConnection::sessionBus().call(quit);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(exitStatus(), 0) << readTextIfAny(home_ / "tamo.log");
    EXPECT_FALSE(onBus());
}

TEST_F(TamoProgram, QuitsFromItsQuitItem) {
    start();
    probe({"key", "ctrl+q", kConnectionWindow});
    EXPECT_EQ(exitStatus(), 0) << readTextIfAny(home_ / "tamo.log");
}

// A logout or a SIGTERM ends Tamo the way Quit does, with status 0.
TEST_F(TamoProgram, QuitsCleanlyOnSIGTERM) {
    start();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(exitStatus(), 0) << readTextIfAny(home_ / "tamo.log");
}

// A second launch hands its arguments to the first and ends at once; the
// first opens the URL in a connect dialog.
TEST_F(TamoProgram, ASecondLaunchHandsItsURLToTheFirst) {
    qDBusRegisterMetaType<TAConnectionStateEntry>();
    qDBusRegisterMetaType<TAConnectionStateList>();
    start();
    const std::size_t before = windowCount();
    auto second = runProcess({TAMO_PROGRAM, "--url", "tamo://someone@127.0.0.1:1/"}, {}, environment(), kStartLimit);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(processIsRunning(pid_)) << "the first instance goes on";
    // A dialog of its own, beside the empty one the start opened, filled from
    // the URL and waiting for the password.
    EXPECT_TRUE(waitForASecondConnectDialog(before)) << windows();
}

// The program an update starts comes up while the old one may still be
// quitting with the session-bus name. Here the test holds the name, as a
// slow quit would, for two seconds: the new program waits for it and then
// serves the bus itself, instead of handing its arguments over and running
// unreachable.
TEST_F(TamoProgram, AProgramAnUpdateStartsWaitsForTheOldOneToLetItsNameGo) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerService(TAApplicationBusService));
    pid_ = startProcess({TAMO_PROGRAM, "--software-update-display-results"}, home_ / "tamo.log", environment());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(processIsRunning(pid_)) << readTextIfAny(home_ / "tamo.log");
    ASSERT_TRUE(bus.unregisterService(TAApplicationBusService));
    EXPECT_TRUE(waitFor([&] { return bus.interface()->servicePid(TAApplicationBusService).value() == unsigned(pid_); },
                        kStartLimit))
        << readTextIfAny(home_ / "tamo.log");
    QDBusMessage quit = QDBusMessage::createMethodCall(TAApplicationBusService, TAApplicationBusPath,
                                                       TAApplicationBusApplicationInterface, "Quit");
    QDBusMessage reply = bus.call(quit);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(exitStatus(), 0) << readTextIfAny(home_ / "tamo.log");
}

// A second launch given a path relative to its own working folder hands the
// first instance the whole path: the shortcut opens there, not "Unable to
// Open".
TEST_F(TamoProgram, ASecondLaunchHandsOverRelativePathsMadeAbsolute) {
    start();
    TempDir folder("tamo-second-launch");
    auto shortcut = TAShortcut::shortcut();
    shortcut->setHostname("files.example.com");
    shortcut->setUsername("carol");
    ASSERT_TRUE(shortcut->writeToFile(folder / "Files.TamoShortcut"));
    // The start's own empty dialog first: a window opened before it would stand in for it.
    ASSERT_TRUE(waitFor([&] { return windows().find("Connect to Remote Computer") != std::string::npos; }, kStartLimit))
        << windows();
    const std::size_t before = windowCount();
    auto second = runProcess(
        {"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" Files.TamoShortcut", "sh", folder.path(), TAMO_PROGRAM}, {},
        environment(), kStartLimit);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(waitForASecondConnectDialog(before)) << windows();
    EXPECT_EQ(windows().find("Unable to Open"), std::string::npos) << windows();
}

#ifdef TAMO_SOURCE_DIR
// The newcomer's trial, as CI runs it: scripts/try-local starts a private
// sshd and Tamo on a URL to it; the fingerprint is accepted with Return,
// Tamo installs its agent and connects. Then each script command runs
// against the live application over the bus.
TEST_F(TamoProgram, TheTryScriptConnectsAndScriptCommandsRunOverTheBus) {
    if (::access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "no sshd";
    ASSERT_NO_FATAL_FAILURE(startTheTrial(std::string(TAMO_SCREENSHOT_DIR) + "/Tamo-fingerprint.png"));
    // The window opens on the server's home, not on the list of disks.
    EXPECT_TRUE(waitFor([&] { return windows().find("Files on 127.0.0.1: server-home") != std::string::npos; },
                        std::chrono::seconds(30)))
        << windows();
    probe({"screenshot", std::string(TAMO_SCREENSHOT_DIR) + "/Tamo-try-local.png"});
    // The files window carries the menus: its File menu opens over it.
    {
        const char* filesWindow = "Files on 127.0.0.1: server-home";
        const std::size_t before = windowCount();
        probe({"key", "alt+f", filesWindow});
        EXPECT_TRUE(waitFor([&] { return windowCount() > before; }, kStartLimit)) << windows();
        probe({"screenshot", std::string(TAMO_SCREENSHOT_DIR) + "/Tamo-files-window-menu.png"});
        probe({"key", "Escape", filesWindow});
        // The Go menu, with the keys of a Linux file manager.
        EXPECT_TRUE(waitFor([&] { return windowCount() == before; }, kStartLimit)) << windows();
        probe({"key", "alt+g", filesWindow});
        EXPECT_TRUE(waitFor([&] { return windowCount() > before; }, kStartLimit)) << windows();
        probe({"screenshot", std::string(TAMO_SCREENSHOT_DIR) + "/Tamo-files-window-go-menu.png"});
        probe({"key", "Escape", filesWindow});
    }

    const std::string user = ::getpwuid(::getuid())->pw_name;
    const auto states = connectionStates();
    ASSERT_EQ(states.size(), 1);
    const QString host = "127.0.0.1";
    // The server's port, from the connection's URL in the trial's log.
    const std::string log = readTextIfAny(home_ / "try.log");
    const auto at = log.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << log;
    const int port = std::stoi(log.substr(at + 10));

    // The server's home, where paths relative to the remote home lead.
    const auto homeAt = log.find("its home for you: ");
    ASSERT_NE(homeAt, std::string::npos) << log;
    const std::string serverHome = log.substr(homeAt + 18, log.find('\n', homeAt) - homeAt - 18);
    std::ofstream(serverHome + "/remote.txt") << "from the server";
    ::mkdir((serverHome + "/uploads").c_str(), 0700);

    TempDir files("tamo-script");
    const std::string downloads = files.makeDir("downloads");
    QVariantMap download{{"remoteHost", host}, {"port", port}, {"username", QString::fromStdString(user)},
                         {"localFolder", QString::fromStdString(downloads)}};
    QDBusMessage reply = script("Download", {QVariant::fromValue(QDBusVariant(QString("remote.txt"))), download});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(reply.arguments().value(0).toBool());
    EXPECT_EQ(readTextIfAny(downloads + "/remote.txt"), "from the server");

    const std::string local = files.writeFile("local.txt", "from here");
    QVariantMap upload{{"remoteHost", host}, {"port", port}, {"username", QString::fromStdString(user)},
                       {"remoteFolder", QString("uploads")}};
    reply = script("Upload", {QVariant::fromValue(QDBusVariant(QStringList{QString::fromStdString(local)})), upload});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(reply.arguments().value(0).toBool());
    EXPECT_EQ(readTextIfAny(serverHome + "/uploads/local.txt"), "from here");

    // A shortcut file that downloads, as the workflow actions write one.
    auto shortcut = TAShortcut::shortcut();
    shortcut->setHostname("127.0.0.1");
    shortcut->setPort(port);
    shortcut->setUsername(user);
    shortcut->setRemoteDownloadPaths(std::vector<std::string>{"remote.txt"});
    const std::string again = files.makeDir("again");
    shortcut->setLocalDownloadDestination(again);
    ASSERT_TRUE(shortcut->writeToFile(files / "get.TamoShortcut"));
    reply = script("DoShortcut", {QString::fromStdString(files / "get.TamoShortcut")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(reply.arguments().value(0).toBool());
    EXPECT_EQ(readTextIfAny(again + "/remote.txt"), "from the server");

    // The errors, with their numbers.
    reply = script("DoShortcut", {QString::fromStdString(files / "missing.TamoShortcut")});
    EXPECT_EQ(reply.errorName().toStdString(), TAApplicationBusScriptError);
    EXPECT_TRUE(reply.errorMessage().startsWith("5 the AppleScript command failed because the file")) << reply.errorMessage().toStdString();
    reply = script("GetURL", {QString()});
    EXPECT_EQ(reply.errorMessage().toStdString(), "-1715 No URL to open was specified.");
    reply = script("GetURL", {QString("tamo://%1@127.0.0.1:%2/").arg(QString::fromStdString(user)).arg(port)});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

    QDBusMessage quit = QDBusMessage::createMethodCall(TAApplicationBusService, TAApplicationBusPath,
                                                       TAApplicationBusApplicationInterface, "Quit");
    QDBusConnection::sessionBus().call(quit);
    EXPECT_EQ(exitStatus(), 0) << readTextIfAny(home_ / "try.log");
}

// The server of a live connection is killed, every process of it: the files
// window says "Disconnected." over an empty table (Tamo-disconnected.png,
// for a person to look at), and the connection is gone from the registry.
TEST_F(TamoProgram, AFilesWindowShowsDisconnectedWhenItsServerIsKilled) {
    if (::access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "no sshd";
    ASSERT_NO_FATAL_FAILURE(startTheTrial());
    ASSERT_TRUE(waitFor([&] { return windows().find("Files on") != std::string::npos; }, kStartLimit)) << windows();

    const std::string log = readTextIfAny(home_ / "try.log");
    const auto homeAt = log.find("its home for you: ");
    ASSERT_NE(homeAt, std::string::npos) << log;
    const std::string serverHome = log.substr(homeAt + 18, log.find('\n', homeAt) - homeAt - 18);
    const std::string pidText = readTextIfAny(std::filesystem::path(serverHome).parent_path() / "sshd.pid");
    ASSERT_FALSE(pidText.empty()) << log;
    const pid_t server = std::stoi(pidText);
    for (pid_t p : descendantsOf(server)) ::kill(p, SIGKILL);
    ::kill(server, SIGKILL);

    EXPECT_TRUE(waitFor([&] { return connectionStates().empty(); }, std::chrono::seconds(40)))
        << "the connection was not noticed gone";
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the window's repaint
    probe({"screenshot", std::string(TAMO_SCREENSHOT_DIR) + "/Tamo-disconnected.png"});
    EXPECT_NE(windows().find("Files on"), std::string::npos) << "the window stays, saying so";

    QDBusMessage quit = QDBusMessage::createMethodCall(TAApplicationBusService, TAApplicationBusPath,
                                                       TAApplicationBusApplicationInterface, "Quit");
    QDBusConnection::sessionBus().call(quit);
    EXPECT_EQ(exitStatus(), 0) << readTextIfAny(home_ / "try.log");
}
#endif

}  // namespace
