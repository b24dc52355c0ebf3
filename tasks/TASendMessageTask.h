// Sends one message and completes once its last chunk has gone out.
#pragma once

#include "tasks/TATask.h"

class TASendMessageTask : public TATask {
public:
    void setMessage(const std::shared_ptr<TAMessage>& message);
    void start() override;
    // The queue runs this once the last chunk is taken, after leaving its
    // lock, so the task may end here.
    void sendCompleted() override;
};
