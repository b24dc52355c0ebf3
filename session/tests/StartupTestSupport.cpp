/*
 * Gives the start-up conversation a real /bin/sh to talk to and checks afterwards what it said.
 * Each write passes through recordWrite(), which keeps only text framed as a command; the expect
 * functions then compare the first words of those lines with a fixed sequence. The shell's output
 * comes back through a pipe into buffered_, from which read() serves and to which readPushBack()
 * returns bytes. FakeResources packs small agent archives for the conversation to install, with a
 * checksum made from the same program file.
 */
#include "session/tests/StartupTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/Tessel.h"
#include "session/SSHConnectionClosedException.h"
#include "testing/ProcessRunner.h"

namespace startuptest {

namespace {

// Generous for a loaded machine; a healthy shell answers in milliseconds.
constexpr auto kReadTimeout = std::chrono::seconds(30);
// These two frames must match the conversation's text byte for byte, or recordWrite() drops the
// command without a sign.
constexpr std::string_view kOutputEcho = "echo TAMO_OUTPUT_BEGINS:; ";
constexpr std::string_view kResultEcho = "; echo TAMO_RESULT_IS:$?\n";
// Relative, because it is both joined below the staging folder and used as the member path inside
// the archive.
constexpr std::string_view kInstallPath = "Library/Application Support/Tamo/2.7";

// Without a space, find() gives npos and the whole line is the word.
std::string firstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

}  // namespace

// ---- Recording ----

void RecordingStartupConnection::recordWrite(const std::uint8_t* bytes, std::size_t length) {
    const std::string text(reinterpret_cast<const char*>(bytes), length);
    // "echo TAMO_OUTPUT_BEGINS:; uname; echo TAMO_RESULT_IS:$?\n" is kept as "uname". An exec line
    // has no result echo, since exec replaces the shell and nothing after it would run; only its
    // newline is cut. Other writes, such as file contents, match neither form.
    if (text.starts_with(kOutputEcho) && text.ends_with(kResultEcho))
        lines_.push_back(text.substr(kOutputEcho.size(), text.size() - kResultEcho.size() - kOutputEcho.size()));
    else if (text.starts_with("exec ") && text.ends_with("\n"))
        lines_.push_back(text.substr(0, text.size() - 1));
}

std::vector<std::string> RecordingStartupConnection::commandLines() const { return lines_; }

std::vector<std::string> RecordingStartupConnection::commandWords() const {
    std::vector<std::string> out;
    for (const auto& line : lines_) out.push_back(firstWord(line));
    return out;
}

void expectFreshInstall(const RecordingStartupConnection& connection) {
    // ElementsAre wants exactly these words in this order, so an extra, missing or repeated
    // command fails the test.
    EXPECT_THAT(connection.commandWords(),
                ::testing::ElementsAre("uname", "test", "scp", "mkdir", "rm", "test", "md5sum", "exec"));
    EXPECT_EQ(connection.firstUseShown, 1);
    EXPECT_EQ(connection.firstUseEnded, 1);
    // EXPECT checks don't stop the function, and back() on an empty vector is undefined, hence the
    // branch.
    if (connection.progress.empty())
        ADD_FAILURE() << "no upload progress";
    else
        EXPECT_DOUBLE_EQ(connection.progress.back(), 100.0);
}

void expectOnlyStarted(const RecordingStartupConnection& connection) {
    // The absence of scp, mkdir and rm is what shows that nothing was uploaded.
    EXPECT_THAT(connection.commandWords(), ::testing::ElementsAre("uname", "test", "md5sum", "exec"));
    EXPECT_EQ(connection.firstUseShown, 0);
}

std::vector<std::string> installLeftovers(const std::string& home) {
    std::vector<std::string> out;
    // Looks only at the home folder's direct entries, in no fixed order.
    for (const auto& entry : std::filesystem::directory_iterator(home))
        if (entry.path().filename().string().starts_with(".TamoTool")) out.push_back(entry.path().filename());
    return out;
}

// ---- Local shell ----

LocalShellConnection::LocalShellConnection(Options options) : root_("tamo-shell") {
    // A given home is used where it is, outside root_, so a second connection can find what the
    // first one installed.
    home_ = options.home.empty() ? root_.makeDir("home") : options.home;
    const std::string bin = root_.makeDir("bin");
    const std::string& fakeUname = options.fakeUname;
    std::string path = !options.path.empty() ? options.path : std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // The fake ignores its arguments and gives the same answer to any call. "!exit 3" drops its
    // first six characters and becomes a script that runs "exit 3". Other text is placed between
    // single quotes, so it must not contain one.
    if (!fakeUname.empty()) {
        std::string script = "#!/bin/sh\n";
        if (fakeUname.starts_with("!exit "))
            script += "exit " + fakeUname.substr(6) + "\n";
        else
            script += "printf '%s\\n' '" + fakeUname + "'\n";
        const auto uname = root_.writeFile("bin/uname", script);
        ::chmod(uname.c_str(), 0755);
        // The fake's folder comes first, so it wins over the system's uname.
        path = bin + ":" + path;
    }
    std::vector<std::string> env{"PATH=" + path, "HOME=" + home_, "LC_ALL=C"};
    // The pointers refer into env's strings, so env must stay unchanged until execve. All this is
    // built before the fork, leaving only plain system calls to the child.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = root_ / "stderr.log";

    int in[2];
    int out[2];
    // Close-on-exec keeps the original descriptors out of the shell; the copies dup2 makes don't
    // carry the flag. If the shell held in[1] itself, it would never see its input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A group of its own, so the shell and whatever it started end together.
        ::setpgid(0, 0);
        // Status 126 means this setup failed, 127 that execve did. _exit leaves without flushing
        // the stdio buffers copied from the test program.
        if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0 || ::chdir(home_.c_str()) != 0)
            ::_exit(126);
        char sh[] = "/bin/sh";
        char* argv[] = {sh, nullptr};
        ::execve(sh, argv, envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err);
    // The child's pipe ends are closed in this process by now. With out[1] still open here,
    // reading fromShell_ would never reach end of file.
    pid_ = pid;
    toShell_ = in[1];
    fromShell_ = out[0];
}

LocalShellConnection::~LocalShellConnection() {
    // End of input lets the shell leave by itself. After 5 s the negative pid kills its whole
    // process group, and waitpid collects the shell.
    closeInput();
    if (fromShell_ >= 0) ::close(fromShell_);
    if (pid_ > 0) {
        if (!tamo::testing::waitFor([&] { return !running(); }, std::chrono::seconds(5))) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
}

// Asking also reaps: once the exit is collected, pid_ becomes -1, so a number the system may reuse
// is never signalled or waited for again.
bool LocalShellConnection::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void LocalShellConnection::closeInput() {
    if (toShell_ >= 0) ::close(toShell_);
    // Makes a second call harmless, such as the destructor's after an explicit one.
    toShell_ = -1;
}

std::size_t LocalShellConnection::write(const std::uint8_t* bytes, std::size_t length) {
    recordWrite(bytes, length);
    std::size_t done = 0;
    // A pipe may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted call is repeated; other failures, including a write after closeInput(), count as
    // a closed connection.
    while (done < length) {
        const ssize_t n = ::write(toShell_, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw SSHConnectionClosedException();
        done += static_cast<std::size_t>(n);
    }
    return length;
}

std::size_t LocalShellConnection::read(std::uint8_t* buffer, std::size_t maxLength) {
    if (buffered_.empty()) {
        pollfd p{fromShell_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kReadTimeout).count())) <= 0)
            throw std::runtime_error("the shell said nothing for 30 s; its errors: " + standardError());
        std::uint8_t chunk[4096];
        const ssize_t n = ::read(fromShell_, chunk, sizeof chunk);
        // poll also wakes when the shell closes its output; read then returns 0, which is reported
        // as a closed connection and not as a timeout.
        if (n <= 0) throw SSHConnectionClosedException();
        buffered_.assign(chunk, chunk + n);
    }
    // What doesn't fit stays for the next call: from a 4096-byte chunk, maxLength 1 leaves 4095.
    const std::size_t n = std::min(maxLength, buffered_.size());
    std::copy_n(buffered_.begin(), n, buffer);
    buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

void LocalShellConnection::readPushBack(const std::uint8_t* bytes, std::size_t length) {
    buffered_.insert(buffered_.begin(), bytes, bytes + length);
}

Bytes LocalShellConnection::readRest(std::chrono::milliseconds timeout) {
    Bytes all = std::move(buffered_);
    // A moved-from container has no guaranteed contents, so it is emptied explicitly.
    buffered_.clear();
    tamo::testing::appendUntilEnd(fromShell_, all, timeout);
    return all;
}

std::string LocalShellConnection::standardError() const {
    try {
        return tamo::testing::readFileString(root_ / "stderr.log");
    } catch (const std::exception&) {
        // read() calls this while building its own error, which a second exception would replace.
        return {};
    }
}

// ---- Resources ----

FakeResources::FakeResources(const std::vector<std::string>& machines, const std::string& agentProgram)
    : root_("tamo-resources") {
    folder_ = root_.makeDir("Resources");
    const std::string install = std::string(kInstallPath);
    // The staging tree has the layout of a home folder, so unpacking in a home puts the program at
    // its install path.
    const auto program = root_.writeFile("staging/" + install + "/TamoTool", agentProgram);
    ::chmod(program.c_str(), 0755);
    const std::string digest = md5Hex(program) + "\n";
    root_.writeFile("staging/" + install + "/TamoTool.md5", digest);
    for (const auto& machine : machines) {
        const std::string name = "TamoTool-Linux-" + machine;
        // --directory makes the member names start at the install path instead of the temporary
        // folder.
        auto r = tamo::testing::runProcess({"/usr/bin/tar", "--create", "--bzip2", "--file",
                                            folder_ + "/" + name + ".tbz2", "--directory", root_ / "staging",
                                            "--no-recursion", install + "/TamoTool", install + "/TamoTool.md5"});
        if (r.exitCode != 0) throw std::runtime_error("tar failed: " + r.output);
        // This is the digest of the program, not of the archive beside it. For "x86_64" the pair
        // is TamoTool-Linux-x86_64.tbz2 and TamoTool-Linux-x86_64.md5.
        root_.writeFile("Resources/" + name + ".md5", digest);
    }
}

std::string buildResourcesFolder() {
    // Found the way the application finds its own: the test program sits
    // below the build tree's Resources folder.
    auto folder = TAAgentArchives::applicationResourcesFolder();
    if (!folder) throw std::runtime_error("no Resources folder above the test program");
    return *folder;
}

std::string localMachine() {
    // Zeroed first, so a failed uname call yields an empty name.
    utsname u{};
    ::uname(&u);
    return u.machine;
}

// Has no extension, as archive and checksum share this stem.
std::string localArchiveName() { return "TamoTool-Linux-" + localMachine(); }

// When no digest can be had, the result is an empty string, not an exception.
std::string md5Hex(const std::string& path) { return Tessel::md5(path).value_or(""); }

}  // namespace startuptest
