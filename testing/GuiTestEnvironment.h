// What every window test runs in: Qt's offscreen platform, HOME and the
// XDG folders in a temporary folder (so nothing a window writes reaches the
// user's own settings), standard defaults of their own, the kit installed
// on the main thread. GuiTestMain.cpp runs a test executable's GoogleTest
// cases inside one; link the tamo_testing_gui_main object library to get
// that main().
#pragma once

#include <memory>
#include <string>

#include "testing/TempDir.h"

class QApplication;

namespace tamo::testing {

class GuiTestEnvironment {
public:
    // Sets the environment up before the QApplication is made; then makes it.
    GuiTestEnvironment(int& argc, char** argv, const std::string& name = "tamo-gui-test");
    ~GuiTestEnvironment();
    GuiTestEnvironment(const GuiTestEnvironment&) = delete;
    GuiTestEnvironment& operator=(const GuiTestEnvironment&) = delete;

    // The temporary home; configuration, data and cache folders are inside it.
    const TempDir& home() const { return *home_; }
    QApplication& application() const { return *application_; }
    // The one environment of the running test executable.
    static GuiTestEnvironment& current();

private:
    std::unique_ptr<TempDir> home_;
    std::unique_ptr<QApplication> application_;
};

}  // namespace tamo::testing
