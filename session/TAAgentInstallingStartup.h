// The connection's own start-up: the shell conversation that checks the
// remote system, installs the agent from the application's archives when it
// is missing or differs, and starts it, spoken over the connection's
// channel. TAConnectionStartup::shared() answers it until a program or a
// test installs another.
#pragma once

#include <optional>

#include "session/TAAgentArchives.h"
#include "session/TAConnectionStartup.h"

class TAAgentInstallingStartup : public TAConnectionStartup {
public:
    // With the running application's archives.
    TAAgentInstallingStartup() = default;
    explicit TAAgentInstallingStartup(TAAgentArchives archives) : archives_(std::move(archives)) {}

    void runStartupConversation(TAConnection& connection) override;

private:
    const std::optional<TAAgentArchives> archives_;
};
