#include "foundation/VarendalLogger.h"

#include <syslog.h>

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
        syslog(level >= kAlwaysLevel ? LOG_NOTICE : LOG_DEBUG, "%s", text.c_str());
    }
}
