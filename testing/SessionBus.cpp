/*
 * Starts a dbus-daemon and learns its address from what it prints. The constructor runs setUp,
 * which writes the configuration, launches the daemon with its output going to a log, and polls
 * that log for the address. Failures become text in unavailable_ instead of leaving the
 * constructor as exceptions, so callers check running() before using the address or nameHasOwner.
 */
#include "testing/SessionBus.h"

#include <unistd.h>

#include <stdexcept>

#include "testing/ProcessRunner.h"

namespace tamo::testing {
namespace {

constexpr const char* kBusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kBusSend = "/usr/bin/dbus-send";
// Start-up of the bus, generously for a loaded CI machine.
constexpr auto kBusStartTimeout = std::chrono::seconds(20);

}  // namespace

SessionBus::SessionBus() {
    try {
        setUp();
    } catch (const std::exception& e) {
        if (unavailable_.empty()) unavailable_ = e.what();
    }
}

SessionBus::~SessionBus() {
    // The pid stays set when setUp gives up waiting, so a daemon that is slow to start is stopped
    // here too.
    if (busPid_ > 0) stopProcess(busPid_);
}

void SessionBus::setUp() {
    for (const char* tool : {kBusDaemon, kBusSend})
        if (access(tool, X_OK) != 0) {
            unavailable_ = std::string(tool) + " is not installed";
            return;
        }
    dir_ = std::make_unique<TempDir>("tamo-bus");
    const std::string socket = *dir_ / "bus";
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
    const std::string busLog = *dir_ / "bus.log";
    // With --nofork the pid started is the daemon's own, and descriptor 1 puts the address in the
    // log.
    busPid_ = startProcess({kBusDaemon, "--config-file=" + (*dir_ / "bus.conf"), "--nofork", "--print-address=1"},
                           busLog);
    const auto printed = [&] { return readTextIfAny(busLog).find("unix:path=") != std::string::npos; };
    // An early exit also ends the wait, hence the second look at printed().
    if (!waitFor([&] { return printed() || !processIsRunning(busPid_); }, kBusStartTimeout) || !printed()) {
        unavailable_ = "dbus-daemon did not start: " + readTextIfAny(busLog);
        return;
    }
    const std::string firstLine = readTextIfAny(busLog);
    // The log may hold other text, so only the part from "unix:path=" to the end of that line is
    // kept.
    busAddress_ = firstLine.substr(firstLine.find("unix:path="));
    busAddress_ = busAddress_.substr(0, busAddress_.find('\n'));
}

bool SessionBus::nameHasOwner(const std::string& name) const {
    const ProcessResult r = runProcess({kBusSend, "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                        "string:" + name},
                                       {}, {{"DBUS_SESSION_BUS_ADDRESS", busAddress_}}, std::chrono::seconds(5));
    // A failed or timed-out call prints no "boolean true", so it counts as no owner.
    return r.output.find("boolean true") != std::string::npos;
}

}  // namespace tamo::testing
