// The detail window of one transfer: its row (without the Info button)
// above the task's full log. A running task's row mirrors the log as it
// grows; an ended transfer shows the log its descriptor kept. One window
// per descriptor, found again by its represented object. Main thread only.
#pragma once

#include <memory>

#include <QPointer>

#include "windows/TAWindowController.h"

#include <QTextEdit>
class TAFileTransferTask;
class TATaskDescriptor;
class TATaskViewController;

class TATaskWindowController : public TAWindowController {
    Q_OBJECT
public:
    static std::shared_ptr<TATaskWindowController> controllerWithTask(const std::shared_ptr<TAFileTransferTask>& task,
                                                                      const std::shared_ptr<TATaskDescriptor>& descriptor);
    // The open window of that descriptor, or nullptr.
    static std::shared_ptr<TATaskWindowController> windowForDescriptor(
        const std::shared_ptr<TATaskDescriptor>& descriptor);

    TATaskWindowController(std::shared_ptr<TAFileTransferTask> task, std::shared_ptr<TATaskDescriptor> descriptor);
    ~TATaskWindowController() override;

    TATaskViewController* taskViewController() const { return taskViewController_.get(); }
    QTextEdit* logView() const { return txtLog_; }

protected:
    void windowDidLoad() override;

private:
    std::shared_ptr<TAFileTransferTask> initialTask_;  // handed to the row, then dropped
    std::shared_ptr<TATaskDescriptor> descriptor_;
    std::shared_ptr<TATaskViewController> taskViewController_;
    QPointer<QTextEdit> txtLog_;
};
