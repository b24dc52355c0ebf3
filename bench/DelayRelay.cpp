#include "bench/DelayRelay.h"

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

#include <fmt/core.h>

#include "bench/BenchSupport.h"

using tamo::files::UniqueFd;

namespace tamo::bench {

namespace {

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

struct Piece {
    Clock::time_point due;
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0, sent = 0;
};

// Moves one direction of a connection: reads from `from` whenever there is
// data, stamps each piece with when it may go on and writes it to `to` once
// that time has come. Both descriptors are non-blocking. On an error either
// way both sockets are shut, which also ends the other direction.
void pump(int from, int to, std::chrono::microseconds delay) {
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
                if (piece.sent < piece.size) break;
                pending.pop_front();
            }
        }
    }
}

}  // namespace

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
            pump(raw->client.get(), raw->server.get(), delay);
            --raw->running;
        });
        raw->toClient = std::thread([raw, delay] {
            pump(raw->server.get(), raw->client.get(), delay);
            --raw->running;
        });
        links_.push_back(std::move(link));
    }
}

RelayCheck checkDelayRelay(std::chrono::microseconds oneWayDelay) {
    // An echo server for one connection: what comes in goes back until the end.
    int echoPort = 0;
    UniqueFd echoListener = listenOnLoopback(echoPort);
    std::thread echo([&] {
        UniqueFd fd(::accept4(echoListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::string buffer(kReadSize, '\0');
        for (ssize_t n; fd && (n = ::read(fd.get(), buffer.data(), buffer.size())) > 0;)
            if (::send(fd.get(), buffer.data(), std::size_t(n), MSG_NOSIGNAL) != n) break;
    });
    struct JoinEcho {
        std::thread& thread;
        int listener;
        ~JoinEcho() {
            ::shutdown(listener, SHUT_RDWR);
            thread.join();
        }
    } joinEcho{echo, echoListener.get()};

    DelayRelay relay(echoPort, oneWayDelay);
    UniqueFd fd = connectToLoopback(relay.port());
    if (!fd) throw std::runtime_error("cannot connect to the delay relay");
    setNoDelay(fd.get());
    // A relay that loses the end would otherwise leave the check waiting for ever.
    const timeval patience{30, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const auto readExactly = [&](char* into, std::size_t size) {
        for (std::size_t got = 0; got < size;) {
            const ssize_t n = ::read(fd.get(), into + got, size - got);
            if (n <= 0) throw std::runtime_error("the delay relay ended the data early");
            got += std::size_t(n);
        }
    };

    // One byte there and back, a few times: the round trip. The first is left
    // out: it also waits for the relay's threads for this connection to start.
    std::vector<double> roundTrips;
    for (int ping = 0; ping < 6; ++ping) {
        const auto pinged = Clock::now();
        char byte = 'x';
        if (::send(fd.get(), &byte, 1, MSG_NOSIGNAL) != 1) throw std::runtime_error("cannot write to the delay relay");
        readExactly(&byte, 1);
        if (ping > 0) roundTrips.push_back(secondsSince(pinged));
        if (byte != 'x') throw std::runtime_error("the delay relay changed a byte");
    }
    std::sort(roundTrips.begin(), roundTrips.end());
    const double atLeast = 2 * std::chrono::duration<double>(oneWayDelay).count();
    if (roundTrips.front() < atLeast)
        throw std::runtime_error(fmt::format("the delay relay took {:.2f} ms for a round trip, not at least {:.2f}",
                                             roundTrips.front() * 1e3, atLeast * 1e3));

    // A stream both ways at once, then a half-close that must come back as the end.
    constexpr std::size_t kBytes = std::size_t(64) << 20;
    const auto patternAt = [](std::size_t i) { return static_cast<char>((i * 131) ^ (i >> 12)); };
    const auto started = Clock::now();
    std::thread writer([&] {
        std::string block(kReadSize, '\0');
        for (std::size_t done = 0; done < kBytes; done += block.size()) {
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = patternAt(done + i);
            if (::send(fd.get(), block.data(), block.size(), MSG_NOSIGNAL) != ssize_t(block.size())) break;
        }
        ::shutdown(fd.get(), SHUT_WR);
    });
    std::string back(kReadSize, '\0');
    std::size_t got = 0;
    bool intact = true;
    ssize_t n;
    for (; (n = ::read(fd.get(), back.data(), back.size())) > 0; got += std::size_t(n))
        for (ssize_t i = 0; i < n && intact; ++i) intact = back[std::size_t(i)] == patternAt(got + std::size_t(i));
    const double seconds = secondsSince(started);
    // Out of patience: the writer may be stuck as well.
    if (n < 0) ::shutdown(fd.get(), SHUT_RDWR);
    writer.join();
    if (n < 0) throw std::runtime_error(fmt::format("the delay relay passed {} bytes back, then nothing", got));
    if (!intact || got != kBytes)
        throw std::runtime_error(fmt::format("the delay relay gave back {} of {} bytes{}", got, kBytes,
                                             intact ? "" : ", not as they were sent"));
    return {roundTrips.front(), roundTrips.back(), double(kBytes >> 20) / seconds};
}

}  // namespace tamo::bench
