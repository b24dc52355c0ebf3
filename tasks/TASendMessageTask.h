// Sends one message and completes once its last chunk has gone out.
#pragma once

#include "tasks/TATask.h"

class TASendMessageTask : public TATask {
public:
    void setMessage(const std::shared_ptr<TAMessage>& message);
    void start() override;
    // Completing ends the task, which takes the task list's locks: it is
    // done once the queue has let go of its lock, not in sendCompleted().
    void didFinishNextChunk() override;
};
