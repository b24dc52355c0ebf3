// The application object, the error display and the quit dialog,
// offscreen, with real tasks in real connections' task lists.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "foundation/QSException.h"
#include "foundation/QSFileManager.h"
#include "interface-kit/QSDateText.h"
#include "interface-kit/QSResponderChain.h"
#include "interface-kit/QSSheet.h"
#include "session/TAConnectionManager.h"
#include "session/TAShortcut.h"
#include "shell/TAApplication.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAConfirmQuitDialogController.h"
#include "windows/TAStupidPartialFileWindowController.h"
#include "windows/TAWindowErrorDisplay.h"
#include "windows/TAWindowManager.h"
#include "tasks/TARemoteFileTasks.h"
#include "tasks/TATaskList.h"
#include "testing/GuiTestEnvironment.h"
#include "testing/TestDefaults.h"

using tamo::testing::drainMainThread;

namespace {


// Q_INVOKABLE lets the method be called by name through Qt's meta-object system, which needs
// Q_OBJECT here and the .moc include at the end of the file.
class FontSizeReceiver : public QObject {
    Q_OBJECT
public:
    int calls = 0;
    Q_INVOKABLE void increaseFontSize(QObject*) { ++calls; }
};

// Each case is checked twice: the predicate is asked about the event directly, then the same event
// is sent to a widget to see whether the action reaches the delegate. A rule changed in only one
// of the two places shows up here.
TEST(TAApplication, CtrlPlusRaisesTheFontSizeWhateverShiftOrTheKeypadSay) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        bool raises;
    };
    const Case cases[] = {
        {Qt::ControlModifier, true},
        {Qt::ControlModifier | Qt::ShiftModifier, true},  // "+" needs Shift on many keyboards
        {Qt::ControlModifier | Qt::KeypadModifier, true},
        {Qt::ControlModifier | Qt::AltModifier, false},
        {Qt::ControlModifier | Qt::MetaModifier, false},
        {Qt::NoModifier, false},
    };
    FontSizeReceiver receiver;
    QSResponderChain::setApplicationDelegate(&receiver);
    QWidget window;
    window.show();
    for (const auto& c : cases) {
        // Starting from zero in each round lets the check below demand exactly one call, so a
        // shortcut handled twice fails as well as one that is missed.
        receiver.calls = 0;
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Plus, c.modifiers, "+");
        EXPECT_EQ(TAApplication::isIncreaseFontSizeShortcut(event), c.raises) << int(c.modifiers);
        // sendEvent delivers before it returns, so the count can be read on the next line. The
        // target is a plain QWidget with no shortcut of its own, so a call can only come from the
        // application's handling.
        QApplication::sendEvent(&window, &event);
        EXPECT_EQ(receiver.calls, c.raises ? 1 : 0) << int(c.modifiers);
    }
    // The receiver lives on this test's stack, so it is taken out of the chain before it is
    // destroyed, and later tests start without a delegate.
    QSResponderChain::setApplicationDelegate(nullptr);
}

// Its handler fails on the event it is sent.
class ThrowingObject : public QObject {
protected:
    // Only the User event throws. Other events go to QObject, so the object can be built and
    // destroyed normally.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw TAInternalInconsistencyException("the handler broke");
        return QObject::event(e);
    }
};

// Two alerts are tested: the ordinary one, raised by a real exception during event delivery, and
// the prerelease one, which is only built and inspected and never run.
TEST(TAApplication, AnExceptionThatEscapesAnEventIsShownAndTheApplicationGoesOn) {
    tamo::testing::TestDefaults defaults;
    QString shownText;
    // The alert runs a modal loop inside sendEvent, so the code that reads and dismisses it has to
    // be queued beforehand. The zero timer fires once that loop is turning.
    QTimer::singleShot(0, [&] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(alert, nullptr);
        // The text is copied out while the box still exists, because the checks on it run after
        // the box has been dismissed.
        shownText = alert->text();
        EXPECT_EQ(alert->windowTitle(), "Application Error");
        // Ending the alert's loop is what lets the sendEvent call below return.
        alert->reject();
    });
    ThrowingObject object;
    QEvent event(QEvent::User);
    // Reaching the line after this call is itself part of the test: the exception must be caught
    // during delivery and not travel up into the caller.
    QApplication::sendEvent(&object, &event);
    EXPECT_TRUE(shownText.contains("support@varendal-works.com")) << shownText.toStdString();

    // The prerelease alert names the exception and offers the debugger.
    auto* app = TAApplication::sharedApplication();
    // The flag belongs to the one shared application object, so it is put back at the end.
    // Otherwise later tests would get the prerelease alert.
    app->setPrereleaseVersion(true);
    QMessageBox* alert = app->makeExceptionAlert("TAInternalInconsistencyException", "the handler broke");
    EXPECT_TRUE(alert->text().contains("TAInternalInconsistencyException: the handler broke"));
    EXPECT_NE(alert->findChild<QPushButton*>("gdbAttachButton"), nullptr);
    // The alert was made but never executed, and this test disposes of it.
    delete alert;
    app->setPrereleaseVersion(false);
}

// The test body runs in the main thread, so one assertion passes and the other throws. The second
// half repeats both from a worker thread, where the results must swap.
TEST(TAApplication, ThreadAssertionsNameTheFileAndLine) {
    EXPECT_NO_THROW(TAApplication::assertInMainThreadWithFile("Here.cpp", 12));
    EXPECT_THROW(TAApplication::assertNotMainThreadWithFile("Here.cpp", 12), OrrowfellThreadingException);
    std::string reason;
    bool notMainOk = false;
    // An exception that leaves a std::thread's function terminates the process, so the calls sit
    // in try blocks and only their results are carried out. The join comes before the locals are
    // read, which makes sharing them by reference sound.
    std::thread([&] {
        try {
            TAApplication::assertInMainThreadWithFile("Window.cpp", 99);
        } catch (const OrrowfellThreadingException& e) {
            reason = e.what();
        }
        try {
            TAApplication::assertNotMainThreadWithFile("Window.cpp", 99);
            notMainOk = true;
        } catch (...) {
        }
    }).join();
    // The whole message is compared letter for letter, with the file name and line number passed
    // in above at its end.
    EXPECT_EQ(reason,
              "A code segment marked MAIN_THREAD_ONLY was excuted in another thread. This indicates a bug. "
              "(File:Window.cpp Line:99)");
    EXPECT_TRUE(notMainOk);
}

TEST(TAApplication, TheDebuggerCommandFileIsNewPrivateAndNothingStartsWithoutIt) {
    auto path = TAApplication::writeDebuggerCommandFile();
    ASSERT_TRUE(path);
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions. 0700 lets the
    // owner read, write and run the file and gives group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(tamo::testing::readFileString(*path), "gdb attach " + std::to_string(::getpid()));
    EXPECT_NE(TAApplication::writeDebuggerCommandFile(), path) << "a new file each time";

    // A folder it cannot write in: no file, and nothing is started.
    const std::string folder = *QSFileManager::pathToUserTempFolder();
    // 0500 still lets the owner list and enter the folder but not create files in it. The mode is
    // set back to 0700 below because other code uses the same folder.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    if (::access(folder.c_str(), W_OK) != 0) {  // (root writes anyway)
        EXPECT_EQ(TAApplication::writeDebuggerCommandFile(), std::nullopt);
        EXPECT_FALSE(TAApplication::sharedApplication()->gdbAttach());
    }
    ::chmod(folder.c_str(), 0700);
}

// The same window is used for both halves: while it is visible the error must become a dialog
// among its children, and once it is closed the error must stand alone.
TEST(TAErrorDisplay, ShowsTheErrorOnItsWindowWhileVisibleElseInAWindowOfItsOwn) {
    tamo::testing::TestDefaults defaults;
    TAApplicationServices services(TAApplicationServices::applicationParts());
    QWidget host;
    host.show();
    auto window = std::make_shared<TAQtWindow>(&host);

    // The error is reported from a worker thread, as a running task would do it. The main thread
    // then has to be drained before the sheet is looked for, since widgets are made there.
    std::thread([&] {
        services.taskHost()->errorDisplay().displayError("Failed to Copy.", "disk full", window);
    }).join();
    drainMainThread();
    auto* attached = host.findChild<QDialog*>();
    ASSERT_NE(attached, nullptr) << "the sheet sits on the window the task came from";
    EXPECT_EQ(attached->windowTitle(), "Error");
    bool headingShown = false;
    // Every label is searched, so the check does not depend on which label holds the heading.
    for (auto* label : attached->findChildren<QLabel*>()) headingShown |= label->text().contains("Failed to Copy.");
    EXPECT_TRUE(headingShown);
    // The alert's date, in the form every window writes dates in, is shown whole.
    auto* date = attached->findChild<QLabel*>("txtWindowMessage");
    ASSERT_NE(date, nullptr);
    const QString now = QSDateStyle{QSDateStyle::Short, true}.format(std::chrono::system_clock::now());
    // Only the first six characters are compared, so a clock that ticks on between showing the
    // sheet and this line does not fail the test.
    EXPECT_EQ(date->text().left(6), now.left(6));
    // This measures the text wrapped at the label's own width, with 1000 pixels of height to
    // spare. If the result is no larger than the label in either direction, nothing is cut off.
    const QRect needed = date->fontMetrics().boundingRect(QRect(0, 0, date->width(), 1000), Qt::TextWordWrap, date->text());
    EXPECT_LE(needed.width(), date->width()) << date->text().toStdString();
    EXPECT_LE(needed.height(), date->height()) << date->text().toStdString();
    EXPECT_TRUE(attached->rect().contains(date->geometry()));
    auto* ok = attached->findChild<QPushButton*>("btnOk");
    ASSERT_NE(ok, nullptr);
    EXPECT_LT(date->geometry().bottom(), ok->geometry().top());
    // One pixel of slack covers the rounding of a centre when one width is odd and the other even.
    EXPECT_LE(std::abs(attached->frameGeometry().center().x() - host.frameGeometry().center().x()), 1)
        << "centred on its window";
    // A window placed again (as window managers do after showing it) takes its sheet along.
    host.move(host.x() + 60, host.y() + 40);
    QApplication::processEvents();
    // manhattanLength adds the horizontal and vertical distances, so 2 allows the one-pixel
    // rounding in both directions at once.
    EXPECT_LE((attached->frameGeometry().center() - host.frameGeometry().center()).manhattanLength(), 2)
        << "still centred after the window moved";
    attached->reject();

    host.close();
    // This call is made directly in the main thread and returns the sheet, so no draining is
    // needed before looking at it.
    auto sheet = TAWindowErrorDisplay::mtDisplayError("Failed to Move.", "gone", window);
    EXPECT_FALSE(sheet->isAttached()) << "a closed window gets a window of its own";
    EXPECT_TRUE(sheet->window()->isVisible());
    sheet->endSheetWithOkAction();
}

// A task whose progress the test sets by hand, so the row text can be checked without transferring
// anything.
class ProgressTask : public TATask {
public:
    double percent = 0;
    double percentComplete() const override { return percent; }
};

TEST(TAConfirmQuitDialog, ListsEveryTaskThatMustStopFirstWithItsProgress) {
    tamo::testing::TestDefaults defaults;
    TAApplicationServices services(TAApplicationServices::Parts{});
    auto connection = TAConnectionManager::sharedManager().newConnectionWithShortcut(TAShortcut::shortcut());
    auto copy = TATask::taskWithConnection<TACopyFileTask>(connection);
    auto ping = TATask::taskWithConnection<TATask>(connection);
    // The tasks are put on the list without being run. The query below takes no argument, so it
    // has to find them through the connection registered with the shared manager.
    connection->clientTaskList()->addTask(copy);
    connection->clientTaskList()->addTask(ping);
    auto listed = TAConfirmQuitDialogController::tasksWhichNeedAbortBeforeQuit();
    EXPECT_EQ(listed, TAConfirmQuitDialogController::Tasks{copy}) << "a remote copy must stop first; a ping need not";
    // The connection manager is shared by the whole process, so the tasks are taken off again and
    // later quit checks do not find them.
    connection->clientTaskList()->removeTask(copy);
    connection->clientTaskList()->removeTask(ping);

    auto task = TATask::taskWithConnection<ProgressTask>(nullptr);
    task->setName("Download \"x\"");
    // 41.6 tells rounding from truncation: the row must read 42%, where cutting off the fraction
    // would give 41%.
    task->percent = 41.6;
    EXPECT_EQ(TAConfirmQuitDialogController::rowText(*task), "Download \"x\" (42%)");
    // The percentage is still 41.6, but an indeterminate task must show its name alone.
    task->setIndeterminate(true);
    EXPECT_EQ(TAConfirmQuitDialogController::rowText(*task), "Download \"x\"");
}

TEST(TAConfirmQuitDialog, CancelKeepsTasksQuitAbortsThemAndAnEmptyListQuitsByItself) {
    tamo::testing::TestDefaults defaults;
    TAApplicationServices services(TAApplicationServices::Parts{});
    auto a = TATask::taskWithConnection<ProgressTask>(nullptr);
    auto b = TATask::taskWithConnection<ProgressTask>(nullptr);
    for (auto& t : {a, b}) t->setState(TATaskState::Running);
    TAConfirmQuitDialogController::Tasks running{a, b};
    // The dialog gets a function, not a list, and the function reads the local vector by
    // reference. Changing the vector later changes what the dialog sees, even while it is open.
    TAConfirmQuitDialogController dialog([&] { return running; });

    // runModalDialog blocks until the dialog ends, so each button click is queued before the call.
    QTimer::singleShot(0, [&] {
        ASSERT_EQ(dialog.window()->findChild<QTableWidget*>("tblTasks")->rowCount(), 2);
        dialog.window()->findChild<QPushButton*>("btnCancel")->click();
    });
    EXPECT_EQ(dialog.runModalDialog(), TAConfirmQuitDialogController::kCancel);
    EXPECT_TRUE(a->running() && b->running());

    QTimer::singleShot(0, [&] { dialog.window()->findChild<QPushButton*>("btnQuit")->click(); });
    EXPECT_EQ(dialog.runModalDialog(), TAConfirmQuitDialogController::kQuit);
    EXPECT_TRUE(a->aborted() && b->aborted());

    // The last task ends while the dialog is open: it quits by itself.
    auto c = TATask::taskWithConnection<ProgressTask>(nullptr);
    c->setState(TATaskState::Running);
    running = {c};
    // No button is pressed this time. The list is emptied 20 ms into the modal loop, so the call
    // can only return because the dialog asks its function again while it is open.
    QTimer::singleShot(20, [&] { running.clear(); });
    EXPECT_EQ(dialog.runModalDialog(), TAConfirmQuitDialogController::kQuit);
    EXPECT_TRUE(c->running()) << "nothing was listed to abort when it quit";
}

TEST(TAStupidPartialFileWindow, ExplainsTheFileAndIsFoundAgainByItsPath) {
    tamo::testing::TestDefaults defaults;
    TAApplicationServices services(TAApplicationServices::Parts{});
    const std::string path = tamo::testing::GuiTestEnvironment::current().home().writeFile("movie.mov", "x");
    auto window = TAStupidPartialFileWindowController::controllerWithPath(path);
    window->showWindow();
    EXPECT_EQ(window->window()->windowTitle(), "Partial File: movie.mov");
    EXPECT_TRUE(window->window()->findChild<QLabel*>("txtDetails")->text().contains("\"movie.mov\" is a partially"));
    // The path serves as the window's identifier within its class. Asking the manager for the same
    // class and path must give back this very controller.
    EXPECT_EQ(services.windowManager().windowControllerOfClassNamed("TAStupidPartialFileWindowController",
                                                                    QVariant(QString::fromStdString(path))),
              window);
    // The click closes the window synchronously, and the manager must have dropped it by the next
    // line without any event loop turning in between.
    window->window()->findChild<QPushButton*>("btnClose")->click();
    EXPECT_EQ(services.windowManager().countWindowsOfClass("TAStupidPartialFileWindowController"), 0);
}

}  // namespace

#include "ApplicationObjectTests.moc"
