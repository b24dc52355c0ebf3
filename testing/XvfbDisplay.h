// A private X server for one test: Xvfb on a free display number, with
// no TCP listener, stopped (by its pid) when the object goes away. Tests
// of the whole program run the program on it and look at it with
// tamo_x11_probe (keys through XTest, window lists, screenshots).
#pragma once

#include <sys/types.h>

#include <string>

#include "testing/TempDir.h"

namespace tamo::testing {

class XvfbDisplay {
public:
    // Throws std::runtime_error when no X server could be started.
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":<number>", for DISPLAY.
    const std::string& display() const { return display_; }
    // Whether Xvfb is on this machine at all.
    static bool available();

private:
    TempDir logs_{"tamo-xvfb"};
    std::string display_;
    pid_t pid_ = -1;
};

}  // namespace tamo::testing
