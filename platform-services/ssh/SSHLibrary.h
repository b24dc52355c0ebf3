// The SSH library as the session layer drives it: a table of back ends, a
// configuration record filled by do_defaults, one back end per login with a
// socket whose readiness the caller's own select loop reports, and the
// frontend callbacks through which the library asks for passwords, host-key
// decisions and hands over channel data. Built on libssh; libssh's own
// configuration files and known-hosts handling are never used.
//
// Threads: a back end, its socket and everything they call back run on the
// one thread that drives them (the connection's I/O thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform-services/ssh/SSHFrontend.h"
#include "platform-services/ssh/SSHResult.h"

class PuttyPublicKeyImporter;

namespace tamo::ssh {

class PrivateKey;

// Protocol number of SSH in the back-end table.
inline constexpr int kProtocolSSH = 3;
// The port SSH listens on unless told otherwise.
inline constexpr int kDefaultPort = 22;
// Sizes of the text fields of the configuration record, terminator included:
// longer values are refused rather than cut, so a cut user name never logs
// in as somebody else.
inline constexpr std::size_t kHostFieldSize = 512;
inline constexpr std::size_t kUsernameFieldSize = 100;
inline constexpr std::size_t kRemoteCommandFieldSize = 512;

// Set once by the session layer before the first connection.
inline int default_protocol = 0;
inline int default_port = 0;

// Authentication kinds reported through SSHFrontend::setAuthType.
enum class AuthType : int { None = 0, PublicKey = 1, Password = 2, KeyboardInteractive = 3 };

// One connection's settings.
struct Config {
    std::string host;
    int port = kDefaultPort;
    std::string username;
    std::string remote_cmd;
    // 1: run the command without a terminal (always so for Tamo's channel).
    int nopty = 0;
    // The private key to offer before any password, or empty.
    std::shared_ptr<const PrivateKey> userkey;
};

// Fills a record with the library's defaults.
void do_defaults(Config& config);

// Where the library's own log lines go besides the frontend: the debug log.
class LogContext {
public:
    explicit LogContext(std::string owner) : owner_(std::move(owner)) {}
    void log(const std::string& line) const;

private:
    std::string owner_;
};
std::unique_ptr<LogContext> log_init(const void* owner, const Config& config);
void log_free(std::unique_ptr<LogContext>& context);

// The socket of a back end, as a select loop sees it.
class Socket {
public:
    // Readiness bits of rwxState and selectResultForEvent.
    static constexpr int kRead = 1;
    static constexpr int kWrite = 2;
    static constexpr int kExcept = 4;

    virtual ~Socket() = default;
    // Which of kRead, kWrite, kExcept the library waits for; 0 once closed.
    virtual int rwxState() const = 0;
    virtual int fileDescriptor() const = 0;
    // The network connection itself, for its options: the descriptor waited
    // on may stand in for it.
    virtual int networkSocket() const { return fileDescriptor(); }
    // Tells the library that `event` is ready; 0 when the connection is
    // over (the frontend has been told why), non-zero otherwise.
    virtual int selectResultForEvent(int event) = 0;
    // Bytes accepted for sending that the socket has not taken yet.
    virtual int socketBufferSize() const = 0;
};

// One login: the library handle of a back-end table entry.
class Backend {
public:
    virtual ~Backend() = default;
    // Starts connecting. Answers an error text, or nothing when under way;
    // `realhost` (when given) receives the name actually connected to.
    virtual std::optional<std::string> init(SSHFrontend& frontend, Config& config, const std::string& host,
                                            int port, std::string* realhost, bool nodelay,
                                            bool keepalive) = 0;
    // Closes the connection; later calls do nothing.
    virtual void free() = 0;
    // Takes all `length` bytes (nothing is ever dropped) and answers how many
    // are still held because the channel cannot take them yet.
    virtual std::size_t send(const std::uint8_t* bytes, std::size_t length) = 0;
    virtual std::size_t sendbuffer() const = 0;
    // The socket, or null before init and after free.
    virtual Socket* socket() = 0;
    // Non-zero once logged in and the channel runs the command.
    virtual int sendok() const = 0;
    // The remote command's exit status, -1 while it runs.
    virtual int exitcode() const = 0;
    virtual void provide_logctx(LogContext* context) = 0;
    // The frontend's buffer of received bytes has shrunk to `bufsize`.
    virtual void unthrottle(std::size_t bufsize) = 0;
    // The cipher negotiated for sending, for diagnostics ("" before).
    virtual std::string cipherName() const = 0;
    // A round trip measured above the library (the agent's ping; the
    // library's own exchanges are no measure: sshd takes tens of
    // milliseconds to open a session on a busy machine): the receive
    // window follows it.
    virtual void setRoundTrip(std::chrono::microseconds roundTrip) = 0;
    // What the server may send ahead of what we have taken, for diagnostics.
    virtual std::size_t receiveWindow() const = 0;
};

// The back-end table, ended by an entry without a maker.
struct BackendEntry {
    int protocol;
    const char* name;
    std::unique_ptr<Backend> (*create)();
};
extern const BackendEntry backends[];

// A fallback command to run when the first one fails: none here.
int ssh_fallback_cmd(Backend& backend);

}  // namespace tamo::ssh
