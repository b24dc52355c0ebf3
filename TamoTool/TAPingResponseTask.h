// The agent's answer to the application's keep-alive ping: the same ping
// back under the same request identifier, with the application's send time
// and without an arrival time (the application stamps that itself).
#pragma once

#include "tasks/TATask.h"

class TAPingResponseTask : public TATask {
public:
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
};
