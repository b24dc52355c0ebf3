// What every window test runs in: Qt's offscreen platform, HOME and the
// XDG folders in a temporary folder (so nothing a window writes reaches the
// user's own settings), standard defaults of their own, the kit installed
// on the main thread, and a private D-Bus session bus (a dbus-daemon of its
// own, with no services to start) as the session bus, on which a test may
// run a RecordingNotificationServer. GuiTestMain.cpp runs a test executable's GoogleTest
// cases inside one; link the tamo_testing_gui_main object library to get
// that main().
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "testing/TempDir.h"

class QApplication;

namespace tamo::testing {

class GuiTestEnvironment {
public:
    using ApplicationMaker = std::function<std::unique_ptr<QApplication>(int&, char**)>;
    // Where windows are drawn: Qt's offscreen platform with the private
    // bus (tests), or the display the program was started on and no bus of
    // ours (pictures taken under Xvfb, with the real fonts and icons).
    enum class Surface { offscreen, display };
    // Sets the environment up before the application object is made; then
    // makes it (a plain QApplication unless a maker is given).
    GuiTestEnvironment(int& argc, char** argv, const std::string& name = "tamo-gui-test",
                       const ApplicationMaker& makeApplication = {}, Surface surface = Surface::offscreen);
    ~GuiTestEnvironment();
    GuiTestEnvironment(const GuiTestEnvironment&) = delete;
    GuiTestEnvironment& operator=(const GuiTestEnvironment&) = delete;

    // The temporary home; configuration, data and cache folders are inside it.
    const TempDir& home() const { return *home_; }
    QApplication& application() const { return *application_; }
    // The private session bus's address; empty when no dbus-daemon could run.
    const std::string& busAddress() const { return busAddress_; }
    // The one environment of the running test executable.
    static GuiTestEnvironment& current();

private:
    void startPrivateBus();

    std::unique_ptr<TempDir> home_;
    std::string busAddress_;
    int busPid_ = -1;
    std::unique_ptr<QApplication> application_;
};

// Runs the work queued for the main thread and the window system's events
// (activations, shows) a few rounds, as the event loop would between events.
void drainMainThread();

}  // namespace tamo::testing
