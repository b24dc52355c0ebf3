#include "testing/DelayRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>

using tamo::files::UniqueFd;

namespace tamo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// One read's worth; large so that a fast sender is never paced by the relay.
constexpr std::size_t kReadSize = std::size_t(1) << 20;
// What one direction may hold in flight before it stops reading: far above
// what any link here carries in one delay, only a bound on memory.
constexpr std::size_t kMaxQueued = std::size_t(256) << 20;

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

struct Piece {
    Clock::time_point due;
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0, sent = 0;
};

// Moves one direction of a connection: reads from `from` whenever there is
// data, stamps each piece with when it may go on and writes it to `to` once
// that time has come. Both descriptors are non-blocking. On an error either
// way both sockets are shut, which also ends the other direction.
void pump(int from, int to, std::chrono::microseconds delay, std::atomic<std::uint64_t>* passed) {
    std::deque<Piece> pending;
    std::size_t queued = 0;
    bool ended = false;
    const auto fail = [&] {
        ::shutdown(from, SHUT_RDWR);
        ::shutdown(to, SHUT_RDWR);
    };
    for (;;) {
        if (ended && pending.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
        }
        const auto now = Clock::now();
        const bool due = !pending.empty() && pending.front().due <= now;
        pollfd fds[2];
        nfds_t count = 0;
        int readAt = -1, writeAt = -1;
        if (!ended && queued < kMaxQueued) readAt = int(count), fds[count++] = {from, POLLIN, 0};
        if (due) writeAt = int(count), fds[count++] = {to, POLLOUT, 0};
        timespec wait{};
        timespec* timeout = nullptr;
        if (!pending.empty() && !due) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(pending.front().due - now).count();
            wait.tv_sec = left / 1000000000;
            wait.tv_nsec = left % 1000000000;
            timeout = &wait;
        }
        if (::ppoll(fds, count, timeout, nullptr) < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        if (readAt >= 0 && fds[readAt].revents) {
            // Read straight into a piece of the size waiting: no second copy.
            int waiting = 0;
            if (::ioctl(from, FIONREAD, &waiting) != 0 || waiting <= 0) waiting = 1;
            const std::size_t size = std::min<std::size_t>(std::size_t(waiting), kReadSize);
            Piece piece{{}, std::make_unique_for_overwrite<char[]>(size)};
            const ssize_t n = ::read(from, piece.bytes.get(), size);
            if (n > 0) {
                piece.size = std::size_t(n);
                piece.due = Clock::now() + delay;
                queued += std::size_t(n);
                pending.push_back(std::move(piece));
            } else if (n == 0) {
                ended = true;
            } else if (errno != EAGAIN && errno != EINTR) {
                return fail();
            }
        }
        if (writeAt >= 0 && fds[writeAt].revents) {
            const auto sendNow = Clock::now();
            while (!pending.empty() && pending.front().due <= sendNow) {
                Piece& piece = pending.front();
                const ssize_t n = ::send(to, piece.bytes.get() + piece.sent, piece.size - piece.sent, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EINTR) break;
                    return fail();
                }
                piece.sent += std::size_t(n);
                queued -= std::size_t(n);
                if (passed) *passed += std::uint64_t(n);
                if (piece.sent < piece.size) break;
                pending.pop_front();
            }
        }
    }
}

}  // namespace

// A listening socket on 127.0.0.1 at a port the system picks; answers it.
UniqueFd listenOnLoopback(int& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 64) != 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
    port = ntohs(addr.sin_port);
    return fd;
}

UniqueFd connectToLoopback(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in addr = loopback(port);
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

void setNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

struct DelayRelay::Link {
    UniqueFd client, server;
    std::thread toServer, toClient;
    std::atomic<int> running{2};
};

DelayRelay::DelayRelay(int targetPort, std::chrono::microseconds oneWayDelay)
    : targetPort_(targetPort), delay_(oneWayDelay), listener_(listenOnLoopback(port_)) {
    acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayRelay::~DelayRelay() {
    {
        std::lock_guard l(lock_);
        stopping_ = true;
    }
    // Wakes the blocked accept.
    ::shutdown(listener_.get(), SHUT_RDWR);
    acceptor_.join();
    for (auto& link : links_) {
        ::shutdown(link->client.get(), SHUT_RDWR);
        ::shutdown(link->server.get(), SHUT_RDWR);
        link->toServer.join();
        link->toClient.join();
    }
}

void DelayRelay::acceptLoop() {
    for (;;) {
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::lock_guard l(lock_);
        if (stopping_) return;
        if (!client) continue;
        // What has ended goes before what comes in, so a long run keeps few threads.
        std::erase_if(links_, [](const std::unique_ptr<Link>& link) {
            if (link->running > 0) return false;
            link->toServer.join();
            link->toClient.join();
            return true;
        });
        UniqueFd server = connectToLoopback(targetPort_);
        if (!server) continue;
        auto link = std::make_unique<Link>();
        link->client = std::move(client);
        link->server = std::move(server);
        for (int fd : {link->client.get(), link->server.get()}) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            setNoDelay(fd);
        }
        Link* raw = link.get();
        const auto delay = delay_;
        raw->toServer = std::thread([raw, delay] {
            pump(raw->client.get(), raw->server.get(), delay, nullptr);
            --raw->running;
        });
        auto* passed = &bytesToClient_;
        raw->toClient = std::thread([raw, delay, passed] {
            pump(raw->server.get(), raw->client.get(), delay, passed);
            --raw->running;
        });
        links_.push_back(std::move(link));
    }
}

}  // namespace tamo::testing
