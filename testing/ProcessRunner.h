// Runs helper programs for test fixtures (ssh-keygen, useradd, sshd,
// dbus-daemon...) by absolute path and argument vector, never through a
// shell, with a deadline on every wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/QSBytes.h"

namespace tamo::testing {

struct ProcessResult {
    int exitCode = -1;   // -1 when killed or timed out
    bool timedOut = false;
    std::string output;  // standard output and standard error together
};

// Runs `argv` (argv[0] an absolute path) to its end, feeding `input` to its
// standard input; `extraEnv` is added to (or replaces in) our environment.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         const std::map<std::string, std::string>& extraEnv = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Starts `argv` in the background with standard output and standard error
// appended to `logPath` and standard input from `input` (a pipe closed after
// writing it; /dev/null when empty). Answers its pid; throws on failure.
pid_t startProcess(const std::vector<std::string>& argv, const std::string& logPath,
                   const std::map<std::string, std::string>& extraEnv = {}, const std::string& input = {});

// SIGTERM, then SIGKILL when it has not ended within `grace`; reaps it.
void stopProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));

// True while the child `pid` has not ended (reaps it when it has).
bool processIsRunning(pid_t pid);

// Every process below `pid` (children, theirs, and so on), from /proc:
// parents before their children.
std::vector<pid_t> descendantsOf(pid_t pid);

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Appends what `fd` yields to `into` until it ends, `timeout` passes or
// `enough` (asked after every read) holds.
void appendUntilEnd(int fd, Bytes& into, std::chrono::milliseconds timeout,
                    const std::function<bool(const Bytes&)>& enough = {});

// Random lowercase letters and digits from /dev/urandom.
std::string randomToken(std::size_t length);

}  // namespace tamo::testing
