// The agent's one table: every row makes the message class it names, the
// table is the agent's whole vocabulary of incoming messages, and the rows
// that start work make the task they name.
#include <gtest/gtest.h>

#include "TamoTool/TAServerMessageFactory.h"
#include "TamoTool/TAServerTaskFactory.h"
#include "TamoTool/TAServerTaskHost.h"
#include "tasks/TABaseTaskList.h"
#include "tasks/TATask.h"
#include "protocol/tests/ProtocolTestSupport.h"

namespace {

TEST(AgentMessageTable, EveryRowMakesItsClass) {
    EXPECT_EQ(tamo::protocol_test::checkedRowTypes(TAServerMessageFactory::shared()),
              (std::vector<std::int16_t>{100, 300, 301, 303, 305, 306, 1200, 1220, 1346, 1360, 1361, 1362, 1380, 1385, 1386,
                                         1390, 1400, 1420, 1455, 1460, 1466, 2005, 2008, 5000, 5100}));
    // What a stream may gather (the table of every class) is what the agent's decoder accepts.
    for (const auto& row : TAServerMessageFactory::messageTable())
        EXPECT_EQ(TAMessageFactory::allClasses().classForType(row.type).name, row.name);
    // Replies the agent only sends (100 it also takes: the end of an upload's
    // stream), and the streams its tasks take chunk by chunk.
    for (std::int16_t type : {302, 1210, 1381, 1430, 1470, 2006, 5110})
        EXPECT_EQ(TAServerMessageFactory::classForType(type).name, "TAUnknownMessage") << type;
}

TEST(AgentMessageTable, RequestRowsMakeTheirTask) {
    auto list = TABaseTaskList::initWithDefaultServerRange(std::make_shared<TAServerTaskHost>());
    std::vector<std::int16_t> starting;
    for (const auto& row : TAServerTaskFactory::table()) {
        auto task = TAServerTaskFactory::createTaskForMessageType(row.message.type, *list);
        EXPECT_EQ(task != nullptr, !row.taskClassName.empty()) << row.message.type;
        if (!task) continue;
        starting.push_back(row.message.type);
        EXPECT_EQ(task->taskClassName(), row.taskClassName);
    }
    EXPECT_EQ(starting, (std::vector<std::int16_t>{306, 1200, 1220, 1346, 1360, 1361, 1362, 1380, 1385, 1386, 1390,
                                                   1400, 1420, 1455, 1460, 2005}));
    EXPECT_FALSE(TAServerTaskFactory::createTaskForMessageType(1210, *list)) << "no row";
}

}  // namespace
