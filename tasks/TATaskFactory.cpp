/*
 * Turns a chunk that carries a message type into a receive-message task already marked as running,
 * bound to the given connection and, when there is one, to the given list.
 */
#include "tasks/TATaskFactory.h"

#include "tasks/TAReceiveMessageTask.h"

std::shared_ptr<TATask> TATaskFactory::createTaskFromChunk(const TAChunk& chunk,
                                                           const std::shared_ptr<TATaskConnection>& connection,
                                                           const std::shared_ptr<TABaseTaskList>& list) {
    if (!chunk.hasMessageType()) return nullptr;
    return createTaskForMessageType(chunk.messageType(), connection, list);
}

std::shared_ptr<TATask> TATaskFactory::createTaskForMessageType(std::int16_t,
                                                                const std::shared_ptr<TATaskConnection>& connection,
                                                                const std::shared_ptr<TABaseTaskList>& list) {
    auto task = TATask::taskWithConnection<TAReceiveMessageTask>(connection);
    // addTask() is not called here; TAApplicationTaskHost does that once it has the task.
    if (list) task->setTaskList(list);
    task->setState(TATaskState::Running);
    return task;
}
