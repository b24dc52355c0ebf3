// A private OpenSSH server on 127.0.0.1 at a free port for one test, with
// its own host key and the test user's keys made by ssh-keygen in a
// temporary folder. As root it logs in a throwaway user (made with useradd,
// random password through chpasswd, removed again); otherwise only the
// current user with keys, and the password cases skip. Only that one user
// may log in. sshd is started by absolute path and stopped by its pid.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/TempDir.h"

namespace tamo::testing {

class SshdFixture {
public:
    struct Options {
        // Offer keyboard-interactive login (through PAM) instead of plain
        // password login.
        bool keyboardInteractive = false;
        // Offer a login with a password (or keyboard-interactive) at all.
        bool passwordLogins = true;
        // The root folder of another system (a Debian 11 tree made by
        // debootstrap, say): that system's own sshd serves inside it
        // (chroot, in a mount namespace of its own with /proc and /dev),
        // and the throwaway user is made in its password files. Root only.
        // The fixture's folder appears at the same path inside, so paths
        // such as home() hold on both sides.
        std::string rootTree = {};
    };
    enum class Key {
        Plain,         // OpenSSH-format ed25519, no passphrase
        Encrypted,     // OpenSSH-format ed25519 with keyPassphrase()
        PemEncrypted,  // PEM ECDSA with keyPassphrase()
        Unauthorized,  // a valid key the server does not accept
    };

    SshdFixture();
    explicit SshdFixture(Options options);
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    // Empty when the server runs; otherwise why not (the test should skip).
    const std::string& unavailableReason() const { return unavailable_; }
    bool running() const { return unavailable_.empty(); }
    // A password login is possible (only when run as root).
    bool hasPasswordUser() const { return !password_.empty(); }

    std::string host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    const std::string& userName() const { return user_; }
    const std::string& password() const { return password_; }
    // The user's home folder on the server (a temporary folder when root).
    const std::string& home() const { return home_; }
    // A temporary folder the test user may write in.
    std::string userFolder() const { return madeUser_ ? home_ : dir_->path(); }
    std::string keyPath(Key key) const;
    const std::string& keyPassphrase() const { return keyPassphrase_; }
    // "<type> <base64>" and "SHA256:..." of the current host key.
    const std::string& hostKeyText() const { return hostKeyText_; }
    const std::string& hostKeyFingerprint() const { return hostKeyFingerprint_; }

    // What the server has logged so far (its -e output).
    std::string serverLog() const;
    // Stops the server and starts it again at the same port with a new host key.
    void restartWithNewHostKey();
    void stop();
    // Kills (SIGKILL) every process below the server, those serving its
    // current connections and what they run, as a network cut or a crashed
    // server ends a session; the server goes on listening. Answers how many
    // there were.
    int killSessions();
    // Sends `signal` to those same processes (SIGSTOP: a peer that goes
    // silent without closing anything); answers how many there were.
    int signalSessions(int signal);
    const TempDir& folder() const { return *dir_; }

private:
    void setUp();
    void makeHostKey();
    void makeUserKeys();
    void makeUser();
    void writeConfig();
    bool startServer();
    std::vector<std::string> serverCommand() const;
    // A useradd, chpasswd or userdel command line, for the tree's files.
    std::vector<std::string> inTree(std::vector<std::string> userCommand) const;

    Options options_;
    std::unique_ptr<TempDir> dir_;
    std::string unavailable_;
    std::string user_;
    std::string password_;
    std::string home_;
    bool madeUser_ = false;
    uid_t userId_ = 0;
    std::string keyPassphrase_;
    std::string hostKeyText_;
    std::string hostKeyFingerprint_;
    int port_ = 0;
    pid_t pid_ = -1;
    int generation_ = 0;
    std::string logPath_;
};

}  // namespace tamo::testing
