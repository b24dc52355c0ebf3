/*
 * Starts Xvfb on a display number that looks unused and keeps its pid until the destructor stops
 * it. The constructor returns only once the server's socket exists and the process still runs;
 * otherwise it throws.
 */
#include "testing/XvfbDisplay.h"

#include <unistd.h>

#include <stdexcept>

#include "testing/ProcessRunner.h"

namespace tamo::testing {

namespace {
constexpr const char* kXvfb = "/usr/bin/Xvfb";
// Display numbers tried, from a random start so parallel tests spread out.
constexpr int kFirstDisplay = 100;
constexpr int kDisplayRange = 800;
constexpr int kAttempts = 20;
}  // namespace

bool XvfbDisplay::available() { return ::access(kXvfb, X_OK) == 0; }

XvfbDisplay::XvfbDisplay() {
    if (!available()) throw std::runtime_error("Xvfb is not installed");
    // The token is read as a base-36 number: a value of 1000 gives 1000 % 800 = 200, so the search
    // starts at display 300.
    const int start = kFirstDisplay + int(std::stoul(randomToken(4), nullptr, 36) % kDisplayRange);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Wraps within 100 to 899: from a start of 895, attempt 10 gives 100 + (795 + 10) % 800 =
        // 105.
        const int number = kFirstDisplay + (start - kFirstDisplay + attempt) % kDisplayRange;
        const std::string display = ":" + std::to_string(number);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (::access(socket.c_str(), F_OK) == 0) continue;
        const pid_t pid = startProcess({kXvfb, display, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                       logs_ / ("xvfb" + std::to_string(number) + ".log"));
        // Ready once its socket is there; gone when the number was taken.
        const bool ready = waitFor([&] { return ::access(socket.c_str(), F_OK) == 0 || !processIsRunning(pid); },
                                   std::chrono::seconds(20)) &&
                           processIsRunning(pid);
        if (ready) {
            display_ = display;
            pid_ = pid;
            return;
        }
        // Also ends a server that ran but made no socket in time, before the next number is tried.
        stopProcess(pid);
    }
    throw std::runtime_error("no free display for Xvfb");
}

// This body runs before logs_ is destroyed, so the server stops before its log folder is removed.
XvfbDisplay::~XvfbDisplay() {
    if (pid_ > 0) stopProcess(pid_);
}

}  // namespace tamo::testing
