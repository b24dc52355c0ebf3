#include "foundation/VarendalLogger.h"

#include <signal.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <thread>

#include "foundation/QSWorkerThread.h"
#include "foundation/VarendalUtilities.h"

VarendalLogger& VarendalLogger::sharedLogger() {
    // Function-local statics are initialised once even when several threads
    // arrive first; the logger is never destroyed, so late loggers in other
    // static destructors still work.
    static VarendalLogger* logger = new VarendalLogger();
    return *logger;
}

void VarendalLogger::setLogLevel(int level) {
    if (logLevel_.load(std::memory_order_relaxed) != level) logLevel_.store(level, std::memory_order_relaxed);
}

void VarendalLogger::setSink(Sink sink) {
    std::lock_guard lock(sinkLock_);
    sink_ = std::move(sink);
}

std::string VarendalLogger::formatLine(const std::string& message, const char* file, int line) {
    return message + "  [" + lastPathComponent(file ? file : "") + ":" + std::to_string(line) + "] ";
}

void VarendalLogger::write(int level, const char* file, int line, const std::string& message) {
    std::string text = formatLine(message, file, line);
    std::lock_guard lock(sinkLock_);
    if (sink_) {
        sink_(level, text);
    } else {
        buffer(level, text);
    }
}

namespace {

std::terminate_handler previousTerminate = nullptr;
struct sigaction previousAbort {};

void writeAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= std::size_t(n);
    }
}

}  // namespace

void VarendalLogger::setOutput(std::string ident, bool copyToStandardError) {
    std::lock_guard lock(sinkLock_);
    ident_ = std::move(ident);
    copyToStandardError_ = copyToStandardError;
}

void VarendalLogger::startOutputLocked() {
    started_ = true;
    if (ident_.empty()) ident_ = program_invocation_short_name;
    // Without a log socket every syslog(3) would try to connect anew.
    systemLog_ = ::access("/dev/log", W_OK) == 0;
    if (systemLog_) ::openlog(ident_.c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
    std::atexit([] { sharedLogger().flush(); });
    previousTerminate = std::set_terminate([] {
        sharedLogger().flush();
        if (previousTerminate) previousTerminate();
        std::abort();
    });
    struct sigaction action {};
    action.sa_handler = flushOnAbort;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGABRT, &action, &previousAbort);
    QSWorkerThread::detach("log flush", [this] { flushLoop(); }, {});
}

void VarendalLogger::buffer(int level, const std::string& line) {
    if (!started_) startOutputLocked();
    if (!copyToStandardError_ && !systemLog_) return;
    if (copyToStandardError_) {
        errorText_ += ident_;
        errorText_ += '[';
        errorText_ += std::to_string(::getpid());
        errorText_ += "]: ";
        errorText_ += line;
        errorText_ += '\n';
    }
    if (systemLog_) systemLines_.emplace_back(level, line);
    const bool first = pendingBytes_ == 0;
    pendingBytes_ += line.size() + 1;
    if (first || pendingBytes_ >= kFlushBytes) pending_.notify_one();
}

void VarendalLogger::flush() {
    std::lock_guard order(writeLock_);
    std::string text;
    std::vector<std::pair<int, std::string>> lines;
    {
        std::lock_guard lock(sinkLock_);
        text.swap(errorText_);
        lines.swap(systemLines_);
        pendingBytes_ = 0;
    }
    writeAll(STDERR_FILENO, text.data(), text.size());
    for (const auto& [level, line] : lines)
        ::syslog(level >= kAlwaysLevel ? LOG_NOTICE : LOG_DEBUG, "%s", line.c_str());
}

// The writer of batches: waits for a first line, then for the batch to
// fill or its time to pass.
void VarendalLogger::flushLoop() {
    for (;;) {
        {
            std::unique_lock lock(sinkLock_);
            pending_.wait(lock, [&] { return pendingBytes_ > 0; });
            pending_.wait_for(lock, kFlushDelay, [&] { return pendingBytes_ >= kFlushBytes; });
        }
        flush();
    }
}

namespace {

// Takes `lock` if it comes free within about a second; the aborting thread
// may hold it itself, so never more.
bool tryLockForAbort(std::mutex& lock) {
    constexpr int kTries = 200;
    const struct timespec kPause {0, 5'000'000};
    for (int i = 0; i < kTries; ++i) {
        if (lock.try_lock()) return true;
        ::nanosleep(&kPause, nullptr);
    }
    return false;
}

}  // namespace

// An abort (a failed assertion, say) must not take the last lines with it.
// Only standard error is written here. A batch the writer thread has taken
// is written before the rest, so the handler waits for that writer; it never
// waits long, as the aborting thread may hold a lock itself.
void VarendalLogger::flushOnAbort(int signal) {
    VarendalLogger& logger = sharedLogger();
    const bool ordered = tryLockForAbort(logger.writeLock_);
    if (tryLockForAbort(logger.sinkLock_)) {
        writeAll(STDERR_FILENO, logger.errorText_.data(), logger.errorText_.size());
        logger.errorText_.clear();
        logger.sinkLock_.unlock();
    }
    if (ordered) logger.writeLock_.unlock();
    ::sigaction(SIGABRT, &previousAbort, nullptr);
    ::raise(signal);
}
