#include "TamoTool/TAServerTaskFactory.h"

#include "TamoTool/TAPingResponseTask.h"
#include "TamoTool/TAServer.h"
#include "TamoTool/TAServerConnection.h"
#include "TamoTool/TAServerListDirectoryTask.h"
#include "TamoTool/TAServerMessageDemultiplexer.h"
#include "TamoTool/TAServerMessageFactory.h"
#include "tasks/TATask.h"

namespace {

template <typename T>
std::shared_ptr<TATask> make(const std::shared_ptr<TABaseTaskList>& list) {
    return TATask::taskWithTaskList<T>(list);
}

}  // namespace

const std::vector<TAServerTaskFactoryEntry>& TAServerTaskFactory::table() {
    static const std::vector<TAServerTaskFactoryEntry> rows = {
        {306, "TAPingResponseTask", make<TAPingResponseTask>},
        {1200, "TAServerListDirectoryTask", make<TAServerListDirectoryTask>},
    };
    return rows;
}

bool TAServerTaskFactory::startsTaskForMessageType(std::int16_t type) {
    for (const auto& row : table())
        if (row.type == type) return true;
    return false;
}

std::shared_ptr<TATask> TAServerTaskFactory::createTaskForMessageType(std::int16_t type, TABaseTaskList& list) {
    for (const auto& row : table())
        if (row.type == type) return row.make(list.shared_from_this());
    return nullptr;
}

std::shared_ptr<TATask> TAServerTaskFactory::createTaskForMessageType(std::int16_t type) {
    auto* connection = TAServer::sharedServer().connection();
    if (!connection) return nullptr;
    return createTaskForMessageType(type, *connection->taskList());
}

std::shared_ptr<TATask> TAServerTaskFactory::createTaskFromChunk(const TAChunk& chunk, TABaseTaskList& list) {
    if (!chunk.hasMessageType()) return nullptr;
    return createTaskForMessageType(chunk.messageType(), list);
}

TATaskCoreVariant TAServerTaskFactory::agentVariant() {
    return TATaskCoreVariant::agent(
        &TAServerMessageFactory::shared(),
        [](const TAChunk&, TABaseTaskList& list) -> std::shared_ptr<TAMultiplexer> {
            auto receiver = std::make_shared<TAServerMessageDemultiplexer>();
            receiver->setTaskList(list.weak_from_this());
            return receiver;
        },
        [](std::int16_t type, TABaseTaskList& list) { return createTaskForMessageType(type, list); });
}
