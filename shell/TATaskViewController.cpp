#include "shell/TATaskViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>

#include "foundation/QSFileManager.h"
#include "foundation/QSDateAdditions.h"
#include "foundation/QSFormat.h"
#include "foundation/QSMainThread.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSNibTable.h"
#include "session/TAConnection.h"
#include "session/TAConnectionManager.h"
#include "session/TAShortcut.h"
#include "shell/TAApplication.h"
#include "shell/TADesktopReveal.h"
#include "shell/TATaskIconSet.h"
#include "shell/TATaskWindowController.h"
#include "shell/TATransfersWindowController.h"
#include "shell/TAWindowManager.h"
#include "tasks/TAFileTransferTask.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TAUploadTask.h"

namespace {

QPointer<TATaskView> gDraggedView;

QString qstr(const std::string& s) { return QString::fromStdString(s); }

std::string parentPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joined(const std::vector<std::string>& items) {
    std::string s;
    for (const auto& i : items) s += (s.empty() ? "" : ", ") + i;
    return s;
}

QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(QLatin1String(name));
    return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}

}  // namespace

// ---- The row view ----

TATaskView::TATaskView(QWidget* parent) : QSColoredView(parent) {
    setAcceptDrops(true);
    setAutoFillBackground(false);
}

QPixmap TATaskView::imageForDragging() {
    QPixmap shot = grab();
    QPixmap dimmed(shot.size());
    dimmed.setDevicePixelRatio(shot.devicePixelRatio());
    dimmed.fill(Qt::transparent);
    QPainter p(&dimmed);
    p.setOpacity(0.6);
    p.drawPixmap(0, 0, shot);
    return dimmed;
}

void TATaskView::beginDragging() {
    gDraggedView = this;
    if (controller_) controller_->showDragInProgress();
    QApplication::setOverrideCursor(Qt::ClosedHandCursor);
}

void TATaskView::endDragging() {
    QApplication::restoreOverrideCursor();
    if (controller_) {
        controller_->hideDragInProgress();
        if (auto* window = TATransfersWindowController::sharedController())
            window->dragOperationHappenedToTaskViewController(controller_);
    }
    gDraggedView = nullptr;
}

TATaskView* TATaskView::draggedView() { return gDraggedView; }

void TATaskView::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton && controller_ && controller_->canBeDragReordered();
    pressPosition_ = event->position().toPoint();
    if (pressed_) setCursor(Qt::ClosedHandCursor);
    QSColoredView::mousePressEvent(event);
}

void TATaskView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || (event->position().toPoint() - pressPosition_).manhattanLength() < QApplication::startDragDistance())
        return QSColoredView::mouseMoveEvent(event);
    pressed_ = false;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setData(TATaskViewDragType, QByteArray(TATaskViewDragMarker));
    drag->setMimeData(data);
    drag->setPixmap(imageForDragging());
    drag->setHotSpot(pressPosition_);
    QPointer<TATaskView> self(this);
    beginDragging();
    drag->exec(Qt::MoveAction);
    if (self) {
        endDragging();
        unsetCursor();
    }
}

void TATaskView::mouseReleaseEvent(QMouseEvent* event) {
    pressed_ = false;
    unsetCursor();
    QSColoredView::mouseReleaseEvent(event);
}

void TATaskView::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasFormat(TATaskViewDragType) || !gDraggedView) return event->ignore();
    if (gDraggedView == this) {
        event->setDropAction(Qt::MoveAction);
        return event->accept();
    }
    auto* window = TATransfersWindowController::sharedController();
    if (window && window->taskViewGotDraggingEntered(this, gDraggedView)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TATaskView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(TATaskViewDragType) && gDraggedView) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void TATaskView::dropEvent(QDropEvent* event) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

std::string TATaskView::description() const {
    return qsFormat("<%@ [%@] @ %p>", "TATaskView", controller_ ? controller_->description() : std::string(),
                    static_cast<const void*>(this));
}

// ---- The row controller ----

std::shared_ptr<TATaskViewController> TATaskViewController::controller() {
    auto row = std::make_shared<TATaskViewController>();
    if (!row->view_) {
        VLOG_ALWAYS("TATaskViewController nib load failure.");
        return nullptr;
    }
    return row;
}

TATaskViewController::TATaskViewController() {
    auto nib = QSNibTable::shared().nibNamed("TaskView");
    QWidget* w = nib ? nib->instantiate() : nullptr;
    auto* view = qobject_cast<TATaskView*>(w);
    if (!view) {
        delete w;
        return;
    }
    view_ = view;
    view->setController(this);
    view->setFixedHeight(int(kHeight));
    imgIcon_ = QSNib::outlet<QLabel>(view, "imgIcon");
    txtName_ = QSNib::outlet<QLabel>(view, "txtName");
    txtQueueMessage_ = QSNib::outlet<QLabel>(view, "txtQueueMessage");
    txtDetails_ = QSNib::outlet<QLabel>(view, "txtDetails");
    piProgress_ = QSNib::outlet<QProgressBar>(view, "piProgress");
    btnInfo_ = QSNib::outlet<QAbstractButton>(view, "btnInfo");
    btnPlay_ = QSNib::outlet<QAbstractButton>(view, "btnPlay");
    btnReveal_ = QSNib::outlet<QAbstractButton>(view, "btnReveal");
    btnStop_ = QSNib::outlet<QAbstractButton>(view, "btnStop");
    btnResume_ = QSNib::outlet<QAbstractButton>(view, "btnResume");
    // The small fonts of a dense list.
    QFont small = view->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    if (txtName_) txtName_->setFont(small);
    QFont mini = view->font();
    mini.setPointSizeF(mini.pointSizeF() * 0.8);
    if (txtDetails_) txtDetails_->setFont(mini);
    if (txtQueueMessage_) txtQueueMessage_->setFont(mini);
    struct Button {
        QAbstractButton* button;
        const char* icon;
        QStyle::StandardPixmap fallback;
        void (TATaskViewController::*action)(QObject*);
    };
    for (const Button& b : {Button{btnPlay_, "media-playback-start", QStyle::SP_MediaPlay, &TATaskViewController::doDequeueNow},
                            Button{btnStop_, "process-stop", QStyle::SP_BrowserStop, &TATaskViewController::doStop},
                            Button{btnResume_, "view-refresh", QStyle::SP_BrowserReload, &TATaskViewController::doResume},
                            Button{btnReveal_, "system-search", QStyle::SP_DirOpenIcon, &TATaskViewController::doReveal},
                            Button{btnInfo_, "dialog-information", QStyle::SP_MessageBoxInformation,
                                   &TATaskViewController::doInfo}}) {
        if (!b.button) continue;
        b.button->setIcon(themeIcon(b.icon, b.fallback));
        auto action = b.action;
        connect(b.button, &QAbstractButton::clicked, this, [this, action, button = b.button] { (this->*action)(button); });
    }
}

TATaskViewController::~TATaskViewController() {
    if (task_) task_->removeObserver(this);
    if (view_ && !view_->parent()) delete view_.data();
    else if (view_) view_->setController(nullptr);
}

void TATaskViewController::setTask(const std::shared_ptr<TAFileTransferTask>& task) {
    VLOG_DEBUG("TASK VIEW TRASK VIW task view %p get task %p,", static_cast<const void*>(this),
               static_cast<const void*>(task.get()));
    if (task_ == task) return;
    if (task_) task_->removeObserver(this);
    task_ = task;
    if (!task) return;
    std::weak_ptr<TATaskViewController> weak = weak_from_this();
    task->addChangeObserver(this, [weak](const QSNotification& n) {
        if (auto self = weak.lock()) {
            self->taskChanged();
            if (n.name == TATaskEndedNotification) self->taskEnded();
        }
    });
    descriptor_ = task->descriptor();
    connectionId_ = descriptor_->connectionId();
    remoteRevealPaths_ = task->remoteRevealPaths().value_or(std::vector<std::string>{});
    localRevealPaths_ = task->localRevealPaths().value_or(std::vector<std::string>{});
    // A download names its destination folder first: the row shows, reveals
    // and resumes the received items themselves.
    if (auto receive = std::dynamic_pointer_cast<TAReceiveTransferTask>(task);
        receive && localRevealPaths_.size() > 1 && localRevealPaths_.front() == receive->destPath())
        localRevealPaths_.erase(localRevealPaths_.begin());
    if (auto connection = task->connection()) {
        remoteHostname_ = connection->hostname();
        if (auto c = std::dynamic_pointer_cast<TAConnection>(connection))
            if (auto shortcut = c->shortcut()) {
                if (auto host = shortcut->hostname()) remoteHostname_ = *host;
                username_ = shortcut->username().value_or("");
            }
    }
}

void TATaskViewController::setTaskDescriptor(std::shared_ptr<TATaskDescriptor> descriptor) {
    descriptor_ = std::move(descriptor);
    if (descriptor_) connectionId_ = descriptor_->connectionId();
}

bool TATaskViewController::taskIsRunning() const { return task_ && descriptor_ && descriptor_->running(); }

void TATaskViewController::taskChanged() {
    std::weak_ptr<TATaskViewController> weak = weak_from_this();
    if (taskChangedIterations_.fetch_add(1) == 0) {
        QSMainThread::perform([weak] {
            if (auto self = weak.lock()) {
                self->updateBackgroundColor();
                self->mainThreadTaskChanged();
            }
        });
    } else {
        QSMainThread::perform([weak] {
            if (auto self = weak.lock()) self->scheduleMainThreadTaskChangedOperation();
        });
    }
}

void TATaskViewController::taskEnded() {
    // One more refresh after an end on the main thread (a user's stop);
    // an end on another thread is covered by the change's hop.
    if (!QSMainThread::isMainThread()) return;
    std::weak_ptr<TATaskViewController> weak = weak_from_this();
    QTimer::singleShot(kRefreshIntervalMs, this, [weak] {
        if (auto self = weak.lock()) self->mainThreadTaskChanged();
    });
}

void TATaskViewController::scheduleMainThreadTaskChangedOperation() {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    if (mainThreadTaskChangedOperationPending_) return;
    mainThreadTaskChangedOperationPending_ = true;
    std::weak_ptr<TATaskViewController> weak = weak_from_this();
    QTimer::singleShot(kRefreshIntervalMs, this, [weak] {
        if (auto self = weak.lock()) self->mainThreadTaskChanged();
    });
}

void TATaskViewController::mainThreadTaskChanged() {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    if (!view_ || !descriptor_) return;
    auto keep = shared_from_this();  // the window may clear its rows while we report
    if (task_ && piProgress_) {
        if (task_->isIndeterminate()) piProgress_->setRange(0, 0);
        else piProgress_->setRange(0, 100);
    }
    if (txtName_) txtName_->setText(qstr(descriptor_->name()));
    if (imgIcon_) {
        QImage image = TATaskImage::imageOf(descriptor_->icon());
        if (image.isNull()) imgIcon_->setPixmap(themeIcon("text-x-generic", QStyle::SP_FileIcon).pixmap(32, 32));
        else imgIcon_->setPixmap(QPixmap::fromImage(image));
    }
    updateThroughputDisplay();
    if (logDisplayView_ && task_) {
        const QString log = qstr(task_->descriptor()->log());
        if (logDisplayView_->toPlainText().size() < log.size()) {
            QTextCursor cursor = logDisplayView_->textCursor();
            const int anchor = cursor.anchor(), position = cursor.position();
            logDisplayView_->setPlainText(log);
            cursor = logDisplayView_->textCursor();
            cursor.setPosition(std::min<int>(anchor, log.size()));
            cursor.setPosition(std::min<int>(position, log.size()), QTextCursor::KeepAnchor);
            logDisplayView_->setTextCursor(cursor);
        }
    }
    if (taskIsRunning()) {
        const bool dequeued = task_->isDequeued();
        if (piProgress_) piProgress_->setVisible(dequeued);
        if (txtQueueMessage_) txtQueueMessage_->setVisible(!dequeued);
        if (dequeued && tasksWindow_) tasksWindow_->taskDidDequeueForTaskController(this);
    } else {
        if (txtQueueMessage_) {
            delete txtQueueMessage_.data();
            txtQueueMessage_ = nullptr;
        }
        if (tasksWindow_) tasksWindow_->update();
        if (piProgress_) {
            delete piProgress_.data();
            piProgress_ = nullptr;
        }
        if (btnStop_) btnStop_->setEnabled(false);
        if (task_) {
            if (task_->completed() && std::dynamic_pointer_cast<TAReceiveTransferTask>(task_) &&
                !localRevealPaths_.empty()) {
                QImage icon = QFileIconProvider()
                                  .icon(QFileInfo(qstr(localRevealPaths_.front())))
                                  .pixmap(TATaskIconSet::kIconSide, TATaskIconSet::kIconSide)
                                  .toImage();
                if (!icon.isNull()) {
                    descriptor_->setIcon(std::make_shared<TATaskImage>(icon));
                    if (imgIcon_) imgIcon_->setPixmap(QPixmap::fromImage(icon));
                }
            }
            const bool completed = task_->completed();
            if (btnResume_) btnResume_->setHidden(completed);
            if (btnStop_) btnStop_->setHidden(!completed);
            setTask(nullptr);
            if (tasksWindow_) tasksWindow_->taskDidEndForTaskController(this);
        }
    }
    updateButtonLayout();
    std::weak_ptr<TATaskViewController> weak = weak_from_this();
    QTimer::singleShot(100, this, [weak] {
        if (auto self = weak.lock()) self->updateBackgroundColor();
    });
    mainThreadTaskChangedOperationPending_ = false;
}

std::string TATaskViewController::progressLine(double received, double total, std::int32_t throughput,
                                               double timeRemaining, const std::string& details) {
    const std::string receivedText = QSFileManager::humanReadableSize(std::uint64_t(received));
    std::string text =
        total == 0 ? qsFormat(QObject::tr("%@ received").toStdString(), receivedText)
                   : qsFormat(QObject::tr("%@ of %@").toStdString(), receivedText,
                              QSFileManager::humanReadableSize(std::uint64_t(total)));
    if (throughput > 0)
        text += qsFormat(QObject::tr(" (%@/s)").toStdString(), QSFileManager::humanReadableSize(std::uint64_t(throughput)));
    if (timeRemaining > 0)
        text += qsFormat(QObject::tr(" %@ remaining").toStdString(), qs_elapsedTimeString(timeRemaining, true));
    text += qsFormat(" - %@", details);
    return text;
}

void TATaskViewController::updateThroughputDisplay() {
    if (!descriptor_) return;
    if (taskIsRunning()) {
        if (task_->isQueued()) {
            showDetails(tr("(Drag to change order.)").toStdString(), false);
        } else {
            showDetails(progressLine(task_->bytesReceived(), task_->totalSize(), task_->throughput(),
                                     task_->timeRemaining(), task_->details()),
                        false);
        }
        const double percent = task_->percentComplete();
        if (percent > lastDoubleValue_ + kProgressStep) {
            lastDoubleValue_ = percent;
            if (piProgress_) piProgress_->setValue(int(percent));
        }
    } else {
        showDetails(descriptor_->details(), descriptor_->failed());
    }
}

void TATaskViewController::showDetails(const std::string& text, bool failure) {
    if (!txtDetails_) return;
    const QString q = qstr(text);
    if (txtDetails_->text() != q) txtDetails_->setText(q);
    txtDetails_->setToolTip(q);
    QFont f = txtDetails_->font();
    if (f.bold() != failure) {
        f.setBold(failure);
        txtDetails_->setFont(f);
    }
    QPalette p = txtDetails_->palette();
    const QColor text_ = view_ ? view_->palette().color(QPalette::WindowText) : QColor(Qt::black);
    // A failure reads in a dark red that stays legible on light and dark themes.
    const QColor red = text_.lightness() > 128 ? QColor(255, 110, 110) : QColor(190, 0, 0);
    p.setColor(QPalette::WindowText, failure ? red : text_);
    txtDetails_->setPalette(p);
    // The row's own colours can hide a palette change from some styles: say it plainly.
    txtDetails_->setStyleSheet(failure ? QStringLiteral("color: %1").arg(red.name()) : QString());
}

TATaskViewController::RowState TATaskViewController::rowState() const {
    if (descriptor_ && descriptor_->failed()) return RowState::Failed;
    if (descriptor_ && descriptor_->ended()) return RowState::Ended;
    if (task_ && task_->isQueued()) return RowState::Queued;
    return RowState::Active;
}

QColor TATaskViewController::colorForState(RowState state, const QPalette& palette) {
    // The row colours are the base colour tinted, so they follow the theme.
    const QColor base = palette.color(QPalette::Base);
    auto tint = [&](QColor t, double amount) {
        return QColor::fromRgbF(float(base.redF() * (1 - amount) + t.redF() * amount),
                                float(base.greenF() * (1 - amount) + t.greenF() * amount),
                                float(base.blueF() * (1 - amount) + t.blueF() * amount));
    };
    switch (state) {
        case RowState::Failed: return tint(QColor(255, 80, 80), 0.2);
        case RowState::Ended: return tint(palette.color(QPalette::Text), 0.04);
        case RowState::Queued: return tint(QColor(255, 200, 60), 0.18);
        case RowState::Active: return tint(QColor(60, 200, 90), 0.16);
    }
    return base;
}

void TATaskViewController::updateBackgroundColor() {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    if (!view_) return;
    const QColor c = colorForState(rowState(), view_->palette());
    if (c == view_->backgroundColor()) return;
    view_->setBackgroundColor(c);
    view_->update();
}

void TATaskViewController::updateButtonLayout() {
    const bool waiting = task_ && !task_->isDequeued();
    if (btnResume_) btnResume_->setVisible(descriptor_ && descriptor_->aborted());
    if (btnPlay_) btnPlay_->setVisible(waiting);
    if (btnInfo_) btnInfo_->setVisible(!waiting);
    if (btnStop_ && descriptor_ && descriptor_->failed()) btnStop_->setVisible(false);
}

void TATaskViewController::doStop(QObject*) {
    if (task_ && task_->running()) task_->abort();
    else QApplication::beep();
}

void TATaskViewController::doDequeueNow(QObject*) {
    if (task_) task_->dequeueNow();
}

void TATaskViewController::doReveal(QObject*) {
    if (QApplication::keyboardModifiers() & Qt::AltModifier) {
        // Remote items are shown by the connection's files window, when one can.
        auto connection = TAConnectionManager::sharedManager().connectionWithId(connectionId_);
        if (connection && connection->isConnected() && !remoteRevealPaths_.empty() &&
            TADesktopReveal::revealRemotePaths(remoteRevealPaths_, connection))
            return;
        QApplication::beep();
        return;
    }
    if (!localRevealPaths_.empty() && QFileInfo::exists(qstr(localRevealPaths_.front()))) {
        TADesktopReveal::revealLocalPath(localRevealPaths_.front());
        return;
    }
    QApplication::beep();
}

std::shared_ptr<TAFileTransferTask> TATaskViewController::createResumeTask() {
    if (!descriptor_) return nullptr;
    auto connection = TAConnectionManager::sharedManager().connectionWithId(connectionId_);
    if (connection && !connection->isConnected()) connection = nullptr;
    std::shared_ptr<TAFileTransferTask> task;
    const std::string className = descriptor_->taskClassName();
    if (className == "TAUploadTask") {
        if (localRevealPaths_.empty() || remoteRevealPaths_.empty()) return nullptr;
        task = TAUploadTask::uploadTaskWithLocalFiles(localRevealPaths_, parentPath(remoteRevealPaths_.front()), nullptr,
                                                      connection);
    } else if (className == "TAReceiveTransferTask") {
        if (remoteRevealPaths_.empty() || localRevealPaths_.empty()) return nullptr;
        task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(
            remoteRevealPaths_, parentPath(localRevealPaths_.front()), connection, descriptor_->icon());
    } else {
        VLOG_ALWAYS("ERROR: unhandlable task class in -createResumeTask: %@", className);
        return nullptr;
    }
    if (task) task->descriptor()->setProperty(true, TAResumeTransferPreauthorized);
    return task;
}

void TATaskViewController::doResume(QObject*) {
    VLOG_DEBUG("RESUME: on %@ perform doResume:\n\nLOCAL: %@\n\nREMOTE:%@", remoteHostname_,
               joined(localRevealPaths_), joined(remoteRevealPaths_));
    auto task = createResumeTask();
    if (!task || !task->connection()) {
        // Without an open connection there is nothing to start it on.
        QApplication::beep();
        VLOG_ALWAYS("RESUME: Cannot resume, because -createResumeTask failed for some reason.");
        return;
    }
    task->start();
    if (btnResume_) btnResume_->hide();
    if (btnStop_) btnStop_->show();
}

void TATaskViewController::doInfo(QObject*) {
    if (!descriptor_) return;
    auto window = TATaskWindowController::windowForDescriptor(descriptor_);
    if (!window) {
        window = TATaskWindowController::controllerWithTask(task_, descriptor_);
        if (!task_ && window->taskViewController()) {
            auto* row = window->taskViewController();
            row->setRemoteRevealPaths(remoteRevealPaths_);
            row->setLocalRevealPaths(localRevealPaths_);
            row->setConnectionId(connectionId_);
        }
    }
    window->showWindow();
}

void TATaskViewController::removeInfoButton() {
    if (btnInfo_) delete btnInfo_.data();
    btnInfo_ = nullptr;
}

bool TATaskViewController::canBeDragReordered() const { return task_ && task_->isQueued(); }

void TATaskViewController::showDragInProgress() {
    // The row stays in its place, faded, while its image travels with the pointer.
    if (!view_) return;
    auto* fade = new QGraphicsOpacityEffect(view_);
    fade->setOpacity(0.25);
    view_->setGraphicsEffect(fade);
}

void TATaskViewController::hideDragInProgress() {
    if (view_) view_->setGraphicsEffect(nullptr);
}

bool TATaskViewController::isShowingDragInProgress() const { return view_ && view_->graphicsEffect(); }

std::string TATaskViewController::description() const {
    return qsFormat("<%@ [%@] at %p>", "TATaskViewController", descriptor_ ? descriptor_->name() : std::string(),
                    static_cast<const void*>(this));
}
