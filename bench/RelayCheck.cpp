#include "bench/RelayCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "bench/BenchSupport.h"
#include "platform/files/UniqueHandle.h"

using tamo::files::UniqueFd;
using tamo::testing::connectToLoopback;
using tamo::testing::listenOnLoopback;
using tamo::testing::setNoDelay;

namespace tamo::bench {

namespace {

// One read or write of the check.
constexpr std::size_t kReadSize = std::size_t(1) << 20;

}  // namespace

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
