// A connection window against the real agent on a pipe behind an
// application connection: it follows the connection from connecting to
// connected to its end, and the task list the connection runs has the
// services object's task host.
#include <gtest/gtest.h>

#include "shell/TAApplicationServices.h"
#include "windows/TAWindowController.h"
#include "windows/TAWindowManager.h"
#include "tasks/TATaskList.h"
#include "testing/AgentConnection.h"
#include "testing/GuiTestEnvironment.h"
#include "testing/TestDefaults.h"

using tamo::testing::drainMainThread;

namespace {

class FollowingWindowController : public TAWindowController {
    Q_OBJECT
public:
    using TAWindowController::TAWindowController;
    std::vector<TAConnectionState> states;
    int connectedCalls = 0;
    void tamoConnectionStateChanged(TAConnection& c) override { states.push_back(c.connectionState()); }
    void tamoConnectionConnected(TAConnection&) override { ++connectedCalls; }
    std::string nibName() const override { return "QSWindow"; }
};

TEST(AgentConnectionWindow, FollowsTheRealAgentsConnectionToItsEnd) {
    tamo::testing::TestDefaults defaults;
    TAApplicationServices services(TAApplicationServices::applicationParts());
    tamo::testing::AgentConnection agent(services.taskHost(), "pipe.example");
    EXPECT_EQ(agent.connection()->clientTaskList()->sharedHost(), services.taskHost());

    auto window = QSWindowController::controller<FollowingWindowController>(agent.connection());
    ASSERT_TRUE(agent.connect());
    drainMainThread();
    EXPECT_EQ(window->connectedCalls, 1);
    ASSERT_FALSE(window->states.empty());
    EXPECT_EQ(window->states.back(), TAConnectionState::Connected);
    EXPECT_TRUE(agent.connection()->pathToHome().has_value()) << "the agent's greeting arrived";
    // This window, and the files window the live connection opened.
    EXPECT_EQ(services.windowManager().allWindowControllersWithConnection(agent.connection()).size(), 2u);

    ASSERT_TRUE(agent.disconnect());
    drainMainThread();
    EXPECT_EQ(window->connection(), nullptr) << "the window let go when the connection ended";
    window->close();
}

}  // namespace

#include "AgentConnectionWindowTests.moc"
