// One SSH library back end with its configuration record, behind an
// interface the I/O manager drives (and tests replace). Owned by the I/O
// manager; used on the connection thread only, but for noteRoundTrip.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/QSBytes.h"
#include "platform-services/ssh/SSHLibrary.h"

class SSHBackend {
public:
    SSHBackend() = default;
    virtual ~SSHBackend();
    SSHBackend(const SSHBackend&) = delete;
    SSHBackend& operator=(const SSHBackend&) = delete;

    // Starts the SSH back end of the table; answers the library's error text,
    // or nothing when the connection is under way.
    virtual std::optional<std::string> puttyBackendInit(SSHFrontend* frontend, tamo::ssh::Config& config,
                                                        const std::string& host, int port, std::string* realhost,
                                                        bool nodelay, bool tcpKeepAlive);
    virtual tamo::ssh::Socket* socket();
    // 0 when there is no socket.
    virtual int rwxState();
    // -1 when there is no socket.
    virtual int fileDescriptor();
    // The network connection itself (for its options); -1 when there is none.
    virtual int networkSocket();
    virtual int selectResultForEvent(int event);
    virtual int sendok();
    virtual std::size_t sendbuffer();
    virtual int socketBufferSize();
    std::size_t send(const Bytes& data) { return send(data.data(), data.size()); }
    virtual std::size_t send(const std::uint8_t* bytes, std::size_t length);
    virtual void provide_logctx(tamo::ssh::LogContext* context);
    virtual int exitcode();
    // Closes the connection once; later calls do nothing.
    virtual void closeSocket();
    tamo::ssh::Config& getConfig() { return config_; }
    virtual int fallback_cmd();
    virtual void unthrottle(std::size_t bufsize);
    // The negotiated cipher, for diagnostics.
    virtual std::string cipherName();
    // A measured round trip, from any thread: the back end takes it on
    // its next event.
    void noteRoundTrip(std::chrono::microseconds roundTrip) { roundTripMicros_.store(roundTrip.count()); }

    std::string description() const;

private:
    void passRoundTrip();

    std::atomic<std::int64_t> roundTripMicros_{0};  // 0: nothing new
    const tamo::ssh::BackendEntry* table_ = nullptr;  // the remembered table entry
    std::unique_ptr<tamo::ssh::Backend> backend_;      // null once closed
    tamo::ssh::Config config_;
};

// Makes the back ends of new connections.
class SSHBackendFactory {
public:
    virtual ~SSHBackendFactory() = default;
    static std::shared_ptr<SSHBackendFactory> factory();
    virtual std::shared_ptr<SSHBackend> newSSHBackend();
};
