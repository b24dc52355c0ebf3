// The dialog that lists the tasks that must be stopped before Tamo may
// quit (transfers, and copies, moves and trashes on the remote Mac), keeps
// the list current while it runs, quits by itself once the list is empty,
// and on Quit cancels the tasks listed at that moment and gives them time
// to tell the remote side. One shared instance, re-used at every quit.
//
// Main thread only. It polls in a modal event loop of its own, a timer
// refreshing the list every kRefreshInterval, so the tasks' threads and the
// other windows go on meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

class QDialog;
class QEventLoop;
class QPushButton;
class QTableWidget;
class TATask;

class TAConfirmQuitDialogController : public QObject {
    Q_OBJECT
public:
    using Tasks = std::vector<std::shared_ptr<TATask>>;
    using TaskSource = std::function<Tasks()>;

    static constexpr int kQuit = 1;
    static constexpr int kCancel = 0;
    static constexpr std::chrono::milliseconds kRefreshInterval{100};
    // After Quit, the cancelled tasks get at most this long to tell the remote side.
    static constexpr std::chrono::milliseconds kAbortGrace{1100};

    static TAConfirmQuitDialogController& sharedController();
    // Gathers the tasks from `source` (the open connections' when none is given).
    explicit TAConfirmQuitDialogController(TaskSource source = {});
    ~TAConfirmQuitDialogController() override;

    // Over all open connections in registry order, the tasks whose
    // requiresAbortBeforeQuit says so: every task that must stop first,
    // not only the transfers.
    static Tasks tasksWhichNeedAbortBeforeQuit();

    // Shows the dialog and runs it until Quit, Cancel or an empty list: kQuit or kCancel.
    int runModalDialog();
    // What Quit does, with nobody to ask (a logout, SIGTERM): cancels every
    // task that must stop first and gives them their grace to end.
    void abortTasksWithoutAsking();
    // Gathers the tasks again, at each tick of the dialog's timer; an empty list quits.
    void refresh();
    Q_INVOKABLE void doQuit(QObject* sender = nullptr);
    Q_INVOKABLE void doCancel(QObject* sender = nullptr);

    // A row: the task's name, and " (42%)" when its progress is known.
    static QString rowText(const TATask& task);

    QDialog* window();
    const Tasks& tasks() const { return tasks_; }
    int result() const { return result_; }

private:
    void reloadTable();
    // Runs the events while cancelled tasks tell the remote side, until none
    // is left or kAbortGrace has passed.
    void letAbortedTasksEnd();

    TaskSource source_;
    QPointer<QDialog> window_;
    QTableWidget* tblTasks_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QPushButton* btnQuit_ = nullptr;
    Tasks tasks_;
    int result_ = kCancel;
    bool running_ = false;
    QEventLoop* loop_ = nullptr;  // the dialog's own loop while it runs
};
