// The menus and the application delegate, offscreen: what is enabled is
// what something in the responder chain answers.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "session/TAConnectionManager.h"
#include "session/TAShortcut.h"
#include "shell/TAAppDelegate.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAConfirmQuitDialogController.h"
#include "shell/TAMainMenu.h"
#include "shell/TAMainWindow.h"
#include "tasks/TARemoteFileTasks.h"
#include "tasks/TATaskList.h"
#include "testing/TestDefaults.h"

namespace {

class MainMenu : public ::testing::Test {
protected:
    tamo::testing::TestDefaults defaults_;
    TAApplicationServices services_{TAApplicationServices::Parts{}};
    TAAppDelegate delegate_{services_};
    int quitRequests_ = 0;
    TAMainWindow window_{[this] { ++quitRequests_; }};
    TAMainMenu& menu() { return *window_.mainMenu(); }
    QAction* item(const char* action) {
        QAction* found = menu().itemForAction(action);
        EXPECT_NE(found, nullptr) << action;
        return found;
    }
    void validateAll() {
        for (QMenu* m : window_.menuBar()->findChildren<QMenu*>()) TAMainMenu::validateMenu(m);
    }
};

TEST_F(MainMenu, CommandsWithoutTheirWindowsYetAreShownDisabled) {
    validateAll();
    for (const char* waiting : {"doShowTaskList", "doShowReleaseNotes", "doVisitSupportSite"})
        EXPECT_FALSE(item(waiting)->isEnabled()) << waiting;
    for (const char* ready : {"terminate", "doToggleShowInvisibles", "doRevealDownloadsInFinder", "doNewConnection",
                              "doShowReadMe", "doManageFavorites", "doBugReport"})
        EXPECT_TRUE(item(ready)->isEnabled()) << ready;
    EXPECT_FALSE(item("doShowPreferences")->isEnabled()) << "no pane to show yet";
    services_.addPreferencePane({"General", "General", {}, nullptr});
    validateAll();
    EXPECT_TRUE(item("doShowPreferences")->isEnabled());
}

TEST_F(MainMenu, ShowInvisiblesTogglesTheSettingItsTitleAndTellsTheViews) {
    int told = 0;
    QSNotificationCenter::defaultCenter().addObserver(this, TADisplayPreferencesDidChangeNotification, nullptr,
                                                      [&](const QSNotification&) { ++told; });
    validateAll();
    EXPECT_EQ(item("doToggleShowInvisibles")->text(), "Show Invisible Items");
    item("doToggleShowInvisibles")->trigger();
    EXPECT_TRUE(QSUserDefaults::standardUserDefaults().boolForKey(TAAppDelegate::kShowInvisibleFilesKey));
    EXPECT_EQ(told, 1);
    validateAll();
    EXPECT_EQ(item("doToggleShowInvisibles")->text(), "Hide Invisible Items");
    QSNotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(MainMenu, ClosingTheWindowIsAQuitRequest) {
    window_.show();
    EXPECT_FALSE(window_.close()) << "the request decides, not the window";
    EXPECT_EQ(quitRequests_, 1);
}

TEST_F(MainMenu, QuittingWithARemoteCopyRunningAsksFirst) {
    EXPECT_EQ(delegate_.applicationShouldTerminate(), TAAppDelegate::kTerminateNow) << "nothing runs: no question";
    auto connection = TAConnectionManager::sharedManager().newConnectionWithShortcut(TAShortcut::shortcut());
    auto copy = TATask::taskWithConnection<TACopyFileTask>(connection);
    copy->setState(TATaskState::Running);
    connection->clientTaskList()->addTask(copy);
    bool asked = false;
    QTimer::singleShot(0, [&] {
        auto& dialog = TAConfirmQuitDialogController::sharedController();
        asked = dialog.window()->isVisible();
        dialog.window()->findChild<QPushButton*>("btnCancel")->click();
    });
    EXPECT_EQ(delegate_.applicationShouldTerminate(), TAAppDelegate::kTerminateCancel);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(copy->running()) << "Cancel leaves the copy running";
    connection->clientTaskList()->removeTask(copy);
}

// A logout or a termination signal has nobody to answer the quit dialog:
// the tasks that must stop first are cancelled as Quit cancels them.
TEST_F(MainMenu, EndingWithoutAskingCancelsTheTasksAsQuitDoes) {
    auto connection = TAConnectionManager::sharedManager().newConnectionWithShortcut(TAShortcut::shortcut());
    auto copy = TATask::taskWithConnection<TACopyFileTask>(connection);
    copy->setState(TATaskState::Running);
    connection->clientTaskList()->addTask(copy);
    delegate_.terminateWithoutAsking();
    EXPECT_FALSE(TAConfirmQuitDialogController::sharedController().window()->isVisible()) << "nobody is asked";
    EXPECT_TRUE(copy->aborted()) << copy->exitMessage();
    connection->clientTaskList()->removeTask(copy);
}

}  // namespace
