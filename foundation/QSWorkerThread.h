// The one way a worker thread of the agent or the application starts. An
// exception must never leave a thread's entry point (std::terminate ends
// the whole process, and every transfer with it): the body runs inside a
// guard that catches, logs, and hands the exception's text to `onFailure`,
// which fails the work the thread was doing. `onFailure` is guarded too.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

class QSWorkerThread {
public:
    using Body = std::function<void()>;
    using FailureHandler = std::function<void(const std::string& text)>;

    // Runs `body` on a new, detached thread.
    static void detach(const char* what, Body body, FailureHandler onFailure);
    // The same, on a thread the caller joins.
    static std::thread start(const char* what, Body body, FailureHandler onFailure);
    // The guard itself, on the calling thread: true when `body` returned.
    static bool runGuarded(const char* what, const Body& body, const FailureHandler& onFailure) noexcept;
    // Runs `body` once `delay` has passed, guarded, on the process's one
    // timer thread (started by the first call, never ended): a wait costs an
    // entry in its queue, not a sleeping thread. Bodies due at one time run
    // in the order given; each should be short, as the next waits for it.
    static void performAfter(const char* what, std::chrono::milliseconds delay, Body body);
};
