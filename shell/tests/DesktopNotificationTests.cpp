// Desktop notifications of ended transfers, sent over the test's private
// session bus to a recording notification service, through the whole
// path: the services object's task host, a connection's task list, a
// task's end.
#include <gtest/gtest.h>

#include <QDBusArgument>

#include "session/TAConnectionManager.h"
#include "session/TAShortcut.h"
#include "shell/TAApplicationServices.h"
#include "shell/TANotificationCenter.h"
#include "tasks/TATask.h"
#include "tasks/TATaskClock.h"
#include "tasks/TATaskDescriptor.h"
#include "testing/GuiTestEnvironment.h"
#include "testing/RecordingNotificationServer.h"
#include "testing/TestDefaults.h"

using tamo::testing::GuiTestEnvironment;
using tamo::testing::RecordingNotificationServer;

namespace {

// Brings transfers to their end on a connection made by the shared manager and reads what reaches
// a recording server on the test's bus. The helper hands out tasks that are already running, and
// each test chooses how they end or pause. The first test registers the server before any task
// ends and compares the notifications in order; the second registers none and only requires that
// ending a task stays harmless. Without a bus address both are skipped.
class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        if (GuiTestEnvironment::current().busAddress().empty()) GTEST_SKIP() << "no dbus-daemon";
    }
    // A transfer of the connection, running, named after `name`.
    std::shared_ptr<TATask> transfer(const std::string& name, bool download) {
        auto task = TATask::taskWithConnection<TATask>(connection_);
        // This flag tells a transfer from a plain task such as the listing below, which completes
        // without a notification.
        task->setIsFileTransferTask(true);
        task->setIsDownloadTask(download);
        task->setName(name);
        task->setState(TATaskState::Running);
        task->descriptor()->setStartTime(TATaskClock::now());
        return task;
    }

    // Members are built in this order and destroyed in reverse: the defaults are in place before
    // the services start, and the connection is released before the services go.
    tamo::testing::TestDefaults defaults_;
    TAApplicationServices services_{TAApplicationServices::applicationParts()};
    std::shared_ptr<TAConnection> connection_ =
        TAConnectionManager::sharedManager().newConnectionWithShortcut(TAShortcut::shortcut());
};

TEST_F(Notifications, AnEndedTransferIsAnnouncedOnceAndACancelledOneOrAnotherTaskNot) {
    RecordingNotificationServer server(QString::fromStdString(GuiTestEnvironment::current().busAddress()));
    ASSERT_TRUE(server.isRegistered());

    // The two tasks that must stay silent end first, so a wrong notification from either would
    // arrive ahead of the expected ones and shift both index and count.
    auto cancelled = transfer("Download \"a\"", true);
    cancelled->abortWithoutSending();
    auto listing = TATask::taskWithConnection<TATask>(connection_);
    listing->setState(TATaskState::Running);
    listing->complete();
    // Markup in a name must reach the desktop as text.
    auto failed = transfer("Download \"<b>x</b> & y\"", true);
    failed->failWithText("disk full");
    auto done = transfer("Upload \"z\"", false);
    done->complete();

    ASSERT_TRUE(server.waitForNotifications(2));
    // The wait ends at the second notification; one more turn of the event loop gives a surplus
    // third the chance to be counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(server.notifications().size(), 2u) << "only the failed and the completed transfer";
    const auto& first = server.notifications()[0];
    EXPECT_EQ(first.appName, "Tamo");
    EXPECT_EQ(first.summary, "Download Unsuccessful");
    // Each special character is escaped exactly once: a second pass would turn &lt; into &amp;lt;
    // and the prefix would no longer match.
    EXPECT_TRUE(first.body.startsWith("Download &quot;&lt;b&gt;x&lt;/b&gt; &amp; y&quot;: ")) << first.body.toStdString();
    EXPECT_TRUE(first.body.contains("disk full"));
    // In the desktop notification specification urgency 1 is normal and 2 is critical; an expire
    // timeout of -1 leaves the duration to the server.
    EXPECT_EQ(first.hints.value("urgency").toInt(), 1) << "never critical";
    EXPECT_EQ(first.hints.value("category").toString(), "transfer.error");
    EXPECT_EQ(first.hints.value("x-tamo-kind").toString(), "File Transfer Failed");
    EXPECT_EQ(first.hints.value("x-tamo-priority").toInt(), 1);
    EXPECT_EQ(first.expireTimeout, -1) << "not sticky";
    EXPECT_TRUE(first.hints.contains("image-data")) << "the task's icon";

    const auto& second = server.notifications()[1];
    EXPECT_EQ(second.summary, "Upload Complete");
    EXPECT_EQ(second.hints.value("category").toString(), "transfer.complete");
    EXPECT_EQ(second.hints.value("x-tamo-priority").toInt(), 0);
}

TEST_F(Notifications, WithNoServiceOnTheBusNothingIsShownAndNothingFails) {
    auto done = transfer("Download \"quiet\"", true);
    EXPECT_NO_THROW(done->complete());
    // Turns the event loop a few times so that a late answer from the bus is handled while the
    // test still runs.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // A paused transfer says nothing either.
    auto paused = transfer("Download \"p\"", true);
    paused->setState(TATaskState::Paused);
    // The content is asked for directly, since no server is there to record an absence; nullopt
    // means there is nothing to show.
    EXPECT_EQ(TADesktopNotificationManager::contentForTask(*paused), std::nullopt);
}

}  // namespace
