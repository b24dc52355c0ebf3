#include "shell/TAFileOperationWindowController.h"

#include <algorithm>

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSGeometry.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSWindowAdditions.h"
#include "shell/TAApplication.h"
#include "shell/TATransfersWindowController.h"
#include "tasks/TARemoteFileTasks.h"
#include "tasks/TATaskList.h"
#include "tasks/TATaskMgr.h"

// ---- One operation ----

std::shared_ptr<TAFileOperationViewController> TAFileOperationViewController::controllerWithTask(
    const std::shared_ptr<TAFileOperationTask>& task) {
    auto c = std::make_shared<TAFileOperationViewController>();
    c->initWithTask(task);
    if (!c->task_) return nullptr;
    return c;
}

TAFileOperationViewController::TAFileOperationViewController() {
    auto nib = QSNibTable::shared().nibNamed("FileOperationView");
    mainView_ = nib ? nib->instantiate() : nullptr;
    if (!mainView_) TA_RAISE("nib load FUBAR FFT6T8Y");
    txtHeading_ = QSNib::outlet<QLabel>(mainView_, "txtHeading");
    txtDetails_ = QSNib::outlet<QLabel>(mainView_, "txtDetails");
    piProgress_ = QSNib::outlet<QProgressBar>(mainView_, "piProgress");
    btnCancel_ = QSNib::outlet<QAbstractButton>(mainView_, "btnCancel");
    if (txtHeading_) {
        QFont bold = txtHeading_->font();
        bold.setBold(true);
        txtHeading_->setFont(bold);
    }
    if (txtDetails_) {
        QFont small = txtDetails_->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        txtDetails_->setFont(small);
    }
    if (btnCancel_) connect(btnCancel_, &QAbstractButton::clicked, this, [this] { doCancel(btnCancel_); });
}

TAFileOperationViewController::~TAFileOperationViewController() {
    VLOG_DEBUG("%@ deallocing", std::string("TAFileOperationViewController"));
    if (task_) task_->removeObserver(this);
    if (mainView_ && !mainView_->parent()) delete mainView_.data();
}

void TAFileOperationViewController::initWithTask(const std::shared_ptr<TAFileOperationTask>& task) {
    if (!task || !mainView_) return;
    std::weak_ptr<TAFileOperationViewController> weak = weak_from_this();
    task->addChangeObserver(this, [weak](const QSNotification& n) {
        const bool ended = n.name == TATaskEndedNotification;
        if (n.name != TATaskChangedNotification && !ended) return;
        VLOG_DEBUG("%@ Got notification %@", std::string("TAFileOperationViewController"), n.name);
        // The task's state is read while the notifying thread waits.
        QSMainThread::performAndWait([weak, ended] {
            if (auto self = weak.lock()) ended ? self->mtTaskEnded() : self->mtTaskChanged();
        });
    });
    if (task->descriptor()->ended()) {  // ended before we could watch it
        task->removeObserver(this);
        return;
    }
    task_ = task;
    auto self = shared_from_this();
    QSMainThread::performAndWait([self] {
        if (auto* window = TAFileOperationWindowController::sharedController()) window->addSubviewController(self);
        self->mtTaskChanged();
    });
}

void TAFileOperationViewController::mtTaskChanged() {
    if (!task_) return;
    if (txtHeading_) txtHeading_->setText(QString::fromStdString(task_->name()));
    if (txtDetails_) {
        txtDetails_->setText(QString::fromStdString(task_->details()));
        txtDetails_->setToolTip(txtDetails_->text());
    }
    if (piProgress_) {
        if (task_->isIndeterminate()) piProgress_->setRange(0, 0);
        else piProgress_->setRange(0, 100);
        piProgress_->setValue(int(task_->percentComplete()));
    }
}

void TAFileOperationViewController::mtTaskEnded() {
    auto keep = shared_from_this();
    if (task_) task_->removeObserver(this);
    if (auto* window = TAFileOperationWindowController::sharedController()) window->removeSubviewController(this);
}

void TAFileOperationViewController::doCancel(QObject*) {
    if (!task_) return;
    task_->sendAbortMessage();
    if (btnCancel_) btnCancel_->setEnabled(false);
}

// ---- The shared window ----

TAFileOperationWindowController* TAFileOperationWindowController::sharedController() {
    auto* service = TATasksWindowService::current();
    return service ? &service->fileOperationWindow() : nullptr;
}

void TAFileOperationWindowController::observeTaskLists(const void* owner) {
    QSNotificationCenter::defaultCenter().addObserver(
        owner, TATaskListAddedTaskNotification, nullptr, [](const QSNotification& n) {
            auto it = n.userInfo.find(TATaskListTaskKey);
            if (it == n.userInfo.end()) return;
            const auto* task = std::any_cast<std::shared_ptr<TATask>>(&it->second);
            if (!task) return;
            if (auto operation = std::dynamic_pointer_cast<TAFileOperationTask>(*task))
                TAFileOperationViewController::controllerWithTask(operation);
        });
}

TAFileOperationWindowController::TAFileOperationWindowController()
    : TAWindowController(nullptr, std::string("FileOperationWindow")) {}

void TAFileOperationWindowController::windowDidLoad() {
    QWidget* w = window();
    mainView_ = QSNib::outlet<QWidget>(w, "mainView");
    stackLayout_ = mainView_ ? qobject_cast<QVBoxLayout*>(mainView_->layout()) : nullptr;
    w->resize(kContentWidth, w->height());
    qs_goToCorner(w, 2);
}

void TAFileOperationWindowController::addSubviewController(const std::shared_ptr<TAFileOperationViewController>& c) {
    QWidget* w = window();
    if (!w || !c) return;
    const bool wasVisible = w->isVisible();
    subviewControllers_.push_back(c);
    layoutSubviews();
    showWindow();
    if (!wasVisible) qs_goToCorner(w, 2);
}

void TAFileOperationWindowController::removeSubviewController(TAFileOperationViewController* c) {
    auto it = std::find_if(subviewControllers_.begin(), subviewControllers_.end(),
                           [c](const auto& s) { return s.get() == c; });
    if (it == subviewControllers_.end()) return;
    auto keep = *it;
    subviewControllers_.erase(it);
    if (QWidget* v = keep->mainView()) {
        v->hide();
        if (stackLayout_) stackLayout_->removeWidget(v);
        v->setParent(nullptr);
    }
    layoutSubviews();
    if (subviewControllers_.empty() && window()) window()->hide();
}

double TAFileOperationWindowController::maxWindowHeight() {
    QWidget* w = window();
    auto screens = qsScreenVisibleFrames();
    const double visible = screens.empty() ? 768 : screens.front().height;
    const double titleBar = w && w->isVisible() ? w->frameGeometry().height() - w->geometry().height() : 0;
    return visible - titleBar;
}

void TAFileOperationWindowController::layoutSubviews() {
    if (!stackLayout_) return;
    int total = 0, i = 0;
    for (const auto& c : subviewControllers_) {
        QWidget* v = c->mainView();
        stackLayout_->insertWidget(i++, v);
        v->show();
        total += v->sizeHint().height();
    }
    const int needed = total + 2;
    QWidget* w = window();
    if (needed <= maxWindowHeight()) w->resize(kContentWidth, std::max(needed, 2));
    else w->resize(kContentWidth, int(maxWindowHeight()));
}
