// The start-up conversation a connection runs once its SSH session carries
// data: on the raw channel, with the connection's blocking reads and writes,
// it readies the agent and starts it, and returns once the agent's start
// line has been read (pushing back any bytes read past it). It fails by
// throwing; the exception's text becomes the connection's error message.
//
// Installed once by the program; the connection asks for it on its I/O
// thread. Until one is installed, connecting fails with kNoConversationText.
#pragma once

#include <memory>

class TAConnection;

class TAConnectionStartup {
public:
    static constexpr const char* kNoConversationText = "Tamo cannot start its remote agent.";

    virtual ~TAConnectionStartup() = default;
    virtual void runStartupConversation(TAConnection& connection) = 0;

    // nullptr when none is installed.
    static std::shared_ptr<TAConnectionStartup> shared();
    static void install(std::shared_ptr<TAConnectionStartup> startup);
};
