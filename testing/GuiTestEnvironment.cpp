/*
 * Builds the process-wide surroundings a window test needs and takes them down again. The
 * constructor makes a temporary home, points the environment variables at it and starts a private
 * dbus-daemon before it creates the application object, so that Qt meets the finished environment
 * from its first moment. A file-level pointer then makes the instance reachable through current().
 * The destructor goes the other way: pending objects, application, bus daemon.
 */
#include "testing/GuiTestEnvironment.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <QApplication>
#include <QIcon>
#include <QStandardPaths>

#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSQtMainThread.h"
#include "interface-kit/QSWindowRegistry.h"

namespace tamo::testing {

namespace {
// Set as the constructor's last step, so current() throws while an environment is still being
// built.
GuiTestEnvironment* gCurrent = nullptr;
}

GuiTestEnvironment::GuiTestEnvironment(int& argc, char** argv, const std::string& name,
                                       const ApplicationMaker& makeApplication, Surface surface)
    : home_(std::make_unique<TempDir>(name)) {
    // Offscreen, on the screens a test run names ("offscreen:configfile=..."), else the default one.
    const char* platform = getenv("QT_QPA_PLATFORM");
    // A value such as "offscreen:configfile=x" passes the prefix test and is kept; an unset
    // variable or "xcb" is replaced.
    if (surface == Surface::offscreen && !(platform && std::string_view(platform).starts_with("offscreen")))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HOME", home_->path().c_str(), 1);
    for (auto [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                    std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_STATE_HOME", "state"}})
        setenv(variable, home_->makeDir(folder).c_str(), 1);
    std::string runtime = home_->makeDir("runtime");
    // The XDG base directory rules want the runtime folder open to its owner only, and Qt checks
    // its mode.
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The user folders (Desktop, Downloads) as the desktop names them.
    home_->writeFile("config/user-dirs.dirs",
                     "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    QSUserDefaults::configureStandardUserDefaults("com.varendal-works.tamo." + name, *home_ / "config/Tamo");
    // Must precede the application object: Qt keeps the first session bus connection it opens, so
    // the address has to be in place by then.
    if (surface == Surface::offscreen) startPrivateBus();
    application_ = makeApplication ? makeApplication(argc, argv) : std::make_unique<QApplication>(argc, argv);
    QSInstallInterfaceKit();
    gCurrent = this;
}

GuiTestEnvironment::~GuiTestEnvironment() {
    // Windows must be freed while the application object still exists.
    qsReleasePendingObjects();
    gCurrent = nullptr;
    application_.reset();
    // The pid stays -1 when no daemon started, and kill(-1) would signal every process of the
    // user.
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
}

void GuiTestEnvironment::startPrivateBus() {
    // No service directories: nothing on the bus but what the test runs.
    const std::string socketDir = home_->makeDir("bus");
    const std::string config = home_->writeFile(
        "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=" + socketDir + "</listen>"
        "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // With --fork the command returns once the daemon is in the background, so pclose does not
    // wait for the daemon's whole life.
    const std::string command = "dbus-daemon --config-file=" + config + " --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return;
    char address[1024] = {}, pid[64] = {};
    const bool read = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
    ::pclose(out);
    if (!read) return;
    // fgets keeps the line's newline, which is no part of the address.
    busAddress_ = address;
    while (!busAddress_.empty() && busAddress_.back() == '\n') busAddress_.pop_back();
    busPid_ = std::atoi(pid);
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
}

GuiTestEnvironment& GuiTestEnvironment::current() {
    if (!gCurrent) throw std::logic_error("no GUI test environment: link tamo_testing_gui_main");
    return *gCurrent;
}

void drainMainThread() {
    // Handling one event may queue another, so a single pass could leave work behind.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

}  // namespace tamo::testing
