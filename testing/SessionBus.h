// A private D-Bus session bus for one test process: dbus-daemon on a socket
// in a temporary folder, activating nothing, so the only services on it are
// those the test starts. Processes reach it through busAddress() (put it in
// DBUS_SESSION_BUS_ADDRESS); the daemon is stopped by its pid when the
// object goes away.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "testing/TempDir.h"

namespace tamo::testing {

class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Empty when the bus runs; otherwise why not (the test should skip).
    const std::string& unavailableReason() const { return unavailable_; }
    bool running() const { return unavailable_.empty(); }
    const std::string& busAddress() const { return busAddress_; }

    // Whether some connection owns `name` on the bus now.
    bool nameHasOwner(const std::string& name) const;

private:
    void setUp();

    std::unique_ptr<TempDir> dir_;
    std::string unavailable_;
    std::string busAddress_;
    pid_t busPid_ = -1;
};

}  // namespace tamo::testing
