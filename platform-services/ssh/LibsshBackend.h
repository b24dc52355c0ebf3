// The SSH back end on libssh: our own name look-up and non-blocking connect,
// the connected socket carried to libssh through a relay that reads the
// network in large pieces (SocketRelay), and a state machine that the
// caller's select loop advances one ready event at a time through key
// exchange, host-key check, login and the channel running the command.
// Owned by whoever created it (the session's SSHBackend); all members run on
// the one thread that drives it.
#pragma once

#include <netdb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/UniqueHandle.h"
#include "platform-services/ssh/SocketRelay.h"
#include "platform-services/ssh/SSHLibrary.h"

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_counter_struct;

namespace tamo::ssh {

class LibsshBackend final : public Backend, public Socket {
public:
    // Bytes of received channel data the frontend may hold before we stop
    // reading the channel, so the server's window closes instead of memory
    // filling up.
    static constexpr std::size_t kReadThrottleBytes = 4 * 1024 * 1024;
    // Largest piece handed to libssh at once, so little waits inside libssh
    // where we cannot count it.
    static constexpr std::size_t kWriteSliceBytes = 64 * 1024;
    // One read from the channel.
    static constexpr std::size_t kReadBufferBytes = 64 * 1024;
    // Channel bytes delivered in one turn while more keep coming, before the
    // caller gets to send what it has: a few of the stream's chunks.
    static constexpr std::size_t kDeliverBytesPerTurn = 128 * 1024;
    // TCP keep-alive, when asked for: probes after this much silence, this
    // far apart, and the connection given up after this many unanswered.
    static constexpr int kKeepAliveIdleSeconds = 60;
    static constexpr int kKeepAliveIntervalSeconds = 15;
    static constexpr int kKeepAliveProbes = 4;
    // The receive window: what the server may send before we have taken it.
    // It starts small enough that the stock sshd's buffer (grown 32 KiB at a
    // time with a copy) costs nothing on a near link, and follows the round
    // trip: twice what a fast path carries in one, within the bounds. All of
    // it may be on its way ahead of a small reply, so a near link keeps it
    // no wider than it needs: at the floor, about what libssh 0.10 grants
    // by itself (1,280,000 bytes), a reply waits behind at most 1 MiB.
    static constexpr std::size_t kInitialReceiveWindow = 2 * 1024 * 1024;
    static constexpr std::size_t kMinReceiveWindow = 1024 * 1024;
    static constexpr std::size_t kMaxReceiveWindow = 16 * 1024 * 1024;
    static constexpr double kFastPathBytesPerSecond = 400.0 * 1024 * 1024;
    // The receive window for a round trip of `roundTrip`.
    static std::size_t receiveWindowFor(std::chrono::microseconds roundTrip);

    LibsshBackend();
    ~LibsshBackend() override;

    std::optional<std::string> init(SSHFrontend& frontend, Config& config, const std::string& host, int port,
                                    std::string* realhost, bool nodelay, bool keepalive) override;
    void free() override;
    std::size_t send(const std::uint8_t* bytes, std::size_t length) override;
    std::size_t sendbuffer() const override;
    Socket* socket() override;
    int sendok() const override { return stage_ == Stage::Open ? 1 : 0; }
    int exitcode() const override { return exitStatus_; }
    void provide_logctx(LogContext* context) override { logContext_ = context; }
    void unthrottle(std::size_t bufsize) override;
    std::string cipherName() const override;
    void setRoundTrip(std::chrono::microseconds roundTrip) override;
    std::size_t receiveWindow() const override { return receiveWindow_; }

    int rwxState() const override;
    int fileDescriptor() const override;
    int networkSocket() const override;
    int selectResultForEvent(int event) override;
    int socketBufferSize() const override { return int(inLibrary_); }
    // What carries the connection once connected (tests, benches); null before and after.
    const SocketRelay* relay() const { return relay_.get(); }

private:
    enum class Stage {
        Idle,
        TcpConnecting,
        KeyExchange,
        HostKey,
        AuthNone,
        AuthChoose,
        AuthPublicKey,
        AuthPassword,
        AuthKeyboardInteractive,
        ChannelOpen,
        ChannelExec,
        Open,
        Closed,
    };
    enum class Step { Again, Next, Failed };

    struct SessionDeleter {
        void operator()(ssh_session_struct* session) const;
    };
    struct ChannelDeleter {
        void operator()(ssh_channel_struct* channel) const;
    };

    void logEvent(const std::string& line);
    // Reports a failure once, closes, and moves to Closed.
    Step fail(const std::string& message);
    std::string libraryError() const;

    SSHResult startConnect();
    void setSocketOptions(int fd) const;
    Step finishConnect();
    Step startSession();
    void advance();
    Step step();
    Step keyExchange();
    Step checkHostKey();
    Step authNone();
    Step chooseAuth();
    // Why no login is left to try, with the methods the server allows.
    std::string noLoginLeftMessage() const;
    Step authPublicKey();
    Step authPassword();
    Step authKeyboardInteractive();
    // After the server answered an attempt: on to the channel when it let us
    // in, else back to choosing among the methods it still offers.
    Step authAnswered(bool granted, AuthType type, const char* grantedEvent, const char* deniedEvent);
    Step channelOpen();
    Step channelExec();
    Step pumpChannel();
    bool deliverChannelData();
    bool windowGrantDue() const;
    int readGrantingWindow();
    bool pushPending();
    // Lets libssh write what it holds as far as the socket takes it now;
    // false on a session error.
    bool flushLibrary();
    bool libraryWritePending() const;

    SSHFrontend* frontend_ = nullptr;  // not owned; outlives the back end's use
    LogContext* logContext_ = nullptr;  // not owned
    Config config_;
    Stage stage_ = Stage::Idle;
    std::string host_;
    std::string knownHostName_;
    int port_ = kDefaultPort;

    std::shared_ptr<addrinfo> addressList_;  // freed with freeaddrinfo
    const addrinfo* nextAddress_ = nullptr;
    std::string addressText_;
    tamo::files::UniqueFd fd_;  // ours to close; moves into the relay once connected
    // Carries the connection between the network and libssh's end of a
    // local socket pair, from key exchange on.
    std::unique_ptr<SocketRelay> relay_;

    // libssh counts the bytes it reads from the socket here; declared before
    // the session, which writes it until it is gone.
    std::unique_ptr<ssh_counter_struct> socketCounter_;
    std::unique_ptr<ssh_session_struct, SessionDeleter> session_;
    std::unique_ptr<ssh_channel_struct, ChannelDeleter> channel_;
    bool bannerLogged_ = false;
    bool connectStarted_ = false;
    bool nodelay_ = false;
    bool keepalive_ = false;

    int authMethods_ = 0;
    bool triedKey_ = false;
    std::string password_;       // the attempt in flight; wiped afterwards
    bool passwordInFlight_ = false;

    std::vector<std::uint8_t> pending_;  // accepted, not yet handed to libssh
    std::size_t pendingStart_ = 0;
    std::size_t inLibrary_ = 0;          // handed to libssh, maybe still in its buffer
    bool libraryHoldsBytes_ = false;     // the last flush left bytes in libssh's buffer
    bool throttled_ = false;
    bool inputPending_ = false;  // a turn ended with bytes still coming in
    std::size_t deliveredThisTurn_ = 0;
    int exitStatus_ = -1;
    // Room for one read that also grants window (see readGrantingWindow):
    // allocated once, only the pages a read fills are ever touched.
    std::unique_ptr<std::uint8_t[]> readBuffer_;

    // The receive window and what it rests on. Bytes "consumed" are those
    // the frontend has taken and no longer holds.
    const bool libraryGrowsOnlyByReadCount_;
    std::size_t receiveWindow_ = kInitialReceiveWindow;
    std::chrono::microseconds smallestRoundTrip_{0};  // 0 until the first
    std::uint64_t delivered_ = 0;    // handed to the frontend
    std::size_t held_ = 0;           // of those, what the frontend still holds
    std::uint64_t grantedUpTo_ = 0;  // consumed + window at the last grant
};

}  // namespace tamo::ssh
