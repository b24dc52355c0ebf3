/*
 * Puts a real agent process behind an application connection. The harness spawns the agent and
 * reads its start line, then gives its pipes to the connection, which does the reading and writing
 * from then on.
 */
#include "testing/AgentConnection.h"

#include "session/TAConnectionManager.h"
#include "testing/ProcessRunner.h"

namespace tamo::testing {

AgentConnection::AgentConnection(std::shared_ptr<const TATaskHost> host, const std::string& name) {
    AgentHarness::Options options;
    // With its own routing on, the harness would have a pump on the pipes and handOverDescriptors
    // would throw.
    options.routesThroughOwnList = false;
    agent_ = std::make_unique<AgentHarness>(options);
    auto pipes = agent_->handOverDescriptors();
    connection_ = TAConnection::makeOnDescriptors(pipes.fromAgent, pipes.toAgent, std::move(pipes.early), std::move(host));
    connection_->setName(name);
    connection_->setColorIndex(0);
    connection_->setColor(TAConnectionManager::connectionColors()[0]);
}

AgentConnection::~AgentConnection() {
    (void)disconnect();
    // The connection is dropped before the harness, whose destructor kills an agent that still
    // runs.
    connection_.reset();
    agent_.reset();
}

bool AgentConnection::connect(std::chrono::milliseconds limit) {
    connection_->connect();
    return waitFor([&] { return connection_->isConnected(); }, limit);
}

bool AgentConnection::disconnect(std::chrono::milliseconds limit) {
    const auto state = connection_->connectionState();
    if (state == TAConnectionState::Ready) return true;  // never started: nothing runs
    if (state != TAConnectionState::Disconnected) connection_->disconnect();
    return connection_->waitUntilThreadFinished(limit);
}

}  // namespace tamo::testing
