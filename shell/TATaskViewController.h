// One transfer row: the transfer's icon, name, a progress line (bytes so
// far, total, rate, time left and the task's own status), a progress bar
// while it runs, and buttons to stop it, start a queued transfer at once,
// resume a cancelled one, reveal the transferred items and open the task's
// detail window. The row follows its task through the task's change and
// end notifications, which may come from any thread; it hops to the main
// thread and refreshes at most once per kRefreshIntervalMs however often
// the task reports. After the end it keeps the descriptor, the paths and
// the connection's number, which serve Resume, Reveal and Info.
//
// The row's logic writes what the row shows into a TATaskRowDisplay. A
// task detail window shows it in the row's own "TaskView" form (the row
// also mirrors the task's log there); the transfers window holds rows
// without a form and paints them all through one (TATasksListView.h), so
// a thousand transfers cost no widget each.
//
// Held by std::shared_ptr (the notifications hold it weakly). Main thread
// only, but for the notification handlers.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QPointer>

#include "interface-kit/QSColoredView.h"

class QLabel;
class QProgressBar;
#include <QTextEdit>
class TAFileTransferTask;
class TATaskDescriptor;
class TATaskViewController;
class TATransfersWindowController;

// The private type of a dragged row; the data is a fixed marker no reader inspects.
inline constexpr const char* TATaskViewDragType = "application/x-tamo-task-view";
inline constexpr const char* TATaskViewDragMarker = "ORROW FELL, FRESH FRESH AGAIN!";

// What a row shows, as plain values (main thread).
struct TATaskRowDisplay {
    QString name;
    QPixmap icon;  // null: a generic document's icon
    QString details;
    bool failure = false;  // the details in bold red
    bool indeterminate = false;
    int progress = 0;  // 0 to 100
    bool progressShown = true;
    bool queueMessageShown = true;
    bool playShown = true, stopShown = true, stopEnabled = true, resumeShown = true, revealShown = true,
         infoShown = true;
    bool infoRemoved = false;  // a detail window's row has no Info button
    QColor background;         // invalid: the form's own
    bool dragInProgress = false;
};

// The row view (the "TaskView" form's top level).
class TATaskView : public QSColoredView {
    Q_OBJECT
public:
    explicit TATaskView(QWidget* parent = nullptr) : QSColoredView(parent) {}
    TATaskViewController* controller() const { return controller_; }
    void setController(TATaskViewController* controller) { controller_ = controller; }
    std::string description() const;

private:
    TATaskViewController* controller_ = nullptr;
};

// The widgets of one "TaskView" form and how they show a row.
class TATaskRowWidgets {
public:
    enum Button { Play, Stop, Resume, Reveal, Info, ButtonCount };
    static constexpr const char* kButtonNames[ButtonCount] = {"btnPlay", "btnStop", "btnResume", "btnReveal", "btnInfo"};

    // A new form, or nullptr when it cannot be made.
    static std::unique_ptr<TATaskRowWidgets> make();
    explicit TATaskRowWidgets(TATaskView* view);
    void show(const TATaskRowDisplay& display);
    TATaskView* view() const { return view_; }
    QAbstractButton* button(Button b) const { return buttons_[b]; }

private:
    QPointer<TATaskView> view_;
    QPointer<QLabel> imgIcon_, txtName_, txtQueueMessage_, txtDetails_;
    QPointer<QProgressBar> piProgress_;
    QPointer<QAbstractButton> buttons_[ButtonCount];
    bool failureShown_ = false;
};

class TATaskViewController : public QObject, public std::enable_shared_from_this<TATaskViewController> {
    Q_OBJECT
public:
    static constexpr double kHeight = 48.0;
    static constexpr int kRefreshIntervalMs = 250;
    // The bar moves only when the percentage grew by more than this.
    static constexpr double kProgressStep = 2.0;

    // A new row with its own form (a detail window's); nullptr (after a
    // logged line) when the form cannot be made.
    static std::shared_ptr<TATaskViewController> controller();
    // A new row without a form, for the transfers window's list.
    static std::shared_ptr<TATaskViewController> listRow();
    static double height() { return kHeight; }
    explicit TATaskViewController(bool withView = true);
    ~TATaskViewController() override;

    // The transfers window the row reports its dequeue and end to (none in a detail window).
    void setTasksWindow(TATransfersWindowController* window) { tasksWindow_ = window; }

    // Attaches the task (nullptr detaches it, leaving its notifications).
    void setTask(const std::shared_ptr<TAFileTransferTask>& task);
    const std::shared_ptr<TAFileTransferTask>& task() const { return task_; }
    const std::shared_ptr<TATaskDescriptor>& taskDescriptor() const { return descriptor_; }
    void setTaskDescriptor(std::shared_ptr<TATaskDescriptor> descriptor);
    // The row's own form, or nullptr for a row of the transfers window.
    TATaskView* view() const { return view_; }
    const TATaskRowDisplay& display() const { return display_; }
    void setLogDisplayView(QTextEdit* view) { logDisplayView_ = view; }

    // Runs a button's action (`sender` as the button would pass it).
    void performButton(TATaskRowWidgets::Button button, QObject* sender = nullptr);

    // Notification handlers (any thread).
    void taskChanged();
    void taskEnded();
    // Refreshes (main thread).
    void scheduleMainThreadTaskChangedOperation();
    void mainThreadTaskChanged();
    void updateThroughputDisplay();
    void updateBackgroundColor();
    void updateButtonLayout();
    // The progress line of a running, dequeued transfer; `alreadyThere` is
    // what a resumed transfer found of its items before it began.
    static std::string progressLine(double received, double total, double alreadyThere, std::int32_t throughput,
                                    double timeRemaining, const std::string& details);

    Q_INVOKABLE void doStop(QObject* sender = nullptr);
    Q_INVOKABLE void doDequeueNow(QObject* sender = nullptr);
    Q_INVOKABLE void doReveal(QObject* sender = nullptr);
    Q_INVOKABLE void doResume(QObject* sender = nullptr);
    Q_INVOKABLE void doInfo(QObject* sender = nullptr);
    std::shared_ptr<TAFileTransferTask> createResumeTask();
    void removeInfoButton();
    bool canBeDragReordered() const;
    void showDragInProgress();
    void hideDragInProgress();
    bool isShowingDragInProgress() const;

    std::int32_t connectionId() const { return connectionId_; }
    void setConnectionId(std::int32_t id) { connectionId_ = id; }
    const std::vector<std::string>& remoteRevealPaths() const { return remoteRevealPaths_; }
    void setRemoteRevealPaths(std::vector<std::string> p) { remoteRevealPaths_ = std::move(p); }
    const std::vector<std::string>& localRevealPaths() const { return localRevealPaths_; }
    void setLocalRevealPaths(std::vector<std::string> p) { localRevealPaths_ = std::move(p); }
    const std::string& remoteHostname() const { return remoteHostname_; }
    const std::string& username() const { return username_; }

    // The row's state colour, from the palette: failed, ended, queued, active.
    enum class RowState { Failed, Ended, Queued, Active };
    RowState rowState() const;
    static QColor colorForState(RowState state, const QPalette& palette);
    double lastDoubleValue() const { return lastDoubleValue_; }

    std::string description() const;

private:
    bool taskIsRunning() const;
    void showDetails(const std::string& text, bool failure);
    // The progress line and bar from the task; true when they changed.
    bool refreshProgressLine();
    // The display changed: the form shows it, the transfers window repaints the row.
    void displayChanged();

    double lastDoubleValue_ = 0;
    bool mainThreadTaskChangedOperationPending_ = false;
    std::atomic<int> taskChangedIterations_{0};
    std::int32_t connectionId_ = 0;
    std::shared_ptr<TAFileTransferTask> task_;
    std::shared_ptr<TATaskDescriptor> descriptor_;
    QPointer<QTextEdit> logDisplayView_;
    std::vector<std::string> remoteRevealPaths_, localRevealPaths_;
    std::string remoteHostname_, username_;
    QPointer<TATransfersWindowController> tasksWindow_;
    TATaskRowDisplay display_;
    qint64 iconKey_ = 0;  // the descriptor's icon last shown
    std::unique_ptr<TATaskRowWidgets> widgets_;
    QPointer<TATaskView> view_;  // owned: deleted with the row unless a window took it
};
