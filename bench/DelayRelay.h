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

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/UniqueHandle.h"

namespace tamo::bench {

class DelayRelay {
public:
    DelayRelay(int targetPort, std::chrono::microseconds oneWayDelay);
    // Cuts every connection still open.
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    // Where to connect instead of the target.
    int port() const { return port_; }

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
    std::thread acceptor_;
};

struct RelayCheck {
    double fastestRoundTrip, slowestRoundTrip;  // seconds
    // 64 MiB each way at once, over four loopback hops and through an echo
    // server: a floor for what the relay carries, not its ceiling.
    double echoedMiBPerSecond;
};
// Sends data through a relay with `oneWayDelay` to an echo server of its own
// and back: throws unless it comes back intact, half-close included, and a
// round trip takes at least twice the delay.
RelayCheck checkDelayRelay(std::chrono::microseconds oneWayDelay);

}  // namespace tamo::bench
