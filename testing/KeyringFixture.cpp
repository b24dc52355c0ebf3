/*
 * Starts a private session bus and then a keyring daemon on it, turning every failure into a
 * reason text instead of an exception, so a test can skip. setUp works in strict order, since the
 * daemon needs the bus address and the folders, and this process is pointed at the bus only when
 * the Secret Service has an owner.
 */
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

constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";
// Start-up of the keyring, generously for a loaded CI machine.
constexpr auto kDaemonStartTimeout = std::chrono::seconds(20);

}  // namespace

KeyringFixture::KeyringFixture() {
    try {
        setUp();
    } catch (const std::exception& e) {
        // A reason setUp has already written is more exact, so it is kept.
        if (unavailable_.empty()) unavailable_ = e.what();
    }
}

KeyringFixture::~KeyringFixture() {
    // The keyring first: it leaves the bus cleanly before the bus goes.
    if (keyringPid_ > 0) stopProcess(keyringPid_);
    bus_.reset();
}

void KeyringFixture::setUp() {
    if (access(kKeyringDaemon, X_OK) != 0) {
        unavailable_ = std::string(kKeyringDaemon) + " is not installed";
        return;
    }
    dir_ = std::make_unique<TempDir>("tamo-keyring");
    std::string home = dir_->makeDir("home");
    std::string data = dir_->makeDir("data");
    std::string runtime = dir_->makeDir("runtime");
    chmod(runtime.c_str(), 0700);
    bus_ = std::make_unique<SessionBus>();
    if (!bus_->running()) {
        unavailable_ = bus_->unavailableReason();
        return;
    }
    busAddress_ = bus_->busAddress();

    std::map<std::string, std::string> env = {{"HOME", home},
                                              {"XDG_DATA_HOME", data},
                                              {"XDG_RUNTIME_DIR", runtime},
                                              {"XDG_CONFIG_HOME", *dir_ / "config"},
                                              {"DBUS_SESSION_BUS_ADDRESS", busAddress_}};
    // A non-empty password on standard input makes and unlocks the login
    // keyring without any prompt.
    keyringPid_ = startProcess({kKeyringDaemon, "--foreground", "--unlock", "--components=secrets"},
                               *dir_ / "keyring.log", env, randomToken(16));
    // Owning this name is the sign that the daemon is ready; a running process alone may still be
    // starting.
    auto secretsOwned = [&] { return bus_->nameHasOwner("org.freedesktop.secrets"); };
    // The wait also ends when the daemon exits, so a failed start does not cost the full 20
    // seconds. Ownership is asked again because that exit satisfies the wait too.
    if (!waitFor([&] { return secretsOwned() || !processIsRunning(keyringPid_); }, kDaemonStartTimeout) || !secretsOwned()) {
        unavailable_ = "gnome-keyring-daemon did not start: " + readTextIfAny(*dir_ / "keyring.log");
        return;
    }
    busVariable_.emplace("DBUS_SESSION_BUS_ADDRESS", busAddress_);
}

}  // namespace tamo::testing
