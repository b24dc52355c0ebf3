// The transfers window, its rows, the transfers' prompts and the windows of
// remote file operations, driven against the real agent on a pipe with the
// application's own services: the tasks' notifications, the queue with one
// transfer at a time, the prompts as the user answers them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTextEdit>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSSheet.h"
#include "protocol/TAConflictDescriptor.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFile.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAClientGUICallout.h"
#include "shell/TAConflictResolutionWindowController.h"
#include "shell/TAFileOperationWindowController.h"
#include "shell/TATaskViewController.h"
#include "shell/TATaskWindowController.h"
#include "shell/TATransfersWindowController.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TARemoteFileTasks.h"
#include "tasks/TATaskList.h"
#include "tasks/TATaskMgr.h"
#include "tasks/TATaskReplies.h"
#include "tasks/TAUploadTask.h"
#include "testing/AgentHarness.h"
#include "testing/GuiTestEnvironment.h"
#include "testing/TempDir.h"

namespace fs = std::filesystem;
using tamo::testing::AgentHarness;
using tamo::testing::TempDir;

namespace {

// The upper bound of most waits below, in milliseconds. A wait returns as soon as its condition
// holds, so a passing run does not spend it; a failing one gives up after 30 seconds.
constexpr int kWaitMs = 30000;

// Reads the whole file unchanged, line ends included. A file that cannot be opened gives an empty
// string and no error, so a missing file shows up as a failed comparison in the caller.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Finds a widget of a window by its object name, cast to the wanted type. The detail window's test
// relies on getting nullptr where no such widget exists; the other callers use the result without
// a check.
template <typename T = QWidget>
T* child(QWidget* root, const char* name) {
    return QSNib::outlet<T>(root, name);
}

// The last prompt of each kind the callout showed.
class PromptRecorder {
public:
    // Registers for the two notifications that carry a prompt. The recorder must exist before the
    // transfer starts, since a prompt announced earlier would be missed and the test would wait
    // for it until the time limit.
    PromptRecorder() {
        auto& centre = QSNotificationCenter::defaultCenter();
        centre.addObserver(this, TAResumeFolderTransferSheetDisplayedNotification, nullptr,
                           [this](const QSNotification& n) {
                               // The cast names the exact type put into the notification, a shared
                               // pointer. A different type there, or a missing key, throws rather
                               // than leaving the pointer null.
                               sheet = std::any_cast<std::shared_ptr<QSSheet>>(n.userInfo.at("sheet"));
                           });
        centre.addObserver(this, TAConflictResolutionWindowDisplayedNotification, nullptr,
                           [this](const QSNotification& n) {
                               conflictWindow = std::any_cast<std::shared_ptr<TAConflictResolutionWindowController>>(
                                   n.userInfo.at("windowController"));
                           });
    }
    // Both handlers capture this object, so they have to be gone from the centre before it is. The
    // tests that loop over cases depend on it, making a new recorder in each round.
    ~PromptRecorder() { QSNotificationCenter::defaultCenter().removeObserver(this); }
    // Null until the first prompt, and not reset afterwards. Tests wait for it to become non-null,
    // so a second case needs a fresh recorder, or it would click the sheet of the case before.
    // Holding a shared pointer keeps the sheet alive while the test works on it.
    std::shared_ptr<QSSheet> sheet;
    std::shared_ptr<TAConflictResolutionWindowController> conflictWindow;
};

// A transfer that stays where the queue puts it and moves no data, and
// counts how often it is asked whether it waits.
class HeldTransfer : public TAFileTransferTask {
public:
    // Being given its turn by the queue starts no work here, so the transfer keeps its place until
    // the test calls complete().
    void dequeued() override {}
    std::string pastVerbString() const override { return "downloaded"; }
    // Counts the question and then answers as the base class does, so the window sees ordinary
    // queue behaviour.
    bool isQueued() const override {
        ++asked;
        return TAFileTransferTask::isQueued();
    }
    // Mutable because the question is a const call, and atomic so that a question from another
    // thread would be counted properly too.
    mutable std::atomic<int> asked{0};
};

// Joins the application's services, an agent whose task host is those services, and a destination
// folder. A task started on the agent's connection therefore reaches the real transfers window,
// and the tests watch the rows and click the buttons there. The helpers wait by running the event
// loop, which lets the window's timers and notifications go on.
class Transfers : public ::testing::Test {
protected:
    // One transfer at a time makes the queue predictable: a transfer held at a prompt keeps the
    // others waiting. The defaults are shared by the process, so the value applies to the whole
    // suite and is taken out again when the suite ends.
    static void SetUpTestSuite() {
        QSUserDefaults::standardUserDefaults().setInteger(1, TATaskList::kMaxSimultaneousTransfersKey);
    }
    static void TearDownTestSuite() {
        QSUserDefaults::standardUserDefaults().removeObjectForKey(TATaskList::kMaxSimultaneousTransfersKey);
    }
    // A function and not a literal, because the options have to be ready inside the member
    // initialiser that builds the agent.
    static AgentHarness::Options withHost(const std::shared_ptr<const TATaskHost>& host) {
        AgentHarness::Options options;
        options.host = host;
        return options;
    }

    TATransfersWindowController& window() { return services_.tasksWindowService()->window(); }
    std::shared_ptr<TATaskConnection> connection() { return agent_.taskList()->connection(); }

    // The task is already started when it is returned. Whatever should see its first events, such
    // as a PromptRecorder, has to be set up before this call.
    std::shared_ptr<TAReceiveTransferTask> download(const std::vector<std::string>& paths, const std::string& destination) {
        auto task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(paths, destination, connection());
        task->start();
        return task;
    }
    // Waits for any kind of end: completed, failed or cancelled. True therefore says nothing about
    // success, and callers check the state afterwards. False means the time ran out.
    bool waitForEnd(const TATask& task) {
        return QTest::qWaitFor([&] { return task.descriptor()->ended(); }, kWaitMs);
    }
    // The row of the task once the window has made it.
    TATaskViewController* rowOf(const TAFileTransferTask& task) {
        // The row is made some time after the task starts, and until then the window reports a
        // negative index. The returned pointer is borrowed from the window's list; it is null when
        // no row came in time.
        const auto id = task.descriptor()->uniqueId();
        if (!QTest::qWaitFor([&] { return window().indexOfTaskWithUniqueId(id) >= 0; }, kWaitMs)) return nullptr;
        return window().taskViewControllers()[std::size_t(window().indexOfTaskWithUniqueId(id))].get();
    }
    // The model knows a row's position at once, but its row count grows only when the batch is
    // announced. With 299 rows announced, a row just added at position 299 has no usable index
    // until the count reaches 300, hence the wait.
    QModelIndex indexOf(TATaskViewController* row) {
        auto& model = window().tasksModel();
        // A new row reaches the list with the next batch.
        (void)QTest::qWaitFor([&] { return model.indexOf(row) < model.rowCount(); }, kWaitMs);
        return model.index(model.indexOf(row));
    }
    // Clicks a row's button in the list, as the user does.
    void click(TATaskViewController* row, TATaskRowWidgets::Button button) {
        // The row is scrolled into view first, because the click is aimed at viewport coordinates
        // and a row outside the view could not be hit. The failed assertion leaves this helper
        // alone; the calling test goes on.
        auto* list = window().tasksView();
        const QModelIndex index = indexOf(row);
        list->scrollTo(index);
        const QRect rect = list->buttonRect(index, button);
        ASSERT_FALSE(rect.isEmpty()) << TATaskRowWidgets::kButtonNames[button] << " is not shown";
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // A remote folder "tree" with two files, and its local copy whose files
    // differ in `conflicting` of them.
    std::string makeCollidingTree(int conflicting) {
        // The local folder is made whatever the argument is, so the download meets an existing
        // folder even with 0 conflicts. The conflicting local texts differ from the remote ones in
        // length as well as content: plain.txt has 16 bytes on the remote side and 26 here. The
        // returned path is the agent's name for the folder, which starts with /Test.
        agent_.testTree().writeFile("src/tree/plain.txt", "the remote text\n");
        agent_.testTree().writeFile("src/tree/other.txt", "the other remote text\n");
        fs::create_directories(dest_ / "tree");
        // With one conflict, other.txt does not exist locally and simply arrives with the
        // download. Files of an earlier call are not deleted here, so tests that loop over cases
        // remove the folder first.
        if (conflicting >= 1) { std::ofstream(dest_ / "tree/plain.txt") << "my own local text, longer\n"; }
        if (conflicting >= 2) { std::ofstream(dest_ / "tree/other.txt") << "my other local text, longer\n"; }
        return "/Test/src/tree";
    }
    // Starts a download of the colliding tree, resumes it at the sheet, and
    // answers the conflict window it leads to with nothing yet.
    std::pair<std::shared_ptr<TAReceiveTransferTask>, std::shared_ptr<TAConflictResolutionWindowController>>
    downloadToConflict(PromptRecorder& prompts, int conflicting) {
        // Goes through two prompts: the sheet about the existing folder, answered with its OK
        // button, then the conflict window. The second value of the pair is null if the sheet did
        // not come or the task ended before the window did, so callers assert on it before use.
        auto task = download({makeCollidingTree(conflicting)}, dest_.path());
        EXPECT_TRUE(QTest::qWaitFor([&] { return prompts.sheet != nullptr; }, kWaitMs));
        // The expectation above does not stop the function, so this return keeps the click below
        // from following a null sheet.
        if (!prompts.sheet) return {task, nullptr};
        child<QAbstractButton>(prompts.sheet->window(), "btnOk")->click();
        // The end of the task also ends the wait, so a transfer that fails early is reported at
        // once instead of after the full time limit.
        EXPECT_TRUE(QTest::qWaitFor([&] { return prompts.conflictWindow != nullptr || task->descriptor()->ended(); },
                                    kWaitMs))
            << agent_.agentLog();
        return {task, prompts.conflictWindow};
    }

    // Declared before the agent, whose initialiser takes the task host from it. Members are
    // destroyed in reverse order, so the agent goes first while the services it reports to still
    // exist.
    TAApplicationServices services_{TAApplicationServices::applicationParts()};
    AgentHarness agent_{withHost(services_.taskHost())};
    TempDir dest_{"tamo-transfers"};
};

// Takes three transfers through the queue: one is held at its conflict window, two wait behind it.
// The last is dragged over the second, then the conflict is answered, and the order in which the
// transfers end shows that the drag changed the queue and not just the list.
TEST_F(Transfers, ThreeQueuedDownloadsAreReorderedByDragFinishAndAreCleared) {
    PromptRecorder prompts;
    // The first transfer holds the only place in the queue at its conflict
    // window, so the other two wait.
    auto [first, conflicts] = downloadToConflict(prompts, 1);
    ASSERT_TRUE(conflicts) << first->exitMessage();
    // Each file is filled with the first letter of its own name, so the check of c.bin further
    // down would notice the content of b.bin in its place.
    for (const char* name : {"b.bin", "c.bin"}) agent_.testTree().writeFile(name, std::string(70000, name[0]));
    auto second = download({"/Test/b.bin"}, dest_.path());
    auto third = download({"/Test/c.bin"}, dest_.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->isQueued() && third->isQueued(); }, kWaitMs));
    TATaskViewController* rowB = rowOf(*second);
    TATaskViewController* rowC = rowOf(*third);
    ASSERT_TRUE(rowB && rowC && rowOf(*first));
    EXPECT_TRUE(window().window()->isVisible()) << "a transfer's start shows the window";
    // Rows stand in the order the transfers started: the held one at 0, b.bin at 1, c.bin at 2.
    EXPECT_EQ(window().indexOfTaskWithUniqueId(third->descriptor()->uniqueId()), 2);
    QTest::qWait(300);  // the rows' first refreshes
    QAbstractItemModelTester tester(&window().tasksModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(window().tasksModel().data(indexOf(rowB), TATasksListModel::DetailsRole).toString(),
              "(Drag to change order.)");
    // One form serves to paint all three rows, so the number of such widgets must stay at one
    // however long the list is.
    EXPECT_EQ(window().window()->findChildren<TATaskView*>().size(), 1u) << "the rows are painted, not widgets";
    EXPECT_EQ(child<QLabel>(window().window(), "txtActiveTransfers")->text(), "0 uploads, 1 download");
    EXPECT_EQ(child<QLabel>(window().window(), "txtQueuedTransfers")->text(), "0 uploads, 2 downloads");
    EXPECT_FALSE(child<QAbstractButton>(window().window(), "btnClear")->isEnabled()) << "every row still runs";

    // Only queued rows can be dragged. Drag the third row: over the running
    // row nothing moves, over the second (queued) one it takes that row's place.
    EXPECT_TRUE(window().tasksModel().flags(indexOf(rowC)) & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(window().tasksModel().flags(indexOf(rowOf(*first))) & Qt::ItemIsDragEnabled);
    // The caller owns the mime data a model returns. It is kept for both simulated drags, as each
    // event carries a pointer to it.
    std::unique_ptr<QMimeData> data(window().tasksModel().mimeData({indexOf(rowC)}));
    ASSERT_TRUE(data && data->hasFormat(TATaskViewDragType));
    auto* list = window().tasksView();
    // Called by hand because no real drag is run here; the drag enter events are sent one at a
    // time below.
    list->beginDragging(rowC);
    EXPECT_TRUE(rowC->display().dragInProgress) << "the dragged row is drawn faded";
    // Whether the list answers the move operation where the pointer enters.
    auto over = [&](TATaskViewController* target) {
        // The target's rectangle is looked up anew on each call, since an earlier call may already
        // have moved rows.
        QDragEnterEvent event(list->visualRect(indexOf(target)).center(), Qt::MoveAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &event);
        return event.isAccepted() && event.dropAction() == Qt::MoveAction;
    };
    // The running row refuses the drag and nothing moves: c.bin is still at 2.
    EXPECT_FALSE(over(rowOf(*first)));
    EXPECT_EQ(window().indexOfTaskWithUniqueId(third->descriptor()->uniqueId()), 2);
    // The row moves while the pointer is still over the target, with no drop event. c.bin goes
    // from 2 to 1, which pushes b.bin to 2.
    EXPECT_TRUE(over(rowB));
    EXPECT_EQ(window().indexOfTaskWithUniqueId(third->descriptor()->uniqueId()), 1);
    list->endDragging();
    EXPECT_FALSE(rowC->display().dragInProgress);

    // Changes are announced for the changed rows, at most once per 0.25 s however often they come.
    {
        // Each announcement is kept as a range of rows together with the time it came, so that
        // both the coverage and the spacing can be checked.
        std::vector<std::pair<int, int>> announced;
        std::vector<qint64> at;
        QElapsedTimer clock;
        clock.start();
        // The handler writes into locals of this block, which is why it is disconnected before
        // they go out of scope.
        auto announcement = QObject::connect(&window().tasksModel(), &QAbstractItemModel::dataChanged,
                                             [&](const QModelIndex& from, const QModelIndex& to) {
                                                 announced.emplace_back(from.row(), to.row());
                                                 at.push_back(clock.elapsed());
                                             });
        // Ten changes, two in each of five rounds 60 ms apart. The rounds last about 300 ms,
        // longer than one announcement interval, so holding changes back is really put to the
        // test.
        for (int i = 0; i < 5; ++i) {
            window().rowDisplayChanged(rowB);
            window().rowDisplayChanged(rowC);
            QTest::qWait(60);
        }
        // Two more intervals give a change that is still held back the time to be announced.
        QTest::qWait(2 * TATasksListModel::kAnnounceIntervalMs);
        QObject::disconnect(announcement);
        ASSERT_GE(announced.size(), 1u);
        for (std::size_t i = 1; i < at.size(); ++i) {
            // Ranges announced in the same millisecond count as one announcement, since one batch
            // may be made of several ranges. The 10 ms taken off below allow for the coarseness of
            // timers and clock.
            if (at[i] != at[i - 1]) {
                EXPECT_GE(at[i] - at[i - 1], TATasksListModel::kAnnounceIntervalMs - 10);
            }
        }
        // True if any announced range includes the row, both ends counted. The check holds whether
        // the two rows were announced as one range or as two.
        auto covered = [&](int row) {
            return std::any_of(announced.begin(), announced.end(),
                               [&](auto& r) { return r.first <= row && row <= r.second; });
        };
        EXPECT_TRUE(covered(indexOf(rowB).row()) && covered(indexOf(rowC).row()));
        // Ten changes were reported, so ten announcements would mean that nothing was gathered.
        EXPECT_LT(announced.size(), 10u) << "gathered, not one per change";
    }
    // The queue took the rows' order.
    auto tasks = agent_.taskList()->tasks();
    // Finds a task's position by its address. Both results are iterators into the one local copy
    // of the list, which is what allows comparing them with "less than".
    auto at = [&](const TATask* t) { return std::find_if(tasks.begin(), tasks.end(), [&](auto& x) { return x.get() == t; }); };
    EXPECT_LT(at(third.get()), at(second.get()));

    // A short window scrolled to the top stays there while its rows end.
    window().window()->resize(520, 150);
    QTest::qWait(50);
    QScrollBar* bar = list->verticalScrollBar();
    // Without something to scroll, the check that the position stays at 0 would pass whatever the
    // list did.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    // Skipping ends the first transfer and frees the only place in the queue, so the two waiting
    // ones run one after the other.
    child<QAbstractButton>(conflicts->window(), "btnSkip")->click();
    for (auto* t : {static_cast<TATask*>(first.get()), static_cast<TATask*>(second.get()), static_cast<TATask*>(third.get())})
        ASSERT_TRUE(waitForEnd(*t)) << agent_.agentLog();
    EXPECT_TRUE(first->completed() && second->completed() && third->completed()) << second->exitMessage();
    // With one transfer at a time, the end times show the running order directly.
    EXPECT_LT(third->descriptor()->endTime(), second->descriptor()->endTime()) << "the third ran before the second";
    EXPECT_EQ(readFile(dest_ / "c.bin"), std::string(70000, 'c'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().activeTransferCount() == 0; }, kWaitMs));
    // Two refresh intervals let the ended rows settle in their places before the scroll position
    // is read.
    QTest::qWait(2 * TATransfersWindowController::kUpdateIntervalMs);
    EXPECT_EQ(bar->value(), 0);
    // The ended rows sit in the order their transfers ended.
    std::vector<const TATask*> byEnd{first.get(), second.get(), third.get()};
    // The expected order is taken from the recorded end times rather than written down, so the
    // check compares the rows with what really happened.
    std::sort(byEnd.begin(), byEnd.end(),
              [](auto* a, auto* b) { return a->descriptor()->endTime() < b->descriptor()->endTime(); });
    ASSERT_EQ(window().taskViewControllers().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(window().taskViewControllers()[i]->taskDescriptor(), byEnd[i]->descriptor()) << i;
    // Refreshes the button's state now instead of waiting for the window's own timer.
    window().update();
    EXPECT_TRUE(child<QAbstractButton>(window().window(), "btnClear")->isEnabled());
    child<QAbstractButton>(window().window(), "btnClear")->click();
    EXPECT_EQ(window().totalTransferCount(), 0);
    EXPECT_FALSE(child<QAbstractButton>(window().window(), "btnClear")->isEnabled());
}

// Uses transfers that move no data, so the counts change only when the test ends one. It checks
// the two summary lines through starts, ends and promotions, and between them that a refresh does
// not go through the whole queue.
TEST_F(Transfers, TheCountsFollowTheRowsAndARefreshLooksAtTheMovingOnesOnly) {
    // One transfer at a time (the suite's limit): the first moves, the rest wait.
    constexpr int kTransfers = 300;
    std::vector<std::shared_ptr<HeldTransfer>> transfers;
    for (int i = 0; i < kTransfers; ++i) {
        // Every third transfer, at i = 2, 5, 8 and so on up to 299, becomes an upload. Of the 300
        // this makes 100 uploads and 200 downloads.
        auto t = TATask::taskWithConnection<HeldTransfer>(connection());
        (i % 3 == 2 ? t->setIsUploadTask(true) : t->setIsDownloadTask(true));
        t->start();
        t->enqueue();
        transfers.push_back(t);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().totalTransferCount() == kTransfers; }, kWaitMs));
    // Refreshes the window before reading, so the text is current at each call and the waits below
    // do not depend on the window's timer.
    auto lines = [&] {
        window().update();
        return child<QLabel>(window().window(), "txtActiveTransfers")->text().toStdString() + " / " +
               child<QLabel>(window().window(), "txtQueuedTransfers")->text().toStdString();
    };
    // Transfer 0, a download, has the only place. That leaves 199 of the 200 downloads and all 100
    // uploads waiting.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines() == "0 uploads, 1 download / 100 uploads, 199 downloads"; }, kWaitMs))
        << lines();

    // Refreshes with nothing new cost the moving row, not a question to every waiting one.
    for (auto& t : transfers) t->asked = 0;
    // Asking all 300 transfers in each of these 20 refreshes would make 6000 questions. The limit
    // below is 300 in total, which is fewer than 15 for each refresh.
    for (int i = 0; i < 20; ++i) window().update();
    int asked = 0;
    for (auto& t : transfers) asked += t->asked.load();
    EXPECT_LT(asked, kTransfers) << "the refreshes asked every row's transfer whether it waits";

    // Ends and starts reach the counts through the rows.
    for (int i = 0; i < 3; ++i) transfers[std::size_t(i)]->complete();
    // Transfers 0 and 1 were downloads and 2 an upload, and transfer 3, a download, takes the free
    // place. The waiting downloads go from 199 to 197, less transfer 1 and transfer 3, and the
    // waiting uploads from 100 to 99.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines() == "0 uploads, 1 download / 99 uploads, 197 downloads"; }, kWaitMs))
        << lines();
    EXPECT_TRUE(child<QAbstractButton>(window().window(), "btnClear")->isEnabled()) << "three rows ended";
    // Ends the 297 that are left, waiting ones included. The check passes over the three that
    // ended above, so none is completed twice.
    for (auto& t : transfers)
        if (t->running()) t->complete();
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines() == "0 uploads, 0 downloads / 0 uploads, 0 downloads"; }, kWaitMs))
        << lines();
    EXPECT_EQ(window().activeTransferCount(), 0);
    EXPECT_TRUE(child<QAbstractButton>(window().window(), "btnClear")->isEnabled());
    window().clearTaskList();
    EXPECT_EQ(window().totalTransferCount(), 0);
}

// The task registry keeps every task's record for the run, but an ended
// task must leave its lists of active tasks: the downloads here, and the
// receive tasks their answers start, on a connection the registry never
// saw announced, as the first connection of a run is.
TEST_F(Transfers, EndedDownloadsLeaveTheRegistrysActiveListsAndStayInTheAllLists) {
    // The registry is shared by the whole process and still holds the records of earlier tests.
    // The numbers below are therefore compared with those taken before the downloads, not with
    // zero.
    auto& registry = TATaskMgr::sharedManager();
    auto rows = [&](const char* list) { return registry.numberOfRows(TATaskMgr::Query{-1, list}); };
    constexpr const char* kActive[] = {TAActiveTasksKey, TAActiveVisibleTasksKey, TAActiveFileTransfersKey};
    std::vector<std::size_t> activeBefore;
    for (const char* list : kActive) activeBefore.push_back(rows(list));
    const auto allBefore = rows(TAAllTasksKey), transfersBefore = rows(TAAllFileTransfersKey);

    constexpr int kDownloads = 40;
    std::vector<std::shared_ptr<TAReceiveTransferTask>> downloads;
    for (int i = 0; i < kDownloads; ++i) {
        const std::string name = "r" + std::to_string(i) + ".txt";
        agent_.testTree().writeFile("src/" + name, "record " + std::to_string(i));
        downloads.push_back(download({"/Test/src/" + name}, dest_.path()));
    }
    for (const auto& d : downloads) {
        ASSERT_TRUE(waitForEnd(*d));
        EXPECT_TRUE(d->completed()) << d->exitMessage();
    }
    // A task leaves its connection's list (and so the active lists) just
    // after it reports its end.
    const auto activeBack = [&] {
        // True once all three active lists are back to the sizes they had before. The wait's own
        // result is dropped, because the loop after it checks the lists again one by one and names
        // the one that still differs.
        for (std::size_t i = 0; i < std::size(kActive); ++i)
            if (rows(kActive[i]) != activeBefore[i]) return false;
        return true;
    };
    (void)QTest::qWaitFor(activeBack, kWaitMs);
    for (std::size_t i = 0; i < std::size(kActive); ++i)
        EXPECT_EQ(rows(kActive[i]), activeBefore[i]) << kActive[i] << " kept ended tasks";
    // Exactly one new file transfer for each download. The list of all tasks is checked with "at
    // least", since the receive tasks started along the way leave records of their own.
    EXPECT_EQ(rows(TAAllFileTransfersKey), transfersBefore + kDownloads);
    EXPECT_GE(rows(TAAllTasksKey), allBefore + kDownloads);
    // The registry must return the very same descriptor object, not an equal one.
    for (const auto& d : downloads)
        EXPECT_EQ(registry.taskDescriptorWithId(std::uint32_t(d->descriptor()->uniqueId())), d->descriptor());
}

// A small upload can be over before its row has shown anything. The agent's success report is
// therefore held back at a gate: the bytes are all sent and the row can reach 100 percent, but the
// task cannot end until the test has looked.
TEST_F(Transfers, AnUploadsRowMovesTo100PercentWithItsBytes) {
    // 3 * 1024 * 1024 bytes, which the row is expected to show as 3.00 MB: a megabyte here is 1024
    // * 1024 bytes.
    const std::string source = dest_.writeFile("upload.bin", std::string(3 * 1024 * 1024, 'u'));
    agent_.testTree().makeDir("up");
    // The agent's end report waits until the row has shown the whole upload.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false, release = false;
        // May be called more than once: the test opens the gate when it has read the row, and the
        // guard below opens it again on the way out.
        void open() {
            {
                // Set under the lock, so the change cannot fall between the waiting thread's look
                // at the flag and its going to sleep, where the wake-up would be lost.
                std::lock_guard l(lock);
                release = true;
            }
            changed.notify_all();
        }
    };
    // Shared with the observer, which keeps a copy of its own and so cannot outlive the gate it
    // waits on.
    auto gate = std::make_shared<Gate>();
    std::shared_ptr<TAUploadTask> upload;
    // Blocks the thread that delivers the chunk. That must not be the test's own thread, which has
    // to go on running the event loop and then open the gate.
    auto scope = agent_.observeChunks([gate](const TAChunk& chunk) {
        // Chunks other than the success report pass without delay, so the data and its progress
        // flow as usual. The type is read only after checking that the chunk has one.
        if (!chunk.hasMessageType() || chunk.messageType() != TATaskReplies::kGenericSuccessType) return;
        std::unique_lock l(gate->lock);
        gate->held = true;
        // The condition is tested before sleeping, so a gate opened early lets the report straight
        // through.
        gate->changed.wait(l, [&] { return gate->release; });
    });
    // Opened on every way out, before the observer's scope waits for it.
    std::unique_ptr<Gate, void (*)(Gate*)> opener(gate.get(), [](Gate* g) { g->open(); });
    upload = TAUploadTask::uploadTaskWithLocalFiles({source}, "/Test/up", nullptr, connection());
    upload->start();
    TATaskViewController* row = rowOf(*upload);
    ASSERT_TRUE(row);
    // A reference to the row's live display and not a copy, so the waits below see each refresh.
    const auto& shown = row->display();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.progress == 100; }, 10000))
        << shown.progress << " " << shown.details.toStdString() << " " << upload->bytesReceived() << "/"
        << upload->totalSize() << " " << upload->percentComplete();
    EXPECT_TRUE(shown.details.startsWith("3.00 MB of 3.00 MB")) << shown.details.toStdString();
    EXPECT_TRUE(shown.progressShown);
    gate->open();
    ASSERT_TRUE(waitForEnd(*upload));
    EXPECT_TRUE(upload->completed()) << upload->exitMessage();
    // The progress bar going away marks the refresh that follows the end. Only then does the row
    // show the descriptor's final text, compared next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.progressShown; }, kWaitMs));
    EXPECT_EQ(shown.details.toStdString(), upload->descriptor()->details());
    EXPECT_EQ(readFile(agent_.testTree() / "up/upload.bin").size(), 3u * 1024 * 1024);
}

// A download that resumes a partial file counts the whole item and says how
// much of it was already here, not only the rest as if it were everything.
TEST_F(Transfers, AResumedDownloadShowsTheWholeItemAndWhatWasAlreadyHere) {
    std::string data(3 * 1024 * 1024, 'r');
    // Gives data in which a misplaced block would show. i * 131 alone would repeat every 256 bytes
    // and hide a shift by such a distance; adding i / 7 breaks the repetition. At i = 7 the sum is
    // 917 + 1 = 918, stored as the byte 150.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 131 + i / 7);
    const std::string remote = agent_.testTree().writeFile("whole.bin", data);
    // The first megabyte arrived in an earlier, stopped download.
    {
        // The description is taken from the remote file itself, so the partial file stands for the
        // same item that the download will ask for.
        auto partial = TAPartialFile::withFileInfo(TAFileInfo::infoWithFile(remote, false), std::nullopt,
                                                   dest_.path() + "/whole.bin");
        ASSERT_TRUE(partial);
        // The partial file is claimed for one writer, filled, its header rewritten, then released
        // with the same pointer and closed, so that the download finds it complete and free to
        // claim.
        ASSERT_TRUE(partial->setCurrentWriter(this));
        // The first 1 MB of 3, which leaves 2 MB for the download to fetch.
        partial->writeData(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), 1024 * 1024));
        partial->rewriteHeader();
        partial->removeCurrentWriter(this);
        partial->close();
    }
    // The agent's end report waits until the row was read.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Holds the success report back as the upload test does, here with a flag looked at every 5
    // ms. The lambda shares ownership of the flag, so it stays valid as long as the observer does.
    auto scope = agent_.observeChunks([release](const TAChunk& chunk) {
        if (!chunk.hasMessageType() || chunk.messageType() != TATaskReplies::kGenericSuccessType) return;
        while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // The deleter sets the flag and frees nothing, since the shared pointer owns the memory.
    // Declared after the observer's scope, it runs before it, also when an assertion leaves the
    // test early; otherwise the held thread would wait for ever.
    std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> opener(release.get(),
                                                                           [](std::atomic<bool>* r) { *r = true; });
    auto task = download({"/Test/whole.bin"}, dest_.path());
    TATaskViewController* row = rowOf(*task);
    ASSERT_TRUE(row);
    const auto& shown = row->display();
    // Also stops when the task ends, so a failed download is reported by the checks below without
    // using up the time limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.progress == 100 || task->descriptor()->ended(); }, kWaitMs));
    EXPECT_TRUE(shown.details.startsWith("3.00 MB of 3.00 MB, 1.00 MB already here")) << shown.details.toStdString();
    // The bytes found in the partial file are kept as a number of their own, apart from the total
    // of 3 MB.
    EXPECT_DOUBLE_EQ(task->bytesAlreadyThere(), 1024.0 * 1024);
    *release = true;
    ASSERT_TRUE(waitForEnd(*task));
    EXPECT_TRUE(task->completed()) << task->exitMessage();
    // Compares the whole content, including the seam at 1 MB where the earlier part meets the
    // newly fetched one.
    EXPECT_EQ(readFile(dest_.path() + "/whole.bin"), data);
}

// Each answer of the conflict window, with one conflict and with two (the
// choice applies to all), and closing the window without an answer.
TEST_F(Transfers, AConflictIsAnsweredWithEachChoice) {
    // One answer and what must follow from it. The number of conflicts also decides the expected
    // window title and whether the button speaks of one file or of all.
    struct Case {
        const char* name;
        int conflicts;
        const char* button;  // nullptr: the window's close button
        const char* buttonTitle;
        TATaskState end;
        const char* plainAfter;  // the local plain.txt afterwards
    };
    const Case cases[] = {
        {"skip", 1, "btnSkip", "Skip", TATaskState::Completed, "my own local text, longer\n"},
        {"trash", 1, "btnMoveToTrash", "Move to Trash", TATaskState::Completed, "the remote text\n"},
        {"cancel", 1, "btnCancel", "Cancel", TATaskState::Cancelled, "my own local text, longer\n"},
        {"closed", 1, nullptr, nullptr, TATaskState::Cancelled, "my own local text, longer\n"},
        {"skip all", 2, "btnSkip", "Skip All", TATaskState::Completed, "my own local text, longer\n"},
        {"trash all", 2, "btnMoveToTrash", "Move All to Trash", TATaskState::Completed, "the remote text\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left behind. An other.txt from a case with two conflicts
        // would otherwise turn the next case with one into two.
        fs::remove_all(dest_ / "tree");
        // New for each case, so its pointers start out null and the waits cannot be satisfied by
        // the previous case's windows.
        PromptRecorder prompts;
        auto [task, conflicts] = downloadToConflict(prompts, c.conflicts);
        ASSERT_TRUE(conflicts) << task->exitMessage();
        QWidget* w = conflicts->window();
        EXPECT_EQ(conflicts->model().rowCount(), c.conflicts);
        // Checks the model's answers for consistency while the window uses it, and reports trouble
        // as warnings instead of stopping the test.
        QAbstractItemModelTester tester(&conflicts->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
        EXPECT_EQ(w->windowTitle(), c.conflicts == 1 ? "Download Conflict Detected" : "Download Conflicts Detected");
        // Selecting a row shows its two paths.
        child<QTableView>(w, "tblConflicts")->selectRow(0);
        EXPECT_FALSE(child<QLabel>(w, "txtLocalPath")->text().isEmpty());
        EXPECT_TRUE(child<QLabel>(w, "txtRemotePath")->text().startsWith("/Test/src/tree/"));
        // With no button named, the window itself is closed; the table expects the same outcome as
        // for Cancel.
        if (c.button) {
            auto* button = child<QAbstractButton>(w, c.button);
            EXPECT_EQ(button->text(), c.buttonTitle);
            button->click();
        } else {
            w->close();
        }
        ASSERT_TRUE(waitForEnd(*task)) << agent_.agentLog();
        EXPECT_EQ(task->state(), c.end) << task->exitMessage();
        EXPECT_EQ(readFile(dest_ / "tree/plain.txt"), c.plainAfter);
        if (c.end == TATaskState::Completed) {
            // Tells by the first six characters which other.txt is there. Only "skip all" keeps
            // the local one. In the cases with one conflict the file did not exist locally, so it
            // comes from the remote side even when plain.txt is skipped.
            EXPECT_EQ(readFile(dest_ / "tree/other.txt").substr(0, 6), c.conflicts == 2 && std::string(c.name) == "skip all" ? "my oth" : "the ot");
        }
    }
}

// The folder exists on both sides but no file in it differs, so the sheet is the only prompt.
// Resuming must keep mine.txt, which exists only locally, while closing the sheet must end the
// download before anything is written.
TEST_F(Transfers, ACollidingFolderIsMergedOrCancelledWhenItsSheetIsClosed) {
    for (bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resume" : "closed");
        fs::remove_all(dest_ / "tree");
        PromptRecorder prompts;
        // The download stops at the sheet, and mine.txt is added beside its files while it waits
        // for the answer.
        auto task = download({makeCollidingTree(0)}, dest_.path());
        { std::ofstream(dest_ / "tree/mine.txt") << "mine\n"; }
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.sheet != nullptr; }, kWaitMs));
        QWidget* sheet = prompts.sheet->window();
        EXPECT_EQ(child<QAbstractButton>(sheet, "btnOk")->text(), "Resume");
        EXPECT_EQ(child<QAbstractButton>(sheet, "btnCancel")->text(), "Cancel Download");
        EXPECT_EQ(child<QAbstractButton>(sheet, "btnAux")->text(), "Choose New Location...");
        EXPECT_NE(child<QLabel>(sheet, "txtBody")->text().indexOf("already exists on this computer"), -1);
        if (resume) child<QAbstractButton>(sheet, "btnOk")->click();
        else sheet->close();
        ASSERT_TRUE(waitForEnd(*task)) << agent_.agentLog();
        if (resume) {
            EXPECT_TRUE(task->completed()) << task->exitMessage();
            EXPECT_EQ(readFile(dest_ / "tree/plain.txt"), "the remote text\n");
            EXPECT_EQ(readFile(dest_ / "tree/mine.txt"), "mine\n") << "merged, not replaced";
        } else {
            EXPECT_TRUE(task->aborted()) << task->exitMessage();
            // No remote file may appear before the sheet is answered.
            EXPECT_FALSE(fs::exists(dest_ / "tree/plain.txt"));
        }
    }
}

TEST_F(Transfers, ARemoteCopyIsCancelledFromItsProgressWindow) {
    // 4000 files of 4096 bytes, about 16 MB, give the copy enough work to be still under way when
    // Cancel is clicked.
    for (int i = 0; i < 4000; ++i) agent_.testTree().writeFile("big/f" + std::to_string(i), std::string(4096, 'x'));
    agent_.testTree().makeDir("dest");
    auto copy = TATask::taskWithConnection<TACopyFileTask>(connection());
    copy->setPaths({"/Test/big"});
    copy->setDestinationDirectoryPath("/Test/dest");
    copy->start();
    auto* operations = &services_.tasksWindowService()->fileOperationWindow();
    ASSERT_TRUE(operations);
    // The copy knowing its total size, and not just the row being there, shows that the agent has
    // begun on it, so the cancel reaches a running operation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !operations->subviewControllers().empty() && copy->hasTotalSize(); },
                                kWaitMs))
        << agent_.agentLog();
    // A shared pointer of the test's own, so the row can still be examined after the window has
    // dropped it.
    auto row = operations->subviewControllers().front();
    EXPECT_TRUE(operations->window()->isVisible());
    EXPECT_EQ(row->display().heading.toStdString(), "Copy \"big\"");
    // The Cancel button is clicked in the list, as the user does.
    auto* list = operations->operationsView();
    const QRect cancel = list->buttonRect(operations->indexOf(row.get()), TAFileOperationRowDelegate::Cancel);
    ASSERT_FALSE(cancel.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cancel.center());
    // Checked before waiting for the end: the button goes dead with the click, not with the
    // agent's answer.
    EXPECT_FALSE(row->display().cancelEnabled) << "a second click has nothing to send";
    ASSERT_TRUE(waitForEnd(*copy)) << agent_.agentLog();
    EXPECT_TRUE(copy->aborted()) << copy->exitMessage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return operations->subviewControllers().empty(); }, kWaitMs));
    EXPECT_FALSE(operations->window()->isVisible()) << "the last operation's end hides the window";
    // The half-made copy must be gone too, not just the operation stopped.
    EXPECT_FALSE(fs::exists(agent_.testTree() / "dest/big"));
}

// Rows added in a burst reach the list as one insertion per batch, so the
// list lays its rows out once for them, not once per row.
TEST(TransfersListModel, RowsAddedInABurstAreAnnouncedTogether) {
    // Works on the model alone, without agent or window. A row added belongs to the model at once
    // but is announced to views later, and the test checks both sides of that delay.
    TATasksListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    std::vector<std::pair<int, int>> inserted;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
    std::vector<std::shared_ptr<TATaskViewController>> rows;
    for (int i = 0; i < 300; ++i) {
        rows.push_back(TATaskViewController::listRow());
        model.appendRow(rows.back());
    }
    EXPECT_EQ(model.indexOf(rows.back().get()), 299) << "the row is the model's at once";
    // The count lags behind the rows, so this wait is for the announcement. The next check then
    // wants a single insertion of rows 0 to 299.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 300; }, 2000));
    EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{0, 299}}));
    // A move announces the rows added before it first.
    rows.push_back(TATaskViewController::listRow());
    model.appendRow(rows.back());
    // Row 300 has been added but not yet announced, and views know only rows 0 to 299. The model
    // must announce the insertion first, or it would report moving a row that no view has heard
    // of.
    EXPECT_TRUE(model.moveRow(300, 0));
    EXPECT_EQ(model.rowCount(), 301);
    EXPECT_EQ(model.rowAt(0), rows.back().get());
    EXPECT_EQ(inserted.back(), (std::pair<int, int>{300, 300}));
    model.removeAllRows();
    EXPECT_EQ(model.rowCount(), 0);
}

// Many operations at once are rows of one list drawn through one form: the
// window grows with them up to the screen's height and then scrolls.
TEST_F(Transfers, ManyFileOperationsAreRowsOfOneListNotAWidgetEach) {
    // Adds operation rows directly, with no task behind them, since only layout and drawing are
    // tested. The window's height is checked at 2 rows and at 1000.
    auto* operations = &services_.tasksWindowService()->fileOperationWindow();
    ASSERT_TRUE(operations);
    QWidget* w = operations->window();
    std::vector<std::shared_ptr<TAFileOperationViewController>> rows;
    for (int i = 0; i < 2; ++i) {
        rows.push_back(std::make_shared<TAFileOperationViewController>());
        operations->addSubviewController(rows.back());
    }
    const int rowHeight = operations->operationsView()->rowDelegate()->rowHeight();
    ASSERT_GT(rowHeight, 20);
    EXPECT_TRUE(w->isVisible());
    // The window is the height of its rows plus two pixels: with rows of 50 pixels, two of them
    // give 102.
    EXPECT_EQ(w->height(), 2 * rowHeight + 2) << "two rows and no more";
    // Together with the two rows above this makes 1000, far more than fit on a screen, so the
    // height must stop at the window's maximum.
    for (int i = 0; i < 998; ++i) {
        rows.push_back(std::make_shared<TAFileOperationViewController>());
        operations->addSubviewController(rows.back());
    }
    EXPECT_EQ(operations->subviewControllers().size(), 1000u);
    EXPECT_EQ(w->findChildren<QProgressBar*>().size(), 1u) << "the rows are painted, not widgets";
    EXPECT_EQ(w->height(), int(operations->maxWindowHeight())) << "the list scrolls beyond the screen";
    // Drawing the window into a picture makes the list paint its visible rows through the shared
    // form.
    EXPECT_FALSE(w->grab().isNull());
    // Taken out in any order; the last one hides the window.
    for (std::size_t i = 0; i < rows.size(); i += 2) operations->removeSubviewController(rows[i].get());
    // Rows 0, 2, 4 and so on have been taken out, so the first one left is row 1: removal keeps
    // the order of the rest.
    EXPECT_EQ(operations->subviewControllers().front(), rows[1]);
    for (std::size_t i = 1; i < rows.size(); i += 2) operations->removeSubviewController(rows[i].get());
    EXPECT_TRUE(operations->subviewControllers().empty());
    EXPECT_FALSE(w->isVisible());
}

// Asks for a file that does not exist and follows the failure from the row to its detail window,
// where the agent's own explanation stands in the log.
TEST_F(Transfers, AFailedTransfersDetailWindowShowsTheAgentsText) {
    auto task = download({"/Test/missing.bin"}, dest_.path());
    ASSERT_TRUE(waitForEnd(*task)) << agent_.agentLog();
    ASSERT_TRUE(task->failed()) << task->exitMessage();
    TATaskViewController* row = rowOf(*task);
    ASSERT_TRUE(row);
    // The row lets go of its task in the refresh that follows the end. Read earlier, its text
    // might still be that of a running transfer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->task() == nullptr; }, kWaitMs)) << "the end refresh ran";
    EXPECT_EQ(row->display().details.toStdString(), task->descriptor()->details());
    EXPECT_TRUE(row->display().failure);
    EXPECT_FALSE(row->display().resumeShown);
    // The button has an empty rectangle until the list has laid out the row in its final state,
    // and a click before that would find nothing to hit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().tasksView()->buttonRect(indexOf(row), TATaskRowWidgets::Info).isEmpty(); }, kWaitMs));
    click(row, TATaskRowWidgets::Info);
    auto detail = TATaskWindowController::windowForDescriptor(task->descriptor());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->window()->windowTitle().toStdString(), "Details: " + task->descriptor()->name());
    auto* details = child<QLabel>(detail->window(), "txtDetails");
    EXPECT_EQ(details->text().toStdString(), task->descriptor()->details());
    EXPECT_TRUE(details->font().bold()) << "a failure reads in bold";
    const QColor colour = details->palette().color(QPalette::WindowText);
    // The exact shade is left open: red has only to exceed green by more than 100 of 255.
    EXPECT_GT(colour.red(), colour.green() + 100) << "and in red: " << colour.name().toStdString();
    EXPECT_EQ(child<QAbstractButton>(detail->window(), "btnInfo"), nullptr);
    const QString log = detail->logView()->toPlainText();
    EXPECT_NE(log.indexOf("There is no longer a file at that location."), -1) << log.toStdString();
    // Info again brings the same window forward.
    click(row, TATaskRowWidgets::Info);
    // Looking up the same descriptor must give the same controller, so a second click makes no
    // second window.
    EXPECT_EQ(TATaskWindowController::windowForDescriptor(task->descriptor()), detail);
    detail->close();
}

}  // namespace

namespace {

// A picture of the window with rows in each state, for a person to look at.
TEST_F(Transfers, ScreenshotOfRowsInSeveralStates) {
    // These two are finished before the conflict is set up, because the transfer held there takes
    // the only place in the queue and nothing started later could end by itself.
    agent_.testTree().writeFile("done.bin", std::string(120000, 'd'));
    auto done = download({"/Test/done.bin"}, dest_.path());
    auto failed = download({"/Test/missing.bin"}, dest_.path());
    ASSERT_TRUE(waitForEnd(*done) && waitForEnd(*failed));
    PromptRecorder prompts;
    // Stays at its conflict window for the rest of the test, which keeps the next two downloads
    // waiting. One of them is then stopped, so the picture has a finished, a failed, a running, a
    // waiting and a stopped row.
    auto [active, conflicts] = downloadToConflict(prompts, 1);
    ASSERT_TRUE(conflicts);
    for (const char* name : {"queued.bin", "stopped.bin"}) agent_.testTree().writeFile(name, std::string(90000, 'q'));
    auto queued = download({"/Test/queued.bin"}, dest_.path());
    auto stopped = download({"/Test/stopped.bin"}, dest_.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return queued->isQueued() && stopped->isQueued(); }, kWaitMs));
    TATaskViewController* stoppedRow = rowOf(*stopped);
    ASSERT_TRUE(stoppedRow);
    QTest::qWait(300);  // the rows' first refreshes
    click(stoppedRow, TATaskRowWidgets::Stop);
    ASSERT_TRUE(waitForEnd(*stopped));
    QTest::qWait(600);  // the rows' coalesced refreshes and colours
    // A transfer stopped before it ran still offers to go on, unlike the failed one in the detail
    // window's test.
    EXPECT_TRUE(stoppedRow->display().resumeShown);

    QWidget* w = window().window();
    w->resize(560, 330);
    QTest::qWait(50);
    // The pointer over a button raises it.
    auto* list = window().tasksView();
    // The rectangle is taken after the resize, since the buttons move with the window's width.
    const QRect info = list->buttonRect(indexOf(rowOf(*done)), TATaskRowWidgets::Info);
    ASSERT_FALSE(info.isEmpty());
    QTest::mouseMove(list->viewport(), info.center());
    EXPECT_EQ(list->hoveredButton(indexOf(rowOf(*done))), TATaskRowWidgets::Info);
    QTest::qWait(50);
    const QPixmap shot = w->grab();
    EXPECT_FALSE(shot.isNull());
#ifdef TAMO_SCREENSHOT_DIR
    EXPECT_TRUE(shot.save(QString(TAMO_SCREENSHOT_DIR) + "/transfers-window.png"));
    conflicts->window()->grab().save(QString(TAMO_SCREENSHOT_DIR) + "/conflict-window.png");
#endif
    // Cancelling frees the place, so the waiting download can run. Both are waited for, which
    // leaves no transfer under way when the fixture is taken down.
    child<QAbstractButton>(conflicts->window(), "btnCancel")->click();
    ASSERT_TRUE(waitForEnd(*active) && waitForEnd(*queued));
}

}  // namespace

namespace {

// Every answer of every prompt reaches its transfer, from a download (whose
// conflict prompt comes on the connection's reader thread) and from an
// upload: the folder sheet's three buttons, the conflict window's four and
// the new-location panel's choice and cancel.
TEST_F(Transfers, EveryAnswerOfEveryPromptReachesItsTransfer) {
    // What to do with the panel for a new location: none is expected, a folder is chosen in it, or
    // it is dismissed.
    enum class Panel { none, choose, cancel };
    struct Case {
        const char* name;
        bool upload;
        int conflicting;           // differing files in the colliding folder
        const char* sheetButton;   // at "Resume Folder ...?"
        const char* windowButton;  // at the conflict window, or nullptr
        Panel panel;
        TATaskState end;
        const char* inPlace;    // tree/plain.txt at the destination afterwards ("" none)
        const char* elsewhere;  // plain.txt in the new location or folder ("" none)
    };
    const char* mine = "my own text, longer than theirs\n";
    const char* sent = "the sent text\n";
    // The cases pair each prompt's button with the outcome. Only downloads name a panel: an upload
    // sent elsewhere gets a new folder on the remote side without asking for one. In the conflict
    // cases with a new place, the text in the old place must stay as it was while the sent one
    // arrives in the other.
    const Case cases[] = {
        {"download, sheet cancelled", false, 0, "btnCancel", nullptr, Panel::none, TATaskState::Cancelled, "", ""},
        {"download, new location", false, 0, "btnAux", nullptr, Panel::choose, TATaskState::Completed, "", sent},
        {"download, new location cancelled", false, 0, "btnAux", nullptr, Panel::cancel, TATaskState::Cancelled, "", ""},
        {"download, conflict to a new location", false, 1, "btnOk", "btnChangeFolder", Panel::choose,
         TATaskState::Completed, mine, sent},
        {"download, conflict's new location cancelled", false, 1, "btnOk", "btnChangeFolder", Panel::cancel,
         TATaskState::Cancelled, mine, ""},
        {"upload, sheet resumed", true, 0, "btnOk", nullptr, Panel::none, TATaskState::Completed, sent, ""},
        {"upload, sheet cancelled", true, 0, "btnCancel", nullptr, Panel::none, TATaskState::Cancelled, "", ""},
        {"upload, new folder", true, 0, "btnAux", nullptr, Panel::none, TATaskState::Completed, "", sent},
        {"upload, conflict skipped", true, 1, "btnOk", "btnSkip", Panel::none, TATaskState::Completed, mine, ""},
        {"upload, conflict trashed", true, 1, "btnOk", "btnMoveToTrash", Panel::none, TATaskState::Completed, sent, ""},
        {"upload, conflict to a new folder", true, 1, "btnOk", "btnChangeFolder", Panel::none, TATaskState::Completed,
         mine, sent},
        {"upload, conflict cancelled", true, 1, "btnOk", "btnCancel", Panel::none, TATaskState::Cancelled, mine, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder "tree" on the sending side holds plain.txt; on the
        // receiving side it exists, and holds a different plain.txt when
        // the case has a conflict.
        TempDir local{"tamo-prompts"}, newLocation{"tamo-new-location"};
        // Serves as the source of the downloads and the destination of the uploads. It is removed
        // for each case, so a folder made by an earlier "new folder" answer is not counted again
        // below.
        const std::string remoteUp = agent_.testTree() / "up";
        fs::remove_all(remoteUp);
        std::string receivingTree;
        std::shared_ptr<TAFileTransferTask> task;
        PromptRecorder prompts;
        if (c.upload) {
            local.writeFile("tree/plain.txt", sent);
            // The receiving folder exists in every case, which is what brings up the sheet. The
            // file in it is written only for the conflict cases, and before the transfer starts.
            receivingTree = agent_.testTree().makeDir("up/tree");
            if (c.conflicting) agent_.testTree().writeFile("up/tree/plain.txt", mine);
            auto upload = TAUploadTask::uploadTaskWithLocalFiles({local / "tree"}, "/Test/up", nullptr, connection());
            upload->start();
            task = upload;
        } else {
            agent_.testTree().writeFile("up/tree/plain.txt", sent);
            receivingTree = local.makeDir("tree");
            if (c.conflicting) local.writeFile("tree/plain.txt", mine);
            task = download({"/Test/up/tree"}, local.path());
        }
        // Waits for the sheet or the end, whichever comes first. The assertion after it tells the
        // two apart and gives the exit message if the transfer ended without asking.
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.sheet != nullptr || task->descriptor()->ended(); }, kWaitMs))
            << agent_.agentLog();
        ASSERT_TRUE(prompts.sheet) << task->exitMessage();
        child<QAbstractButton>(prompts.sheet->window(), c.sheetButton)->click();
        if (c.windowButton) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.conflictWindow || task->descriptor()->ended(); }, kWaitMs))
                << agent_.agentLog();
            ASSERT_TRUE(prompts.conflictWindow) << task->exitMessage();
            child<QAbstractButton>(prompts.conflictWindow->window(), c.windowButton)->click();
        }
        if (c.panel != Panel::none) {
            QFileDialog* panel = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                // The test has no pointer to the panel, so it is looked for among the top-level
                // windows by name. It must also be visible, so that a closed panel of an earlier
                // case is not taken for the new one.
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == "newDownloadLocationPanel" && w->isVisible()) panel = qobject_cast<QFileDialog*>(w);
                return panel != nullptr;
            }, kWaitMs));
            EXPECT_EQ(panel->directory().absolutePath().toStdString(), local.path());
            if (c.panel == Panel::choose) {
                panel->setDirectory(QString::fromStdString(newLocation.path()));
                // Called by name because QFileDialog declares accept() as protected, so a direct
                // call through this pointer would not compile.
                QMetaObject::invokeMethod(panel, "accept");
            } else {
                QMetaObject::invokeMethod(panel, "reject");
            }
        }
        ASSERT_TRUE(waitForEnd(*task)) << agent_.agentLog() << task->descriptor()->details();
        EXPECT_EQ(task->state(), c.end) << task->exitMessage();
        // A missing file reads as an empty string, so the empty entries of the table stand for "no
        // such file" here and in the check below.
        EXPECT_EQ(tamo::testing::readTextIfAny(receivingTree + "/plain.txt"), c.inPlace);
        std::string elsewhere;
        if (c.upload) {
            // The name of the new folder is not assumed: the text is collected from whatever lies
            // beside "tree". If there were two such copies, their texts would be joined and the
            // comparison would fail.
            for (const auto& entry : fs::directory_iterator(remoteUp))
                if (entry.path().filename() != "tree")
                    elsewhere += tamo::testing::readTextIfAny(entry.path() / "tree/plain.txt");
        } else {
            elsewhere = tamo::testing::readTextIfAny(newLocation / "tree/plain.txt");
        }
        EXPECT_EQ(elsewhere, c.elsewhere);
    }
}

}  // namespace
