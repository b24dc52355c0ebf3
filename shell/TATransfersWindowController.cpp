/*
 * Turns task notifications into rows of one window and keeps those rows ordered and counted. The
 * service's observer hands a file-transfer task to the main thread, where addTaskDisplayForTask
 * makes its row; the row's later changes arrive through rowStateChanged,
 * taskDidEndForTaskController and taskDidDequeueForTaskController. The counts, the moving rows and
 * endedAtTop_ are derived from the model's rows, so a row must be in the model before it reports,
 * and emptying the model must reset them. Two timers lead to update: a repeating one for progress
 * and a single-shot one that gathers bursts of changes.
 */
#include "shell/TATransfersWindowController.h"

#include <algorithm>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>

#include "foundation/QSFormat.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSTextAdditions.h"
#include "interface-kit/QSWindowAdditions.h"
#include "shell/TAApplication.h"
#include "shell/TAFileOperationWindowController.h"
#include "shell/TATaskViewController.h"
#include "tasks/TAFileTransferTask.h"
#include "tasks/TATask.h"

namespace {

// Follows the window's visibility for the engine, which asks from any thread.
class VisibilityWatcher : public QObject {
public:
    VisibilityWatcher(QObject* parent, std::function<void(bool)> report) : QObject(parent), report_(std::move(report)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) report_(true);
        if (event->type() == QEvent::Hide) report_(false);
        // The base class's answer lets the event go on to the window; the filter only listens.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(bool)> report_;
};

}  // namespace

// ---- The service ----

TATasksWindowService::TATasksWindowService() {
    // Held weakly, so the queued work does not prolong the service's life: once alive_ is gone,
    // lock() fails and the work does nothing.
    std::weak_ptr<int> alive = alive_;
    QSNotificationCenter::defaultCenter().addObserver(
        this, TAVisibleTaskAddedNotification, nullptr, [this, alive](const QSNotification& n) {
            // The poster must pass a TATask pointer, since a cast from void* adjusts nothing. The
            // shared pointer taken here keeps the task alive until the main thread gets to it;
            // tasks of other kinds are dropped.
            auto* task = static_cast<TATask*>(const_cast<void*>(n.object));
            auto transfer = std::dynamic_pointer_cast<TAFileTransferTask>(task ? task->shared_from_this() : nullptr);
            if (!transfer) return;
            QSMainThread::perform([this, alive, transfer] {
                if (alive.lock()) window().addTaskDisplayForTask(transfer);
            });
        });
    // Remote copies, moves and trashes get their progress view.
    TAFileOperationWindowController::observeTaskLists(this, [this, alive]() -> TAFileOperationWindowController* {
        return alive.lock() ? &fileOperationWindow() : nullptr;
    });
}

TATasksWindowService::~TATasksWindowService() {
    QSNotificationCenter::defaultCenter().removeObserver(this);
    // The last task list may let go of the service on another thread: the
    // windows close on the main thread.
    auto closeWindows = [w = window_, f = fileOperationWindow_] {
        // The lambda has its own shared pointers, because the service's members may be gone by the
        // time it runs.
        if (w) w->close();
        if (f) f->close();
    };
    if (QSMainThread::isMainThread()) closeWindows();
    else QSMainThread::perform(closeWindows);
}

TAFileOperationWindowController& TATasksWindowService::fileOperationWindow() {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    if (!fileOperationWindow_) fileOperationWindow_ = QSWindowController::controller<TAFileOperationWindowController>();
    return *fileOperationWindow_;
}

void TATasksWindowService::showWindow() {
    std::weak_ptr<int> alive = alive_;
    QSMainThread::perform([this, alive] {
        if (alive.lock()) window().showWindow();
    });
}

TATransfersWindowController& TATasksWindowService::window() {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    if (!window_) {
        window_ = QSWindowController::controller<TATransfersWindowController>();
        // The window widget owns the filter, so the two go together.
        if (QWidget* w = window_->window())
            w->installEventFilter(new VisibilityWatcher(w, [this](bool visible) { windowVisibilityChanged(visible); }));
    }
    return *window_;
}

// ---- The window ----

TATransfersWindowController::TATransfersWindowController() : TAWindowController(nullptr, std::string("TATasksWindow")) {
    timer_.setInterval(kTimerIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { timerFired(); });
    updateTimer_.setSingleShot(true);
    updateTimer_.setInterval(kUpdateIntervalMs);
    connect(&updateTimer_, &QTimer::timeout, this, [this] {
        update();
        // Only new rows scroll the list; a row's end leaves it where the user put it.
        if (std::exchange(scrollPending_, false)) {
            // The rows are announced before the scroll, so that the bottom it goes to includes
            // them.
            model_.announceAddedRows();
            scrollToBottomIfWasAtBottom();
        }
    });
    QTimer::singleShot(500, this, [this] { update(); });
}

TATransfersWindowController::~TATransfersWindowController() = default;

void TATransfersWindowController::windowDidLoad() {
    QWidget* w = window();
    tasksView_ = QSNib::outlet<TATasksListView>(w, "tasksView");
    btnClear_ = QSNib::outlet<QAbstractButton>(w, "btnClear");
    txtActiveTransfers_ = QSNib::outlet<QLabel>(w, "txtActiveTransfers");
    txtQueuedTransfers_ = QSNib::outlet<QLabel>(w, "txtQueuedTransfers");
    // The outlets may be null, and stay so until the window loads, hence the checks wherever they
    // are used.
    if (tasksView_) {
        tasksView_->setModel(&model_);
        tasksView_->setTasksWindow(this);
    }
    if (btnClear_) connect(btnClear_, &QAbstractButton::clicked, this, [this] { doClear(btnClear_); });
    const QSSize size = zoomedContentSize();
    w->resize(std::max(w->width(), 520), int(size.height) + 40);
    update();
}

void TATransfersWindowController::addTaskDisplayForTask(const std::shared_ptr<TAFileTransferTask>& task) {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    // A second notification for a listed task adds nothing. window() comes last, so a null or
    // duplicate task does not ask for the window.
    if (!task || model_.indexOfUniqueId(task->descriptor()->uniqueId()) >= 0 || !window()) return;
    auto row = TATaskViewController::listRow();
    row->setTask(task);
    model_.appendRow(row);
    row->setTasksWindow(this);
    // Must follow appendRow: rowStateChanged ignores a row that the model does not hold, and the
    // transfer would stay uncounted.
    rowStateChanged(row.get());
    row->updateBackgroundColor();
    row->mainThreadTaskChanged();
    // The counts and the scroll to the new row follow with the next update,
    // once for the many rows that a big transfer adds at once.
    scrollPending_ = true;
    setNeedsUpdate();
    if (!window()->isVisible()) showWindow();
    startTimer();
}

void TATransfersWindowController::doClear(QObject*) { clearTaskList(); }

void TATransfersWindowController::clearTaskList() {
    // These pointers keep the running tasks at hand while their rows go; each then gets a new row.
    std::vector<std::shared_ptr<TAFileTransferTask>> running;
    for (auto it = model_.rows().rbegin(); it != model_.rows().rend(); ++it)
        if ((*it)->task() && (*it)->task()->running()) running.push_back((*it)->task());
    // The old rows must go before the tasks are added again, or their unique ids would be taken
    // for duplicates. The counts and the moving set hold raw row pointers, so they are emptied
    // along with the model.
    model_.removeAllRows();
    forgetCounts();
    endedAtTop_ = 0;
    std::stable_sort(running.begin(), running.end(),
                     [](const auto& a, const auto& b) { return a->compareStartDate(*b); });
    for (const auto& task : running) addTaskDisplayForTask(task);
    update();
}

void TATransfersWindowController::setNeedsUpdate() {
    // A waiting timer is not restarted; otherwise a steady stream of reports would keep putting
    // the update off.
    if (!updateTimer_.isActive()) updateTimer_.start();
}

void TATransfersWindowController::rowDisplayChanged(TATaskViewController* row) { model_.rowChanged(row); }

void TATransfersWindowController::update() {
    // Only a moving transfer's line changes between the rows' own refreshes.
    for (auto* row : std::vector<TATaskViewController*>(moving_.begin(), moving_.end())) row->updateThroughputDisplay();
    // Enabled when at least one row is not running: with 5 rows, 3 running enables it and 5
    // running disables it, as does an empty list.
    if (btnClear_) btnClear_->setEnabled(activeTransferCount() < totalTransferCount());
    int au = 0, ad = 0, qu = 0, qd = 0;
    countActive(au, ad, qu, qd);
    if (txtActiveTransfers_) txtActiveTransfers_->setText(QString::fromStdString(countLine(au, ad)));
    if (txtQueuedTransfers_) txtQueuedTransfers_->setText(QString::fromStdString(countLine(qu, qd)));
}

// A queued task counts as queued only while running() holds too, so an ended task is in none of
// the counts.
TATransfersWindowController::Counted TATransfersWindowController::countedAs(const TATaskViewController& row) {
    const auto& task = row.task();
    if (!task || !task->running()) return NotCounted;
    const bool upload = task->isUploadTask();
    if (task->isQueued()) return upload ? QueuedUploads : QueuedDownloads;
    return upload ? ActiveUploads : ActiveDownloads;
}

// Takes back what the row added at its last report, then adds what it is now, so repeated reports
// do not count twice. An upload leaving the queue lowers QueuedUploads by one and raises
// ActiveUploads by one; an ended row only lowers its old count and loses its entry.
void TATransfersWindowController::rowStateChanged(TATaskViewController* row) {
    if (!row || indexOf(row) < 0) return;
    const Counted now = countedAs(*row);
    auto [it, added] = countedAs_.try_emplace(row, NotCounted);
    if (!added && it->second != NotCounted) --counts_[std::size_t(it->second)];
    if (now != NotCounted) ++counts_[std::size_t(now)];
    it->second = now;
    if (now == NotCounted) countedAs_.erase(it);
    const bool moves = row->task() && row->task()->running() && row->task()->isDequeued();
    if (moves) moving_.insert(row);
    else moving_.erase(row);
}

void TATransfersWindowController::forgetCounts() {
    counts_.fill(0);
    countedAs_.clear();
    moving_.clear();
}

// Sums all four kinds, queued ones included, so waiting transfers also keep the timer going.
int TATransfersWindowController::activeTransferCount() const {
    int running = 0;
    for (int count : counts_) running += count;
    return running;
}

// Adds to what the caller passes in, so the variables must start at zero for plain counts.
void TATransfersWindowController::countActive(int& activeUploads, int& activeDownloads, int& queuedUploads,
                                              int& queuedDownloads) const {
    activeUploads += counts_[ActiveUploads];
    activeDownloads += counts_[ActiveDownloads];
    queuedUploads += counts_[QueuedUploads];
    queuedDownloads += counts_[QueuedDownloads];
}

// The counts must not be negative, as they become unsigned. The number picks the plural form,
// while qsCountText supplies the text shown.
std::string TATransfersWindowController::countLine(int uploads, int downloads) {
    const auto up = std::size_t(uploads), down = std::size_t(downloads);
    return tr("%1, %2")
        .arg(tr("%1 upload(s)", nullptr, qsPluralOf(up)).arg(qsCountText(up)),
             tr("%1 download(s)", nullptr, qsPluralOf(down)).arg(qsCountText(down)))
        .toStdString();
}

// The rows above endedAtTop_ have all ended, so the scans below start
// there: a row's report costs the running rows, not every row above it.
void TATransfersWindowController::advanceEndedAtTop() {
    const auto& rows = model_.rows();
    // The list may have shrunk since the last scan, so the mark is first brought back into range.
    endedAtTop_ = std::min(endedAtTop_, int(rows.size()));
    while (endedAtTop_ < int(rows.size()) && rows[std::size_t(endedAtTop_)]->taskDescriptor() &&
           rows[std::size_t(endedAtTop_)]->taskDescriptor()->ended())
        ++endedAtTop_;
}

// Moves the row to just below the rows that ended before it. With rows ended, ended, running, and
// this one at 3, endedAtTop_ is 2, so the row goes to 2 and the mark then advances to 3. A row
// with no unfinished row above it stays put.
void TATransfersWindowController::taskDidEndForTaskController(TATaskViewController* row) {
    const int current = indexOf(row);
    if (current < 0) return;
    const auto& rows = model_.rows();
    int target = std::min(endedAtTop_, current);
    while (target < current && rows[std::size_t(target)]->taskDescriptor() &&
           rows[std::size_t(target)]->taskDescriptor()->ended())
        ++target;
    if (target != current) moveTaskController(row, target);
    advanceEndedAtTop();
}

// Puts the row after the ended and active rows, ahead of the first one still waiting. With ended,
// active, queued, and this one at 3, the scan stops at 2 and the row moves there.
void TATransfersWindowController::taskDidDequeueForTaskController(TATaskViewController* row) {
    const int current = indexOf(row);
    if (current < 0) return;
    const auto& rows = model_.rows();
    int target = std::min(endedAtTop_, current);
    while (target < current) {
        const auto& r = rows[std::size_t(target)];
        const bool ended = r->taskDescriptor() && r->taskDescriptor()->ended();
        const bool active = r->task() && r->task()->running() && !r->task()->isQueued();
        if (!ended && !active) break;
        ++target;
    }
    if (target != current) moveTaskController(row, target);
}

void TATransfersWindowController::moveTaskController(TATaskViewController* row, int index) {
    const int current = indexOf(row);
    if (current < 0 || current == index) return;
    if (!model_.moveRow(current, index)) return;
    // Rows from the lower of the two positions on have shifted, so only those above it are still
    // known to have ended. The next advanceEndedAtTop scans on from there.
    if (std::min(current, index) < endedAtTop_) endedAtTop_ = std::min(current, index);
}

bool TATransfersWindowController::taskViewGotDraggingEntered(TATaskViewController* hovered,
                                                             TATaskViewController* dragged) {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    // Only a queued row gives up its place, so a drag over ended or active rows changes nothing.
    if (!hovered || !dragged || !hovered->task() || !hovered->task()->isQueued()) return false;
    // Changes the cursor only if an override cursor is already set; Qt ignores the call otherwise.
    QApplication::changeOverrideCursor(Qt::ClosedHandCursor);
    moveTaskController(dragged, indexOf(hovered));
    return true;
}

// Passes on the order that the hovering has already given the rows, from top to bottom. Rows
// without a task are left out.
void TATransfersWindowController::dragOperationHappenedToTaskViewController(TATaskViewController* dragged) {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    if (!dragged || !dragged->task()) return;
    std::vector<std::shared_ptr<TATask>> order;
    for (const auto& row : model_.rows())
        if (row->task()) order.push_back(row->task());
    dragged->task()->moveUsingTransferOrder(order);
}

void TATransfersWindowController::startTimer() {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    if (timer_.isActive()) return;
    VLOG_DEBUG("startTimer");
    timer_.start();
}

void TATransfersWindowController::stopTimer() {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    timer_.stop();
    VLOG_DEBUG("stopTimer");
}

void TATransfersWindowController::timerFired() {
    update();
    // True on ticks 8, 16 and so on, thus every 3.2 s at 400 ms a tick. The tick is counted even
    // when transfers still run, because the increment is evaluated first.
    if (ticks_++ % kStopCheckTicks == kStopCheckTicks - 1 && activeTransferCount() == 0) stopTimer();
}

// Compares addresses, not unique ids; a null task would match the first row that has none.
TATaskViewController* TATransfersWindowController::taskViewForTask(const TAFileTransferTask* task) const {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    for (const auto& row : model_.rows())
        if (row->task().get() == task) return row.get();
    return nullptr;
}

int TATransfersWindowController::indexOfTaskWithUniqueId(std::int32_t uniqueId) const {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    return model_.indexOfUniqueId(uniqueId);
}

void TATransfersWindowController::scrollToBottomIfWasAtBottom() {
    if (tasksView_) tasksView_->scrollToBottom();
}

// One row height is added to the rows' own: an empty list gets 3 heights, five rows get 6.
QSSize TATransfersWindowController::zoomedContentSize() const {
    const double rows = std::max<double>(2, double(model_.rowCount()));
    return {520, rows * TATaskViewController::kHeight + TATaskViewController::kHeight};
}

void TATransfersWindowController::adjustFrameForUserPreferences() {
    // The base class goes first, so the frame moved below is the one it settled on.
    QSWindowController::adjustFrameForUserPreferences();
    if (QSUserDefaults::standardUserDefaults().boolForKey(kDoNotPutInCornerKey)) return;
    withoutSavingFrames([this] {
        auto screens = qsScreenVisibleFrames();
        if (screens.empty()) return;
        const QSRect f = frame(), s = screens.front();
        // Keeps the size and lines up the far vertical edges: on a screen with y 0 and height
        // 1000, a window 300 high gets y 700.
        setFrame({s.x, s.y + s.height - f.height, f.width, f.height});
    });
}
