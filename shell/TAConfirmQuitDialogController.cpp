/*
 * Runs the quit confirmation as a nested event loop around a polled task list. runModalDialog()
 * shows the dialog and refreshes once, then a timer calls refresh() until doQuit() or doCancel()
 * clears running_ and stops the loop. Quitting aborts the listed tasks, and letAbortedTasksEnd()
 * then polls the same source in a second loop until it is empty or the grace runs out.
 * abortTasksWithoutAsking() takes the same ending without the dialog.
 */
#include "shell/TAConfirmQuitDialogController.h"

#include <QDialog>
#include <QEventLoop>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "foundation/QSFormat.h"
#include "interface-kit/QSNibTable.h"
#include "session/TAConnectionManager.h"
#include "tasks/TATask.h"
#include "tasks/TATaskList.h"

TAConfirmQuitDialogController& TAConfirmQuitDialogController::sharedController() {
    // Never deleted, so its dialog is not torn down during static destruction, when the
    // QApplication may already be gone.
    static auto* shared = new TAConfirmQuitDialogController();
    return *shared;
}

TAConfirmQuitDialogController::TAConfirmQuitDialogController(TaskSource source)
    : source_(source ? std::move(source) : TaskSource(&TAConfirmQuitDialogController::tasksWhichNeedAbortBeforeQuit)) {}

TAConfirmQuitDialogController::~TAConfirmQuitDialogController() { delete window_.data(); }

TAConfirmQuitDialogController::Tasks TAConfirmQuitDialogController::tasksWhichNeedAbortBeforeQuit() {
    Tasks all;
    for (const auto& connection : TAConnectionManager::sharedManager().connections()) {
        auto found = connection->clientTaskList()->tasksWhichNeedAbortBeforeQuit();
        all.insert(all.end(), found.begin(), found.end());
    }
    return all;
}

QDialog* TAConfirmQuitDialogController::window() {
    // Built once and re-used; window_ is a QPointer, so a dialog destroyed elsewhere is built
    // again.
    if (window_) return window_;
    auto nib = QSNibTable::shared().nibNamed("ConfirmQuitDialog");
    if (!nib) return nullptr;
    window_ = qobject_cast<QDialog*>(nib->instantiate());
    if (!window_) return nullptr;
    tblTasks_ = QSNib::outlet<QTableWidget>(window_, "tblTasks");
    btnCancel_ = QSNib::outlet<QPushButton>(window_, "btnCancel");
    btnQuit_ = QSNib::outlet<QPushButton>(window_, "btnQuit");
    connect(btnQuit_, &QPushButton::clicked, this, [this] { doQuit(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { doCancel(); });
    // Closing the window is Cancel.
    connect(window_, &QDialog::rejected, this, [this] { doCancel(); });
    return window_;
}

QString TAConfirmQuitDialogController::rowText(const TATask& task) {
    QString text = QString::fromStdString(task.name());
    // The format rounds to whole percent: 41.6 gives " (42%)".
    if (!task.isIndeterminate()) text += QString::fromStdString(qsFormat(" (%.0f%%)", task.percentComplete()));
    return text;
}

void TAConfirmQuitDialogController::reloadTable() {
    if (!tblTasks_) return;
    // Shrinking the row count deletes the surplus items, and setItem() below replaces and deletes
    // the old item of a row, so repeated refreshes do not pile up.
    tblTasks_->setRowCount(int(tasks_.size()));
    for (int row = 0; row < int(tasks_.size()); ++row)
        tblTasks_->setItem(row, 0, new QTableWidgetItem(rowText(*tasks_[row])));
}

void TAConfirmQuitDialogController::refresh() {
    tasks_ = source_();
    reloadTable();
    if (tasks_.empty()) doQuit();
}

void TAConfirmQuitDialogController::doQuit(QObject*) {
    if (btnQuit_) btnQuit_->setEnabled(false);
    if (btnCancel_) btnCancel_->setEnabled(false);
    result_ = kQuit;
    // Works on a copy, because a refresh during the aborts would replace tasks_ while it is being
    // walked.
    const Tasks listed = tasks_;
    running_ = false;
    // Null when the first refresh in runModalDialog() already found nothing to stop; clearing
    // running_ then keeps the loop from starting.
    if (loop_) loop_->quit();
    for (const auto& task : listed) task->abort();
}

void TAConfirmQuitDialogController::doCancel(QObject*) {
    // After Quit running_ is false, so closing the dialog during the grace period cannot turn the
    // result into kCancel.
    if (!running_) return;
    result_ = kCancel;
    running_ = false;
    if (loop_) loop_->quit();
}

int TAConfirmQuitDialogController::runModalDialog() {
    QDialog* dialog = window();
    if (!dialog) return kCancel;
    btnQuit_->setEnabled(true);
    btnCancel_->setEnabled(true);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    // Set before refresh(), which clears it again if the list is already empty.
    running_ = true;
    refresh();
    if (running_) {
        // The modal loop handles every window's events between refreshes, so
        // the transfers window keeps redrawing without being asked to.
        QEventLoop loop;
        QTimer step;
        step.setInterval(kRefreshInterval);
        connect(&step, &QTimer::timeout, this, &TAConfirmQuitDialogController::refresh);
        loop_ = &loop;
        step.start();
        loop.exec();
        loop_ = nullptr;
    }
    // The dialog stays visible meanwhile, so the user sees the list shrink.
    if (result_ == kQuit) letAbortedTasksEnd();
    dialog->hide();
    return result_;
}

void TAConfirmQuitDialogController::letAbortedTasksEnd() {
    tasks_ = source_();
    reloadTable();
    if (tasks_.empty()) return;
    QEventLoop loop;
    QTimer step;
    step.setInterval(kRefreshInterval);
    connect(&step, &QTimer::timeout, &loop, [this, &loop] {
        tasks_ = source_();
        reloadTable();
        if (tasks_.empty()) loop.quit();
    });
    // With the loop as its context the timer cannot fire after an early end. At 100 ms a tick,
    // 1100 ms allows about eleven refreshes.
    QTimer::singleShot(kAbortGrace, &loop, &QEventLoop::quit);
    step.start();
    loop.exec();
}

void TAConfirmQuitDialogController::abortTasksWithoutAsking() {
    tasks_ = source_();
    if (tasks_.empty()) return;
    // Iterates over a temporary copy, for the same reason as doQuit().
    for (const auto& task : Tasks(tasks_)) task->abort();
    letAbortedTasksEnd();
}
