// The program itself on a private X server: it starts in a fresh home, its
// menus answer, and it quits cleanly when asked over D-Bus or from its
// Quit item. Screenshots of what it shows go to the build folder
// (Tamo-window.png, Tamo-file-menu.png) for a person to look at.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "session/TAApplicationBus.h"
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

    // Starts Tamo in a home of its own, on the display and the private bus.
    void start() {
        const std::string runtime = home_.makeDir("runtime-" + randomToken(4));
        ::chmod(runtime.c_str(), 0700);
        pid_ = startProcess({TAMO_PROGRAM}, home_ / "tamo.log",
                            {{"HOME", home_.path()},
                             {"XDG_CONFIG_HOME", home_ / "config"},
                             {"XDG_DATA_HOME", home_ / "data"},
                             {"XDG_CACHE_HOME", home_ / "cache"},
                             {"XDG_RUNTIME_DIR", runtime},
                             {"DISPLAY", display_->display()},
                             {"QT_QPA_PLATFORM", "xcb"},
                             {"DBUS_SESSION_BUS_ADDRESS", GuiTestEnvironment::current().busAddress()}});
        ASSERT_TRUE(waitFor([&] { return onBus() && windows().find(" Tamo\n") != std::string::npos; }, kStartLimit))
            << "Tamo did not come up; it wrote: " << readTextIfAny(home_ / "tamo.log");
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
    probe({"key", "alt+f", "Tamo"});
    EXPECT_TRUE(waitFor([&] { return windowCount() > before; }, kStartLimit)) << windows();
    probe({"screenshot", std::string(TAMO_SCREENSHOT_DIR) + "/Tamo-file-menu.png"});
    probe({"key", "Escape", "Tamo"});

    QDBusMessage quit = QDBusMessage::createMethodCall(TAApplicationBusService, TAApplicationBusPath,
                                                       TAApplicationBusApplicationInterface, "Quit");
    QDBusMessage reply = QDBusConnection::sessionBus().call(quit);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(exitStatus(), 0) << readTextIfAny(home_ / "tamo.log");
    EXPECT_FALSE(onBus());
}

TEST_F(TamoProgram, QuitsFromItsQuitItem) {
    start();
    probe({"key", "ctrl+q", "Tamo"});
    EXPECT_EQ(exitStatus(), 0) << readTextIfAny(home_ / "tamo.log");
}

}  // namespace
