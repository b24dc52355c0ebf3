// The agent's host of the task engine, in process: what its tasks do
// differently from the application's.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TamoTool/TAPingResponseTask.h"
#include "TamoTool/TAServerTaskHost.h"
#include "tasks/TABaseTaskList.h"
#include "tasks/TATask.h"

namespace {

std::shared_ptr<TABaseTaskList> agentList() {
    return TABaseTaskList::initWithDefaultServerRange(std::make_shared<TAServerTaskHost>());
}

// The counter is process-wide, so numbering is checked in a fresh process.
TEST(AgentTaskHost, FirstTaskOfTheAgentIsNumberedOne) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            auto list = agentList();
            auto first = TATask::taskWithTaskList<TAPingResponseTask>(list);
            auto second = TATask::taskWithTaskList<TAPingResponseTask>(list);
            std::exit(first->descriptor()->uniqueId() == 1 && second->descriptor()->uniqueId() == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AgentTaskHost, CancellingATaskAsksThePeerNothing) {
    auto list = agentList();
    auto task = TATask::taskWithTaskList<TATask>(list);
    ASSERT_TRUE(list->registerRequestId(task));
    task->start();
    task->abort();
    EXPECT_TRUE(task->aborted());
    EXPECT_EQ(list->queuedMultiplexerCount(), 0u) << "no cancel request queued";
    EXPECT_EQ(list->activeTaskCount(), 0u);
}

}  // namespace
