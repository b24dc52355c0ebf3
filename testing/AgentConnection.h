// The real agent on a pipe behind an application connection: a TAConnection
// made on the agent's pipes (no SSH), named, coloured, with the task host a
// test gives (the application services object's, usually). Window tests
// open their windows on it. Going away, it disconnects and waits for the
// connection's threads and the agent to end.
//
// Threads: the connection reads and writes on its own threads; its
// notifications go to the main thread's queue, which the test runs.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "session/TAConnection.h"
#include "testing/AgentHarness.h"

namespace tamo::testing {

class AgentConnection {
public:
    explicit AgentConnection(std::shared_ptr<const TATaskHost> host = nullptr, const std::string& name = "agent.example");
    ~AgentConnection();
    AgentConnection(const AgentConnection&) = delete;
    AgentConnection& operator=(const AgentConnection&) = delete;

    const std::shared_ptr<TAConnection>& connection() const { return connection_; }
    AgentHarness& agent() { return *agent_; }
    // Starts the connection and waits until the agent's greeting made it
    // connected (the state; its notifications wait in the main thread's queue).
    bool connect(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Asks it to end and waits until it has (state 6).
    bool disconnect(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    std::unique_ptr<AgentHarness> agent_;
    std::shared_ptr<TAConnection> connection_;
};

}  // namespace tamo::testing
