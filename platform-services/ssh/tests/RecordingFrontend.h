// Test helpers for the SSH layer: a frontend that records what the library
// tells it and answers from a script, and a select loop that drives a back
// end with a deadline on every wait.
#pragma once

#include <sys/select.h>

#include <cerrno>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform-services/ssh/SSHLibrary.h"

namespace tamo::ssh::testing {

// Every answer comes from public fields that a test sets before driving the back end, and every
// call leaves its trace in others that the test reads afterwards.
class RecordingFrontend : public SSHFrontend {
public:
    std::size_t fromBackend(const std::uint8_t* bytes, bool isStandardErr, std::size_t length) override {
        (isStandardErr ? standardError : received).append(reinterpret_cast<const char*>(bytes), length);
        // Nothing is held unprocessed, so the library has no reason to stop reading.
        return 0;
    }
    std::optional<Bytes> provideDataOfLength(std::size_t) override { return std::nullopt; }
    // Gives up when the script runs out, or earlier at an empty entry placed in the queue. The
    // counter includes requests that got no password.
    std::optional<std::string> getPassword() override {
        ++passwordRequests;
        if (passwords.empty()) return std::nullopt;
        auto next = passwords.front();
        passwords.pop_front();
        return next;
    }
    // The three lists grow together, so one index describes one request.
    int verifyHostKey(const std::string& key, const std::string& fingerprint, const std::string& host) override {
        hostKeys.push_back(key);
        fingerprints.push_back(fingerprint);
        hosts.push_back(host);
        return hostKeyAnswer;
    }
    int state() override { return state_; }
    void setState(int state) override { state_ = state; }
    void connectionFailedWithErrorMessage(const std::string& message) override { failures.push_back(message); }
    void handleLogEvent(const std::string& line) override { log.push_back(line); }
    void remoteDidExit() override { ++exits; }
    void setAuthType(int type) override { authType = type; }
    void setSSHKeyImporter(std::shared_ptr<PuttyPublicKeyImporter>) override {}

    // The text must lie within a single log line; it is not matched across two.
    bool logContains(const std::string& text) const {
        for (const auto& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::string received, standardError;
    std::deque<std::optional<std::string>> passwords;
    int passwordRequests = 0;
    // Accepts by default; a test of a refused host key sets 0 before driving.
    int hostKeyAnswer = 1;
    std::vector<std::string> hostKeys, fingerprints, hosts;
    // Starts at 0, which is none of SSHFrontend's state constants, so a state set by the library
    // stands out.
    int state_ = 0;
    std::vector<std::string> failures;
    std::vector<std::string> log;
    int exits = 0;
    // -1 means no kind was reported, since 0 is already AuthType::None.
    int authType = -1;
};

// Drives `backend` until `done` holds, the back end reports the end (answers
// false then) or `timeout` passes (answers false).
inline bool drive(Backend& backend, const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the socket and the deadline, so one that already holds
    // succeeds even when the back end has no socket.
    while (!done()) {
        Socket* socket = backend.socket();
        if (!socket || std::chrono::steady_clock::now() > deadline) return false;
        int state = socket->rwxState();
        int fd = socket->fileDescriptor();
        // A closed socket waits for nothing, and a negative descriptor must not reach FD_SET.
        if (state == 0 || fd < 0) return false;
        fd_set sets[3];
        // select overwrites the sets with what is ready, so they are rebuilt every round.
        for (auto& s : sets) FD_ZERO(&s);
        if (state & Socket::kRead) FD_SET(fd, &sets[0]);
        if (state & Socket::kWrite) FD_SET(fd, &sets[1]);
        if (state & Socket::kExcept) FD_SET(fd, &sets[2]);
        // Waits at most 100 ms, so the condition and the deadline are looked at again even while
        // the socket stays silent.
        timeval tv{0, 100000};
        int n = select(fd + 1, &sets[0], &sets[1], &sets[2], &tv);
        if (n < 0 && errno != EINTR) return false;
        // After a timeout or an interrupted wait the sets tell nothing about readiness, so no
        // event is delivered.
        if (n <= 0) continue;
        // One wait can deliver up to three events, exceptions first and writing last. If an event
        // ends the connection, the condition decides the answer: a test waiting for that very end,
        // such as exits reaching 1, still gets true.
        for (auto [event, set] : {std::pair{Socket::kExcept, &sets[2]}, std::pair{Socket::kRead, &sets[0]},
                                  std::pair{Socket::kWrite, &sets[1]}})
            if (FD_ISSET(fd, set) && socket->selectResultForEvent(event) == 0) return done();
    }
    return true;
}

}  // namespace tamo::ssh::testing
