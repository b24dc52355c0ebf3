// The agent's host of the task engine, in process: what its tasks do
// differently from the application's.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TamoTool/TAPingResponseTask.h"
#include "TamoTool/TAServerTaskHost.h"
#include "protocol/TAChunk.h"
#include "protocol/TAMultiplexer.h"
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

// A stream gathers only what the agent's own class of its type allows: the
// types whose classes lift the limit for the application (icon lists, search
// results, conflict prompts) are unknown to the agent and held to the base
// limit, while the upload request keeps its lifted one.
TEST(AgentTaskHost, StreamsGatherOnlyWhatTheAgentsOwnClassesAllow) {
    auto list = agentList();
    const Bytes full(TAChunk::kMaxPayloadLength, 0x5a);
    const std::size_t chunksPastTheBaseLimit = TAMessage::kMaxMessageLength / full.size() + 1;
    for (const auto& [type, refused] : {std::pair<std::int16_t, bool>{1221, true}, {2006, true}, {5110, true},
                                        {1455, false}}) {
        auto stream = std::make_shared<TAMultiplexer>();
        stream->setTaskList(list);
        for (std::size_t i = 0; i < chunksPastTheBaseLimit; ++i) {
            TAChunk chunk;
            chunk.setOptions(TAChunk::kHasPayloadLength | (i == 0 ? TAChunk::kInitialChunk | TAChunk::kHasMessageType : 0));
            chunk.setMessageType(type);
            chunk.setPayload(full);
            stream->processChunk(chunk);
        }
        EXPECT_EQ(stream->receiveLimitWasExceeded(), refused) << type;
    }
}

}  // namespace
