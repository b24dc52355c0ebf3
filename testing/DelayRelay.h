// A TCP relay on 127.0.0.1 that makes a slow link out of loopback: every
// connection it accepts is joined to a target port on 127.0.0.1, and each
// piece of data read from one side is written to the other only once the
// one-way delay has passed since it was read. Reading goes on while earlier
// pieces wait, so the delay is all it adds (no window of its own); an end of
// data or a half-close is passed on after what was read before it.
//
// The kernel this runs on has no netem, so the benchmark makes its latency
// here instead. Each side's TCP ends at the relay: TCP's own window and slow
// start never see the delay, only the round trips the protocols above wait
// for do.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/UniqueHandle.h"

namespace tamo::testing {

// Loopback sockets as the relay makes them: a listener on a port the system
// picks (throws when it cannot), a blocking connection (empty when refused).
tamo::files::UniqueFd listenOnLoopback(int& port);
tamo::files::UniqueFd connectToLoopback(int port);
void setNoDelay(int fd);

class DelayRelay {
public:
    DelayRelay(int targetPort, std::chrono::microseconds oneWayDelay);
    // Cuts every connection still open.
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    // Where to connect instead of the target.
    int port() const { return port_; }
    // Bytes passed on from the target to the connecting side, all
    // connections together.
    std::uint64_t bytesToClient() const { return bytesToClient_.load(); }

private:
    struct Link;
    void acceptLoop();

    const int targetPort_;
    const std::chrono::microseconds delay_;
    // The listener fills in port_: it comes first.
    int port_ = 0;
    tamo::files::UniqueFd listener_;
    std::mutex lock_;
    // Guarded by lock_: the connections, finished ones reaped by the
    // accepting thread; stopping_ set by the destructor.
    std::vector<std::unique_ptr<Link>> links_;
    bool stopping_ = false;
    std::atomic<std::uint64_t> bytesToClient_{0};
    std::thread acceptor_;
};

}  // namespace tamo::testing
