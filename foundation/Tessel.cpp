/*
 * Answers alerts, panels and modifier-key queries through the installed interface, or through a
 * fallback that logs and answers as if nothing was chosen or held. ui() makes that choice anew on
 * each call, so a newly installed interface takes effect from the next one. The rest works without
 * an interface: runTool spawns a child with one pipe for its output and errors, then waits,
 * drains, reaps and checks the time limit in a loop until the child is gone. The AppleScript entry
 * points funnel into one function with a fixed status.
 */
#include "foundation/Tessel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "foundation/QSDataCursor.h"
#include "foundation/QSDigest.h"
#include "foundation/QSSystemAdditions.h"
#include "foundation/QSUTF8.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/UniqueHandle.h"

extern char** environ;

namespace {

// Mac Roman bytes 0x80 to 0xFF as Unicode.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Once a tool has closed its output, its end is looked for this often (ms).
constexpr int kExitCheckMilliseconds = 10;
// Output is read from the tool's pipe in pieces of this size.
constexpr std::size_t kToolReadSize = 64 * 1024;

TesselInterface fallbackInterface;
// Not owned here; atomic because one thread may install an interface while another calls ui().
std::atomic<TesselInterface*> installedInterface{nullptr};

// Reads what the pipe holds now; false at end of file.
bool drain(int fd, std::string& out) {
    // Expects a non-blocking descriptor: on a blocking one, the read after the last piece would
    // hang until more output came.
    char buf[kToolReadSize];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        // Zero means that no process holds the write end any more, not merely that the pipe is
        // empty.
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // An empty pipe answers true, so the caller keeps polling; any other error counts as end
        // of file.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace

// --- The fallback interface: no windows, no keyboard. ----------------------

bool TesselInterface::modalConfirm(const std::string& text) {
    VLOG_ALWAYS("Please Confirm: %@ (no interface to ask; answered Cancel)", text);
    return false;
}
void TesselInterface::modalInform(const std::string& text) { VLOG_ALWAYS("Please Be Informed: %@", text); }
void TesselInterface::msg(const std::string& text) { VLOG_ALWAYS("Debug Message: %@", text); }
void TesselInterface::warn(const std::string& text) { VLOG_ALWAYS("CODE WORK AHEAD: %@", text); }
std::optional<std::string> TesselInterface::chooseFile(bool, bool, const std::string& message) {
    VLOG_ALWAYS("%@ (no interface to choose with)", message);
    return std::nullopt;
}
QSRect TesselInterface::verticallyResizeRect(const QSRect& rect, const std::string&) { return rect; }
std::uint32_t TesselInterface::currentKeyModifiers() { return 0; }
std::string TesselInterface::clipboardPlainText() { return {}; }

// --- Tessel ----------------------------------------------------------------

void Tessel::setInterface(TesselInterface* ui) { installedInterface.store(ui); }

TesselInterface& Tessel::ui() {
    // Loaded once, so the null test and the dereference see the same pointer even if setInterface
    // runs in between.
    TesselInterface* ui = installedInterface.load();
    return ui ? *ui : fallbackInterface;
}

// Either key is enough: the two bits make the mask 0x4800, and any non-zero result converts to
// true.
bool Tessel::optionKeyDown() { return ui().currentKeyModifiers() & (kOptionKeyBit | kRightOptionKeyBit); }
bool Tessel::commandKeyDown() { return ui().currentKeyModifiers() & kCommandKeyBit; }
bool Tessel::controlKeyDown() { return ui().currentKeyModifiers() & (kControlKeyBit | kRightControlKeyBit); }

void Tessel::fakeCommandV() { VLOG_DEBUG("fakeCommandV: posting keystrokes to other programs is not available"); }

double Tessel::systemIdleTime() {
    VLOG_DEBUG("systemIdleTime: the user's idle time is not available");
    return -1;
}

std::string Tessel::uuid() {
    unsigned char b[16];
    if (qsFillRandomBytes(b, sizeof b) < sizeof b)
        raiseInternalInconsistency(std::string("no random numbers: ") + std::strerror(errno), __FILE__, __LINE__);
    // Keeps the low four bits and sets the high ones to 4: 0xAB becomes 0x4B, so the third group
    // starts with "4".
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4, random
    // Forces the top two bits to 10: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or
    // B.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the standard variant
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

std::string Tessel::OSTypeToString(std::uint32_t code) {
    std::string out;
    // Highest byte first: 0x54455854 gives 0x54, 0x45, 0x58, 0x54, which is "TEXT".
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto byte = static_cast<unsigned char>(code >> shift);
        // The platform's text stops at a zero byte, and is then too short.
        if (byte == 0) return "--";
        // Byte 0x8E takes table entry 14, U+00E9, which is two bytes in UTF-8, so the text can be
        // longer than four bytes.
        appendUTF8(out, byte < 0x80 ? char32_t(byte) : char32_t(kMacRomanHigh[byte - 0x80]));
    }
    return out;
}

std::optional<std::string> Tessel::runTool(const std::string& path,
                                           const std::optional<std::vector<std::string>>& arguments,
                                           double timeLimit) {
    // Arguments are cut at a NUL byte just as paths are.
    using tamo::files::CheckedPath;
    if (path.empty() || !CheckedPath::acceptable(path))
        throw QSInvalidArgumentException("The program made an invalid request.");
    if (arguments)
        for (const auto& a : *arguments)
            if (!CheckedPath::acceptable(a)) throw QSInvalidArgumentException("The program made an invalid request.");
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw QSFileNotFoundException(
            "The program requested the execution of a tool that does not exist at the specified location.");
    // The execute bit on a directory means it may be searched, so access alone would let a
    // directory through.
    if (S_ISDIR(st.st_mode) || access(path.c_str(), X_OK) != 0)
        throw QSFileNotFoundException("The program requested the execution of a tool, but there is no executable "
                                      "item at the specified location.");

    int fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile. The copies that dup2
    // makes below lack the flag, so the tool keeps its standard output and error.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw QSInvalidArgumentException(std::string("The tool could not be started: ") + std::strerror(errno));
    tamo::files::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that reads its input sees end of file at once instead of waiting for someone to type.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The tool starts with ordinary signal handling whatever this process blocks or ignores.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec; without this reset a tool could inherit an ignored
    // SIGTERM and not react when its time limit passes.
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Holds pointers into path and arguments, which must stay unchanged until the spawn call
    // returns. The path doubles as argv[0], and the list ends with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    if (arguments)
        for (const auto& a : *arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The error comes back as the return value, not in errno.
    int spawnError = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // This process must give up its own write end, or the pipe would always have a writer and
    // drain would never see end of file.
    writeEnd.reset();
    if (spawnError != 0)
        throw QSInvalidArgumentException(std::string("The tool could not be started: ") + std::strerror(spawnError));
    // Affects the read end alone; the tool still writes to an ordinary blocking pipe.
    fcntl(readEnd.get(), F_SETFL, fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::optional<Clock::time_point> terminateSent;
    bool timedOut = false, open = true;
    std::string output;
    int status = 0;
    // Draining on every round also keeps the tool going: with a full pipe it would block in its
    // write and never exit.
    for (;;) {
        pollfd p{readEnd.get(), POLLIN, 0};
        // Waits at most 200 ms and wakes early for output or a hang-up. The result needs no check,
        // since drain copes with an empty pipe.
        if (open) poll(&p, 1, static_cast<int>(kPollingInterval * 1000));
        if (open) open = drain(readEnd.get(), output);
        pid_t done = waitpid(pid, &status, WNOHANG);
        // ECHILD means the child was already reaped, for instance because this process ignores
        // SIGCHLD. The exit status is not examined, so a failing tool still answers its output.
        if (done == pid || (done < 0 && errno == ECHILD)) break;
        // With the pipe closed the poll above is skipped, and without this pause the loop would
        // spin.
        if (!open) {
            // Output closed: the tool is usually ending, so look again soon.
            poll(nullptr, 0, kExitCheckMilliseconds);
        }
        auto now = Clock::now();
        // Zero or a negative limit means no limit. With a limit of 5, SIGTERM goes out just after
        // 5 s and again on each round, then SIGKILL once more than 2 s have passed since the
        // first. The loop goes on until the child is reaped.
        if (timeLimit > 0 && now - started > std::chrono::duration<double>(timeLimit)) {
            timedOut = true;
            if (terminateSent && now - *terminateSent > std::chrono::duration<double>(kTerminateGracePeriod)) {
                kill(pid, SIGKILL);
            } else {
                if (!terminateSent) terminateSent = now;
                kill(pid, SIGTERM);
            }
        }
    }
    // What the tool wrote last; a grandchild keeping the pipe open is not waited for.
    if (open) drain(readEnd.get(), output);

    // Thrown only after the loop has seen the child gone, so no zombie stays behind. Output
    // collected before the limit is dropped, even if the tool ended in good order after SIGTERM.
    if (timedOut)
        throw QSTimeLimitExceededException("The program requested the execution of a tool, but the operation did not "
                                           "complete within the allowed time.");
    // Checked on the whole output, because a multi-byte character may be split between two reads.
    if (!isValidUTF8(output)) return std::nullopt;
    return output;
}

std::optional<std::string> Tessel::md5(const std::string& path) {
    if (path.empty() || !tamo::files::CheckedPath::acceptable(path)) return std::nullopt;
    // The handle closes the file on every return below.
    tamo::files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    auto digest = qsMD5OfDescriptor(fd.get());
    if (!digest) return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : *digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

int Tessel::runAppleScriptCode(const std::optional<std::string>& source) {
    // Only a missing source is answered here; an empty string goes on and gets the status of
    // RunAppleScriptSource, -50.
    if (!source) return kNoScriptStatus;
    return RunAppleScriptCString(source->c_str());
}

bool AppleScriptIsAvailable() { return false; }

int RunAppleScriptSource(const char*, std::size_t, std::string* result) {
    if (result) result->clear();
    VLOG_DEBUG("AppleScript is not available");
    return Tessel::kNoScriptingComponentStatus;
}

int RunAppleScriptCString(const char* source) {
    // strlen must not be given null, so a null source is passed on with length 0.
    return RunAppleScriptSource(source, source ? std::strlen(source) : 0, nullptr);
}
