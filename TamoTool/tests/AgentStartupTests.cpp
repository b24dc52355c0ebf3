// The agent program on a pipe: its command line, start line, hello, exit
// statuses and its answers to damaged input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/SC_TAMO_HELLO_MSG.h"
#include "protocol/TAControlMessages.h"
#include "testing/AgentHarness.h"

using tamo::testing::AgentHarness;

TEST(AgentStartup, WritesStartLineThenHelloWithClientPaths) {
    AgentHarness agent;
    EXPECT_EQ(agent.startOutput(), "TAMO_SERVER_STARTED\n");
    auto hello = std::dynamic_pointer_cast<SC_TAMO_HELLO_MSG>(agent.waitForHello());
    ASSERT_TRUE(hello) << agent.agentLog();
    EXPECT_EQ(hello->pathToRoot(), "/Boot");
    EXPECT_EQ(hello->pathToHome(), "/Boot" + agent.home());
    EXPECT_EQ(hello->macOSXVersion(), SC_TAMO_HELLO_MSG::kSystemVersion);
    EXPECT_EQ(agent.closeInputAndWait(), 0);
}
