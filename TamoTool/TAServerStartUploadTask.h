// Turns the application's start-upload request (1455) into the agent's
// receiving side of the transfer: a receive task on the same request
// identifier, with the request's destination and items, which then pulls
// the items from the application. The request gets no reply of its own.
#pragma once

#include "tasks/TATask.h"

class TAServerStartUploadTask : public TATask {
public:
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
};
