// The one levelled logger of every Tamo program. Lines go to a sink
// (syslog(3) unless a test or the agent installs another) as
// "<message>  [<file>:<line>] ". Levels in use: 0 debug, 5 always shown.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/QSFormat.h"

class VarendalLogger {
public:
    // Receives one finished line; called under the logger's lock, so lines
    // from different threads never interleave.
    using Sink = std::function<void(int level, const std::string& line)>;

    static constexpr int kDebugLevel = 0;
    static constexpr int kAlwaysLevel = 5;

    static VarendalLogger& sharedLogger();

    int logLevel() const { return logLevel_.load(std::memory_order_relaxed); }
    void setLogLevel(int level);
    bool debugLoggingEnabled() const { return logLevel() == kDebugLevel; }
    void setDebugLoggingEnabled(bool enabled) { setLogLevel(enabled ? kDebugLevel : kAlwaysLevel); }

    bool wouldLog(int level) const { return level >= logLevel(); }

    template <typename... Args>
    void logWithLevel(int level, const char* file, int line, std::string_view format, const Args&... args) {
        if (!wouldLog(level)) return;
        write(level, file, line, qsFormat(format, args...));
    }

    // Installs a sink; an empty function restores syslog.
    void setSink(Sink sink);

    // The line the logger writes for a message: "%@  [%s:%d] ".
    static std::string formatLine(const std::string& message, const char* file, int line);

private:
    VarendalLogger() = default;
    void write(int level, const char* file, int line, const std::string& message);

    std::atomic<int> logLevel_{0};
    std::mutex sinkLock_;
    Sink sink_;  // guarded by sinkLock_
};

// Logs at `level` with the caller's file and line; the message is not
// formatted when the level is below the threshold.
#define VLOG(level, format, ...)                                                               \
    do {                                                                                       \
        auto& vlog_logger_ = ::VarendalLogger::sharedLogger();                                 \
        if (vlog_logger_.wouldLog(level))                                                      \
            vlog_logger_.logWithLevel((level), __FILE__, __LINE__, (format) __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

#define VLOG_DEBUG(format, ...) VLOG(0, format __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_ALWAYS(format, ...) VLOG(5, format __VA_OPT__(, ) __VA_ARGS__)
