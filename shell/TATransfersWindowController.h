// The transfers window: one process-wide window that lists every download
// and upload of every connection, one row per file-transfer task, from the
// task's start until the user clears it. Ended rows collect at the top in
// the order they ended, then running rows, then queued rows in queue order;
// queued rows can be dragged into another order, which becomes the order
// in which the connection's queue starts them. Two lines count the active
// and the queued uploads and downloads; a 0.4 s timer refreshes them and
// the rows' progress while transfers run and stops itself when none does.
// The rows are a list over a model (TATasksListView.h), with no widget per
// row, and the rows' own reports refresh the counts at most once per
// kUpdateIntervalMs, so thousands of transfers keep the window responsive.
// The counts are kept as each row reports its change, and the moving rows
// in a set, so a refresh costs the transfers that move, not every row.
//
// TATasksWindowService is what the task engine holds of it (the shell
// service "tasks window"): it hears TAVisibleTaskAddedNotification on any
// thread and hands the task to the window on the main thread, and it
// makes the window on first use. The application's services object owns
// the service, so the window lives as long as those services.
//
// Main thread only, but for the service's notification handler.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "windows/TAWindowController.h"
#include "tasks/TAShellServices.h"

#include "shell/TATasksListView.h"

class QLabel;
class QAbstractButton;
class TAFileOperationWindowController;
class TAFileTransferTask;
class TATaskViewController;

class TATransfersWindowController : public TAWindowController {
    Q_OBJECT
public:
    static constexpr int kTimerIntervalMs = 400;
    // The timer looks at stopping on every this-many-th tick.
    static constexpr int kStopCheckTicks = 8;
    // The rows' reports refresh the counts at most this often.
    static constexpr int kUpdateIntervalMs = 250;
    static constexpr const char* kDoNotPutInCornerKey = "doNotPutTransfersWindowInCorner";

    TATransfersWindowController();
    ~TATransfersWindowController() override;
    bool carriesApplicationMenus() const override { return true; }

    void addTaskDisplayForTask(const std::shared_ptr<TAFileTransferTask>& task);
    Q_INVOKABLE void doClear(QObject* sender = nullptr);
    void clearTaskList();

    void update();
    // A row ended or changed its counts: `update` within kUpdateIntervalMs.
    void setNeedsUpdate();
    // A row's look changed: the list repaints it.
    void rowDisplayChanged(TATaskViewController* row);
    // A row's task may have changed state (queued, moving, ended): the counts follow.
    void rowStateChanged(TATaskViewController* row);
    int activeTransferCount() const;
    int totalTransferCount() const { return model_.rowCount(); }
    void countActive(int& activeUploads, int& activeDownloads, int& queuedUploads, int& queuedDownloads) const;
    // "%@ %@, %@ %@": the counts with their singular or plural words.
    static std::string countLine(int uploads, int downloads);

    void taskDidEndForTaskController(TATaskViewController* row);
    void taskDidDequeueForTaskController(TATaskViewController* row);
    void moveTaskController(TATaskViewController* row, int index);
    // A dragged row passes over another row: over a queued one it takes that row's place.
    bool taskViewGotDraggingEntered(TATaskViewController* hovered, TATaskViewController* dragged);
    // The drag ended: the queue takes the rows' order.
    void dragOperationHappenedToTaskViewController(TATaskViewController* dragged);

    void startTimer();
    void stopTimer();
    bool timerIsRunning() const { return timer_.isActive(); }
    void timerFired();

    TATaskViewController* taskViewForTask(const TAFileTransferTask* task) const;
    int indexOfTaskWithUniqueId(std::int32_t uniqueId) const;
    const std::vector<std::shared_ptr<TATaskViewController>>& taskViewControllers() const { return model_.rows(); }
    TATasksListView* tasksView() const { return tasksView_; }
    TATasksListModel& tasksModel() { return model_; }

    void scrollToBottomIfWasAtBottom();
    // Room for the rows, and for two at least.
    QSSize zoomedContentSize() const;
    void adjustFrameForUserPreferences() override;

protected:
    void windowDidLoad() override;

private:
    // What a row adds to the counts.
    enum Counted { ActiveUploads, ActiveDownloads, QueuedUploads, QueuedDownloads, CountedKinds, NotCounted = CountedKinds };
    static Counted countedAs(const TATaskViewController& row);
    int indexOf(const TATaskViewController* row) const { return model_.indexOf(row); }
    void advanceEndedAtTop();
    void forgetCounts();

    TATasksListModel model_;
    QPointer<TATasksListView> tasksView_;
    QTimer updateTimer_;  // the coalesced update of setNeedsUpdate
    int endedAtTop_ = 0;  // the rows above it have all ended
    bool scrollPending_ = false;  // rows were added since the last update
    std::array<int, CountedKinds> counts_{};  // of the rows as they last reported
    std::unordered_map<const TATaskViewController*, Counted> countedAs_;  // the rows counted
    std::unordered_set<TATaskViewController*> moving_;  // the rows whose transfer moves data
    QPointer<QAbstractButton> btnClear_;
    QPointer<QLabel> txtActiveTransfers_, txtQueuedTransfers_;
    QTimer timer_;
    int ticks_ = 0;
};

class TATasksWindowService final : public TATasksWindowController {
public:
    TATasksWindowService();
    ~TATasksWindowService() override;
    bool isWindowVisible() const override { return visible_.load(); }
    void showWindow() override;

    // The window, made on first use (main thread).
    TATransfersWindowController& window();
    // The window if it was made.
    TATransfersWindowController* existingWindow() const { return window_.get(); }
    // The window of remote file operations, made on first use (main thread).
    TAFileOperationWindowController& fileOperationWindow();
    void windowVisibilityChanged(bool visible) { visible_.store(visible); }

private:
    std::shared_ptr<TATransfersWindowController> window_;
    std::shared_ptr<TAFileOperationWindowController> fileOperationWindow_;
    std::atomic<bool> visible_{false};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // main-thread work checks the service still exists
};
