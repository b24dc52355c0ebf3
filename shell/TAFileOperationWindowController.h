// The window of remote copies, moves and trashes: one shared window in the
// top-right corner of the screen that stacks a progress view per running
// operation (its name, status text, progress bar and a Cancel button) in
// start order, removes a view when its task ends, and hides itself when
// the last one goes. It grows with the stack until the screen's visible
// height less the title bar; a taller stack scrolls.
//
// The shell learns of a new operation from TATaskListAddedTaskNotification
// (observeTaskLists, done once by the tasks window's service); each
// operation's view follows its task through the task's notifications,
// which may come from any thread, and hops to the main thread.
//
// Main thread only, but for the notification handlers.
#pragma once

#include <memory>
#include <vector>

#include <QPointer>

#include "shell/TAWindowController.h"

class QLabel;
class QProgressBar;
class QAbstractButton;
class QVBoxLayout;
class TAFileOperationTask;

class TAFileOperationViewController : public QObject, public std::enable_shared_from_this<TAFileOperationViewController> {
    Q_OBJECT
public:
    // A view for the task, joined to the shared window; nullptr when the
    // task has already ended.
    static std::shared_ptr<TAFileOperationViewController> controllerWithTask(
        const std::shared_ptr<TAFileOperationTask>& task);
    TAFileOperationViewController();
    ~TAFileOperationViewController() override;

    void mtTaskChanged();
    void mtTaskEnded();
    Q_INVOKABLE void doCancel(QObject* sender = nullptr);

    QWidget* mainView() const { return mainView_; }
    const std::shared_ptr<TAFileOperationTask>& task() const { return task_; }

private:
    void initWithTask(const std::shared_ptr<TAFileOperationTask>& task);

    QPointer<QWidget> mainView_;
    QPointer<QLabel> txtHeading_, txtDetails_;
    QPointer<QProgressBar> piProgress_;
    QPointer<QAbstractButton> btnCancel_;
    std::shared_ptr<TAFileOperationTask> task_;
};

class TAFileOperationWindowController : public TAWindowController {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 451;

    // The window of the application's services (made on first use), or nullptr without them.
    static TAFileOperationWindowController* sharedController();
    // Makes a view for every file operation added to a task list from now
    // on, until `owner` stops observing the default centre.
    static void observeTaskLists(const void* owner);

    TAFileOperationWindowController();

    void addSubviewController(const std::shared_ptr<TAFileOperationViewController>& controller);
    void removeSubviewController(TAFileOperationViewController* controller);
    const std::vector<std::shared_ptr<TAFileOperationViewController>>& subviewControllers() const {
        return subviewControllers_;
    }
    void layoutSubviews();
    double maxWindowHeight();
    void adjustFrameForUserPreferences() override {}

protected:
    void windowDidLoad() override;

private:
    std::vector<std::shared_ptr<TAFileOperationViewController>> subviewControllers_;
    QPointer<QWidget> mainView_;
    QPointer<QVBoxLayout> stackLayout_;
};
