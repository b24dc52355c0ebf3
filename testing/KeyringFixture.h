// A private D-Bus session bus with gnome-keyring-daemon serving the Secret
// Service on it, in a fresh temporary HOME and XDG_DATA_HOME, its login
// keyring made and unlocked with a random non-empty password so that nothing
// ever prompts. The fixture points this process's DBUS_SESSION_BUS_ADDRESS at
// the bus; it must be made before anything in the process opens the session
// bus (GDBus keeps the first one), so make at most one per process.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "testing/ScopedEnv.h"
#include "testing/SessionBus.h"
#include "testing/TempDir.h"

namespace tamo::testing {

class KeyringFixture {
public:
    KeyringFixture();
    ~KeyringFixture();
    KeyringFixture(const KeyringFixture&) = delete;
    KeyringFixture& operator=(const KeyringFixture&) = delete;

    // Empty when the keyring runs; otherwise why not (the test should skip).
    const std::string& unavailableReason() const { return unavailable_; }
    bool running() const { return unavailable_.empty(); }
    const std::string& busAddress() const { return busAddress_; }

private:
    void setUp();

    std::unique_ptr<TempDir> dir_;
    std::string unavailable_;
    std::string busAddress_;
    // Points this process at the private bus; put back once the processes are stopped.
    std::optional<ScopedEnv> busVariable_;
    std::unique_ptr<SessionBus> bus_;
    pid_t keyringPid_ = -1;
};

// Base of a test suite that works in the private keyring: the fixture is
// made when the suite starts (one per process: GDBus keeps the first session
// bus) and every test is skipped when it could not start. A derived SetUp
// calls this one first and returns when IsSkipped().
class KeyringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keyring_ = new KeyringFixture; }
    static void TearDownTestSuite() {
        delete keyring_;
        keyring_ = nullptr;
    }
    void SetUp() override {
        if (!keyring_->running()) GTEST_SKIP() << keyring_->unavailableReason();
    }

private:
    inline static KeyringFixture* keyring_ = nullptr;
};

}  // namespace tamo::testing
