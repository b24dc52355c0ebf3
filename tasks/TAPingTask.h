// The keep-alive exchange the application's connection starts every
// minute while it is connected: a ping the agent echoes. A failed ping task
// only goes to the log; the connection itself counts the pings after which
// nothing came back, and a few in a row lose it.
#pragma once

#include <chrono>

#include "tasks/TARequestResponseTask.h"

class TAPingTask : public TARequestResponseTask {
public:
    // How often a connected connection pings its agent.
    static constexpr std::chrono::seconds kPingInterval{60};

    void start() override;
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    void displayError() override {}
};
