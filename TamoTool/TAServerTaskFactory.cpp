#include "TamoTool/TAServerTaskFactory.h"

#include "TamoTool/TAPingResponseTask.h"
#include "TamoTool/TAServerListDirectoryTask.h"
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

std::shared_ptr<TATask> TAServerTaskFactory::createTaskForMessageType(std::int16_t type, TABaseTaskList& list) {
    for (const auto& row : table())
        if (row.type == type) return row.make(list.shared_from_this());
    return nullptr;
}
