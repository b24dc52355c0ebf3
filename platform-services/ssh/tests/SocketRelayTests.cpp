#include "platform-services/ssh/SocketRelay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using tamo::ssh::SocketRelay;

// Fills `fd` (non-blocking) until it has taken nothing for a while: the relay
// behind it then holds all it can and waits for libssh to read.
void writeUntilStalled(int fd) {
    const std::vector<std::uint8_t> block(64 * 1024, 0x5a);
    int idle = 0;
    while (idle < 20) {
        const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n > 0) {
            idle = 0;
            continue;
        }
        ++idle;
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, 20);
    }
}

// Reads `fd` until the end of the stream or an error; false when it stays
// silent for `quiet` (nobody will ever close it).
bool readsToTheEnd(int fd, std::chrono::milliseconds quiet) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(quiet.count())) == 0) return false;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n == 0) return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return true;
    }
}

TEST(SocketRelayTest, ANetworkThatRefusesAWriteEndsLibsshsStreamEvenWithBytesStillHeldForIt) {
    int net[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, net), 0);
    std::string error;
    auto relay = SocketRelay::start(tamo::files::UniqueFd(net[1]), error);
    ASSERT_TRUE(relay) << error;
    const int peer = net[0];

    // More arrives than libssh's end takes unread: the relay holds the rest.
    writeUntilStalled(peer);
    // The network goes away; what libssh writes next cannot leave.
    ::close(peer);
    const char request[] = "request";
    ASSERT_EQ(::send(relay->libraryEnd(), request, sizeof request, MSG_NOSIGNAL), ssize_t(sizeof request));
    // The relay meets the refusal before libssh reads again: a read now
    // would make room for the held bytes first. (Slower, it only passes.)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // libssh reads what was passed on, then the end: the session fails
    // instead of waiting for ever.
    EXPECT_TRUE(readsToTheEnd(relay->libraryEnd(), std::chrono::seconds(3)));
}

}  // namespace
