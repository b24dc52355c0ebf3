#include "shell/TATransfersWindowController.h"

#include <algorithm>

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "foundation/QSFormat.h"
#include "foundation/QSFormatterFactory.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSWindowAdditions.h"
#include "shell/TAApplication.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAFileOperationWindowController.h"
#include "shell/TATaskViewController.h"
#include "tasks/TAFileTransferTask.h"
#include "tasks/TATask.h"

namespace {

}  // namespace

TATasksWindowService* TATasksWindowService::current() {
    auto* services = TAApplicationServices::current();
    if (!services) return nullptr;
    return dynamic_cast<TATasksWindowService*>(&services->taskHost()->tasksWindow());
}

namespace {

// Follows the window's visibility for the engine, which asks from any thread.
class VisibilityWatcher : public QObject {
public:
    VisibilityWatcher(QObject* parent, std::function<void(bool)> report) : QObject(parent), report_(std::move(report)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) report_(true);
        if (event->type() == QEvent::Hide) report_(false);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(bool)> report_;
};

}  // namespace

// ---- The service ----

TATasksWindowService::TATasksWindowService() {
    std::weak_ptr<int> alive = alive_;
    QSNotificationCenter::defaultCenter().addObserver(
        this, TAVisibleTaskAddedNotification, nullptr, [this, alive](const QSNotification& n) {
            auto* task = static_cast<TATask*>(const_cast<void*>(n.object));
            auto transfer = std::dynamic_pointer_cast<TAFileTransferTask>(task ? task->shared_from_this() : nullptr);
            if (!transfer) return;
            QSMainThread::perform([this, alive, transfer] {
                if (alive.lock()) window().addTaskDisplayForTask(transfer);
            });
        });
    // Remote copies, moves and trashes get their progress view.
    TAFileOperationWindowController::observeTaskLists(this);
}

TATasksWindowService::~TATasksWindowService() {
    QSNotificationCenter::defaultCenter().removeObserver(this);
    // The last task list may let go of the service on another thread: the
    // windows close on the main thread.
    auto closeWindows = [w = window_, f = fileOperationWindow_] {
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
        if (QWidget* w = window_->window())
            w->installEventFilter(new VisibilityWatcher(w, [this](bool visible) { windowVisibilityChanged(visible); }));
    }
    return *window_;
}

// ---- The window ----

TATransfersWindowController* TATransfersWindowController::sharedController() {
    auto* service = TATasksWindowService::current();
    return service ? &service->window() : nullptr;
}

TATransfersWindowController::TATransfersWindowController() : TAWindowController(nullptr, std::string("TATasksWindow")) {
    timer_.setInterval(kTimerIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { timerFired(); });
    QTimer::singleShot(500, this, [this] { update(); });
}

TATransfersWindowController::~TATransfersWindowController() = default;

void TATransfersWindowController::windowDidLoad() {
    QWidget* w = window();
    scrollView_ = QSNib::outlet<QScrollArea>(w, "scrollView");
    tasksView_ = QSNib::outlet<QWidget>(w, "tasksView");
    rowsLayout_ = tasksView_ ? qobject_cast<QVBoxLayout*>(tasksView_->layout()) : nullptr;
    btnClear_ = QSNib::outlet<QAbstractButton>(w, "btnClear");
    txtActiveTransfers_ = QSNib::outlet<QLabel>(w, "txtActiveTransfers");
    txtQueuedTransfers_ = QSNib::outlet<QLabel>(w, "txtQueuedTransfers");
    if (tasksView_) {
        tasksView_->setBackgroundRole(QPalette::Base);
        tasksView_->setAutoFillBackground(true);
    }
    if (btnClear_) connect(btnClear_, &QAbstractButton::clicked, this, [this] { doClear(btnClear_); });
    const QSSize size = zoomedContentSize();
    w->resize(std::max(w->width(), 520), int(size.height) + 40);
    update();
}

void TATransfersWindowController::addTaskDisplayForTask(const std::shared_ptr<TAFileTransferTask>& task) {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    if (!task || taskViewForTask(task.get()) || !window()) return;
    auto row = TATaskViewController::controller();
    if (!row) return;
    taskViewControllers_.push_back(row);
    row->setTasksWindow(this);
    row->setTask(task);
    if (rowsLayout_) rowsLayout_->insertWidget(int(taskViewControllers_.size()) - 1, row->view());
    row->updateBackgroundColor();
    row->mainThreadTaskChanged();
    update();
    scrollToBottomIfWasAtBottom();
    if (!window()->isVisible()) showWindow();
    startTimer();
}

void TATransfersWindowController::doClear(QObject*) { clearTaskList(); }

void TATransfersWindowController::clearTaskList() {
    std::vector<std::shared_ptr<TAFileTransferTask>> running;
    for (auto it = taskViewControllers_.rbegin(); it != taskViewControllers_.rend(); ++it) {
        const auto& row = *it;
        if (row->task() && row->task()->running()) running.push_back(row->task());
        if (row->view()) {
            row->view()->hide();
            if (rowsLayout_) rowsLayout_->removeWidget(row->view());
            row->view()->setParent(nullptr);
        }
    }
    taskViewControllers_.clear();
    std::stable_sort(running.begin(), running.end(),
                     [](const auto& a, const auto& b) { return a->compareStartDate(*b); });
    for (const auto& task : running) addTaskDisplayForTask(task);
    update();
}

int TATransfersWindowController::indexOf(const TATaskViewController* row) const {
    for (std::size_t i = 0; i < taskViewControllers_.size(); ++i)
        if (taskViewControllers_[i].get() == row) return int(i);
    return -1;
}

void TATransfersWindowController::update() {
    for (const auto& row : taskViewControllers_) row->updateThroughputDisplay();
    if (btnClear_) btnClear_->setEnabled(activeTransferCount() < totalTransferCount());
    int au = 0, ad = 0, qu = 0, qd = 0;
    countActive(au, ad, qu, qd);
    if (txtActiveTransfers_) txtActiveTransfers_->setText(QString::fromStdString(countLine(au, ad)));
    if (txtQueuedTransfers_) txtQueuedTransfers_->setText(QString::fromStdString(countLine(qu, qd)));
}

int TATransfersWindowController::activeTransferCount() const {
    return int(std::count_if(taskViewControllers_.begin(), taskViewControllers_.end(),
                             [](const auto& row) { return row->task() && row->task()->running(); }));
}

void TATransfersWindowController::countActive(int& activeUploads, int& activeDownloads, int& queuedUploads,
                                              int& queuedDownloads) const {
    for (const auto& row : taskViewControllers_) {
        const auto& task = row->task();
        if (!task || !task->running()) continue;
        const bool upload = task->isUploadTask();
        if (task->isQueued()) ++(upload ? queuedUploads : queuedDownloads);
        else ++(upload ? activeUploads : activeDownloads);
    }
}

std::string TATransfersWindowController::countLine(int uploads, int downloads) {
    return qsFormat("%@ %@, %@ %@", QSFormatterFactory::formatInt(uploads),
                    uploads == 1 ? tr("upload").toStdString() : tr("uploads").toStdString(),
                    QSFormatterFactory::formatInt(downloads),
                    downloads == 1 ? tr("download").toStdString() : tr("downloads").toStdString());
}

void TATransfersWindowController::taskDidEndForTaskController(TATaskViewController* row) {
    const int current = indexOf(row);
    if (current < 0) return;
    int target = 0;
    for (const auto& r : taskViewControllers_) {
        if (r.get() == row || !r->taskDescriptor() || !r->taskDescriptor()->ended()) break;
        ++target;
    }
    if (target != current) moveTaskController(row, target);
}

void TATransfersWindowController::taskDidDequeueForTaskController(TATaskViewController* row) {
    const int current = indexOf(row);
    if (current < 0) return;
    int target = 0;
    for (const auto& r : taskViewControllers_) {
        if (r.get() == row) break;
        const bool ended = r->taskDescriptor() && r->taskDescriptor()->ended();
        const bool active = r->task() && r->task()->running() && !r->task()->isQueued();
        if (!ended && !active) break;
        ++target;
    }
    if (target != current) moveTaskController(row, target);
}

void TATransfersWindowController::moveTaskController(TATaskViewController* row, int index) {
    const int current = indexOf(row);
    if (current < 0 || current == index || index < 0 || index >= int(taskViewControllers_.size())) return;
    auto keep = taskViewControllers_[std::size_t(current)];
    taskViewControllers_.erase(taskViewControllers_.begin() + current);
    taskViewControllers_.insert(taskViewControllers_.begin() + index, keep);
    layRowsOut();
}

void TATransfersWindowController::layRowsOut() {
    if (!rowsLayout_) return;
    for (const auto& row : taskViewControllers_) rowsLayout_->removeWidget(row->view());
    int i = 0;
    for (const auto& row : taskViewControllers_) rowsLayout_->insertWidget(i++, row->view());
}

bool TATransfersWindowController::taskViewGotDraggingEntered(TATaskView* target, TATaskView* dragged) {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    if (!target || !dragged || !dragged->controller()) return false;
    auto* hovered = target->controller();
    if (!hovered || !hovered->task() || !hovered->task()->isQueued()) return false;
    moveTaskController(dragged->controller(), indexOf(hovered));
    return true;
}

void TATransfersWindowController::dragOperationHappenedToTaskViewController(TATaskViewController* dragged) {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    if (!dragged || !dragged->task()) return;
    std::vector<std::shared_ptr<TATask>> order;
    for (const auto& row : taskViewControllers_)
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
    if (ticks_++ % kStopCheckTicks == kStopCheckTicks - 1 && activeTransferCount() == 0) stopTimer();
}

TATaskViewController* TATransfersWindowController::taskViewForTask(const TAFileTransferTask* task) const {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    for (const auto& row : taskViewControllers_)
        if (row->task().get() == task) return row.get();
    return nullptr;
}

int TATransfersWindowController::indexOfTaskWithUniqueId(std::int32_t uniqueId) const {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    for (std::size_t i = 0; i < taskViewControllers_.size(); ++i)
        if (taskViewControllers_[i]->taskDescriptor() && taskViewControllers_[i]->taskDescriptor()->uniqueId() == uniqueId)
            return int(i);
    return -1;
}

void TATransfersWindowController::scrollToBottomIfWasAtBottom() {
    if (!scrollView_ || !tasksView_) return;
    tasksView_->adjustSize();
    if (auto* bar = scrollView_->verticalScrollBar()) bar->setValue(bar->maximum());
}

QSSize TATransfersWindowController::zoomedContentSize() const {
    const double rows = std::max<double>(2, double(taskViewControllers_.size()));
    return {520, rows * TATaskViewController::kHeight + TATaskViewController::kHeight};
}

void TATransfersWindowController::adjustFrameForUserPreferences() {
    QSWindowController::adjustFrameForUserPreferences();
    if (QSUserDefaults::standardUserDefaults().boolForKey(kDoNotPutInCornerKey)) return;
    withoutSavingFrames([this] {
        auto screens = qsScreenVisibleFrames();
        if (screens.empty()) return;
        const QSRect f = frame(), s = screens.front();
        setFrame({s.x, s.y + s.height - f.height, f.width, f.height});
    });
}
