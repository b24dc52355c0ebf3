#include "foundation/QSWorkerThread.h"

#include <exception>
#include <utility>

#include "foundation/QSException.h"
#include "foundation/VarendalLogger.h"

bool QSWorkerThread::runGuarded(const char* what, const Body& body, const FailureHandler& onFailure) noexcept {
    std::string text;
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        text = TAException::messageOf(e);
    } catch (...) {
        text = "unknown exception";
    }
    try {
        VLOG_DEBUG("The %@ thread stopped on an exception: %@", what, text);
        if (onFailure) onFailure(text);
    } catch (...) {
        // Nothing is left to tell; the thread still ends quietly.
    }
    return false;
}

std::thread QSWorkerThread::start(const char* what, Body body, FailureHandler onFailure) {
    return std::thread([what, body = std::move(body), onFailure = std::move(onFailure)] {
        (void)runGuarded(what, body, onFailure);
    });
}

void QSWorkerThread::detach(const char* what, Body body, FailureHandler onFailure) {
    start(what, std::move(body), std::move(onFailure)).detach();
}
