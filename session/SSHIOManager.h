// Runs one SSH session for its frontend (the connection), one I/O step at a
// time, on the connection's thread: select over the session's socket and a
// wake-up pipe, hand ready events to the SSH library, then pass the
// frontend's outgoing bytes on with flow control and back-off.
//
// Owned by its connection. Every member runs on the connection thread
// except outgoingDataIsAvailable and outgoingDataIsUnavailable, which any
// thread may call; the pipe (guarded by pipeLock_) is all they touch.
#pragma once

#include <sys/select.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/files/UniqueHandle.h"
#include "platform-services/ssh/SSHLibrary.h"
#include "session/Putty.h"
#include "session/SSHBackend.h"
#include "session/SSHConnectionClosedException.h"

class SSHIOManager {
public:
    // New data is asked for only while the library holds fewer bytes than
    // this, so a whole chunk never waits long behind a full window. It is
    // the only brake on sending: while the library holds more, the thread
    // waits for the socket to take it, and never sleeps on a timer (a
    // library that kept bytes at ten sends spread over two seconds used to
    // pause the thread for 1.1 s, which in every long upload was a pause
    // every two seconds and cost a third of its speed).
    static constexpr long kMaxBytesInLibrary = 2048;
    // The user default that asks for public-key login when a key can be read.
    static constexpr const char* kUsePublicKeyDefault = "usePublicKeyEncryptionWheneverPossible";

    SSHIOManager();
    explicit SSHIOManager(std::shared_ptr<SSHBackendFactory> backendFactory);
    SSHIOManager(std::shared_ptr<SSHBackendFactory> backendFactory, std::shared_ptr<Putty> putty);
    ~SSHIOManager();
    SSHIOManager(const SSHIOManager&) = delete;
    SSHIOManager& operator=(const SSHIOManager&) = delete;

    // Starts the session; 0 on success, -1 on failure (the frontend has been
    // told why, except when the wake-up pipe cannot be made).
    int openFrontend(SSHFrontend* frontend, const std::string& hostname, int port, const std::string& username,
                     const std::string& command);
    // True once logged in and the command runs; otherwise waits for one
    // event of the socket, or a wake-up, and hands the events to the library.
    bool processConnectEvent();
    // One turn of the session: wait for the socket or a wake-up, hand the
    // events to the library, then send what the frontend has.
    void processNetworkEvent();
    // Wakes the select of the connection thread (any thread). The frontend
    // calls it when it has data to hand over, and outgoingDataIsUnavailable
    // once it has none left: the pipe stays readable in between, and the
    // select waits on it only while the library has room for more.
    void outgoingDataIsAvailable();
    // Drains the wake-up bytes (any thread).
    void outgoingDataIsUnavailable();
    // Ends the connection thread's current or next wait at once (any
    // thread), also while the library is full and the wake-up pipe is not
    // waited on; the thread then looks at why (a cancel, a lost peer).
    void interrupt();
    void close();

    SSHFrontend* frontend() const { return frontend_; }
    void setFrontend(SSHFrontend* frontend) { frontend_ = frontend; }
    std::shared_ptr<SSHBackend> backend() const { return backend_; }
    void setBackend(std::shared_ptr<SSHBackend> backend) { backend_ = std::move(backend); }

    // The steps of one turn, for the connection's own synchronous reads.
    int collectNetworkFds();
    int createFDSetsForEvents(int mask);
    int selectUntilResult(int nfds);
    void processSelectResult();
    void writeFromFrontend();

    // Diagnostics, not called by the system.
    void logSelectDebugInfo();
    std::string rwxForFD(int fd);
    void closeRandomly();

private:
    int selfPipeReadEnd() const;
    int interruptPipeReadEnd() const;
    // Bytes the library may still be given before the frontend is asked no
    // more (0 or less: full).
    long roomInLibrary();

    std::shared_ptr<SSHBackendFactory> backendFactory_;
    std::shared_ptr<Putty> putty_;
    SSHFrontend* frontend_ = nullptr;  // not owned: the connection owns this manager
    std::shared_ptr<SSHBackend> backend_;
    std::unique_ptr<tamo::ssh::LogContext> logctx_;
    fd_set rset_, wset_, xset_;

    mutable std::mutex pipeLock_;
    tamo::files::UniqueFd selfpipe_[2];  // guarded by pipeLock_; [0] read end, [1] write end
    tamo::files::UniqueFd interruptPipe_[2];  // guarded by pipeLock_; always waited on
};
