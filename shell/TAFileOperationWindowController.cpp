/*
 * Shows a row with progress and a cancel button for each running file operation, in one shared
 * window. A task list's notification leads to a row controller, which observes its task, copies
 * the task's state into a display record on the main thread and tells the window. The window keeps
 * the rows in a model, whose shared pointers keep the controllers alive, and the view's delegate
 * draws every row with a single form filled in anew each time. When a task ends its row is
 * removed, and the window hides after the last one.
 */
#include "shell/TAFileOperationWindowController.h"

#include <algorithm>

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QLayout>

#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSGeometry.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSWindowAdditions.h"
#include "shell/TAApplication.h"
#include "tasks/TARemoteFileTasks.h"
#include "tasks/TATaskList.h"
#include "tasks/TATaskMgr.h"

// ---- One operation ----

std::shared_ptr<TAFileOperationViewController> TAFileOperationViewController::controllerWithTask(
    const std::shared_ptr<TAFileOperationTask>& task, WindowSource window) {
    // The object must already be owned by a shared pointer when initWithTask runs, because that
    // uses weak_from_this and shared_from_this; this is why the work is not done in the
    // constructor. Returns null for a null task or one that has already ended.
    auto c = std::make_shared<TAFileOperationViewController>();
    c->window_ = std::move(window);
    c->initWithTask(task);
    if (!c->task_) return nullptr;
    return c;
}

TAFileOperationViewController::TAFileOperationViewController() {
    // Every row is drawn through the window's one form; without it no row can show.
    if (!QSNibTable::shared().nibNamed("FileOperationView")) TA_RAISE("nib load FUBAR FFT6T8Y");
}

TAFileOperationViewController::~TAFileOperationViewController() {
    VLOG_DEBUG("%@ deallocing", std::string("TAFileOperationViewController"));
    if (task_) task_->removeObserver(this);
}

void TAFileOperationViewController::initWithTask(const std::shared_ptr<TAFileOperationTask>& task) {
    if (!task) return;
    // The observer holds the row weakly: the row holds its task, so a strong pointer stored in the
    // task's observer would keep both alive in a circle.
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
    // Observing comes before this check, so a task that ends between the two steps is not missed.
    // Leaving task_ empty is what makes controllerWithTask return null.
    if (task->descriptor()->ended()) {  // ended before we could watch it
        task->removeObserver(this);
        return;
    }
    task_ = task;
    auto self = shared_from_this();
    QSMainThread::performAndWait([self] {
        // From here the window's model shares ownership of the row. The row has to be in the model
        // before mtTaskChanged, since a change to an unlisted row is ignored there.
        if (auto* window = self->window_()) window->addSubviewController(self);
        self->mtTaskChanged();
    });
}

void TAFileOperationViewController::mtTaskChanged() {
    if (!task_) return;
    display_.heading = QString::fromStdString(task_->name());
    display_.details = QString::fromStdString(task_->details());
    display_.indeterminate = task_->isIndeterminate();
    // The percentage is cut to a whole number and then limited: 99.9 shows as 99, 103.7 as 100 and
    // -5 as 0.
    display_.progress = std::clamp(int(task_->percentComplete()), 0, 100);
    displayChanged();
}

void TAFileOperationViewController::mtTaskEnded() {
    // Removing the row drops the model's pointer, which may be the last one, so this copy keeps
    // the object alive until the method returns.
    auto keep = shared_from_this();
    if (task_) task_->removeObserver(this);
    if (auto* window = window_()) window->removeSubviewController(this);
}

// Only asks the task to stop. The row stays, with its button disabled, until the task's end
// notification removes it.
void TAFileOperationViewController::doCancel(QObject*) {
    if (!task_) return;
    task_->sendAbortMessage();
    display_.cancelEnabled = false;
    displayChanged();
}

void TAFileOperationViewController::displayChanged() {
    if (auto* window = window_()) window->subviewControllerChanged(this);
}

// ---- The rows ----

int TAFileOperationsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

// These roles serve readers of the model; the delegate paints from the row's display record
// instead.
QVariant TAFileOperationsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const TAFileOperationDisplay& d = rows_[std::size_t(index.row())]->display();
    switch (role) {
        case Qt::DisplayRole: return d.heading;
        case Qt::ToolTipRole: return d.details;
        default: return {};
    }
}

// Gives null for an index outside the list, which the view and the delegate check for before they
// use a row.
TAFileOperationViewController* TAFileOperationsModel::rowAt(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[std::size_t(row)].get() : nullptr;
}

int TAFileOperationsModel::indexOf(const TAFileOperationViewController* row) const {
    const auto it = std::find_if(rows_.begin(), rows_.end(), [row](const auto& r) { return r.get() == row; });
    return it == rows_.end() ? -1 : int(it - rows_.begin());
}

void TAFileOperationsModel::appendRow(std::shared_ptr<TAFileOperationViewController> row) {
    // A null row or one already listed is ignored, so a controller never appears twice.
    if (!row || indexOf(row.get()) >= 0) return;
    const int at = int(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
}

void TAFileOperationsModel::removeRow(const TAFileOperationViewController* row) {
    const int at = indexOf(row);
    if (at < 0) return;
    // Qt requires the begin and end calls to enclose the change, with the row still present when
    // the first is made.
    beginRemoveRows({}, at, at);
    auto keep = rows_[std::size_t(at)];  // goes after the view let go of the row
    rows_.erase(rows_.begin() + at);
    endRemoveRows();
}

void TAFileOperationsModel::rowChanged(const TAFileOperationViewController* row) {
    // A late change from a row that has already been removed finds no index and emits nothing.
    if (const int at = indexOf(row); at >= 0) emit dataChanged(index(at), index(at));
}

// Builds the one form that stands in for every row. It is never a live widget per row: texts,
// progress and button state are set on it just before each drawing or hit test.
TAFileOperationRowDelegate::TAFileOperationRowDelegate(TAFileOperationsView* view)
    : QStyledItemDelegate(view), view_(view) {
    auto nib = QSNibTable::shared().nibNamed("FileOperationView");
    QWidget* form = nib ? nib->instantiate() : nullptr;
    if (!form) return;
    txtHeading_ = QSNib::outlet<QLabel>(form, "txtHeading");
    txtDetails_ = QSNib::outlet<QLabel>(form, "txtDetails");
    piProgress_ = QSNib::outlet<QProgressBar>(form, "piProgress");
    if (txtHeading_) {
        QFont bold = txtHeading_->font();
        bold.setBold(true);
        txtHeading_->setFont(bold);
    }
    if (txtDetails_) {
        QFont small = txtDetails_->font();
        // Relative to the form's own font, so a 10 point font becomes 9 point.
        small.setPointSizeF(small.pointSizeF() * 0.9);
        txtDetails_->setFont(small);
    }
    btnCancel_ = QSNib::outlet<QAbstractButton>(form, "btnCancel");
    painter_.setForm(form, {btnCancel_}, view);
}

int TAFileOperationRowDelegate::rowHeight() const {
    QWidget* form = painter_.form();
    return form ? form->sizeHint().height() : 0;
}

QSize TAFileOperationRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight()};
}

void TAFileOperationRowDelegate::layOut(const TAFileOperationDisplay& d, QSize size, int hovered, int pressed) const {
    // Setting a label's text can trigger a new layout, so unchanged text is left alone.
    if (txtHeading_ && txtHeading_->text() != d.heading) txtHeading_->setText(d.heading);
    if (txtDetails_ && txtDetails_->text() != d.details) txtDetails_->setText(d.details);
    if (piProgress_) {
        // A range of 0 to 0 makes QProgressBar show its busy indicator; otherwise the value is a
        // percentage.
        piProgress_->setRange(0, d.indeterminate ? 0 : 100);
        piProgress_->setValue(d.progress);
    }
    if (btnCancel_) btnCancel_->setEnabled(d.cancelEnabled);
    painter_.layOut(size, hovered, pressed);
}

QPixmap TAFileOperationRowDelegate::rowImage(const TAFileOperationDisplay& display, QSize size, int hovered,
                                             int pressed) const {
    if (!painter_.isValid() || size.isEmpty()) return {};
    layOut(display, size, hovered, pressed);
    // Rendering at the view's pixel ratio keeps the image sharp on scaled screens.
    return painter_.render(view_->devicePixelRatioF());
}

QRect TAFileOperationRowDelegate::buttonRect(const TAFileOperationDisplay& display, QSize size, int button) const {
    if (!painter_.isValid() || size.isEmpty()) return {};
    // The form still holds whichever row was handled last, so it has to be laid out for this one
    // before its button is measured. Hover and press do not matter here.
    layOut(display, size, TAFormRowPainter::kNoButton, TAFormRowPainter::kNoButton);
    return painter_.buttonRect(button);
}

// The position is relative to the row's top left corner, not to the viewport; the view converts it
// before calling.
int TAFileOperationRowDelegate::buttonAt(const TAFileOperationDisplay& display, QSize size, QPoint pos) const {
    if (!painter_.isValid() || size.isEmpty()) return TAFormRowPainter::kNoButton;
    layOut(display, size, TAFormRowPainter::kNoButton, TAFormRowPainter::kNoButton);
    return painter_.buttonAt(pos);
}

void TAFileOperationRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    auto* model = view_->operationsModel();
    auto* row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return;
    painter->drawPixmap(option.rect.topLeft(), rowImage(row->display(), option.rect.size(),
                                                        view_->hoveredButtonOf(index), view_->pressedButtonOf(index)));
}

TAFileOperationsView::TAFileOperationsView(QWidget* parent)
    : TAFormRowsView(parent), delegate_(new TAFileOperationRowDelegate(this)) {
    setItemDelegate(delegate_);
    setFrameShape(QFrame::NoFrame);
    // Between and below the rows the window shows, as it did behind stacked views.
    viewport()->setBackgroundRole(QPalette::Window);
}

QRect TAFileOperationsView::buttonRect(const QModelIndex& index, int button) const {
    auto* row = operationsModel() ? operationsModel()->rowAt(index.row()) : nullptr;
    if (!row) return {};
    const QRect rect = visualRect(index);
    const QRect b = delegate_->buttonRect(row->display(), rect.size(), button);
    // Moves the button from row to viewport coordinates: a button at (300, 20) in a row that
    // starts at (0, 60) lies at (300, 80). An empty rectangle stays empty instead of being moved.
    return b.isEmpty() ? QRect() : b.translated(rect.topLeft());
}

int TAFileOperationsView::buttonAt(const QModelIndex& index, QPoint pos) const {
    auto* row = operationsModel() ? operationsModel()->rowAt(index.row()) : nullptr;
    if (!row) return kNoButton;
    const QRect rect = visualRect(index);
    return delegate_->buttonAt(row->display(), rect.size(), pos - rect.topLeft());
}

bool TAFileOperationsView::buttonEnabled(const QModelIndex& index, int button) const {
    auto* row = operationsModel() ? operationsModel()->rowAt(index.row()) : nullptr;
    return row && button == TAFileOperationRowDelegate::Cancel && row->display().cancelEnabled;
}

void TAFileOperationsView::buttonClicked(const QModelIndex& index, int button) {
    auto* row = operationsModel() ? operationsModel()->rowAt(index.row()) : nullptr;
    if (!row || button != TAFileOperationRowDelegate::Cancel) return;
    // Cancelling may lead to the row's removal while doCancel is still running, so a reference is
    // held across the call.
    auto keep = row->shared_from_this();
    row->doCancel(this);
}

// ---- The shared window ----

void TAFileOperationWindowController::observeTaskLists(const void* owner,
                                                       TAFileOperationViewController::WindowSource window) {
    QSNotificationCenter::defaultCenter().addObserver(
        owner, TATaskListAddedTaskNotification, nullptr, [window = std::move(window)](const QSNotification& n) {
            auto it = n.userInfo.find(TATaskListTaskKey);
            if (it == n.userInfo.end()) return;
            // The pointer form of any_cast gives null for another type instead of throwing; the
            // stored value must be exactly a shared_ptr to TATask.
            const auto* task = std::any_cast<std::shared_ptr<TATask>>(&it->second);
            if (!task) return;
            // Tasks of other kinds get no row. The returned controller is dropped on purpose, as
            // the window's model already holds it.
            if (auto operation = std::dynamic_pointer_cast<TAFileOperationTask>(*task))
                TAFileOperationViewController::controllerWithTask(operation, window);
        });
}

TAFileOperationWindowController::TAFileOperationWindowController()
    : TAWindowController(nullptr, std::string("FileOperationWindow")) {}

void TAFileOperationWindowController::windowDidLoad() {
    QWidget* w = window();
    mainView_ = new TAFileOperationsView(w);
    mainView_->setObjectName("mainView");
    // The view does not take ownership of the model, which is a member of this controller.
    mainView_->setModel(&model_);
    if (w->layout()) w->layout()->addWidget(mainView_);
    w->resize(kContentWidth, w->height());
    qs_goToCorner(w, 2);
}

void TAFileOperationWindowController::addSubviewController(const std::shared_ptr<TAFileOperationViewController>& c) {
    QWidget* w = window();
    if (!w || !c) return;
    // Read before showWindow, so that only a window that was hidden is moved to its corner; one
    // already on screen stays where the user put it.
    const bool wasVisible = w->isVisible();
    model_.appendRow(c);
    layoutSubviews();
    showWindow();
    if (!wasVisible) qs_goToCorner(w, 2);
}

void TAFileOperationWindowController::removeSubviewController(TAFileOperationViewController* c) {
    // An unknown row leaves the window untouched, so a repeated removal does no harm.
    if (model_.indexOf(c) < 0) return;
    model_.removeRow(c);
    layoutSubviews();
    // The window is hidden, not destroyed, and the next added row shows it again.
    if (model_.rows().empty() && window()) window()->hide();
}

double TAFileOperationWindowController::maxWindowHeight() {
    QWidget* w = window();
    auto screens = qsScreenVisibleFrames();
    const double visible = screens.empty() ? 768 : screens.front().height;
    // The frame is taller than the content by the title bar, which is measured only while the
    // window is visible and otherwise counts as 0. With 1080 visible and a 30 pixel title bar the
    // limit is 1050; without any screen the height is taken as 768.
    const double titleBar = w && w->isVisible() ? w->frameGeometry().height() - w->geometry().height() : 0;
    return visible - titleBar;
}

void TAFileOperationWindowController::layoutSubviews() {
    QWidget* w = window();
    if (!mainView_ || !w) return;
    // Every row has the same height. Three rows of 60 need 182 pixels; twenty need 1202, which a
    // limit of 1050 cuts to 1050. With no rows the height is 2.
    const int total = int(model_.rows().size()) * mainView_->rowDelegate()->rowHeight();
    const int needed = total + 2;
    if (needed <= maxWindowHeight()) w->resize(kContentWidth, std::max(needed, 2));
    else w->resize(kContentWidth, int(maxWindowHeight()));
}
