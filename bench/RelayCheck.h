// The bench's check of its delaying relay (testing/DelayRelay.h).
#pragma once

#include <chrono>

#include "testing/DelayRelay.h"

namespace tamo::bench {

using tamo::testing::DelayRelay;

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
