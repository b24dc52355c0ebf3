// Stands between the connected TCP socket and libssh. libssh 0.10 reads its
// socket 4 KiB at a time, with a poll before each read, and offers no way
// to hand it bytes read elsewhere; on the TCP stack each of those reads also
// returns receive window to the peer. The relay reads the network in large
// pieces (up to kReadBytes when readable) on a thread of its own and passes
// them through a local socket pair whose other end libssh reads, and
// carries what libssh writes back to the network. libssh's many small reads
// then meet a local socket, and the connection's thread no longer spends
// them in the TCP stack.
//
// Ownership and threads: the relay owns the network socket and both ends of
// the pair; libssh is lent libraryEnd() and never closes it. The relay's
// thread (started through QSWorkerThread) is the only one that touches the
// network socket once started. When the network side ends (end of stream
// or an error), what arrived is passed on and libssh's end then reads the
// end of stream; when libssh's end is shut (the destructor), what libssh
// wrote last is sent out, for at most kCloseFlushTime, and the thread ends.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "platform/files/UniqueHandle.h"

namespace tamo::ssh {

class SocketRelay {
public:
    // Most bytes one read of the network takes, and most held each way.
    static constexpr std::size_t kReadBytes = 256 * 1024;
    // Buffer sizes asked for on the socket pair, so a whole read fits.
    static constexpr int kPairBufferBytes = 512 * 1024;
    // How long the last bytes libssh wrote may take to leave at the end.
    static constexpr std::chrono::milliseconds kCloseFlushTime{1000};

    // Takes the connected, non-blocking `network` socket and starts the
    // thread; nothing when the pair cannot be made (`error` says why).
    static std::unique_ptr<SocketRelay> start(tamo::files::UniqueFd network, std::string& error);
    ~SocketRelay();
    SocketRelay(const SocketRelay&) = delete;
    SocketRelay& operator=(const SocketRelay&) = delete;

    // libssh's end of the pair.
    int libraryEnd() const { return pair_[1].get(); }
    // The network socket (for its options; never read or written here).
    int networkSocket() const { return network_.get(); }
    // Bytes read from the network and reads that took them (tests, benches).
    std::uint64_t bytesFromNetwork() const { return bytesFromNetwork_.load(); }
    std::uint64_t networkReads() const { return networkReads_.load(); }

private:
    SocketRelay() = default;
    void run();

    tamo::files::UniqueFd network_;
    std::array<tamo::files::UniqueFd, 2> pair_;  // [0] the relay's end, [1] libssh's
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> bytesFromNetwork_{0};
    std::atomic<std::uint64_t> networkReads_{0};
    std::thread thread_;
};

}  // namespace tamo::ssh
