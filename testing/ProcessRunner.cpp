/*
 * Starts helper programs and watches over them. runProcess and startProcess both go through spawn,
 * which gives the child a merged environment and its own process group; the first feeds input,
 * collects output and waits, while the second returns a pid at once that the caller later hands to
 * stopProcess. Both runProcess and stopProcess end in waitExit, which reaps the child and kills it
 * past a deadline. The remaining functions poll for conditions, read descriptors up to a time
 * limit, walk the process tree and make random tokens.
 */
#include "testing/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/files/UniqueHandle.h"
#include "testing/TempDir.h"

extern char** environ;

namespace tamo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Our environment with `extra` laid over it, as spawn wants it.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
    // Our own entry is dropped when `extra` has the same key, so the child does not see a name
    // twice. An empty value gives "KEY=", a variable that is set but empty.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        if (!extra.count(key)) env.push_back(entry);
    }
    for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
    return env;
}

// The result points into `strings`, which must outlive it and stay unchanged. The closing null
// marks the end of the list, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (auto& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// Both ends are close-on-exec, so the child keeps only the copies dup2 makes on its standard
// descriptors. Were it to inherit the write end of its own input, it would never see that input
// end.
struct Pipe {
    tamo::files::UniqueFd fd[2];
    Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        fd[0].reset(ends[0]);
        fd[1].reset(ends[1]);
    }
    void closeEnd(int i) { fd[i].reset(); }
    void closeBoth() {
        closeEnd(0);
        closeEnd(1);
    }
};

// argv must not be empty, and its first entry is a path: posix_spawn does not search PATH. The
// file actions stay the caller's to destroy, also when this throws.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
            posix_spawn_file_actions_t* actions) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(extraEnv);
    auto argp = pointers(args);
    auto envp = pointers(env);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A fresh process group, so a test's Ctrl-C or a stop never reaches
    // more than the one helper, and its signal mask starts clean.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    // Zero makes the child the leader of a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0].c_str(), actions, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

// Answers the exit code, or -1 for a child ended by a signal or one that cannot be waited for.
// waitpid comes before the clock, so a child that has already ended keeps its real code even past
// the deadline.
int waitExit(pid_t pid, Clock::time_point deadline, bool& timedOut) {
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() > deadline) {
            timedOut = true;
            kill(pid, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait is there to reap the child and
            // leave no zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

// Input and output are served in one poll loop. Writing all the input first could deadlock: the
// child would block on a full output pipe while we block on its full input pipe. Standard output
// and standard error share one pipe, so `output` holds both in the order written.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& extraEnv, std::chrono::milliseconds timeout) {
    Pipe in, out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0].get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1].get(), 1);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1].get(), 2);
    pid_t pid;
    try {
        pid = spawn(argv, extraEnv, &actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
    in.closeEnd(0);
    // While our copy of the write end is open, reading the output would not reach its end, even
    // after the child has gone.
    out.closeEnd(1);

    ProcessResult result;
    auto deadline = Clock::now() + timeout;
    std::size_t written = 0;
    if (input.empty()) in.closeEnd(1);
    fcntl(in.fd[1].get(), F_SETFL, O_NONBLOCK);
    // A child may exit without reading its input; the write then fails with an error instead of
    // ending the test process.
    signal(SIGPIPE, SIG_IGN);
    while (out.fd[0].get() >= 0 && Clock::now() < deadline) {
        pollfd fds[2] = {{out.fd[0].get(), POLLIN, 0}, {in.fd[1].get(), POLLOUT, 0}};
        // Once the input is closed only the output is polled. The 50 ms limit brings the loop back
        // to its deadline check when the child is silent.
        int n = poll(fds, in.fd[1].get() >= 0 ? 2 : 1, 50);
        if (n < 0 && errno != EINTR) break;
        if (in.fd[1].get() >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(in.fd[1].get(), input.data() + written, input.size() - written);
            if (w > 0) written += std::size_t(w);
            if (w < 0 || written == input.size()) in.closeEnd(1);
        }
        // A hang-up can arrive with bytes still in the pipe, so reading goes on until read returns
        // 0.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            ssize_t r = ::read(out.fd[0].get(), buf, sizeof buf);
            if (r > 0) result.output.append(buf, std::size_t(r));
            else if (r == 0 || errno != EINTR) out.closeEnd(0);
        }
    }
    in.closeEnd(1);
    // The same deadline covers the exit: a child that closes its output early but runs on gets
    // only the time that is left.
    result.exitCode = waitExit(pid, deadline, result.timedOut);
    return result;
}

// Returns without waiting, so the caller has to reap the child, for example with stopProcess.
// Output is appended to the log, and an empty input becomes /dev/null.
pid_t startProcess(const std::vector<std::string>& argv, const std::string& logPath,
                   const std::map<std::string, std::string>& extraEnv, const std::string& input) {
    tamo::files::UniqueFd log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!log) throw std::runtime_error("cannot open " + logPath);
    Pipe in;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input.empty())
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in.fd[0].get(), 0);
    posix_spawn_file_actions_adddup2(&actions, log.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, log.get(), 2);
    pid_t pid = -1;
    try {
        pid = spawn(argv, extraEnv, &actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
    log.reset();
    in.closeEnd(0);
    if (!input.empty()) {
        // Small inputs (a password) fit in the pipe at once.
        signal(SIGPIPE, SIG_IGN);
        ssize_t w = ::write(in.fd[1].get(), input.data(), input.size());
        (void)w;
    }
    // Closing our end tells a child that reads to the end of its input that the input is complete.
    in.closeEnd(1);
    return pid;
}

void stopProcess(pid_t pid, std::chrono::milliseconds grace) {
    // kill treats 0 and negative numbers as process groups, so they must not get through.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    bool timedOut = false;
    // A child that outlasts the grace period is killed inside waitExit; either way it is reaped
    // here.
    waitExit(pid, Clock::now() + grace, timedOut);
}

std::vector<pid_t> descendantsOf(pid_t pid) {
    // Parents come from /proc/<pid>/stat: the field after the parenthesised
    // name, which may itself hold spaces. A process may go while it is read.
    std::multimap<pid_t, pid_t> children;
    std::error_code listing;
    for (std::filesystem::directory_iterator it("/proc", listing), end; !listing && it != end; it.increment(listing)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readTextIfAny(it->path() / "stat");
        // The last parenthesis is sought because the name may hold one: in "12 (a) b) S 1" the
        // state is S and the parent 1.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (fields >> state >> parent) children.emplace(parent, pid_t(std::stol(name)));
    }
    std::vector<pid_t> below{pid};
    // The list grows while it is walked, hence an index, which survives reallocation. With 10 the
    // parent of 11 and 12, and 11 of 13, it becomes 10, 11, 12, 13, and the starting pid is then
    // dropped.
    for (std::size_t i = 0; i < below.size(); ++i)
        for (auto [it, end] = children.equal_range(below[i]); it != end; ++it) below.push_back(it->second);
    below.erase(below.begin());
    return below;
}

// Works for our own children only. A child that has ended is reaped by this very call, so its exit
// status can't be had afterwards.
bool processIsRunning(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Tested before the clock, so the condition runs at least once even with a zero timeout.
        if (condition()) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Stops at the end of the stream, a read error, the timeout or when `enough` agrees, and does not
// tell which. What was read stays in `into`, and the descriptor stays open.
void appendUntilEnd(int fd, Bytes& into, std::chrono::milliseconds timeout,
                    const std::function<bool(const Bytes&)>& enough) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the time left is worked out
        // anew.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        std::uint8_t buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        into.insert(into.end(), buffer, buffer + n);
        if (enough && enough(into)) break;
    }
}

std::string randomToken(std::size_t length) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string token;
    while (token.size() < length) {
        unsigned char c = 0;
        random.read(reinterpret_cast<char*>(&c), 1);
        if (!random) throw std::runtime_error("cannot read /dev/urandom");
        // 252 is 7 times 36, so each character stands for exactly seven byte values. Taking 252 to
        // 255 as well would favour a to d; those bytes are thrown away and another is read.
        if (c < 252) token += alphabet[c % 36];
    }
    return token;
}

}  // namespace tamo::testing
