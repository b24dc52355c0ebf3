#include "testing/KeyringFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"

namespace tamo::testing {
namespace {

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kDbusSend = "/usr/bin/dbus-send";
constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";
// Start-up of the bus and of the keyring, generously for a loaded CI machine.
constexpr auto kDaemonStartTimeout = std::chrono::seconds(20);

}  // namespace

KeyringFixture::KeyringFixture() {
    try {
        setUp();
    } catch (const std::exception& e) {
        if (unavailable_.empty()) unavailable_ = e.what();
    }
}

KeyringFixture::~KeyringFixture() {
    // The keyring first: it leaves the bus cleanly before the bus goes.
    if (keyringPid_ > 0) stopProcess(keyringPid_);
    if (busPid_ > 0) stopProcess(busPid_);
}

void KeyringFixture::setUp() {
    for (const char* tool : {kDbusDaemon, kDbusSend, kKeyringDaemon})
        if (access(tool, X_OK) != 0) {
            unavailable_ = std::string(tool) + " is not installed";
            return;
        }
    dir_ = std::make_unique<TempDir>("tamo-keyring");
    std::string home = dir_->makeDir("home");
    std::string data = dir_->makeDir("data");
    std::string runtime = dir_->makeDir("runtime");
    chmod(runtime.c_str(), 0700);
    std::string socket = *dir_ / "bus";

    // A bus of our own that activates nothing: the only Secret Service on it
    // is the keyring we start.
    dir_->writeFile("bus.conf",
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig>\n"
                    "  <type>session</type>\n"
                    "  <listen>unix:path=" + socket + "</listen>\n"
                    "  <auth>EXTERNAL</auth>\n"
                    "  <policy context=\"default\">\n"
                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                    "    <allow eavesdrop=\"true\"/>\n"
                    "    <allow own=\"*\"/>\n"
                    "  </policy>\n"
                    "</busconfig>\n");
    std::string busLog = *dir_ / "bus.log";
    busPid_ = startProcess({kDbusDaemon, "--config-file=" + (*dir_ / "bus.conf"), "--nofork", "--print-address=1"},
                           busLog);
    if (!waitFor([&] { return readTextIfAny(busLog).find("unix:path=") != std::string::npos || !processIsRunning(busPid_); },
                 kDaemonStartTimeout) ||
        readTextIfAny(busLog).find("unix:path=") == std::string::npos) {
        unavailable_ = "dbus-daemon did not start: " + readTextIfAny(busLog);
        return;
    }
    std::string firstLine = readTextIfAny(busLog);
    busAddress_ = firstLine.substr(firstLine.find("unix:path="));
    busAddress_ = busAddress_.substr(0, busAddress_.find('\n'));

    std::map<std::string, std::string> env = {{"HOME", home},
                                              {"XDG_DATA_HOME", data},
                                              {"XDG_RUNTIME_DIR", runtime},
                                              {"XDG_CONFIG_HOME", *dir_ / "config"},
                                              {"DBUS_SESSION_BUS_ADDRESS", busAddress_}};
    // A non-empty password on standard input makes and unlocks the login
    // keyring without any prompt.
    keyringPid_ = startProcess({kKeyringDaemon, "--foreground", "--unlock", "--components=secrets"},
                               *dir_ / "keyring.log", env, randomToken(16));
    auto secretsOwned = [&] {
        ProcessResult r = runProcess({kDbusSend, "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                      "string:org.freedesktop.secrets"},
                                     {}, {{"DBUS_SESSION_BUS_ADDRESS", busAddress_}}, std::chrono::seconds(5));
        return r.output.find("boolean true") != std::string::npos;
    };
    if (!waitFor([&] { return secretsOwned() || !processIsRunning(keyringPid_); }, kDaemonStartTimeout) || !secretsOwned()) {
        unavailable_ = "gnome-keyring-daemon did not start: " + readTextIfAny(*dir_ / "keyring.log");
        return;
    }
    busVariable_.emplace("DBUS_SESSION_BUS_ADDRESS", busAddress_);
}

}  // namespace tamo::testing
