#include "platform-services/ssh/SocketRelay.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "foundation/QSWorkerThread.h"
#include "foundation/VarendalLogger.h"

namespace tamo::ssh {
namespace {

// Bytes on their way one direction: filled by one read, emptied by writes.
struct Piece {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(SocketRelay::kReadBytes);
    std::size_t start = 0, end = 0;
    bool empty() const { return start == end; }
    // Reads into an empty piece: > 0 bytes, 0 at the end, -1 on an error,
    // -2 when nothing is there yet.
    ssize_t fill(int fd) {
        const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), 0);
        if (n > 0) {
            start = 0;
            end = std::size_t(n);
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return -2;
        return n;
    }
    // Writes what it holds as far as `fd` takes it; false on an error.
    bool drain(int fd) {
        while (!empty()) {
            const ssize_t n = ::send(fd, bytes.data() + start, end - start, MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            start += std::size_t(n);
        }
        start = end = 0;
        return true;
    }
};

}  // namespace

std::unique_ptr<SocketRelay> SocketRelay::start(tamo::files::UniqueFd network, std::string& error) {
    std::unique_ptr<SocketRelay> relay(new SocketRelay());
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        error = "Network error: " + std::string(std::strerror(errno));
        return nullptr;
    }
    relay->pair_[0].reset(fds[0]);
    relay->pair_[1].reset(fds[1]);
    for (int fd : fds) {
        const int size = kPairBufferBytes;
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    relay->network_ = std::move(network);
    SocketRelay* self = relay.get();
    relay->thread_ = QSWorkerThread::start("socket relay", [self] { self->run(); }, [self](const std::string&) {
        // libssh reads the end of the stream and ends the session.
        (void)::shutdown(self->pair_[0].get(), SHUT_RDWR);
    });
    return relay;
}

SocketRelay::~SocketRelay() {
    stopping_ = true;
    // The relay reads the end of what libssh wrote, sends the rest out and
    // ends; the shut pair wakes it wherever it waits.
    (void)::shutdown(pair_[1].get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
}

void SocketRelay::run() {
    using Clock = std::chrono::steady_clock;
    const int net = network_.get();
    const int lib = pair_[0].get();
    // However the relay ends, libssh's end then reads what was passed on and
    // the end of the stream, never a pair that stays open with nobody on it.
    struct ShutLibraryOnExit {
        int fd;
        ~ShutLibraryOnExit() { (void)::shutdown(fd, SHUT_RDWR); }
    } shutLibrary{lib};
    Piece toLibrary, toNetwork;
    bool networkOpen = true;   // the network may still bring bytes
    bool libraryOpen = true;   // libssh may still write bytes
    bool libraryToldEnd = false;
    bool networkHungUp = false;  // reported at every wait until read to its end
    std::optional<Clock::time_point> deadline;
    for (;;) {
        if (!networkOpen && toLibrary.empty() && !libraryToldEnd) {
            (void)::shutdown(lib, SHUT_WR);
            libraryToldEnd = true;
        }
        if (!libraryOpen && toNetwork.empty()) {
            (void)::shutdown(net, SHUT_WR);
            return;
        }
        pollfd fds[2] = {{net, 0, 0}, {lib, 0, 0}};
        if (networkOpen && toLibrary.empty()) fds[0].events |= POLLIN;
        if (!toNetwork.empty()) fds[0].events |= POLLOUT;
        if (libraryOpen && toNetwork.empty()) fds[1].events |= POLLIN;
        if (!toLibrary.empty() && !libraryToldEnd) fds[1].events |= POLLOUT;
        // A network that hung up would end every wait at once while libssh
        // has not yet taken what came before.
        if ((networkHungUp || !networkOpen) && fds[0].events == 0) fds[0].fd = -1;
        // So would libssh's end once the stop has shut it, while what libssh
        // wrote last waits for the network.
        if (stopping_ && fds[1].events == 0) fds[1].fd = -1;
        int timeout = -1;
        if (stopping_) {
            if (!deadline) deadline = Clock::now() + kCloseFlushTime;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return;
            timeout = int(left.count());
        }
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) networkHungUp = true;
        // The network: one large read whenever it has something.
        if ((fds[0].events & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = toLibrary.fill(net);
            if (n > 0) {
                bytesFromNetwork_ += std::uint64_t(n);
                ++networkReads_;
            } else if (n != -2) {
                networkOpen = false;
            }
        }
        // Passed on at once, as far as libssh's end takes it.
        if (!toLibrary.empty() && !libraryToldEnd && !toLibrary.drain(lib)) {
            // libssh's end is gone: nothing more is delivered.
            toLibrary.start = toLibrary.end = 0;
            networkOpen = false;
        }
        if ((fds[1].events & POLLIN) && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = toNetwork.fill(lib);
            if (n == 0 || n == -1) libraryOpen = false;
        }
        if (!toNetwork.empty() && !toNetwork.drain(net)) {
            // The network refuses what libssh wrote: the session ends on the
            // end of stream libssh reads next.
            toNetwork.start = toNetwork.end = 0;
            networkOpen = false;
            libraryOpen = false;
        }
        // Woken by the stop with nothing to wait for.
        if (stopping_ && (fds[1].revents & POLLHUP) && toNetwork.empty() && !libraryOpen) return;
    }
}

}  // namespace tamo::ssh
