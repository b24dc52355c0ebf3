// The connection's own start-up: the shell conversation that checks the
// remote system, installs the agent from the application's archives when it
// is missing or differs, and starts it, spoken over the connection's
// channel. TAConnectionStartup::shared() answers it until a program or a
// test installs another.
#pragma once

#include "session/TAConnectionStartup.h"

class TAAgentInstallingStartup : public TAConnectionStartup {
public:
    void runStartupConversation(TAConnection& connection) override;
};
