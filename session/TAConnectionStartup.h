// The start-up conversation a connection runs once its SSH session carries
// data: on the raw channel, with the connection's blocking reads and writes,
// it readies the agent and starts it, and returns once the agent's start
// line has been read (pushing back any bytes read past it). It fails by
// throwing; the exception's text becomes the connection's error message.
//
// The connection asks for it on its I/O thread. Until a program or a test
// installs another, it is the agent-installing conversation
// (TAAgentInstallingStartup); installing nullptr goes back to that.
#pragma once

#include <memory>

class TAConnection;

class TAConnectionStartup {
public:
    virtual ~TAConnectionStartup() = default;
    virtual void runStartupConversation(TAConnection& connection) = 0;

    static std::shared_ptr<TAConnectionStartup> shared();
    static void install(std::shared_ptr<TAConnectionStartup> startup);
};
