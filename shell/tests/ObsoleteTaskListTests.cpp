// The older task list over the process-wide task registry: its "Show"
// pop-up, the lists it filters, the selection kept across registry
// changes, the buttons' refusals and the row texts.
#include <gtest/gtest.h>

#include <filesystem>

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QTreeView>

#include "session/TAConnectionManager.h"
#include "shell/TAApplicationServices.h"
#include "shell/TADebugMenuStuff.h"
#include "shell/OrrowfellDebugMenuManager.h"
#include "shell/TAObsoleteTasksWindowController.h"
#include "windows/TAWindowManager.h"
#include "testing/GuiTestEnvironment.h"
#include "testing/TestDefaults.h"

using tamo::testing::drainMainThread;

namespace {

// Runs the window against the process-wide connection manager and task registry. The fixture
// registers two connections, files task descriptors under them and keeps the window a test opens.
// Tests then drive the pop-up, the selection and the buttons, and read the result from the model
// or the refusal count. The shared registry keeps tasks from earlier tests, so lists of one
// connection are compared exactly while the list of all connections is only searched. Registry
// changes reach an open window after the main thread has been drained.
class ObsoleteTaskList : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* c : {&a_, &b_}) {
            *c = TAConnection::make(services_.taskHost());
            TAConnectionManager::sharedManager().registerConnection(*c);
        }
        // The registry files tasks by connection name for the whole run: names of this test's own.
        static int run = 0;
        // Raised before the names are built, so the first test gets "Alpha Mac 1" and "Beta Mac
        // 1", and no later test reuses them.
        ++run;
        alpha_ = "Alpha Mac " + std::to_string(run);
        beta_ = "Beta Mac " + std::to_string(run);
        a_->setName(alpha_);
        b_->setName(beta_);
    }
    void TearDown() override {
        // A test that only checks row texts opens no window, so this may be null.
        if (window_) window_->close();
        for (auto* c : {&a_, &b_}) {
            (*c)->setState(TAConnectionState::Disconnected);
            // Drains after each disconnect, so that work queued by the state change runs while the
            // fixture's members still exist.
            drainMainThread();
        }
    }
    // Files every task as Running and moves it to another state afterwards, so the registry sees a
    // task end rather than one that was over when added. The exit message is the name plus "
    // ended", which the row test relies on.
    std::shared_ptr<TATaskDescriptor> add(const std::shared_ptr<TAConnection>& c, TATaskState state,
                                          const std::string& name, bool transfer = false) {
        auto d = std::make_shared<TATaskDescriptor>();
        d->setName(name);
        d->setState(TATaskState::Running);
        d->setConnectionId(c->uniqueId());
        TATaskMgr::sharedManager().addTask(d, transfer, c.get());
        if (state != TATaskState::Running) {
            d->setState(state);
            d->setExitMessage(name + " ended");
            // The state and message are set on the descriptor itself; this call tells the registry
            // about them.
            TATaskMgr::sharedManager().taskChanged(d);
        }
        return d;
    }
    // Starts with a space so that it can follow a list title directly, as in: All Tasks on "Alpha
    // Mac 1".
    QString on(const std::string& name) const { return QStringLiteral(" on \"%1\"").arg(QString::fromStdString(name)); }
    // Picks an entry by its full title. A missing title ends only this helper, not the calling
    // test, because the assertion returns from the function it stands in.
    void choose(const QString& title) {
        const int i = window_->showPopup()->findText(title);
        ASSERT_GE(i, 0) << title.toStdString();
        window_->showPopup()->setCurrentIndex(i);
        // Setting the index from code does not emit the signal a person's choice would, so the
        // handler is called directly.
        window_->displayOptionsEdited();
    }
    // Keeps the model's order, so comparisons with it check the sorting as well as the filter.
    std::vector<std::string> shownNames() const {
        std::vector<std::string> out;
        for (const auto& d : window_->model()->descriptors()) out.push_back(d->name());
        return out;
    }

    // Declared first, so the test's defaults exist before the services are built and outlive them
    // and the window.
    tamo::testing::TestDefaults defaults_;
    TAApplicationServices services_{TAApplicationServices::Parts{}};
    std::shared_ptr<TAConnection> a_, b_;
    std::string alpha_, beta_;
    std::shared_ptr<TAObsoleteTasksWindowController> window_;
};

TEST_F(ObsoleteTaskList, TheShowPopUpFiltersTheRegistrysListsPerConnection) {
    auto running = add(a_, TATaskState::Running, "copy one", true);
    auto failed = add(a_, TATaskState::Failed, "copy two", true);
    auto listed = add(a_, TATaskState::Completed, "list folder");
    auto other = add(b_, TATaskState::Completed, "other download", true);
    window_ = QSWindowController::controller<TAObsoleteTasksWindowController>(a_);
    ASSERT_TRUE(window_->window());
    // In Fatal mode any broken model rule aborts the run, so each filter change below also checks
    // the model's own signals and indexes.
    QAbstractItemModelTester tester(window_->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    window_->showWindow();
    EXPECT_EQ(window_->window()->windowTitle(), QString::fromStdString("Tasks - " + alpha_));

    // Five lists and a separator per open connection, then five for all.
    const int open = int(TAConnectionManager::sharedManager().connections().size());
    ASSERT_GE(open, 2);
    // The count is computed because other connections may still be registered. With just these two
    // it is 5 * 3 + 2 = 17 entries.
    EXPECT_EQ(window_->showPopup()->count(), 5 * (open + 1) + open);
    EXPECT_EQ(window_->showPopup()->currentText(), "All Tasks" + on(alpha_));
    // The reverse of the order in which the tasks were added.
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"list folder", "copy two", "copy one"}));

    choose("All Errors" + on(alpha_));
    EXPECT_EQ(shownNames(), std::vector<std::string>{"copy two"});
    choose("Active File Transfers" + on(alpha_));
    EXPECT_EQ(shownNames(), std::vector<std::string>{"copy one"});
    // The window was opened for the first connection, yet its pop-up can also show the second
    // one's lists.
    choose("All File Transfers" + on(beta_));
    EXPECT_EQ(shownNames(), std::vector<std::string>{"other download"});
    choose("All Tasks on All Connections");
    // This list may hold tasks of earlier tests, so each task is looked for instead of comparing
    // the whole list.
    const auto& all = window_->model()->descriptors();
    for (const auto& d : {running, failed, listed, other})
        EXPECT_NE(std::find(all.begin(), all.end(), d), all.end()) << d->name();
    EXPECT_TRUE(window_->model()->isMultiConnection());

    // A person looks at this picture.
    window_->window()->resize(520, 300);
    const char* dir = TAMO_SCREENSHOT_DIR;
    // Saving an image does not create missing folders.
    std::filesystem::create_directories(std::filesystem::path(dir) / "screenshots");
    window_->window()->grab().save(QString::fromStdString(std::string(dir) + "/screenshots/obsolete-task-list.png"));
}

TEST_F(ObsoleteTaskList, TheSelectionStaysAcrossRegistryChangesAndTheButtonsRefuseWhatTheyCannotDo) {
    auto first = add(a_, TATaskState::Running, "first");
    window_ = QSWindowController::controller<TAObsoleteTasksWindowController>(a_);
    window_->showWindow();
    // Row 0 is "first" while it is the only task. Once "second" arrives, a selection kept by row
    // number could point at the wrong task.
    window_->table()->selectionModel()->select(window_->model()->index(0), QItemSelectionModel::Select);
    ASSERT_EQ(window_->selectedTaskDescriptors(), std::vector{first});
    add(a_, TATaskState::Running, "second");
    // The list reloads only once queued work has run, so the row count is checked after this.
    drainMainThread();
    ASSERT_EQ(window_->model()->rowCount(), 2) << "the registry's change reloaded the list";
    EXPECT_EQ(window_->selectedTaskDescriptors(), std::vector{first}) << "the same task stays selected";

    // No live task behind the descriptor: pausing and resuming refuse, stopping does not.
    window_->pauseButtonPressed();
    window_->playButtonPressed();
    EXPECT_EQ(window_->refusals(), 2);
    window_->stopButtonPressed();
    EXPECT_EQ(window_->refusals(), 2);
    // With nothing selected, stopping and double-clicking each add one refusal to the two from
    // above, giving 4.
    window_->table()->clearSelection();
    window_->stopButtonPressed();
    window_->tableDoubleClicked();
    EXPECT_EQ(window_->refusals(), 4) << "nothing selected";
}

TEST_F(ObsoleteTaskList, RowsShowDetailsWhileRunningAndTheExitMessageAndBadgeAfter) {
    auto running = add(a_, TATaskState::Running, "running");
    // No change is announced to the registry, as the row text is taken straight from the
    // descriptor.
    running->setDetails("12 of 40 items");
    auto done = add(b_, TATaskState::Completed, "done");
    EXPECT_EQ(TAObsoleteTaskCell::rowText(*running, false), "running\n            12 of 40 items");
    // The second argument adds the connection's name to the first line. The ended task shows its
    // exit message below, without the indent that running details get.
    EXPECT_EQ(TAObsoleteTaskCell::rowText(*done, true).toStdString(), "done - (" + beta_ + ")\ndone ended");
    struct Case {
        TATaskState state;
        const char* badge;
    } cases[] = {{TATaskState::Running, ""}, {TATaskState::Failed, "dialog-error"},
                 {TATaskState::Cancelled, "process-stop"}, {TATaskState::Completed, "emblem-default"},
                 {TATaskState::Paused, "media-playback-pause"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(TAObsoleteTaskCell::badgeIconName(c.state), c.badge);
        // An empty name means no badge, so there is no icon to look up. The others must also exist
        // in the icon theme.
        if (*c.badge) {
            EXPECT_FALSE(QIcon::fromTheme(c.badge).isNull()) << c.badge;
        }
    }
}

TEST_F(ObsoleteTaskList, TheDebugMenuOpensItForTheFrontmostConnection) {
    TADebugMenuStuff actions(services_);
    ASSERT_TRUE(OrrowfellDebugMenuManager::sharedManager().triggerAction("debugShowObsoleteTasksWindow"));
    auto open = services_.windowManager().windowControllersOfClassNamed(TAObsoleteTasksWindowController::kClassName,
                                                                         nullptr);
    ASSERT_EQ(open.size(), 1u) << "no window is in front, so the list is of all connections";
    // Kept in the fixture so that TearDown closes the window the menu action opened.
    window_ = std::dynamic_pointer_cast<TAObsoleteTasksWindowController>(open.front());
    EXPECT_EQ(window_->showPopup()->currentText(), "All Tasks on All Connections");
}

}  // namespace
