// The menus and the application delegate, offscreen: what is enabled is
// what something in the responder chain of the menu's own window answers.
// The files window's menu bar is driven through real key presses against
// the real agent on a pipe.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>

#include "browser/TABrowserConnectionServices.h"
#include "browser/TADirectoryListing.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesDragAndDrop.h"
#include "browser/TAFilesViewController.h"
#include "browser/TAFilesWindowController.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSElidingLabel.h"
#include "interface-kit/QSHTMLDocumentWindowController.h"
#include "protocol/TAConflictDescriptor.h"
#include "session/TAConnection.h"
#include "session/TAConnectionManager.h"
#include "session/TAShortcut.h"
#include "shell/TAAppDelegate.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAConfirmQuitDialogController.h"
#include "shell/TAConflictResolutionWindowController.h"
#include "shell/TAConnectionWindowController.h"
#include "shell/TAMainMenu.h"
#include "shell/TAPreferencePanes.h"
#include "shell/TATransfersWindowController.h"
#include "windows/TAWindowManager.h"
#include "tasks/TARemoteFileTasks.h"
#include "tasks/TATaskList.h"
#include "testing/AgentHarness.h"
#include "testing/TestDefaults.h"

namespace {

// Runs the menus without an agent or a files window: the services are built from empty parts, the
// delegate on top of them, and the menu bar goes into a bare main window. A test fetches an action
// by its command name, has the menu validate, and then reads the action's state or triggers it.
// States and titles are read after a validation, so a change to the services or the settings is
// followed by another validateAll before the next check.
class MainMenu : public ::testing::Test {
protected:
    // Members are built from top to bottom and destroyed in reverse. The delegate takes services_,
    // and the initialiser of menu_ uses both window_ and services_, so those must stay declared
    // above their users.
    tamo::testing::TestDefaults defaults_;
    TAApplicationServices services_{TAApplicationServices::Parts{}};
    TAAppDelegate delegate_{services_};
    QMainWindow window_;
    TAMainMenu* menu_ = TAMainMenu::installInWindow(&window_, services_.sharedFavorites());
    TAMainMenu& menu() { return *menu_; }
    // An unknown command is reported by its name, but the null pointer still goes back to the
    // caller: ASSERT_* cannot be used in a function that returns a value.
    QAction* item(const char* action) {
        QAction* found = menu().itemForAction(action);
        EXPECT_NE(found, nullptr) << action;
        return found;
    }
    void validateAll() { menu_->validateAll(); }
};

TEST_F(MainMenu, CommandsWithoutTheirWindowsYetAreShownDisabled) {
    validateAll();
    // The services of this fixture have no tasks window, so the command has nothing to show.
    // FilesWindowMenus supplies one and expects the same command enabled.
    for (const char* waiting : {"doShowTaskList"})
        EXPECT_FALSE(item(waiting)->isEnabled()) << waiting;
    for (const char* ready : {"terminate", "doToggleShowInvisibles", "doRevealDownloadsInFinder", "doNewConnection",
                              "doShowReadMe", "doShowReleaseNotes", "doManageFavorites", "doBugReport"})
        EXPECT_TRUE(item(ready)->isEnabled()) << ready;
    EXPECT_FALSE(item("doShowPreferences")->isEnabled()) << "no pane to show yet";
    // The pane is never opened here, so it needs no icon or factory; being registered is enough to
    // enable the command.
    services_.addPreferencePane({"General", "General", {}, nullptr});
    validateAll();
    EXPECT_TRUE(item("doShowPreferences")->isEnabled());
}

TEST_F(MainMenu, ShowInvisiblesTogglesTheSettingItsTitleAndTellsTheViews) {
    // Counts the notifications, so the test sees that one trigger tells the views once and not
    // several times.
    int told = 0;
    QSNotificationCenter::defaultCenter().addObserver(this, TADisplayPreferencesDidChangeNotification, nullptr,
                                                      [&](const QSNotification&) { ++told; });
    validateAll();
    // The title names what the next trigger will do, not the present state: "Show" while invisible
    // items are hidden, "Hide" once the setting is true.
    EXPECT_EQ(item("doToggleShowInvisibles")->text(), "Show Invisible Items");
    item("doToggleShowInvisibles")->trigger();
    EXPECT_TRUE(QSUserDefaults::standardUserDefaults().boolForKey(TAAppDelegate::kShowInvisibleFilesKey));
    EXPECT_EQ(told, 1);
    validateAll();
    EXPECT_EQ(item("doToggleShowInvisibles")->text(), "Hide Invisible Items");
    // The observer writes to told, a local of this test, while the notification center is shared,
    // so it must be gone before the test returns. The checks above are EXPECTs, which do not
    // return early and skip this line.
    QSNotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(MainMenu, AboutTamoTellsTheProgramsAndTheAgentsVersions) {
    validateAll();
    ASSERT_TRUE(item("orderFrontStandardAboutPanel")->isEnabled());
    item("orderFrontStandardAboutPanel")->trigger();
    // The action hands back no window, so the panel is looked for among the application's
    // top-level widgets by its title. Hidden ones are passed over, as a closed window may still
    // exist.
    QWidget* about = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "About Tamo") about = w;
    ASSERT_NE(about, nullptr);
    QStringList shown;
    // The texts of the labels are joined, so the checks do not depend on which label carries which
    // version.
    for (QLabel* label : about->findChildren<QLabel*>()) shown << label->text();
    const QString text = shown.join('\n');
    EXPECT_TRUE(text.contains("Version " + QApplication::applicationVersion())) << text.toStdString();
    EXPECT_TRUE(text.contains("Agent version 2.7")) << text.toStdString();
    // Closed here so that a later search through the visible top-level widgets does not meet it.
    about->close();
}

// The release notes are a page shipped with the program; the support site's
// items show only while a setting names a web page for them.
TEST_F(MainMenu, ReleaseNotesShowTheShippedPageAndSupportItemsNeedAnAddress) {
    validateAll();
    ASSERT_TRUE(item("doShowReleaseNotes")->isEnabled());
    item("doShowReleaseNotes")->trigger();
    QWidget* notes = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Release Notes") notes = w;
    ASSERT_NE(notes, nullptr);
    auto* page = notes->findChild<QTextBrowser*>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->toPlainText().contains("Tamo 2.7 Release Notes")) << page->toPlainText().toStdString();
    notes->close();

    const char* support[] = {"doVisitSupportSite", "doVisitSupportForum", "doVisitSupportTutorials"};
    for (const char* action : support) EXPECT_FALSE(item(action)->isVisible()) << action << ": no address";
    // The three items now cover three cases: an https address shows its item, a file address
    // leaves it hidden, and the tutorials have no setting at all and stay hidden. Before this
    // point all three were hidden.
    auto& defaults = QSUserDefaults::standardUserDefaults();
    defaults.setObject(PlistValue(std::string("https://support.example/tamo")), TAAppDelegate::kSupportSiteAddressKey);
    defaults.setObject(PlistValue(std::string("file:///etc/passwd")), TAAppDelegate::kSupportForumAddressKey);
    validateAll();
    EXPECT_TRUE(item("doVisitSupportSite")->isVisible());
    EXPECT_TRUE(item("doVisitSupportSite")->isEnabled());
    EXPECT_FALSE(item("doVisitSupportForum")->isVisible()) << "only web pages";
    EXPECT_FALSE(item("doVisitSupportTutorials")->isVisible());
}

// Asks the delegate twice: once with no task, where it must answer at once, and once with a copy
// marked as running. The copy is never started; setting its state by hand is enough to be counted,
// so no agent is needed.
TEST_F(MainMenu, QuittingWithARemoteCopyRunningAsksFirst) {
    EXPECT_EQ(delegate_.applicationShouldTerminate(), TAAppDelegate::kTerminateNow) << "nothing runs: no question";
    auto connection = TAConnectionManager::sharedManager().newConnectionWithShortcut(TAShortcut::shortcut());
    auto copy = TATask::taskWithConnection<TACopyFileTask>(connection);
    copy->setState(TATaskState::Running);
    connection->clientTaskList()->addTask(copy);
    bool asked = false;
    // Must be set before the call below, which does not return until the dialog is answered. The
    // timer fires in the event loop that runs while the dialog waits, notes that it is visible and
    // presses Cancel.
    QTimer::singleShot(0, [&] {
        auto& dialog = TAConfirmQuitDialogController::sharedController();
        asked = dialog.window()->isVisible();
        dialog.window()->findChild<QPushButton*>("btnCancel")->click();
    });
    EXPECT_EQ(delegate_.applicationShouldTerminate(), TAAppDelegate::kTerminateCancel);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(copy->running()) << "Cancel leaves the copy running";
    // The connection comes from the shared manager, not from the fixture, so the test takes back
    // the task it put there; left running, it could count in another quit question.
    connection->clientTaskList()->removeTask(copy);
}

// A logout or a termination signal has nobody to answer the quit dialog:
// the tasks that must stop first are cancelled as Quit cancels them.
TEST_F(MainMenu, EndingWithoutAskingCancelsTheTasksAsQuitDoes) {
    auto connection = TAConnectionManager::sharedManager().newConnectionWithShortcut(TAShortcut::shortcut());
    auto copy = TATask::taskWithConnection<TACopyFileTask>(connection);
    copy->setState(TATaskState::Running);
    connection->clientTaskList()->addTask(copy);
    // No timer stands ready to press Cancel here, as in the test above: this call has to return
    // without an answer from anybody.
    delegate_.terminateWithoutAsking();
    EXPECT_FALSE(TAConfirmQuitDialogController::sharedController().window()->isVisible()) << "nobody is asked";
    EXPECT_TRUE(copy->aborted()) << copy->exitMessage();
    connection->clientTaskList()->removeTask(copy);
}



// The program's set-up around a live connection to the agent on a pipe: the
// application's services, the delegate with the menus installed in every
// main window, and the files window the connection opens.
class FilesWindowMenus : public ::testing::Test {
protected:
    // Builds the set-up in the order the program needs it: services, delegate and menus, then the
    // connection with its shortcut, then the agent, whose connecting opens the files window. It
    // ends with /Test listed, the window active and the table focused, and the tests start from
    // that state. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        TAApplicationServices::Parts parts;
        parts.connectionServices = std::make_shared<TABrowserConnectionServices>();
        parts.shell.tasksWindow = std::make_shared<TATasksWindowService>();
        services_ = std::make_unique<TAApplicationServices>(std::move(parts));
        delegate_ = std::make_unique<TAAppDelegate>(*services_);
        // Done before the agent starts, so the files window that opens on connecting finds the
        // menus ready to be installed in it.
        delegate_->installApplicationMenus();
        connection_ = TAConnection::make();
        auto shortcut = TAShortcut::shortcut();
        shortcut->setHostname("mac.example");
        shortcut->setUsername("me");
        connection_->setShortcut(shortcut);
        connection_->setName("Test Mac");
        tamo::testing::AgentHarness::Options options;
        // This list is what ties the harness to connection_; nothing else of the connection is
        // handed over. The wait below sees connection_ become connected through it.
        options.taskList = connection_->clientTaskList();
        agent_ = std::make_unique<tamo::testing::AgentHarness>(options);
        // qWaitFor keeps the event loop running while it polls, which the pipe to the agent needs;
        // a plain sleep would block it. If the time runs out, the agent's log is printed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return connection_->isConnected(); }, 30000)) << agent_->agentLog();
        // Both files are written before /Test is opened, so its first listing has them already and
        // the row count to wait for is 2.
        agent_->testTree().writeFile("alpha.txt", "alpha");
        agent_->testTree().writeFile("beta.txt", "beta");
        ASSERT_TRUE(QTest::qWaitFor([&] { return filesWindow() != nullptr; }, 30000));
        view().openPath("/Test");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // A listing can exist before its content has arrived, and the table takes its rows
                // from the model, so both are asked. Two rows, alpha.txt and beta.txt, are the
                // starting count for the tests below.
                const auto& listing = view().listing();
                return listing && listing->hasRefreshed() && !listing->isRefreshing() && view().model() &&
                       view().model()->rowCount() == 2;
            },
            30000));
        QWidget* w = filesWindow()->window();
        // Qt matches shortcuts against the active window, and the menus look for an answer
        // starting from it, so key presses would be lost until the window is active. The table
        // then takes the focus.
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        view().tableView()->setFocus();
    }
    // The delegate goes first because it was built on the services, and closing the windows comes
    // while the agent and the connection still exist. The connection is marked disconnected after
    // the agent is gone, and pending events are handled before it is released.
    void TearDown() override {
        delegate_.reset();
        services_.reset();  // closes the windows still open
        agent_.reset();
        if (!connection_) return;
        connection_->setState(TAConnectionState::Disconnected);
        QCoreApplication::processEvents();
        connection_.reset();
    }

    // Looks the window up anew at each call, by class and by this fixture's connection, and gives
    // null while there is none; SetUp polls on that. view() and menu() dereference the result, so
    // they may be called only while the window is open.
    std::shared_ptr<TAFilesWindowController> filesWindow() const {
        for (const auto& c : services_->windowManager().windowControllersOfClassNamed(
                 TAFilesWindowController::kClassName, connection_))
            return std::dynamic_pointer_cast<TAFilesWindowController>(c);
        return nullptr;
    }
    TAFilesViewController& view() const { return *filesWindow()->filesViewController(); }
    TAMainMenu& menu() const { return *TAMainMenu::ofWindow(filesWindow()->window()); }
    // What the user sees when the File menu opens.
    std::map<std::string, bool> fileMenuStates() {
        // Emitting aboutToShow stands in for opening the menu, which is when its items are
        // validated. No popup appears, so nothing has to be dismissed afterwards.
        auto* file = menu().menuBar()->findChild<QMenu*>("fileMenu");
        emit file->aboutToShow();
        std::map<std::string, bool> states;
        for (const char* action : {"downloadButtonPressed", "uploadButtonPressed", "newFolderButtonPressed",
                                   "renameButtonPressed", "deleteSelectedFiles", "doGetInfo", "doSaveShortcut",
                                   "doNewConnection", "terminate"})
            states[action] = menu().itemForAction(action)->isEnabled();
        return states;
    }
    // Counts over all connections. isWindowLoaded is asked first, so window() is called just on
    // controllers that have their window already.
    int openWindowsOfClass(const char* className) const {
        int open = 0;
        for (const auto& c : services_->windowManager().windowControllersOfClassNamed(className))
            if (c->isWindowLoaded() && c->window()->isVisible()) ++open;
        return open;
    }
    // A sheet showing that heading.
    static QDialog* visibleSheetHeaded(const QString& heading) {
        // The heading must match as a whole, and null comes back while no such sheet is up, so
        // callers can poll this through qWaitFor.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                if (auto* label = dialog->findChild<QLabel*>("txtHeading"); label && label->text() == heading) return dialog;
        return nullptr;
    }
    // Compares only the start of the title, so anything that follows it does not matter.
    static QDialog* visibleDialogTitled(const QString& start) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible() && dialog->windowTitle().startsWith(start))
                return dialog;
        return nullptr;
    }

    // Declared first and therefore destroyed last, after the objects below. Those are released by
    // hand in TearDown, in an order that differs from the reverse of their declaration.
    tamo::testing::TestDefaults defaults_;
    std::unique_ptr<TAApplicationServices> services_;
    std::unique_ptr<TAAppDelegate> delegate_;
    std::shared_ptr<TAConnection> connection_;
    std::unique_ptr<tamo::testing::AgentHarness> agent_;
};

TEST_F(FilesWindowMenus, TheFileMenuFollowsTheSelectionAndItsShortcutsActInTheWindow) {
    ASSERT_NE(TAMainMenu::ofWindow(filesWindow()->window()), nullptr) << "the files window carries the menus";
    EXPECT_TRUE(menu().menuBar()->isVisible());
    // The whole state of the menu is compared as one map. The later expectations are copies of
    // this one with the changed commands set, so a command that changes when it should not also
    // fails the test.
    const std::map<std::string, bool> nothingSelected{
        {"downloadButtonPressed", false}, {"uploadButtonPressed", true}, {"newFolderButtonPressed", true},
        {"renameButtonPressed", false},   {"deleteSelectedFiles", false}, {"doGetInfo", false},
        {"doSaveShortcut", true},         {"doNewConnection", true},     {"terminate", true}};
    EXPECT_EQ(fileMenuStates(), nothingSelected);
    // Ctrl+I with nothing selected does nothing.
    QTest::keyClick(view().tableView(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(openWindowsOfClass("TAGetInfoWindowController"), 0);

    ASSERT_TRUE(view().selection().selectItemNamed("alpha.txt"));
    auto oneSelected = nothingSelected;
    for (const char* now : {"downloadButtonPressed", "renameButtonPressed", "deleteSelectedFiles", "doGetInfo"})
        oneSelected[now] = true;
    EXPECT_EQ(fileMenuStates(), oneSelected);
    QTest::keyClick(view().tableView(), Qt::Key_A, Qt::ControlModifier);  // Select All
    auto twoSelected = oneSelected;
    // Renaming takes exactly one item: enabled with alpha.txt alone, disabled again once Ctrl+A
    // has selected both files.
    twoSelected["renameButtonPressed"] = false;
    EXPECT_EQ(fileMenuStates(), twoSelected);

    // The shortcuts reach the window's view without its menu ever opening.
    ASSERT_TRUE(view().selection().selectItemNamed("alpha.txt"));
    menu().itemForAction("doGetInfo")->setEnabled(false);  // as the last look at the menu left it
    QTest::keyClick(view().tableView(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return openWindowsOfClass("TAGetInfoWindowController") == 1; }, 10000));
    // The Get Info window has opened in front; the next shortcut belongs to the files window,
    // which must be active again first.
    filesWindow()->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(filesWindow()->window()));
    view().tableView()->setFocus();
    QTest::keyClick(view().tableView(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    QDialog* newFolder = nullptr;
    // The wait stores the dialog it finds. It is an EXPECT, so the pointer is tested before use
    // and a dialog that did not come fails the test without a crash.
    EXPECT_TRUE(QTest::qWaitFor([&] { return (newFolder = visibleDialogTitled("Create Folder")) != nullptr; }, 10000));
    if (newFolder) newFolder->reject();
}

// The keys of a Linux file manager, pressed in the files window: each goes
// through the window's menu bar to its view.
TEST_F(FilesWindowMenus, TheKeysOfALinuxFileManagerNavigateRefreshRenameAndTrash) {
    // Gives an empty string while there is no listing or path, so a comparison fails with a
    // readable message. Navigation replaces the listing, so it is fetched at each call.
    auto path = [&] { return view().listing() && view().listing()->path() ? *view().listing()->path() : std::string(); };
    auto* table = view().tableView();
    // Focus is set before each key because the navigation and the sheets in between can move it.
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        table->setFocus();
        QTest::keyClick(table, key, modifiers);
    };
    auto* go = menu().menuBar()->findChild<QMenu*>("goMenu");
    ASSERT_NE(go, nullptr) << "a Go menu";
    emit go->aboutToShow();
    EXPECT_FALSE(menu().itemForAction("doForward")->isEnabled()) << "nothing to go forward to yet";
    EXPECT_TRUE(menu().itemForAction("openParentDirectory")->isEnabled());
    EXPECT_TRUE(menu().itemForAction("goToHome")->isEnabled());

    // The path is compared right after each key, without a wait: the view takes the new path at
    // once, even if the content arrives later. The history starts at /Test, so the keys lead to
    // "/", back to "/Test" and forward to "/".
    press(Qt::Key_Backspace);
    EXPECT_EQ(path(), "/") << "Backspace: the enclosing folder";
    press(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(path(), "/Test") << "Alt+Left: back";
    press(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(path(), "/") << "Alt+Right: forward";
    // Returns to /Test first. From "/" the next key would have no enclosing folder to go to, and
    // the check could not tell a working key from a dead one.
    press(Qt::Key_Left, Qt::AltModifier);
    press(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(path(), "/") << "Alt+Up: the enclosing folder";
    press(Qt::Key_Home, Qt::AltModifier);
    ASSERT_TRUE(connection_->pathToHome().has_value());
    EXPECT_EQ(path(), *connection_->pathToHome()) << "Alt+Home: the home folder";
    view().openPath("/Test");
    // -1 while there is no model, which equals none of the counts waited for.
    auto rows = [&] { return view().model() ? view().model()->rowCount() : -1; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == 2 && !view().listing()->isRefreshing(); }, 30000));

    // F5 and Ctrl+R list the folder again.
    agent_->testTree().writeFile("gamma.txt", "gamma");
    // The file was written behind the view's back, so the third row comes from listing the folder
    // again.
    press(Qt::Key_F5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows() == 3; }, 30000)) << "F5";
    // The refresh by F5 has to end before delta.txt is written. Otherwise that one could still
    // pick up the file, and the fourth row would say nothing about Ctrl+R.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view().listing()->isRefreshing(); }, 30000));
    agent_->testTree().writeFile("delta.txt", "delta");
    press(Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows() == 4; }, 30000)) << "Ctrl+R";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view().listing()->isRefreshing(); }, 30000));

    // Ctrl+L: Go to Folder.
    press(Qt::Key_L, Qt::ControlModifier);
    QDialog* sheet = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (sheet = visibleSheetHeaded("Go to Folder")) != nullptr; }, 10000));
    if (sheet) sheet->reject();

    // F2: Rename, the name ready to be typed over without its extension.
    ASSERT_TRUE(view().selection().selectItemNamed("alpha.txt"));
    press(Qt::Key_F2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return (sheet = visibleSheetHeaded("Rename Item")) != nullptr; }, 10000));
    if (sheet) {
        auto* field = sheet->findChild<QLineEdit*>("inputField");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), "alpha.txt");
        // Only the part before the extension is selected, so typing a new name keeps ".txt".
        EXPECT_EQ(field->selectedText(), "alpha");
        sheet->reject();
    }

    // Delete: Move to Trash, asking first at the limit.
    QSUserDefaults::standardUserDefaults().setObject(PlistValue(std::int64_t(1)),
                                                      TAFilesViewCommands::kMaxTrashWithoutWarningKey);
    ASSERT_TRUE(view().selection().selectItemNamed("alpha.txt"));
    press(Qt::Key_Delete);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (sheet = visibleSheetHeaded("Are you sure you want to move \"alpha.txt\" to the Trash?")) != nullptr; },
        10000));
    if (sheet) sheet->reject();
    // Looks at the agent's own tree on disk, not at the table, which could still show a row for a
    // file that is gone.
    EXPECT_TRUE(std::filesystem::exists(agent_->testTree() / "alpha.txt")) << "Cancel keeps it";
}

// The keys that go places stay with a text field that edits with them:
// Backspace in the search field deletes a character and goes nowhere.
TEST_F(FilesWindowMenus, BackspaceInTheSearchFieldEditsTheText) {
    view().userBeginSearch();
    ASSERT_TRUE(view().searchMode());
    QLineEdit* field = nullptr;
    // The search view can hold several fields of this name, so the one shown in the window is
    // taken. isVisibleTo asks about visibility relative to that window, not whether the window
    // itself is on the screen.
    for (auto* f : view().searchViewController()->view()->findChildren<QLineEdit*>("textInputField"))
        if (f->isVisibleTo(filesWindow()->window())) field = f;
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, "ab");
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "a");
    EXPECT_TRUE(view().searchMode()) << "still searching, not gone to the enclosing folder";
}

// Select All and Copy answer in the files table; View Options and Refresh
// are in the View menu as they are on the toolbar.
TEST_F(FilesWindowMenus, TheEditAndViewMenusActOnTheFilesView) {
    auto* edit = menu().menuBar()->findChild<QMenu*>("editMenu");
    emit edit->aboutToShow();
    EXPECT_TRUE(menu().itemForAction("selectAll")->isEnabled());
    EXPECT_FALSE(menu().itemForAction("copy")->isEnabled()) << "nothing selected";
    menu().itemForAction("selectAll")->trigger();
    EXPECT_EQ(view().selection().selectedRowCount(), 2u);
    // The header keeps out of it: asked whether each column is wholly
    // selected, it would walk every row at each change of a large selection.
    auto* header = view().tableView()->horizontalHeader();
    // The header has a selection model of its own over the same data model. It stays empty while
    // the table's holds two rows, which shows that the two are separate.
    ASSERT_NE(header->selectionModel(), nullptr);
    EXPECT_EQ(header->selectionModel()->model(), view().tableView()->model());
    EXPECT_FALSE(header->selectionModel()->hasSelection());
    // Copy was disabled at the last opening of the menu, and triggering a disabled action does
    // nothing, so the menu is opened again after the selection.
    emit edit->aboutToShow();
    ASSERT_TRUE(menu().itemForAction("copy")->isEnabled());
    menu().itemForAction("copy")->trigger();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->hasFormat(TAFilesDragAndDrop::kRemoteFileDescriptorType));

    auto* viewMenu = menu().menuBar()->findChild<QMenu*>("viewMenu");
    emit viewMenu->aboutToShow();
    EXPECT_TRUE(menu().itemForAction("doRefresh")->isEnabled());
    auto* options = menu().menuBar()->findChild<QMenu*>("viewOptionsMenu");
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->menuAction()->isEnabled()) << "as the toolbar's View Options";
    emit options->aboutToShow();
    QAction* kind = nullptr;
    // The item is found by the column identifier it carries as data, so the wording of its title
    // does not matter.
    for (QAction* a : options->actions())
        if (a->data().toString() == "COLUMN_KIND") kind = a;
    ASSERT_NE(kind, nullptr);
    const auto shown = [&] {
        const auto& columns = view().tableColumns().columns();
        return std::find(columns.begin(), columns.end(), "COLUMN_KIND") != columns.end();
    };
    // The test compares before and after instead of expecting a fixed state, so it holds whether
    // the column is shown by default or not.
    const bool before = shown();
    EXPECT_EQ(kind->isChecked(), before);
    kind->trigger();
    EXPECT_NE(shown(), before) << "the item shows or hides the column";
}

TEST_F(FilesWindowMenus, QuitFromTheFilesWindowAsksWhileACopyMustStopFirst) {
    // A copy on another connection of the registry, as the quit question counts them.
    auto other = TAConnectionManager::sharedManager().newConnectionWithShortcut(TAShortcut::shortcut());
    auto copy = TATask::taskWithConnection<TACopyFileTask>(other);
    copy->setState(TATaskState::Running);
    other->clientTaskList()->addTask(copy);
    bool asked = false;
    // If the dialog never opens and the timer has not fired, destroying scope cancels it. It is
    // declared after asked and goes first, so the lambda cannot write to a variable that no longer
    // exists.
    QObject scope;  // the answer is given only while the test runs
    QTimer::singleShot(0, &scope, [&] {
        auto& dialog = TAConfirmQuitDialogController::sharedController();
        asked = dialog.window()->isVisible();
        dialog.window()->findChild<QPushButton*>("btnCancel")->click();
    });
    // The key press returns only after the question has been answered by the timer, so asked can
    // be read on the next line.
    QTest::keyClick(view().tableView(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(asked) << "Ctrl+Q in the files window is Quit, with its confirmation";
    EXPECT_TRUE(copy->running());
    EXPECT_TRUE(filesWindow()->window()->isVisible());
    other->clientTaskList()->removeTask(copy);
}

// Window > Transfers shows the shared transfers window, which has the menus
// too: its Close Window closes it, and the command shows it again.
TEST_F(FilesWindowMenus, TransfersShowsTheTransfersWindowAgainAfterCloseWindow) {
    EXPECT_TRUE(fileMenuStates().at("terminate"));
    auto* windowMenu = menu().menuBar()->findChild<QMenu*>("windowMenu");
    emit windowMenu->aboutToShow();
    EXPECT_TRUE(menu().itemForAction("doShowTaskList")->isEnabled());
    QTest::keyClick(view().tableView(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    // The transfers window is shared and outlives being closed: the same object is hidden by
    // Ctrl+W and shown by the second Ctrl+Shift+T, so this pointer serves for the whole test.
    auto* transfers = &services_->tasksWindowService()->window();
    ASSERT_NE(transfers, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return transfers->window()->isVisible(); }, 10000));
    ASSERT_NE(TAMainMenu::ofWindow(transfers->window()), nullptr) << "the transfers window carries the menus";
    ASSERT_TRUE(QTest::qWaitForWindowActive(transfers->window()));

    QTest::keyClick(transfers->window(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !transfers->window()->isVisible(); }, 10000)) << "Close Window";
    EXPECT_TRUE(filesWindow()->window()->isVisible()) << "only the transfers window closed";

    // Shortcuts go to the active window, so the files window has to be in front again for the
    // command to start from there.
    filesWindow()->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(filesWindow()->window()));
    view().tableView()->setFocus();
    QTest::keyClick(view().tableView(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return transfers->window()->isVisible(); }, 10000)) << "shown again";
}

// Closing the last window leaves the user the connection window, with the menus.
TEST_F(FilesWindowMenus, ClosingTheLastFilesWindowShowsTheConnectionWindow) {
    // Makes sure that the connection window found below was opened by the closing and was not
    // there before.
    EXPECT_EQ(openWindowsOfClass("TAConnectionWindowController"), 0);
    filesWindow()->window()->close();
    // From here on filesWindow() may give null, so view() and menu() are no longer used and the
    // windows come from the window manager.
    ASSERT_TRUE(QTest::qWaitFor([&] { return openWindowsOfClass("TAConnectionWindowController") == 1; }, 10000));
    for (const auto& c : services_->windowManager().windowControllersOfClassNamed("TAConnectionWindowController")) {
        auto* carried = TAMainMenu::ofWindow(c->window());
        ASSERT_NE(carried, nullptr) << "the connection window carries the menus";
        EXPECT_NE(carried->itemForAction("terminate"), nullptr);
        c->close();
    }
}

// Every window the user meets, on the screen the test runs on (ctest runs
// this also on a 1366x768 laptop screen at 1x and at 2x): each frame, title
// bar and borders included, lies within the screen's available area, also
// for windows whose remembered frames lie past its bottom, and no one-line
// text of theirs is cut.
using WindowFrames = FilesWindowMenus;

TEST_F(WindowFrames, EveryWindowsFrameLiesOnTheScreenWithItsTextsWhole) {
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    // The variable is optional: without it the test takes the screen as it is. When set, it has
    // the form "1366x768" and must equal the available area exactly; a run on the wrong screen
    // stops here instead of passing for the wrong size.
    if (const char* expected = std::getenv("TAMO_EXPECTED_SCREEN")) {
        ASSERT_EQ(QStringLiteral("%1x%2").arg(area.width()).arg(area.height()), QString::fromLatin1(expected))
            << "the screen the test was meant to run on";
    }
    auto& defaults = QSUserDefaults::standardUserDefaults();
    // Frames remembered on a larger screen, past this one's bottom and right.
    for (const char* window : {"OrrowfellPreferenceController", "QSHTMLDocumentWindowController", "FavoritesWindowController"})
        defaults.setObject(PlistValue(std::string("{{900, -400}, {900, 2000}}")), std::string("windowFrameFor") + window);

    // The panes are added before the preferences are shown, as the command has nothing to show
    // without one.
    services_->addPreferencePane(GeneralPreferencesPaneController::pane());
    services_->addPreferencePane(WarningsPreferencesPaneController::pane());
    services_->addPreferencePane(SecurityPreferencesPaneController::pane());
    delegate_->doShowPreferences();
    delegate_->doManageFavorites();
    delegate_->doNewConnection();
    services_->tasksWindowService()->window().showWindow();
    auto help = QSWindowController::controller<QSHTMLDocumentWindowController>();
    // The page is held in the address itself, so the help window needs no file or network.
    help->setUrl(QUrl(QStringLiteral("data:text/html,<h1>Help</h1>")));
    help->showWindow();
    auto conflict = TAConflictDescriptor::descriptor();
    conflict->setLocalPath("/home/ann/report.pdf");
    conflict->setRemotePath("/Test/report.pdf");
    auto conflicts = QSWindowController::controller<TAConflictResolutionWindowController>(false);
    conflicts->setConflicts({conflict});
    conflicts->showWindow();
    // Get Info acts on the selection, so a file is selected first.
    ASSERT_TRUE(view().selection().selectItemNamed("alpha.txt"));
    view().doGetInfo();
    // A window system adds title bar and borders some time after a window is shown, and
    // frameGeometry is complete only then. The extra 100 ms lets the window's own adjustment after
    // that time finish as well.
    QTest::qWait(QSWindowController::kDecorationsSettleMs + 100);

    QStringList seen;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || qobject_cast<QMenu*>(w)) continue;
        const std::string name = (w->metaObject()->className() + QStringLiteral(" ") + w->windowTitle()).toStdString();
        seen << w->metaObject()->className();
        const QRect frame = w->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << name << ": frame " << frame.x() << "," << frame.y() << " "
                                          << frame.width() << "x" << frame.height();
        // Guards the check above: while the decorations are missing, frame and content have the
        // same height, and a title bar outside the screen would go unnoticed.
        EXPECT_GT(frame.height(), w->geometry().height()) << name << ": the frame has its title bar";
        for (QLabel* label : w->findChildren<QLabel*>()) {
            // Labels whose text width says nothing about being cut are passed over: wrapped text
            // continues on another line, rich text contains markup that is not drawn, and an
            // eliding label shortens its text itself.
            if (!label->isVisible() || label->wordWrap() || label->text().isEmpty() ||
                label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()) ||
                qobject_cast<QSElidingLabel*>(label))
                continue;
            // As drawn: a mnemonic's "&" is not.
            const QString shown = QString(label->text()).replace(QRegularExpression("&(.)"), "\\1");
            // Measured in the label's own font against the room inside its margins; an exact fit
            // passes. "&Name" is measured as "Name", and "A && B" as "A & B".
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width())
                << name << ": \"" << shown.toStdString() << "\" is cut";
        }
    }
    // With no visible windows the loop would check nothing and pass, so enough of those opened
    // above must have been seen. Each window counts, also when two share a class name.
    EXPECT_GE(seen.size(), 7) << seen.join(", ").toStdString();
    // These two controllers were made by the test itself, so it closes them itself.
    conflicts->close();
    help->close();
}

}  // namespace
