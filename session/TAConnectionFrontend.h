// The SSH library's frontend for one connection: it takes the channel's
// bytes (held for the start-up conversation until the protocol starts,
// then handed to the connection's channel pump), gives the library the
// chunks the task list queues, answers for passwords (the shortcut's, the
// keychain's, then the connect dialog's) and host keys (against the user
// default "knownHosts"), turns the library's log lines into progress texts
// and its failures into connection states, and keeps what the library
// tells of the login (its kind, the key importer).
//
// Ownership: one per connection, which owns it (std::unique_ptr, made once
// the connection's pump exists) and outlives it. It reaches the connection
// through a plain reference and the connection's public members only, and
// the pump through another.
//
// Threads: the library calls it on the connection's I/O thread, and the
// connection's start-up channel, on that thread too, reads the bytes it
// holds; all of that is the I/O thread's. bytesReceived (atomic), authType
// and sshKeyImporter (guarded by lock_) may be read from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/QSBytes.h"
#include "platform-services/ssh/SSHFrontend.h"
#include "protocol/TAByteBuffer.h"

class TAChannelPump;
class TAConnection;

class TAConnectionFrontend final : public SSHFrontend {
public:
    // Capacity the receive buffer of the start-up phase starts with.
    static constexpr std::size_t kInitialReceiveCapacity = 0x40000;

    TAConnectionFrontend(TAConnection& connection, TAChannelPump& pump);
    TAConnectionFrontend(const TAConnectionFrontend&) = delete;
    TAConnectionFrontend& operator=(const TAConnectionFrontend&) = delete;

    // ---- SSHFrontend (I/O thread) ----
    std::size_t fromBackend(const std::uint8_t* bytes, bool isStandardErr, std::size_t length) override;
    std::optional<Bytes> provideDataOfLength(std::size_t length) override;
    std::optional<std::string> getPassword() override;
    int verifyHostKey(const std::string& key, const std::string& fingerprint, const std::string& host) override;
    int state() override;
    void setState(int state) override;
    void connectionFailedWithErrorMessage(const std::string& message) override;
    void handleLogEvent(const std::string& line) override;
    void remoteDidExit() override;
    void setAuthType(int authType) override;
    void setSSHKeyImporter(std::shared_ptr<PuttyPublicKeyImporter> importer) override;
    // The progress text a line of the SSH library's log becomes.
    static std::string translatePuttyLogEventMessage(const std::string& line);

    // ---- The start-up phase (I/O thread) ----
    // What the channel brought before the protocol started, for the
    // connection's start-up reads (and its push-backs).
    TAByteBuffer& startupBytes() { return dataIn_; }
    // What the remote side wrote to standard error before the protocol
    // started (its last TAShellChannel::kMaxErrorOutput bytes).
    const std::string& startupErrorOutput() const { return startupErrorOutput_; }
    // While the start-up conversation runs, the end of the remote command
    // is only noted: the conversation gives the reason.
    void setInStartupConversation(bool inConversation) { inStartupConversation_ = inConversation; }
    bool remoteExitedInStartup() const { return remoteExitedInStartup_; }
    // The agent's start line has been read: from now on the channel's
    // bytes go to the pump, those still held first.
    void startProtocol();

    // ---- Any thread ----
    // Every byte the channel has brought, for the connection's ping deadline.
    std::uint64_t bytesReceived() const { return bytesReceived_.load(); }
    int authType() const;
    std::shared_ptr<PuttyPublicKeyImporter> sshKeyImporter() const;

private:
    TAConnection& connection_;
    TAChannelPump& pump_;

    // I/O thread only.
    TAByteBuffer dataIn_;             // received before the protocol starts
    bool bufferingForRead_ = true;    // true until the agent's start line has been read
    std::string startupErrorOutput_;  // the remote standard error before then, its last bytes
    bool inStartupConversation_ = false;
    bool remoteExitedInStartup_ = false;  // the shell ended while the conversation ran
    bool hasTriedOriginalPassword_ = false;

    std::atomic<std::uint64_t> bytesReceived_{0};

    mutable std::mutex lock_;
    int authType_ = 0;                                        // guarded by lock_
    std::shared_ptr<PuttyPublicKeyImporter> sshKeyImporter_;  // guarded by lock_
};
