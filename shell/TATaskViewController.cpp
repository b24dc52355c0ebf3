/*
 * Turns a transfer task's notifications into the plain values of display_, and shows those values
 * in a form, in the transfers window, or both. A notification hops to the main thread and ends in
 * mainThreadTaskChanged, which fills display_, tells the window about a dequeue or an end, and
 * calls displayChanged. When it finds the task no longer running it detaches it, and from then on
 * the row lives on its descriptor, paths and connection number. Resume uses these to build a new
 * task, and Info hands them to a detail window. A row must be held by a shared_ptr before it gets
 * a task, since the handlers reach it through weak_from_this.
 */
#include "shell/TATaskViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>

#include "browser/TAFilesViewController.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSDateAdditions.h"
#include "foundation/QSFormat.h"
#include "foundation/QSMainThread.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSTextAdditions.h"
#include "platform/files/PathNames.h"
#include "session/TAConnectionManager.h"
#include "session/TAShortcut.h"
#include "session/TAWindowConnection.h"
#include "shell/TAApplication.h"
#include "shell/TADesktopReveal.h"
#include "shell/TATaskIconSet.h"
#include "shell/TATaskWindowController.h"
#include "shell/TATransfersWindowController.h"
#include "windows/TAWindowManager.h"
#include "tasks/TAFileTransferTask.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TAUploadTask.h"

namespace {

// Only the debug line of doResume uses this; two paths "a" and "b" read "a, b".
std::string joined(const std::vector<std::string>& items) {
    std::string s;
    for (const auto& i : items) s += (s.empty() ? "" : ", ") + i;
    return s;
}

QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(QLatin1String(name));
    return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}

// The icon of a row whose descriptor has none.
const QPixmap& genericIcon() {
    // Built at the first call rather than at program start, because a QPixmap needs the
    // application object to exist.
    static const QPixmap icon = themeIcon("text-x-generic", QStyle::SP_FileIcon).pixmap(32, 32);
    return icon;
}

}  // namespace

// ---- The row view ----

std::string TATaskView::description() const {
    return qsFormat("<%@ [%@] @ %p>", "TATaskView", controller_ ? controller_->description() : std::string(),
                    static_cast<const void*>(this));
}

// ---- The row's widgets ----

std::unique_ptr<TATaskRowWidgets> TATaskRowWidgets::make() {
    // The result holds the form only through QPointers and does not own it. The row controller's
    // destructor deletes a form that has no parent.
    auto nib = QSNibTable::shared().nibNamed("TaskView");
    QWidget* w = nib ? nib->instantiate() : nullptr;
    auto* view = qobject_cast<TATaskView*>(w);
    if (!view) {
        // A widget of another class has no owner yet, so it is deleted here; deleting a null
        // pointer does nothing.
        delete w;
        return nullptr;
    }
    return std::make_unique<TATaskRowWidgets>(view);
}

TATaskRowWidgets::TATaskRowWidgets(TATaskView* view) : view_(view) {
    view->setFixedHeight(int(TATaskViewController::kHeight));
    imgIcon_ = QSNib::outlet<QLabel>(view, "imgIcon");
    txtName_ = QSNib::outlet<QLabel>(view, "txtName");
    txtQueueMessage_ = QSNib::outlet<QLabel>(view, "txtQueueMessage");
    txtDetails_ = QSNib::outlet<QLabel>(view, "txtDetails");
    piProgress_ = QSNib::outlet<QProgressBar>(view, "piProgress");
    // The small fonts of a dense list.
    QFont small = view->font();
    // Both sizes derive from the form's own font: at 10 points the name is drawn at 9 and the
    // details at 8.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    if (txtName_) txtName_->setFont(small);
    QFont mini = view->font();
    mini.setPointSizeF(mini.pointSizeF() * 0.8);
    if (txtDetails_) txtDetails_->setFont(mini);
    if (txtQueueMessage_) txtQueueMessage_->setFont(mini);
    struct Icon {
        const char* name;
        QStyle::StandardPixmap fallback;
    };
    // The entries stand in the order of the Button enum, as do kButtonNames and the shown array in
    // show(). A new button needs its place in all of them, or icons and actions end up on the
    // wrong buttons.
    static constexpr Icon icons[ButtonCount] = {{"media-playback-start", QStyle::SP_MediaPlay},
                                                {"process-stop", QStyle::SP_BrowserStop},
                                                {"view-refresh", QStyle::SP_BrowserReload},
                                                {"system-search", QStyle::SP_DirOpenIcon},
                                                {"dialog-information", QStyle::SP_MessageBoxInformation}};
    for (int b = 0; b < ButtonCount; ++b) {
        buttons_[b] = QSNib::outlet<QAbstractButton>(view, kButtonNames[b]);
        if (buttons_[b]) buttons_[b]->setIcon(themeIcon(icons[b].name, icons[b].fallback));
    }
}

// Texts, tooltip, font and palette are set only when they differ from what the widget has, which
// spares needless layout work when one form shows many rows or the same row again and again.
void TATaskRowWidgets::show(const TATaskRowDisplay& d) {
    if (!view_) return;
    if (d.background.isValid() && d.background != view_->backgroundColor()) view_->setBackgroundColor(d.background);
    if (imgIcon_) imgIcon_->setPixmap(d.icon.isNull() ? genericIcon() : d.icon);
    if (txtName_ && txtName_->text() != d.name) txtName_->setText(d.name);
    if (piProgress_) {
        // A range of 0 to 0 makes a QProgressBar show its busy animation instead of a percentage.
        piProgress_->setRange(0, d.indeterminate ? 0 : 100);
        piProgress_->setValue(d.progress);
        piProgress_->setVisible(d.progressShown);
    }
    if (txtQueueMessage_) txtQueueMessage_->setVisible(d.queueMessageShown);
    if (txtDetails_) {
        if (txtDetails_->text() != d.details) txtDetails_->setText(d.details);
        if (txtDetails_->toolTip() != d.details) txtDetails_->setToolTip(d.details);
        QFont f = txtDetails_->font();
        if (f.bold() != d.failure) {
            f.setBold(d.failure);
            txtDetails_->setFont(f);
        }
        const QColor text = view_->palette().color(QPalette::WindowText);
        // A failure reads in a dark red that stays legible on light and dark themes.
        const QColor red = text.lightness() > 128 ? QColor(255, 110, 110) : QColor(190, 0, 0);
        // The row's own colours can hide a palette change from some styles: say it plainly.
        // (The style sheet first: taking it away puts back the palette it found.)
        if (d.failure != failureShown_) {
            failureShown_ = d.failure;
            txtDetails_->setStyleSheet(d.failure ? QStringLiteral("color: %1").arg(red.name()) : QString());
        }
        const QColor wanted = d.failure ? red : text;
        if (txtDetails_->palette().color(QPalette::WindowText) != wanted) {
            QPalette p = txtDetails_->palette();
            p.setColor(QPalette::WindowText, wanted);
            txtDetails_->setPalette(p);
        }
    }
    // The deletion lasts for the life of this form, whatever row it shows next. The QPointer turns
    // null with it, so the loop below skips the button.
    if (d.infoRemoved && buttons_[Info]) delete buttons_[Info].data();
    const bool shown[ButtonCount] = {d.playShown, d.stopShown, d.resumeShown, d.revealShown, d.infoShown};
    for (int b = 0; b < ButtonCount; ++b)
        if (buttons_[b]) buttons_[b]->setVisible(shown[b]);
    if (buttons_[Stop]) buttons_[Stop]->setEnabled(d.stopEnabled);
    view_->update();
}

// ---- The row controller ----

std::shared_ptr<TATaskViewController> TATaskViewController::controller() {
    // A constructor cannot report failure, so a missing view_ is the sign that the form could not
    // be made.
    auto row = std::make_shared<TATaskViewController>(true);
    if (!row->view_) {
        VLOG_ALWAYS("TATaskViewController nib load failure.");
        return nullptr;
    }
    return row;
}

std::shared_ptr<TATaskViewController> TATaskViewController::listRow() {
    return std::make_shared<TATaskViewController>(false);
}

TATaskViewController::TATaskViewController(bool withView) {
    if (!withView) return;
    widgets_ = TATaskRowWidgets::make();
    if (!widgets_) return;
    view_ = widgets_->view();
    // The view keeps a plain pointer back to the row, which the destructor must clear when the
    // view outlives it.
    view_->setController(this);
    for (int b = 0; b < TATaskRowWidgets::ButtonCount; ++b) {
        auto* button = widgets_->button(TATaskRowWidgets::Button(b));
        if (!button) continue;
        // The row is the connection's context object, so Qt drops the connection when the row is
        // destroyed and the captured this is not used afterwards.
        connect(button, &QAbstractButton::clicked, this,
                [this, b, button] { performButton(TATaskRowWidgets::Button(b), button); });
    }
}

// The observer goes first, so that the task no longer holds a registration keyed by this address.
// A form without a parent is still the row's and is deleted; one that was put into a window
// belongs to that window and only loses its pointer to the row.
TATaskViewController::~TATaskViewController() {
    if (task_) task_->removeObserver(this);
    if (view_ && !view_->parent()) delete view_.data();
    else if (view_) view_->setController(nullptr);
}

void TATaskViewController::performButton(TATaskRowWidgets::Button button, QObject* sender) {
    switch (button) {
        case TATaskRowWidgets::Play: return doDequeueNow(sender);
        case TATaskRowWidgets::Stop: return doStop(sender);
        case TATaskRowWidgets::Resume: return doResume(sender);
        case TATaskRowWidgets::Reveal: return doReveal(sender);
        case TATaskRowWidgets::Info: return doInfo(sender);
        case TATaskRowWidgets::ButtonCount: break;
    }
}

// Each change to display_ has to be followed by this call to become visible. A detail row has
// widgets_, a list row has tasksWindow_, and whichever is missing is skipped.
void TATaskViewController::displayChanged() {
    if (widgets_) widgets_->show(display_);
    if (tasksWindow_) tasksWindow_->rowDisplayChanged(this);
}

void TATaskViewController::setTask(const std::shared_ptr<TAFileTransferTask>& task) {
    VLOG_DEBUG("TASK VIEW TRASK VIW task view %p get task %p,", static_cast<const void*>(this),
               static_cast<const void*>(task.get()));
    // Setting the same task again must not register a second observer or reread the paths.
    if (task_ == task) return;
    if (task_) task_->removeObserver(this);
    task_ = task;
    // Detaching stops here on purpose: the descriptor, paths, connection number and host name
    // stay, and Resume, Reveal and Info work from them after the end.
    if (!task) return;
    std::weak_ptr<TATaskViewController> weak = weak_from_this();
    // The handler holds the row weakly, so a notification that comes late finds no row and does
    // nothing. An end notification runs both handlers, first the change and then the end.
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
        // The connection's host name is the default, and a shortcut's replaces it when it has one.
        // The user name comes from the shortcut alone and stays empty without one.
        remoteHostname_ = connection->hostname();
        if (auto c = std::dynamic_pointer_cast<TAWindowConnection>(connection))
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

// True only with both a task and a descriptor, so callers use task_ without a further check once
// this has returned true.
bool TATaskViewController::taskIsRunning() const { return task_ && descriptor_ && descriptor_->running(); }

void TATaskViewController::taskChanged() {
    std::weak_ptr<TATaskViewController> weak = weak_from_this();
    // Only the first change in the row's life refreshes without delay, so a new row fills in
    // promptly. Later ones go through the timer. With changes at 0, 10, 50 and 200 ms, the first
    // refreshes at once, the second starts a timer for about 260 ms, and the other two are covered
    // by that same timer.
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
    // The flag is read and written on the main thread only, which is why it needs no lock.
    // mainThreadTaskChanged clears it when it is done, and the next change can then start a new
    // timer.
    if (mainThreadTaskChangedOperationPending_) return;
    mainThreadTaskChangedOperationPending_ = true;
    std::weak_ptr<TATaskViewController> weak = weak_from_this();
    QTimer::singleShot(kRefreshIntervalMs, this, [weak] {
        if (auto self = weak.lock()) self->mainThreadTaskChanged();
    });
}

void TATaskViewController::mainThreadTaskChanged() {
    TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__);
    if (!descriptor_) return;
    auto keep = shared_from_this();  // the window may clear its rows while we report
    if (task_) display_.indeterminate = task_->isIndeterminate();
    display_.name = qstr(descriptor_->name());
    QImage image = TATaskImage::imageOf(descriptor_->icon());
    // Copies of a QImage share their cache key, so an unchanged icon costs no new pixmap. A null
    // image has key 0, the same as iconKey_ at the start, so a row without an icon converts
    // nothing.
    if (image.cacheKey() != iconKey_) {
        iconKey_ = image.cacheKey();
        display_.icon = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    }
    refreshProgressLine();
    // This comes before the task is detached further down, so the last refresh still copies the
    // final lines of the log.
    if (logDisplayView_ && task_) {
        const QString log = qstr(task_->descriptor()->log());
        if (logDisplayView_->toPlainText().size() < log.size()) {
            // setPlainText resets the cursor, so the selection is put back by hand: the anchor
            // first, then the position with KeepAnchor. A selection from 10 to 25 therefore
            // survives the refresh, and its direction does too.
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
        display_.progressShown = dequeued;
        display_.queueMessageShown = !dequeued;
        // The window hears this at each refresh of a dequeued running task, not just at the first,
        // so its handler has to cope with repeats.
        if (dequeued && tasksWindow_) tasksWindow_->taskDidDequeueForTaskController(this);
    } else {
        display_.queueMessageShown = false;
        display_.progressShown = false;
        if (tasksWindow_) tasksWindow_->setNeedsUpdate();
        display_.stopEnabled = false;
        if (task_) {
            if (task_->completed() && std::dynamic_pointer_cast<TAReceiveTransferTask>(task_) &&
                !localRevealPaths_.empty()) {
                // A finished download takes the icon of its first received item. It is stored in
                // the descriptor too, which a detail window shares, and iconKey_ is moved along so
                // that the next refresh does not convert it again.
                QImage icon = QFileIconProvider()
                                  .icon(QFileInfo(qstr(localRevealPaths_.front())))
                                  .pixmap(TATaskIconSet::kIconSide, TATaskIconSet::kIconSide)
                                  .toImage();
                if (!icon.isNull()) {
                    descriptor_->setIcon(std::make_shared<TATaskImage>(icon));
                    iconKey_ = icon.cacheKey();
                    display_.icon = QPixmap::fromImage(icon);
                }
            }
            const bool completed = task_->completed();
            display_.resumeShown = !completed;
            // Stop stays in view for a completed transfer, though disabled by stopEnabled above,
            // and is hidden for one that did not complete.
            display_.stopShown = completed;
            // The task is dropped before the window is told, so a later refresh finds no task_ and
            // does not report the same end twice.
            setTask(nullptr);
            if (tasksWindow_) tasksWindow_->taskDidEndForTaskController(this);
        }
    }
    if (tasksWindow_) tasksWindow_->rowStateChanged(this);
    // This has the last word on Resume, Play and Info, so it must follow the state changes above
    // and precede displayChanged.
    updateButtonLayout();
    displayChanged();
    std::weak_ptr<TATaskViewController> weak = weak_from_this();
    // After the row's first change, this timer is what brings the background up to date, so a new
    // state's colour can follow its text by a tenth of a second.
    QTimer::singleShot(100, this, [weak] {
        if (auto self = weak.lock()) self->updateBackgroundColor();
    });
    mainThreadTaskChangedOperationPending_ = false;
}

std::string TATaskViewController::progressLine(double received, double total, double alreadyThere,
                                               std::int32_t throughput, double timeRemaining,
                                               const std::string& details) {
    // A resumed transfer shows its whole items, and how much of them it found.
    if (total > 0) {
        // The counts exclude what was found before the start, so it is added to both sides. With
        // 20 MB received of 60 MB and 40 MB already there, the line gives 60 MB of 100 MB, with 40
        // MB already here.
        received += alreadyThere;
        total += alreadyThere;
    }
    const std::string receivedText = QSFileManager::humanReadableSize(std::uint64_t(received));
    // A total of 0 means the size is not known: the line then gives only the bytes received and
    // leaves out what was already there.
    std::string text =
        total == 0 ? qsFormat(QObject::tr("%@ received").toStdString(), receivedText)
                   : qsFormat(QObject::tr("%@ of %@").toStdString(), receivedText,
                              QSFileManager::humanReadableSize(std::uint64_t(total)));
    if (total > 0 && alreadyThere > 0)
        text += qsFormat(QObject::tr(", %@ already here").toStdString(),
                         QSFileManager::humanReadableSize(std::uint64_t(alreadyThere)));
    // A rate or remaining time of zero or less is left out rather than shown as zero.
    if (throughput > 0)
        text += qsFormat(QObject::tr(" (%@/s)").toStdString(), QSFileManager::humanReadableSize(std::uint64_t(throughput)));
    if (timeRemaining > 0)
        text += qsFormat(QObject::tr(" %@ remaining").toStdString(), qs_elapsedTimeString(timeRemaining, true));
    text += qsFormat(" - %@", details);
    return text;
}

void TATaskViewController::updateThroughputDisplay() {
    if (refreshProgressLine()) displayChanged();
}

// Remembers the three values it may change and compares them at the end, so
// updateThroughputDisplay repaints only rows that look different. It changes display_ alone;
// showing the result is the caller's part.
bool TATaskViewController::refreshProgressLine() {
    if (!descriptor_) return false;
    const QString details = display_.details;
    const bool failure = display_.failure;
    const int progress = display_.progress;
    if (taskIsRunning()) {
        if (task_->isQueued()) {
            showDetails(tr("(Drag to change order.)").toStdString(), false);
        } else {
            showDetails(progressLine(task_->bytesReceived(), task_->totalSize(), task_->bytesAlreadyThere(),
                                     task_->throughput(),
                                     task_->timeRemaining(), task_->details()),
                        false);
        }
        const double percent = task_->percentComplete();
        // The bar only moves forward, and only by more than kProgressStep. After 10, a value of 12
        // leaves it alone and 12.1 sets it to 12, while a percentage that falls back is ignored.
        if (percent > lastDoubleValue_ + kProgressStep) {
            lastDoubleValue_ = percent;
            display_.progress = int(percent);
        }
    } else {
        // After the end the text comes from the descriptor, which outlives the task, and turns
        // bold red if the transfer failed.
        showDetails(descriptor_->details(), descriptor_->failed());
    }
    return details != display_.details || failure != display_.failure || progress != display_.progress;
}

void TATaskViewController::showDetails(const std::string& text, bool failure) {
    display_.details = qstr(text);
    display_.failure = failure;
}

TATaskViewController::RowState TATaskViewController::rowState() const {
    // Failure is tested before the plain end, so a failed transfer that also counts as ended keeps
    // its own colour. A row with neither descriptor nor task counts as active.
    if (descriptor_ && descriptor_->failed()) return RowState::Failed;
    if (descriptor_ && descriptor_->ended()) return RowState::Ended;
    if (task_ && task_->isQueued()) return RowState::Queued;
    return RowState::Active;
}

QColor TATaskViewController::colorForState(RowState state, const QPalette& palette) {
    // The row colours are the base colour tinted, so they follow the theme.
    const QColor base = palette.color(QPalette::Base);
    // Blends linearly, channel by channel. The failed tint at 0.2 gives 255 * 0.8 + 80 * 0.2 = 220
    // for green and blue on a white base, so a pale red (255, 220, 220); on black it gives the
    // dark red (51, 16, 16).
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
    const QColor c = colorForState(rowState(), view_ ? view_->palette() : QApplication::palette());
    // The background starts out invalid and so differs from the first colour, which is therefore
    // applied. After that only a new state or theme causes a repaint.
    if (c == display_.background) return;
    display_.background = c;
    displayChanged();
}

void TATaskViewController::updateButtonLayout() {
    // A task that is still waiting shows Play in the place of Info. Once the task is detached this
    // is false, so an ended row offers Info again.
    const bool waiting = task_ && !task_->isDequeued();
    display_.resumeShown = descriptor_ && descriptor_->aborted();
    display_.playShown = waiting;
    display_.infoShown = !waiting && !display_.infoRemoved;
    if (descriptor_ && descriptor_->failed()) display_.stopShown = false;
}

void TATaskViewController::doStop(QObject*) {
    // An ended row has no task any more, so Stop only beeps there.
    if (task_ && task_->running()) task_->abort();
    else QApplication::beep();
}

void TATaskViewController::doDequeueNow(QObject*) {
    if (task_) task_->dequeueNow();
}

void TATaskViewController::doReveal(QObject*) {
    if (QApplication::keyboardModifiers() & Qt::AltModifier) {
        // With Alt, the remote items, selected in a files window of their
        // connection while it is open.
        auto connection = TAConnectionManager::sharedManager().connectionWithId(connectionId_);
        if (connection && connection->isConnected() && !remoteRevealPaths_.empty() &&
            TAFilesViewController::revealRemotePaths(remoteRevealPaths_, connection))
            return;
        QApplication::beep();
        return;
    }
    // Only the first path is checked and revealed, even when the transfer had several items.
    if (!localRevealPaths_.empty() && QFileInfo::exists(qstr(localRevealPaths_.front()))) {
        TADesktopReveal::revealLocalPath(localRevealPaths_.front());
        return;
    }
    QApplication::beep();
}

std::shared_ptr<TAFileTransferTask> TATaskViewController::createResumeTask() {
    if (!descriptor_) return nullptr;
    // The ended task is gone, so its connection is looked up by number. A closed one counts as
    // none; the task may then be built without a connection, and doResume refuses to start it.
    auto connection = TAConnectionManager::sharedManager().connectionWithId(connectionId_);
    if (connection && !connection->isConnected()) connection = nullptr;
    std::shared_ptr<TAFileTransferTask> task;
    const std::string className = descriptor_->taskClassName();
    if (className == "TAUploadTask") {
        if (localRevealPaths_.empty() || remoteRevealPaths_.empty()) return nullptr;
        // The destination is the folder of the first remote item: for /srv/a.txt the files go to
        // /srv.
        task = TAUploadTask::uploadTaskWithLocalFiles(localRevealPaths_, tamo::files::parentOf(remoteRevealPaths_.front()), nullptr,
                                                      connection);
    } else if (className == "TAReceiveTransferTask") {
        if (remoteRevealPaths_.empty() || localRevealPaths_.empty()) return nullptr;
        // This relies on setTask having removed the destination folder from the front of the local
        // paths. With /dl/a in front the parent is /dl, as wanted; with /dl itself still there the
        // download would land one level too high.
        task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(
            remoteRevealPaths_, tamo::files::parentOf(localRevealPaths_.front()), connection, descriptor_->icon());
    } else {
        VLOG_ALWAYS("ERROR: unhandlable task class in -createResumeTask: %@", className);
        return nullptr;
    }
    // Set while the task has not started yet, so the mark is in place when doResume calls start.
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
    // The new task is not attached to this row, which keeps its old descriptor. Only the buttons
    // change, and hiding Resume keeps a second click from starting the transfer again.
    task->start();
    display_.resumeShown = false;
    display_.stopShown = true;
    displayChanged();
}

void TATaskViewController::doInfo(QObject*) {
    if (!descriptor_) return;
    auto window = TATaskWindowController::windowForDescriptor(descriptor_);
    // A descriptor has one detail window, which is reused when it exists. For an ended transfer
    // the new window's row gets no task to read the paths and connection number from, so they are
    // copied over; without them its Reveal and Resume would have nothing to work on.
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
    // This flag stays set, and updateButtonLayout checks it, so later refreshes do not bring the
    // button back.
    display_.infoRemoved = true;
    display_.infoShown = false;
    displayChanged();
}

bool TATaskViewController::canBeDragReordered() const { return task_ && task_->isQueued(); }

// The row stays in its place, faded, while its image travels with the pointer.
void TATaskViewController::showDragInProgress() {
    display_.dragInProgress = true;
    if (view_) {
        auto* fade = new QGraphicsOpacityEffect(view_);
        fade->setOpacity(0.25);
        // The widget takes ownership of the effect, and hideDragInProgress deletes it by setting a
        // null one. A list row has no form and carries only the flag.
        view_->setGraphicsEffect(fade);
    }
    displayChanged();
}

void TATaskViewController::hideDragInProgress() {
    display_.dragInProgress = false;
    if (view_) view_->setGraphicsEffect(nullptr);
    displayChanged();
}

bool TATaskViewController::isShowingDragInProgress() const { return display_.dragInProgress; }

std::string TATaskViewController::description() const {
    return qsFormat("<%@ [%@] at %p>", "TATaskViewController", descriptor_ ? descriptor_->name() : std::string(),
                    static_cast<const void*>(this));
}
