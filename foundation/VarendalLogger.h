// The one levelled logger of every Tamo program. Lines go to a sink as
// "<message>  [<file>:<line>] ". Levels in use: 0 debug, 5 always shown.
//
// Unless a test installs a sink of its own, lines are buffered off the
// caller's path and written in batches: once 32 KiB wait, 50 ms after the
// first of a batch, at exit, on std::terminate and on SIGABRT. They go to
// the system log (opened once; not at all on a machine without one) and,
// when asked, to standard error as "<ident>[<pid>]: <line>".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

    // Installs a sink; an empty function restores the buffered output.
    void setSink(Sink sink);

    // Names the program in the buffered output, and copies its lines to
    // standard error too (the agent's channel carries them to the
    // application). Call before the first line.
    void setOutput(std::string ident, bool copyToStandardError);
    // Writes what the buffered output holds; any thread.
    void flush();

    // When a batch is written.
    static constexpr std::size_t kFlushBytes = 32 * 1024;
    static constexpr std::chrono::milliseconds kFlushDelay{50};

    // The line the logger writes for a message: "%@  [%s:%d] ".
    static std::string formatLine(const std::string& message, const char* file, int line);

private:
    VarendalLogger() = default;
    void write(int level, const char* file, int line, const std::string& message);
    // Takes one line into the batch; sinkLock_ held.
    void buffer(int level, const std::string& line);
    void startOutputLocked();
    void flushLoop();
    static void flushOnAbort(int signal);

    std::atomic<int> logLevel_{0};
    std::mutex sinkLock_;
    Sink sink_;  // guarded by sinkLock_

    // The buffered output, guarded by sinkLock_: the batch for standard
    // error as one text, for the system log as lines with their levels.
    std::string ident_;
    bool copyToStandardError_ = false;
    bool started_ = false;
    bool systemLog_ = false;
    std::string errorText_;
    std::vector<std::pair<int, std::string>> systemLines_;
    std::size_t pendingBytes_ = 0;
    std::condition_variable pending_;
    // Keeps batches in order while one is written outside sinkLock_.
    std::mutex writeLock_;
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
