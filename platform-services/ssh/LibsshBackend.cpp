#include "platform-services/ssh/LibsshBackend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "foundation/VarendalLogger.h"
#include "platform-services/ssh/PuttyPublicKeyImporter.h"

namespace tamo::ssh {
namespace {

std::string networkError(int err) { return "Network error: " + std::string(std::strerror(err)); }

std::string addressToText(const addrinfo& ai) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (ai.ai_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ai.ai_addr)->sin_addr, text, sizeof text);
    else if (ai.ai_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ai.ai_addr)->sin6_addr, text, sizeof text);
    return text;
}

void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// Wipes a secret before its memory is given back.
void wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace

void LibsshBackend::SessionDeleter::operator()(ssh_session_struct* session) const {
    if (ssh_is_connected(session)) ssh_disconnect(session);
    ssh_free(session);
}

void LibsshBackend::ChannelDeleter::operator()(ssh_channel_struct* channel) const {
    if (ssh_channel_is_open(channel)) ssh_channel_close(channel);
    ssh_channel_free(channel);
}

namespace {

// libssh before 0.11 tops a channel's receive window back up to 1,280,000
// bytes only once it has fallen below half, so the server sends about
// 640 KB per round trip: 30 MiB/s at 20 ms, 6 MiB/s at 100 ms. Its one
// other way to grow the window is a read asking for more than it buffers
// plus the window: it then grants the difference. Newer releases size the
// window themselves, and the rule is no documented promise, so we lean on
// it only where it was measured.
bool libraryGrowsOnlyByReadCount() {
    initLibraryOnce();
    return ssh_version(SSH_VERSION_INT(0, 11, 0)) == nullptr;
}

}  // namespace

LibsshBackend::LibsshBackend() : libraryGrowsOnlyByReadCount_(libraryGrowsOnlyByReadCount()) {}

std::size_t LibsshBackend::receiveWindowFor(std::chrono::microseconds roundTrip) {
    const double seconds = std::chrono::duration<double>(roundTrip).count();
    const double wanted = 2 * kFastPathBytesPerSecond * std::max(seconds, 0.0);
    return std::clamp(std::size_t(std::min(wanted, double(kMaxReceiveWindow))), kMinReceiveWindow,
                      kMaxReceiveWindow);
}

void LibsshBackend::setRoundTrip(std::chrono::microseconds roundTrip) {
    if (roundTrip.count() <= 0) return;
    // The smallest round trip the connection has seen: queueing behind a
    // transfer only ever adds to one, and a window sized from those grew
    // with the very queue it then kept full (pings measured during a
    // download asked for the largest window, and waited behind it).
    if (smallestRoundTrip_.count() > 0 && roundTrip >= smallestRoundTrip_) return;
    smallestRoundTrip_ = roundTrip;
    const auto smallest = roundTrip;
    const std::size_t window = receiveWindowFor(smallest);
    if (window == receiveWindow_) return;
    VLOG_DEBUG("SSH: receive window %zu bytes for a round trip of %.1f ms", window,
               double(smallest.count()) / 1000.0);
    receiveWindow_ = window;
    // A wider window is granted on the next event rather than when data
    // next arrives, which on a stalled channel could be never.
    if (stage_ == Stage::Open && windowGrantDue() && !throttled_) advance();
}

LibsshBackend::~LibsshBackend() {
    free();
    wipe(password_);
}

void LibsshBackend::logEvent(const std::string& line) {
    if (logContext_) logContext_->log(line);
    if (frontend_) frontend_->handleLogEvent(line);
}

std::string LibsshBackend::libraryError() const {
    const char* text = session_ ? ssh_get_error(session_.get()) : nullptr;
    return text && *text ? text : "The SSH connection failed.";
}

LibsshBackend::Step LibsshBackend::fail(const std::string& message) {
    if (stage_ == Stage::Closed) return Step::Failed;
    logEvent(message);
    free();
    if (frontend_) frontend_->connectionFailedWithErrorMessage(message);
    return Step::Failed;
}

std::optional<std::string> LibsshBackend::init(SSHFrontend& frontend, Config& config, const std::string& host,
                                               int port, std::string* realhost, bool nodelay, bool keepalive) {
    if (stage_ != Stage::Idle) return std::string("Internal Error: SSH backend already initialised.");
    frontend_ = &frontend;
    config_ = config;
    host_ = host;
    port_ = port > 0 ? port : kDefaultPort;
    knownHostName_ = port_ == kDefaultPort ? host_ : "[" + host_ + "]:" + std::to_string(port_);
    if (host_.empty()) return std::string("No host name was given.");
    for (const std::string* text : {&host_, &config_.username, &config_.remote_cmd})
        if (text->find('\0') != std::string::npos) return std::string("A connection setting contains a NUL byte.");

    frontend.setState(SSHFrontend::kStateConnecting);
    logEvent("Looking up host \"" + host_ + "\"");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &list);
    if (rc != 0 || !list) {
        logEvent("Unable to look up host \"" + host_ + "\": " + gai_strerror(rc));
        stage_ = Stage::Closed;
        return std::string("Host does not exist");
    }
    addressList_.reset(list, freeaddrinfo);
    nextAddress_ = list;
    nodelay_ = nodelay;
    keepalive_ = keepalive;
    if (realhost) *realhost = host_;

    SSHResult started = startConnect();
    if (!started) {
        stage_ = Stage::Closed;
        return started.message;
    }
    if (stage_ == Stage::KeyExchange) advance();
    return std::nullopt;
}

// Starts a non-blocking connect to the next address; a refusal on the spot
// moves on to the following one.
SSHResult LibsshBackend::startConnect() {
    int lastError = 0;
    while (nextAddress_) {
        const addrinfo& ai = *nextAddress_;
        nextAddress_ = nextAddress_->ai_next;
        addressText_ = addressToText(ai);
        logEvent("Connecting to " + addressText_ + " port " + std::to_string(port_));
        tamo::files::UniqueFd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
        if (!fd) {
            lastError = errno;
            logEvent("Failed to connect to " + addressText_ + ": " + networkError(lastError));
            continue;
        }
        setSocketOptions(fd.get());
        if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) == 0) {
            fd_ = std::move(fd);
            stage_ = Stage::KeyExchange;
            return SSHResult::success();
        }
        if (errno == EINPROGRESS) {
            fd_ = std::move(fd);
            stage_ = Stage::TcpConnecting;
            return SSHResult::success();
        }
        lastError = errno;
        fd.reset();
        logEvent("Failed to connect to " + addressText_ + ": " + networkError(lastError));
    }
    return SSHResult::failure(networkError(lastError ? lastError : ECONNREFUSED), lastError);
}

void LibsshBackend::setSocketOptions(int fd) const {
    int one = 1;
    if (nodelay_) (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!keepalive_) return;
    // A link that drops without a word is found out within about two
    // minutes of silence, not the system's two hours.
    int idle = kKeepAliveIdleSeconds, interval = kKeepAliveIntervalSeconds, count = kKeepAliveProbes;
    (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

LibsshBackend::Step LibsshBackend::finishConnect() {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == EINPROGRESS || err == EALREADY) return Step::Again;
    if (err == 0) {
        stage_ = Stage::KeyExchange;
        return Step::Next;
    }
    fd_.reset();
    logEvent("Failed to connect to " + addressText_ + ": " + networkError(err));
    SSHResult next = startConnect();
    if (!next) {
        stage_ = Stage::Idle;  // let fail() report it
        return fail(networkError(err));
    }
    return stage_ == Stage::KeyExchange ? Step::Next : Step::Again;
}

LibsshBackend::Step LibsshBackend::startSession() {
    ssh_session session = ssh_new();
    if (!session) return fail("Unable to create an SSH session.");
    session_.reset(session);
    long verbosity = SSH_LOG_NOLOG;
    int port = port_;
    bool off = false;
    // libssh reads the network through the relay (large reads of our own),
    // its end of the relay's pair lent: it never closes a descriptor it was given.
    std::string relayError;
    relay_ = SocketRelay::start(std::move(fd_), relayError);
    if (!relay_) return fail(relayError);
    socket_t socket = relay_->libraryEnd();
    // libssh reads nothing of its own: no configuration files, no known-hosts
    // files (the frontend decides on host keys). Its default algorithm lists
    // are modern ones; we never widen them.
    bool ok = ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) == 0 &&
              ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &off) == 0 &&
              ssh_options_set(session, SSH_OPTIONS_HOST, host_.c_str()) == 0 &&
              ssh_options_set(session, SSH_OPTIONS_PORT, &port) == 0 &&
              ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == 0 &&
              ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == 0 &&
              (config_.username.empty() || ssh_options_set(session, SSH_OPTIONS_USER, config_.username.c_str()) == 0) &&
              ssh_options_set(session, SSH_OPTIONS_FD, &socket) == 0;
    if (!ok) return fail(libraryError());
    socketCounter_ = std::make_unique<ssh_counter_struct>();
    ssh_set_counters(session, socketCounter_.get(), nullptr);
    ssh_set_blocking(session, 0);
    return Step::Next;
}

void LibsshBackend::advance() {
    for (;;) {
        Step result = step();
        if (result != Step::Next) return;
    }
}

LibsshBackend::Step LibsshBackend::step() {
    switch (stage_) {
        case Stage::Idle:
        case Stage::Closed:
            return Step::Failed;
        case Stage::TcpConnecting:
            return finishConnect();
        case Stage::KeyExchange:
            return keyExchange();
        case Stage::HostKey:
            return checkHostKey();
        case Stage::AuthNone:
            return authNone();
        case Stage::AuthChoose:
            return chooseAuth();
        case Stage::AuthPublicKey:
            return authPublicKey();
        case Stage::AuthPassword:
            return authPassword();
        case Stage::AuthKeyboardInteractive:
            return authKeyboardInteractive();
        case Stage::ChannelOpen:
            return channelOpen();
        case Stage::ChannelExec:
            return channelExec();
        case Stage::Open:
            return pumpChannel();
    }
    return Step::Failed;
}

LibsshBackend::Step LibsshBackend::keyExchange() {
    if (!session_) {
        if (Step s = startSession(); s != Step::Next) return s;
    }
    int rc = ssh_connect(session_.get());
    connectStarted_ = true;
    if (!bannerLogged_ && ssh_get_serverbanner(session_.get())) {
        bannerLogged_ = true;
        logEvent(std::string("Server version: ") + ssh_get_serverbanner(session_.get()));
        if (const char* ours = ssh_get_clientbanner(session_.get())) logEvent(std::string("We claim version: ") + ours);
        logEvent("Doing Diffie-Hellman key exchange");
    }
    if (rc == SSH_AGAIN) return Step::Again;
    if (rc != SSH_OK) return fail(libraryError());
    if (const char* kex = ssh_get_kex_algo(session_.get())) logEvent(std::string("Key exchange method: ") + kex);
    stage_ = Stage::HostKey;
    return Step::Next;
}

LibsshBackend::Step LibsshBackend::checkHostKey() {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session_.get(), &key) != SSH_OK || !key) return fail(libraryError());
    std::unique_ptr<ssh_key_struct, void (*)(ssh_key)> keyHolder(key, ssh_key_free);
    char* b64 = nullptr;
    unsigned char* hash = nullptr;
    size_t hashLength = 0;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK) return fail(libraryError());
    std::string keyText = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64;
    ssh_string_free_char(b64);
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) != 0) return fail(libraryError());
    char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
    ssh_clean_pubkey_hash(&hash);
    std::string fingerprint = fp ? fp : "";
    ssh_string_free_char(fp);

    logEvent("Host key fingerprint is: " + std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + fingerprint);
    if (frontend_->verifyHostKey(keyText, fingerprint, knownHostName_) != 1) {
        logEvent("User aborted at host key verification");
        return fail("The host key of " + knownHostName_ + " was not accepted.");
    }
    if (const char* out = ssh_get_cipher_out(session_.get()))
        logEvent(std::string("Initialised ") + out + " client->server encryption");
    if (const char* in = ssh_get_cipher_in(session_.get()))
        logEvent(std::string("Initialised ") + in + " server->client encryption");
    stage_ = Stage::AuthNone;
    return Step::Next;
}

LibsshBackend::Step LibsshBackend::authNone() {
    int rc = ssh_userauth_none(session_.get(), nullptr);
    if (rc == SSH_AUTH_AGAIN) return Step::Again;
    if (rc == SSH_AUTH_ERROR) return fail(libraryError());
    if (rc == SSH_AUTH_SUCCESS) {
        frontend_->setAuthType(int(AuthType::None));
        stage_ = Stage::ChannelOpen;
        return Step::Next;
    }
    authMethods_ = ssh_userauth_list(session_.get(), nullptr);
    stage_ = Stage::AuthChoose;
    return Step::Next;
}

// The key first when one was given (the user asked for public-key login
// whenever possible), then the password, then keyboard-interactive.
LibsshBackend::Step LibsshBackend::chooseAuth() {
    if (config_.userkey && !triedKey_ && (authMethods_ & SSH_AUTH_METHOD_PUBLICKEY)) {
        stage_ = Stage::AuthPublicKey;
        logEvent("Trying public key authentication");
    } else if (authMethods_ & SSH_AUTH_METHOD_PASSWORD) {
        stage_ = Stage::AuthPassword;
    } else if (authMethods_ & SSH_AUTH_METHOD_INTERACTIVE) {
        stage_ = Stage::AuthKeyboardInteractive;
    } else {
        return fail(noLoginLeftMessage());
    }
    return Step::Next;
}

std::string LibsshBackend::noLoginLeftMessage() const {
    static constexpr std::pair<int, const char*> kMethodNames[] = {
        {SSH_AUTH_METHOD_PUBLICKEY, "public key"},
        {SSH_AUTH_METHOD_PASSWORD, "password"},
        {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"},
        {SSH_AUTH_METHOD_HOSTBASED, "host-based"},
        {SSH_AUTH_METHOD_GSSAPI_MIC, "GSSAPI (Kerberos)"},
    };
    std::string allowed;
    for (const auto& [method, name] : kMethodNames)
        if (authMethods_ & method) allowed += (allowed.empty() ? "" : ", ") + std::string(name);
    std::string message;
    if (triedKey_)
        message = "The server refused the key offered and allows no password.";
    else if (authMethods_ & SSH_AUTH_METHOD_PUBLICKEY)
        message = "The server allows no password, and no key was given to log in with.";
    else
        message = "The server allows no login with a key or a password.";
    return message + (allowed.empty() ? " It names no login method it allows." : " It allows: " + allowed + ".");
}

LibsshBackend::Step LibsshBackend::authPublicKey() {
    auto key = static_cast<ssh_key>(config_.userkey->handle());
    int rc = ssh_userauth_publickey(session_.get(), nullptr, key);
    if (rc == SSH_AUTH_AGAIN) return Step::Again;
    if (rc == SSH_AUTH_ERROR) return fail(libraryError());
    triedKey_ = true;
    return authAnswered(rc == SSH_AUTH_SUCCESS, AuthType::PublicKey, "Authenticating with public key",
                        "Server refused our key");
}

LibsshBackend::Step LibsshBackend::authPassword() {
    if (!passwordInFlight_) {
        std::optional<std::string> password = frontend_->getPassword();
        if (frontend_->state() == SSHFrontend::kStateDisconnectRequested) return fail("Login cancelled");
        if (!password) return fail("No password was given");
        password_ = std::move(*password);
        passwordInFlight_ = true;
    }
    // libssh wants the same arguments again while it answers "again".
    int rc = ssh_userauth_password(session_.get(), nullptr, password_.c_str());
    if (rc == SSH_AUTH_AGAIN) return Step::Again;
    passwordInFlight_ = false;
    wipe(password_);
    if (rc == SSH_AUTH_ERROR) return fail(libraryError());
    logEvent("Sent password");
    return authAnswered(rc == SSH_AUTH_SUCCESS, AuthType::Password, "Access granted", "Access denied");
}

LibsshBackend::Step LibsshBackend::authKeyboardInteractive() {
    int rc = ssh_userauth_kbdint(session_.get(), nullptr, nullptr);
    if (rc == SSH_AUTH_AGAIN) return Step::Again;
    if (rc == SSH_AUTH_ERROR) return fail(libraryError());
    if (rc == SSH_AUTH_INFO) {
        int prompts = ssh_userauth_kbdint_getnprompts(session_.get());
        if (prompts > 0) logEvent("Keyboard-interactive authentication prompts from server");
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            ssh_userauth_kbdint_getprompt(session_.get(), unsigned(i), &echo);
            std::string answer;
            if (!echo) {
                std::optional<std::string> password = frontend_->getPassword();
                if (frontend_->state() == SSHFrontend::kStateDisconnectRequested) return fail("Login cancelled");
                if (!password) return fail("No password was given");
                answer = std::move(*password);
            } else {
                answer = config_.username;
            }
            int set = ssh_userauth_kbdint_setanswer(session_.get(), unsigned(i), answer.c_str());
            wipe(answer);
            if (set < 0) return fail(libraryError());
        }
        return Step::Next;  // sends the answers on the next call
    }
    return authAnswered(rc == SSH_AUTH_SUCCESS, AuthType::KeyboardInteractive, "Access granted", "Access denied");
}

LibsshBackend::Step LibsshBackend::authAnswered(bool granted, AuthType type, const char* grantedEvent,
                                                const char* deniedEvent) {
    if (granted) {
        logEvent(grantedEvent);
        frontend_->setAuthType(int(type));
        stage_ = Stage::ChannelOpen;
        return Step::Next;
    }
    logEvent(deniedEvent);
    authMethods_ = ssh_userauth_list(session_.get(), nullptr);
    stage_ = Stage::AuthChoose;
    return Step::Next;
}

LibsshBackend::Step LibsshBackend::channelOpen() {
    if (!channel_) {
        ssh_channel channel = ssh_channel_new(session_.get());
        if (!channel) return fail(libraryError());
        channel_.reset(channel);
    }
    int rc = ssh_channel_open_session(channel_.get());
    if (rc == SSH_AGAIN) return Step::Again;
    if (rc != SSH_OK) return fail(libraryError());
    stage_ = Stage::ChannelExec;
    return Step::Next;
}

LibsshBackend::Step LibsshBackend::channelExec() {
    int rc = config_.remote_cmd.empty() ? ssh_channel_request_shell(channel_.get())
                                        : ssh_channel_request_exec(channel_.get(), config_.remote_cmd.c_str());
    if (rc == SSH_AGAIN) return Step::Again;
    if (rc != SSH_OK) return fail(libraryError());
    logEvent("Started a shell/command");
    if (!readBuffer_) readBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxReceiveWindow + kReadBufferBytes);
    stage_ = Stage::Open;
    return Step::Next;
}

bool LibsshBackend::libraryWritePending() const {
    // Once the channel is open, what the last flush left: libssh's poll
    // flags show interest in writability after every write of its own,
    // buffer empty or not, until a poll of its own sees the socket writable.
    // Read as bytes waiting, they held back what we had to send for as long
    // as the channel never ran dry (a small request behind a download).
    if (stage_ == Stage::Open) return libraryHoldsBytes_;
    return session_ && (ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) != 0;
}

bool LibsshBackend::flushLibrary() {
    // libssh only buffers a packet made after one of its writes until a
    // poll sees the socket writable; a flush polls when bytes wait, and its
    // answer says whether any still do.
    const int rc = ssh_blocking_flush(session_.get(), 0);
    if (rc == SSH_ERROR) return false;
    libraryHoldsBytes_ = rc == SSH_AGAIN;
    if (!libraryHoldsBytes_) inLibrary_ = 0;
    return true;
}

// Hands pending bytes to libssh as far as the channel window allows and
// the socket takes what libssh holds, and lets them leave at once. Answers
// false on a channel error.
bool LibsshBackend::pushPending() {
    if (!flushLibrary()) return false;
    while (pendingStart_ < pending_.size() && !libraryHoldsBytes_) {
        std::size_t window = ssh_channel_window_size(channel_.get());
        if (window == 0) break;
        std::size_t n = std::min({pending_.size() - pendingStart_, window, kWriteSliceBytes});
        int rc = ssh_channel_write(channel_.get(), pending_.data() + pendingStart_, uint32_t(n));
        if (rc < 0) return false;
        if (rc == 0) break;
        pendingStart_ += std::size_t(rc);
        inLibrary_ += std::size_t(rc);
        if (!flushLibrary()) return false;
    }
    if (pendingStart_ == pending_.size()) {
        pending_.clear();
        pendingStart_ = 0;
    } else if (pendingStart_ > pending_.size() / 2) {
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pendingStart_));
        pendingStart_ = 0;
    }
    return true;
}

// A grant is due once the frontend has consumed an eighth of the window
// since the last one (or the window has grown by as much): fewer adjust
// messages, and the server never runs dry while one is on its way.
bool LibsshBackend::windowGrantDue() const {
    if (!libraryGrowsOnlyByReadCount_) return false;
    const std::uint64_t consumed = delivered_ - held_;
    return consumed + receiveWindow_ >= grantedUpTo_ + receiveWindow_ / 8;
}

// Reads standard output and lets the server send up to the window beyond
// what has been consumed, never more: what it may still send, what libssh
// buffers and what the frontend holds stay within the window, so a slow
// consumer cannot make us hold more. The read asks for what is buffered
// plus the window still free; the session is non-blocking, so libssh copies
// only what it has (no more than the window it granted), and the buffer has
// room for the count. libssh's own top-up to 1,280,000 bytes when the
// window falls below half on a read still happens: it bounds what a stalled
// frontend makes us hold beyond the window.
int LibsshBackend::readGrantingWindow() {
    ssh_channel channel = channel_.get();
    const int available = ssh_channel_poll(channel, 0);
    if (available < 0) return available;
    if (std::size_t(available) > kReadBufferBytes)
        return ssh_channel_read_nonblocking(channel, readBuffer_.get(), uint32_t(kReadBufferBytes), 0);
    const int errorAvailable = ssh_channel_poll(channel, 1);
    const std::size_t inUse = std::size_t(available) + std::size_t(std::max(errorAvailable, 0)) + held_;
    grantedUpTo_ = delivered_ - held_ + receiveWindow_;
    if (inUse >= receiveWindow_)
        return ssh_channel_read_nonblocking(channel, readBuffer_.get(), uint32_t(kReadBufferBytes), 0);
    return ssh_channel_read(channel, readBuffer_.get(), uint32_t(std::size_t(available) + receiveWindow_ - inUse), 0);
}

// Hands what the channel has buffered to the frontend until it holds too
// much. Answers false when the remote side has finished.
bool LibsshBackend::deliverChannelData() {
    for (int isStderr : {1, 0}) {
        while (!throttled_ && deliveredThisTurn_ < kDeliverBytesPerTurn) {
            int n = !isStderr && windowGrantDue()
                        ? readGrantingWindow()
                        : ssh_channel_read_nonblocking(channel_.get(), readBuffer_.get(), uint32_t(kReadBufferBytes),
                                                       isStderr);
            if (n == SSH_EOF) break;
            if (n < 0) return false;
            if (n == 0) break;
            deliveredThisTurn_ += std::size_t(n);
            std::size_t held = frontend_->fromBackend(readBuffer_.get(), isStderr != 0, std::size_t(n));
            if (stage_ != Stage::Open) return false;
            delivered_ += std::size_t(n);
            held_ = held;
            if (held > kReadThrottleBytes) throttled_ = true;
        }
    }
    return true;
}

LibsshBackend::Step LibsshBackend::pumpChannel() {
    // Each round lets libssh send and take in what it can without waiting,
    // and delivers what it took in, since the socket will not be ready again
    // for bytes already read. libssh reads the socket whenever it is asked
    // about a stream it holds nothing of, so asking about one stream can
    // finish a packet of the other (or a window adjust) after that stream
    // was looked at. Rounds therefore go on until one takes nothing in:
    // then both streams are empty and the next wait on the socket sees news.
    // While the frontend is full the streams are still asked about, so the
    // socket is read (libssh keeps what comes, within our window) and stays
    // no ready event we ignore.
    //
    // A stream that never pauses would keep the rounds going for as long as
    // it lasts, and what the frontend has to send (a small request behind a
    // download) would wait for all of it: once kDeliverBytesPerTurn have
    // been delivered, the turn ends with the rest marked pending, and
    // rwxState() asks for the socket's writability so that the caller's next
    // wait returns at once and comes back here.
    std::uint64_t before;
    deliveredThisTurn_ = 0;
    inputPending_ = false;
    do {
        before = socketCounter_->in_bytes;
        if (!pushPending()) return fail(libraryError());
        if (!deliverChannelData()) return stage_ == Stage::Closed ? Step::Failed : fail(libraryError());
        if (throttled_ && (ssh_channel_poll(channel_.get(), 0) == SSH_ERROR ||
                           ssh_channel_poll(channel_.get(), 1) == SSH_ERROR))
            return fail(libraryError());
        if (deliveredThisTurn_ >= kDeliverBytesPerTurn) {
            inputPending_ = true;
            break;
        }
    } while (socketCounter_->in_bytes != before);
    // Reading may have made packets of libssh's own (window adjusts) that
    // wait for a poll: they leave now, and what stays is known to the wait.
    // The poll may take bytes in, which the next turn delivers at once.
    before = socketCounter_->in_bytes;
    if (!flushLibrary()) return fail(libraryError());
    if (socketCounter_->in_bytes != before) inputPending_ = true;

    // The server sends end of data before the exit status: wait for the
    // status too, or for the channel to close without one.
    bool drained = ssh_channel_is_eof(channel_.get()) && ssh_channel_poll(channel_.get(), 0) == SSH_EOF &&
                   ssh_channel_poll(channel_.get(), 1) <= 0;
    if (drained) exitStatus_ = ssh_channel_get_exit_status(channel_.get());
    bool channelDone = ssh_channel_is_closed(channel_.get()) || (drained && exitStatus_ != -1);
    if (channelDone && !throttled_) {
        logEvent("Remote command exited with status " + std::to_string(exitStatus_));
        if (frontend_->state() != SSHFrontend::kStateDisconnectRequested)
            frontend_->setState(SSHFrontend::kStateDisconnecting);
        free();
        frontend_->remoteDidExit();
        return Step::Failed;
    }
    if (ssh_get_status(session_.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) return fail(libraryError());
    return Step::Again;
}

int LibsshBackend::rwxState() const {
    switch (stage_) {
        case Stage::Idle:
        case Stage::Closed:
            return 0;
        case Stage::TcpConnecting:
            return kWrite | kExcept;
        case Stage::Open: {
            int state = kRead;
            if (inputPending_) state |= kWrite;
            bool room = pendingStart_ < pending_.size() && ssh_channel_window_size(channel_.get()) > 0;
            if (libraryWritePending() || room) state |= kWrite;
            return state;
        }
        default:
            return kRead | (libraryWritePending() ? kWrite : 0);
    }
}

int LibsshBackend::fileDescriptor() const {
    if (stage_ == Stage::Idle || stage_ == Stage::Closed) return -1;
    if (session_ && connectStarted_) return ssh_get_fd(session_.get());
    return fd_.get();
}

int LibsshBackend::networkSocket() const {
    if (stage_ == Stage::Idle || stage_ == Stage::Closed) return -1;
    return relay_ ? relay_->networkSocket() : fd_.get();
}

int LibsshBackend::selectResultForEvent(int event) {
    if (stage_ == Stage::Closed || stage_ == Stage::Idle) return 0;
    if (stage_ == Stage::TcpConnecting && !(event & (kWrite | kExcept))) return 1;
    advance();
    return stage_ == Stage::Closed ? 0 : 1;
}

std::size_t LibsshBackend::send(const std::uint8_t* bytes, std::size_t length) {
    if (stage_ == Stage::Closed) {
        // Nothing can leave any more; say so rather than pretend.
        VLOG_DEBUG("SSH: %d bytes to send after the connection closed", int(length));
        return length;
    }
    pending_.insert(pending_.end(), bytes, bytes + length);
    if (stage_ == Stage::Open) {
        // Letting the bytes leave may take some in, which the next turn
        // delivers at once: the socket will not be ready again for them.
        const std::uint64_t before = socketCounter_->in_bytes;
        if (!pushPending()) {
            fail(libraryError());
        } else if (socketCounter_->in_bytes != before) {
            inputPending_ = true;
        }
    }
    return sendbuffer();
}

std::size_t LibsshBackend::sendbuffer() const {
    if (stage_ == Stage::Closed) return 0;
    return pending_.size() - pendingStart_ + (libraryWritePending() ? inLibrary_ : 0);
}

Socket* LibsshBackend::socket() {
    if (stage_ == Stage::Idle || stage_ == Stage::Closed) return nullptr;
    return this;
}

void LibsshBackend::unthrottle(std::size_t bufsize) {
    held_ = std::min(bufsize, held_);
    if (bufsize > kReadThrottleBytes) return;
    const bool wasThrottled = std::exchange(throttled_, false);
    if (stage_ == Stage::Open && (wasThrottled || windowGrantDue())) advance();
}

std::string LibsshBackend::cipherName() const {
    const char* name = session_ ? ssh_get_cipher_out(session_.get()) : nullptr;
    return name ? name : "";
}

void LibsshBackend::free() {
    stage_ = Stage::Closed;
    channel_.reset();
    session_.reset();
    // libssh leaves a descriptor it was given open: it stays ours to close,
    // after the session has said goodbye on it (the relay sends that out).
    relay_.reset();
    fd_.reset();
    pending_.clear();
    pendingStart_ = 0;
    inLibrary_ = 0;
    libraryHoldsBytes_ = false;
    wipe(password_);
}

}  // namespace tamo::ssh
