// Makes the task that takes a chunk opening a stream nobody waits for: in
// the application always a receive-message task, running at once.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/TAChunk.h"
#include "tasks/TATask.h"

class TATaskFactory {
public:
    // Nothing when the chunk carries no message type.
    static std::shared_ptr<TATask> createTaskFromChunk(const TAChunk& chunk,
                                                       const std::shared_ptr<TATaskConnection>& connection,
                                                       const std::shared_ptr<TABaseTaskList>& list);
    static std::shared_ptr<TATask> createTaskForMessageType(std::int16_t type,
                                                            const std::shared_ptr<TATaskConnection>& connection,
                                                            const std::shared_ptr<TABaseTaskList>& list);
};
