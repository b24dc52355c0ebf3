// Captures the lines the shared logger writes while it lives, at the debug
// level, so a test can check what was (and was not) logged. The logger's
// sink is put back to the default when it goes away. One at a time.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/VarendalLogger.h"

namespace tamo::testing {

class LogCapture {
public:
    LogCapture() {
        VarendalLogger::sharedLogger().setLogLevel(VarendalLogger::kDebugLevel);
        VarendalLogger::sharedLogger().setSink([this](int, const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { VarendalLogger::sharedLogger().setSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // True when some captured line holds `text`.
    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Forgets what was captured so far.
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tamo::testing
