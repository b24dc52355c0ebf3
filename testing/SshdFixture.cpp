#include "testing/SshdFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/files/UniqueHandle.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"

namespace fs = std::filesystem;

namespace tamo::testing {
namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";
constexpr const char* kUnshare = "/usr/bin/unshare";
// How long sshd may take to say it listens.
constexpr auto kSshdStartTimeout = std::chrono::seconds(15);
// Other tests add and remove users at the same time; the password files'
// lock is then busy for a moment.
constexpr int kUserCommandAttempts = 40;
// A port picked free may be taken by a parallel test before sshd binds it.
constexpr int kPortAttempts = 10;

int freeLoopbackPort() {
    const tamo::files::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot find a free port");
    return ntohs(addr.sin_port);
}

void mustRun(const std::vector<std::string>& argv, const std::string& input = {}) {
    ProcessResult r = runProcess(argv, input);
    if (r.exitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r.output);
}

// Throwaway users' ids are drawn from this range.
constexpr unsigned long kFirstTestUserId = 20000;
constexpr unsigned long kTestUserIds = 40000;

// useradd, chpasswd and userdel, retried while another test holds the lock.
bool runUserCommand(const std::vector<std::string>& argv, const std::string& input, std::string* output) {
    for (int attempt = 0; attempt < kUserCommandAttempts; ++attempt) {
        ProcessResult r = runProcess(argv, input);
        if (r.exitCode == 0) return true;
        if (output) *output = r.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(25 + 10 * attempt));
    }
    return false;
}

// "<type> <base64>" of a .pub file, without its comment.
std::string publicKeyText(const std::string& pubPath) {
    std::istringstream in(readTextIfAny(pubPath));
    std::string type, data;
    in >> type >> data;
    return type + " " + data;
}

}  // namespace

SshdFixture::SshdFixture() : SshdFixture(Options{}) {}

SshdFixture::SshdFixture(Options options) : options_(options) {
    try {
        setUp();
    } catch (const std::exception& e) {
        if (unavailable_.empty()) unavailable_ = e.what();
        stop();
    }
}

SshdFixture::~SshdFixture() {
    stop();
    if (madeUser_) runUserCommand(inTree({"/usr/sbin/userdel", "-f", user_}), {}, nullptr);
}

std::vector<std::string> SshdFixture::inTree(std::vector<std::string> userCommand) const {
    // The tree's own tools, with its own PAM set-up.
    if (!options_.rootTree.empty()) userCommand.insert(userCommand.begin(), {"/usr/sbin/chroot", options_.rootTree});
    return userCommand;
}

void SshdFixture::setUp() {
    if (access((options_.rootTree + kSshd).c_str(), X_OK) != 0 || access(kKeygen, X_OK) != 0) {
        unavailable_ = "OpenSSH server or ssh-keygen is not installed" +
                       (options_.rootTree.empty() ? std::string() : " (in " + options_.rootTree + ")");
        return;
    }
    if (!options_.rootTree.empty() && (geteuid() != 0 || access(kUnshare, X_OK) != 0)) {
        unavailable_ = "a server in another system's tree needs root and unshare";
        return;
    }
    dir_ = std::make_unique<TempDir>("tamo-sshd");
    // The test user reads its authorized keys and enters its home here.
    chmod(dir_->path().c_str(), 0755);
    if (geteuid() == 0) {
        // sshd's privilege-separation folder; shared by every instance.
        mkdir("/run/sshd", 0755);
    }
    makeHostKey();
    makeUserKeys();
    makeUser();
    if (!startServer() && unavailable_.empty()) unavailable_ = "sshd did not start";
}

std::string SshdFixture::keyPath(Key key) const {
    switch (key) {
        case Key::Plain: return folder() / "id_plain";
        case Key::Encrypted: return folder() / "id_encrypted";
        case Key::PemEncrypted: return folder() / "id_pem";
        case Key::Unauthorized: return folder() / "id_unauthorized";
    }
    return {};
}

void SshdFixture::makeHostKey() {
    std::string path = *dir_ / ("host_key_" + std::to_string(generation_));
    mustRun({kKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "tamo-test-host", "-f", path});
    hostKeyText_ = publicKeyText(path + ".pub");
    ProcessResult r = runProcess({kKeygen, "-l", "-E", "sha256", "-f", path + ".pub"});
    std::istringstream in(r.output);
    std::string bits;
    in >> bits >> hostKeyFingerprint_;
}

void SshdFixture::makeUserKeys() {
    keyPassphrase_ = randomToken(16);
    mustRun({kKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "plain", "-f", keyPath(Key::Plain)});
    mustRun({kKeygen, "-q", "-t", "ed25519", "-N", keyPassphrase_, "-C", "encrypted", "-f", keyPath(Key::Encrypted)});
    mustRun({kKeygen, "-q", "-t", "ecdsa", "-b", "256", "-m", "PEM", "-N", keyPassphrase_, "-C", "pem", "-f",
             keyPath(Key::PemEncrypted)});
    mustRun({kKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "unauthorized", "-f", keyPath(Key::Unauthorized)});
    std::string authorized;
    for (Key key : {Key::Plain, Key::Encrypted, Key::PemEncrypted}) authorized += readTextIfAny(keyPath(key) + ".pub");
    std::string path = dir_->writeFile("authorized_keys", authorized);
    chmod(path.c_str(), 0644);
}

void SshdFixture::makeUser() {
    if (geteuid() != 0) {
        const passwd* pw = getpwuid(geteuid());
        if (!pw) throw std::runtime_error("the current user has no name");
        user_ = pw->pw_name;
        home_ = pw->pw_dir;
        return;
    }
    home_ = dir_->makeDir("home");
    std::string output;
    std::string name = "tamo" + randomToken(8);
    // A user id of its own, far from the ones useradd hands out next: a
    // freed id taken again at once would inherit the processes the last
    // user's sessions still have on their way out, and tests count them.
    // (The id's digits come from the random name; useradd refuses one in use.)
    bool made = false;
    for (int attempt = 0; attempt < kUserCommandAttempts && !made; ++attempt) {
        const std::string uid = std::to_string(kFirstTestUserId + std::hash<std::string>{}(name + std::to_string(attempt)) % kTestUserIds);
        made = runUserCommand(inTree({"/usr/sbin/useradd", "-M", "-d", home_, "-s", "/bin/sh", "-u", uid, name}), {},
                              &output);
        userId_ = uid_t(std::stoul(uid));
    }
    if (!made) throw std::runtime_error("useradd failed: " + output);
    user_ = name;
    madeUser_ = true;
    std::string password = randomToken(20);
    if (!runUserCommand(inTree({"/usr/sbin/chpasswd"}), name + ":" + password + "\n", &output))
        throw std::runtime_error("chpasswd failed: " + output);
    password_ = password;
    // useradd gives the user a group of the same id when it can; the home
    // is the user's either way.
    if (chown(home_.c_str(), userId_, gid_t(-1)) != 0) throw std::runtime_error("cannot give the home folder away");
}

void SshdFixture::writeConfig() {
    bool pam = options_.keyboardInteractive;
    std::ostringstream c;
    c << "ListenAddress 127.0.0.1\n"
      << "Port " << port_ << "\n"
      << "HostKey " << (*dir_ / ("host_key_" + std::to_string(generation_))) << "\n"
      << "PidFile " << (*dir_ / "sshd.pid") << "\n"
      << "AuthorizedKeysFile " << (*dir_ / "authorized_keys") << "\n"
      << "StrictModes no\n"
      << "UsePAM " << (pam ? "yes" : "no") << "\n"
      << "PasswordAuthentication " << (!pam && options_.passwordLogins ? "yes" : "no") << "\n"
      << "KbdInteractiveAuthentication " << (pam && options_.passwordLogins ? "yes" : "no") << "\n"
      << "PubkeyAuthentication yes\n"
      << "PermitRootLogin no\n"
      << "AllowUsers " << user_ << "\n"
      << "PrintMotd no\n"
      << "PrintLastLog no\n"
      << "UseDNS no\n"
      << "MaxAuthTries 20\n"
      << "MaxStartups 64\n"
      << "LogLevel INFO\n";
    // The benchmarks compare against sftp and scp, which speaks SFTP by default.
    if (access((options_.rootTree + kSftpServer).c_str(), X_OK) == 0) c << "Subsystem sftp " << kSftpServer << "\n";
    dir_->writeFile("sshd_config", c.str());
}

bool SshdFixture::startServer() {
    bool keepPort = port_ != 0;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        if (!keepPort) port_ = freeLoopbackPort();
        writeConfig();
        std::string log = *dir_ / ("sshd-" + std::to_string(generation_) + "-" + std::to_string(attempt) + ".log");
        pid_ = startProcess(serverCommand(), log);
        std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_);
        bool up = waitFor(
            [&] { return readTextIfAny(log).find(listening) != std::string::npos || !processIsRunning(pid_); },
            kSshdStartTimeout);
        std::string text = readTextIfAny(log);
        logPath_ = log;
        if (up && text.find(listening) != std::string::npos) return true;
        stopProcess(pid_);
        pid_ = -1;
        if (text.find("Address already in use") == std::string::npos) {
            unavailable_ = "sshd did not start: " + text;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    unavailable_ = "no free port for sshd";
    return false;
}

std::vector<std::string> SshdFixture::serverCommand() const {
    const std::vector<std::string> sshd{kSshd, "-D", "-e", "-f", *dir_ / "sshd_config"};
    if (options_.rootTree.empty()) return sshd;
    // The mounts live in the server's own namespace and end with it; the
    // shell execs down to sshd, so the pid started is the server's.
    std::vector<std::string> command{
        kUnshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
        "set -e; tree=$1; folder=$2; shift 2; "
        "mount -t proc proc \"$tree/proc\"; mount --rbind /dev \"$tree/dev\"; "
        "mkdir -p \"$tree$folder\" \"$tree/run/sshd\"; mount --bind \"$folder\" \"$tree$folder\"; "
        "exec chroot \"$tree\" \"$@\"",
        "sh", options_.rootTree, dir_->path()};
    command.insert(command.end(), sshd.begin(), sshd.end());
    return command;
}

void SshdFixture::restartWithNewHostKey() {
    stop();
    ++generation_;
    makeHostKey();
    if (!startServer()) throw std::runtime_error(unavailable_);
}

std::string SshdFixture::serverLog() const { return logPath_.empty() ? std::string() : readTextIfAny(logPath_); }

int SshdFixture::killSessions() { return signalSessions(SIGKILL); }

int SshdFixture::signalSessions(int signal) {
    if (pid_ <= 0) return 0;
    // Every process below the server: after login the unprivileged child,
    // not the one the server forked, holds the connection.
    const std::vector<pid_t> below = descendantsOf(pid_);
    int killed = 0;
    for (pid_t process : below)
        if (::kill(process, signal) == 0) ++killed;
    return killed;
}

void SshdFixture::stop() {
    // Sessions first: one a test stopped (SIGSTOP) or left running would
    // outlive the server and hold its user's processes for later tests.
    killSessions();
    if (pid_ > 0) stopProcess(pid_);
    pid_ = -1;
}

}  // namespace tamo::testing
