/*
 * Shows the tasks of one connection, or of all, in a list with pause, resume and stop buttons. The
 * pop-up entry supplies a connection id and a list key; displayOptionsEdited turns them into the
 * model's query, the model fetches matching descriptors, and the cell paints straight from those.
 * Task notifications lead either to a merged reload or to a plain repaint. A reload resets the
 * model and so loses the view's selection, which is why the user's last selection is cached as
 * descriptors and put back afterwards. The buttons act on the live task behind a descriptor, where
 * there is one.
 */
#include "shell/TAObsoleteTasksWindowController.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSStringAdditions.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSStringViewer.h"
#include "session/TAConnectionManager.h"
#include "shell/TATaskIconSet.h"
#include "windows/TAWindowManager.h"
#include "tasks/TATask.h"
#include "ui_TasksView.h"

namespace {

// The five lists the "Show" pop-up offers, in its order.
struct ListChoice {
    // The %1 takes the connection suffix, which brings its own leading space: "All Tasks%1"
    // becomes "All Tasks on "web"".
    const char* titleFormat;
    const char* key;
};
constexpr ListChoice kListChoices[] = {
    {QT_TRANSLATE_NOOP("TAObsoleteTasksWindowController", "Active Tasks %1"), TAActiveTasksKey},
    {QT_TRANSLATE_NOOP("TAObsoleteTasksWindowController", "Active File Transfers%1"), TAActiveFileTransfersKey},
    {QT_TRANSLATE_NOOP("TAObsoleteTasksWindowController", "All Tasks%1"), TAAllTasksKey},
    {QT_TRANSLATE_NOOP("TAObsoleteTasksWindowController", "All File Transfers%1"), TAAllFileTransfersKey},
    {QT_TRANSLATE_NOOP("TAObsoleteTasksWindowController", "All Errors%1"), TAErrorsKey},
};

// The two halves of a query, stored on a pop-up entry by generateShowTasksMenu and read back by
// displayOptionsEdited. A connection id of -1 stands for all connections.
constexpr int kConnectionIdRole = Qt::UserRole + 1;
constexpr int kListKeyRole = Qt::UserRole + 2;

// Null when the descriptor holds no task or one that is not a TATask, so callers must test the
// result before acting on it.
std::shared_ptr<TATask> liveTaskOf(const TATaskDescriptor& descriptor) {
    return std::dynamic_pointer_cast<TATask>(descriptor.task());
}

}  // namespace

// ---- the model

void TAObsoleteTasksModel::setQuery(const TATaskMgr::Query& query) {
    query_ = query;
    reload();
}

void TAObsoleteTasksModel::reload() {
    beginResetModel();
    // Without a list key the manager is not asked and the list is empty. The rows change between
    // the begin and end calls, so views drop their old indexes before they read new rows.
    rows_ = query_.tasks.empty() ? TATaskMgr::DescriptorList{} : TATaskMgr::sharedManager().descriptorArrayForQuery(query_);
    endResetModel();
}

std::shared_ptr<TATaskDescriptor> TAObsoleteTasksModel::descriptorAt(int row) const {
    // The sign is tested before the cast, since a negative row would turn into a huge unsigned
    // number. A row out of range gives null.
    return row >= 0 && std::size_t(row) < rows_.size() ? rows_[std::size_t(row)] : nullptr;
}

// The list is flat: a valid parent is a row, and rows have no children for the tree view to
// expand.
int TAObsoleteTasksModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

// Supplies the name for the view's text and tooltip; the visible row is painted by the cell, which
// goes to descriptorAt instead.
QVariant TAObsoleteTasksModel::data(const QModelIndex& index, int role) const {
    auto descriptor = index.isValid() ? descriptorAt(index.row()) : nullptr;
    if (!descriptor) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return QString::fromStdString(descriptor->name());
    return {};
}

// ---- the row

const char* TAObsoleteTaskCell::badgeIconName(TATaskState state) {
    switch (state) {
        case TATaskState::Failed: return "dialog-error";
        case TATaskState::Cancelled: return "process-stop";
        case TATaskState::Completed: return "emblem-default";
        case TATaskState::Paused: return "media-playback-pause";
        default: return "";
    }
}

// Two lines joined by one line break, which paint relies on to split them. A connection that the
// manager no longer finds leaves out the name in brackets.
QString TAObsoleteTaskCell::rowText(TATaskDescriptor& descriptor, bool multiConnection) {
    QString text = QString::fromStdString(descriptor.name());
    if (multiConnection)
        if (auto connection = TAConnectionManager::sharedManager().connectionWithId(descriptor.connectionId()))
            text += QStringLiteral(" - (%1)").arg(QString::fromStdString(connection->name()));
    if (descriptor.state() == TATaskState::Running)
        text += QStringLiteral("\n            ") + QString::fromStdString(descriptor.details());
    else
        text += QStringLiteral("\n") + QString::fromStdString(descriptor.exitMessage());
    return text;
}

QSize TAObsoleteTaskCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Room for two text lines or the icon, whichever is taller: a 16-pixel font needs 2 * 16 + 14
    // = 46.
    return {200, std::max(kIconSize + 4, option.fontMetrics.height() * 2 + 14)};
}

void TAObsoleteTaskCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* model = qobject_cast<const TAObsoleteTasksModel*>(index.model());
    auto descriptor = model ? model->descriptorAt(index.row()) : nullptr;
    // The empty index gives the base class no text to draw, so the name is not painted twice.
    QStyledItemDelegate::paint(painter, option, QModelIndex());  // the background and selection
    if (!descriptor) return;
    painter->save();
    const QRect r = option.rect;
    const bool highlighted = option.state & QStyle::State_Selected;
    QColor textColor = option.palette.color(highlighted ? QPalette::HighlightedText : QPalette::Text);
    const bool multi = model->isMultiConnection();
    // A connection's colour marks its rows only in a list of several connections. Selected rows
    // keep the highlight's text colour, which fits their background.
    if (multi && !highlighted)
        if (auto connection = TAConnectionManager::sharedManager().connectionWithId(descriptor->connectionId())) {
            const auto c = TAConnectionManager::colorForConnection(*connection);
            textColor = QColor::fromRgbF(float(std::min(c.red, 1.0)), float(std::min(c.green, 1.0)),
                                         float(std::min(c.blue, 1.0)));
        }
    QImage icon = TATaskImage::imageOf(descriptor->icon());
    // Falls back from the task's icon to the application's, then to a theme icon, as long as the
    // image is null.
    if (icon.isNull()) icon = QApplication::windowIcon().pixmap(kIconSize, kIconSize).toImage();
    if (icon.isNull()) icon = QIcon::fromTheme("system-run").pixmap(kIconSize, kIconSize).toImage();
    const QRect iconRect(r.x() + 2, r.y() + (r.height() - kIconSize) / 2, kIconSize, kIconSize);
    painter->drawImage(iconRect, icon);
    if (const char* badge = badgeIconName(descriptor->state()); *badge)
        QIcon::fromTheme(QLatin1String(badge)).paint(painter, QRect(iconRect.center(), QSize(16, 16)));
    // Name on the first line in bold, details or exit message below.
    const QString text = rowText(*descriptor, multi);
    // Both branches of rowText add a line break, so this is not -1.
    const int lineBreak = int(text.indexOf(QLatin1Char('\n')));
    QFont bold = option.font;
    bold.setBold(true);
    painter->setPen(textColor);
    const QRect textRect = r.adjusted(kIconSize + 8, 2, -4, -2);
    painter->setFont(bold);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text.left(lineBreak));
    painter->setFont(option.font);
    painter->drawText(textRect.adjusted(0, option.fontMetrics.height() + 2, 0, 0),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text.mid(lineBreak + 1));
    // The progress bar of a running task.
    if (auto task = liveTaskOf(*descriptor); task && task->running()) {
        const QRect outer(r.x() + kIconSize + 1, r.bottom() - 12, 30, 8);
        painter->fillRect(outer, option.palette.color(QPalette::Dark));
        // One pixel of the dark rectangle stays visible as a frame: 30 by 8 outside leaves 28 by 6
        // inside.
        const QRect inner = outer.adjusted(1, 1, -1, -1);
        painter->fillRect(inner, option.palette.color(QPalette::Midlight));
        if (task->isIndeterminate()) {
            painter->fillRect(inner, option.palette.color(QPalette::Base));
        } else {
            // Clamped so the fill stays within the frame: 50 percent fills 14 of the 28 pixels,
            // and 130 percent fills 28.
            const double share = std::clamp(task->percentComplete() * 0.01, 0.0, 1.0);
            painter->fillRect(QRect(inner.topLeft(), QSize(int(inner.width() * share), inner.height())),
                              option.palette.color(QPalette::Mid));
        }
    }
    painter->restore();
}

// ---- the window

void TAObsoleteTasksWindowController::registerWithWindowManager(TAWindowManager& manager) {
    manager.registerConnectionWindowClass(kClassName, [](std::shared_ptr<TAConnection> connection) {
        return std::static_pointer_cast<TAWindowController>(
            QSWindowController::controller<TAObsoleteTasksWindowController>(std::move(connection)));
    });
}

TAObsoleteTasksWindowController::TAObsoleteTasksWindowController(std::shared_ptr<TAConnection> connection)
    : TAWindowController(std::move(connection), std::string("TasksWindow")) {
    // The window description is registered once under its name and shared by later controllers;
    // the builder makes a new widget at each call. Its layout is required, as windowDidLoad adds
    // the task view to it.
    if (!QSNibTable::shared().nibNamed("TasksWindow"))
        QSNibTable::shared().registerNib("TasksWindow", [] {
            auto* window = new QWidget;
            window->setObjectName("TasksWindow");
            auto* layout = new QVBoxLayout(window);
            layout->setContentsMargins(0, 0, 0, 0);
            window->resize(480, 360);
            return window;
        });
}

TAObsoleteTasksWindowController::~TAObsoleteTasksWindowController() {
    QSNotificationCenter::defaultCenter().removeObserver(this);
}

void TAObsoleteTasksWindowController::windowDidLoad() {
    QWidget* w = window();
    auto* view = new QWidget;
    // The form is only a set of pointers from setupUi. The widgets belong to the view, so the
    // pointers copied into members stay good after the form is gone.
    Ui::TasksViewForm form;
    form.setupUi(view);
    w->layout()->addWidget(view);
    showPopup_ = form.showPopup;
    tblTasks_ = form.tblTasks;
    btnPause_ = form.btnPause;
    btnPlay_ = form.btnPlay;
    btnStop_ = form.btnStop;
    btnPause_->setIcon(QIcon::fromTheme("media-playback-pause"));
    btnPlay_->setIcon(QIcon::fromTheme("media-playback-start"));
    btnStop_->setIcon(QIcon::fromTheme("process-stop"));
    model_ = new TAObsoleteTasksModel(tblTasks_);
    tblTasks_->setModel(model_);
    tblTasks_->setItemDelegate(new TAObsoleteTaskCell(tblTasks_));
    connect(btnPause_, &QToolButton::clicked, this, [this] { pauseButtonPressed(); });
    connect(btnPlay_, &QToolButton::clicked, this, [this] { playButtonPressed(); });
    connect(btnStop_, &QToolButton::clicked, this, [this] { stopButtonPressed(); });
    connect(tblTasks_, &QTreeView::doubleClicked, this, [this] { tableDoubleClicked(); });
    // Must come after setModel, which gives the view a new selection model; a connection made
    // earlier would watch the old one.
    connect(tblTasks_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
    connect(showPopup_, &QComboBox::activated, this, [this] { displayOptionsEdited(showPopup_); });
    const std::string name = connection() ? connection()->name() : tr("All Connections").toStdString();
    w->setWindowTitle(tr("Tasks - %1").arg(QString::fromStdString(name)));

    // Registry changes arrive on any thread and become one reload on the main thread.
    auto& centre = QSNotificationCenter::defaultCenter();
    centre.addObserver(this, TATaskMgrDidUpdateNotification, nullptr,
                       [this](const QSNotification&) { mainThreadReloadData(); });
    centre.addObserver(this, TATaskMgrDidUpdateDescriptorMainThreadNotification, nullptr, [this](const QSNotification&) {
        // The cell reads state and progress while it paints, so a repaint is enough here: no new
        // query, no reset, and the selection stays.
        if (tblTasks_) tblTasks_->viewport()->update();
    });
    // The entries must exist before the loop below can look for the default one.
    generateShowTasksMenu();
    // The default list: all tasks of the window's connection, else of all connections.
    const std::int32_t id = connection() ? connection()->uniqueId() : -1;
    for (int i = 0; i < showPopup_->count(); ++i)
        if (showPopup_->itemData(i, kConnectionIdRole).toInt() == id &&
            showPopup_->itemData(i, kListKeyRole).toString() == QLatin1String(TAAllTasksKey)) {
            showPopup_->setCurrentIndex(i);
            break;
        }
    // The pop-up's activated signal answers user choices only, so the first query has to be
    // started by hand after setCurrentIndex.
    displayOptionsEdited(showPopup_);
}

// Fills the pop-up with one group of five lists per connection, a separator after each, and a last
// group for all connections. Two connections give 2 * 6 + 5 = 17 entries, with separators at 5 and
// 11. Clearing loses the current choice, so the caller has to select an entry afterwards.
void TAObsoleteTasksWindowController::generateShowTasksMenu() {
    if (!showPopup_) return;
    showPopup_->clear();
    auto addGroup = [this](std::int32_t id, const QString& suffix) {
        for (const auto& choice : kListChoices) {
            showPopup_->addItem(tr(choice.titleFormat).arg(suffix));
            const int i = showPopup_->count() - 1;
            showPopup_->setItemData(i, id, kConnectionIdRole);
            showPopup_->setItemData(i, QString::fromLatin1(choice.key), kListKeyRole);
        }
    };
    for (const auto& c : TAConnectionManager::sharedManager().connections()) {
        addGroup(c->uniqueId(), tr(" on \"%1\"").arg(QString::fromStdString(c->name())));
        showPopup_->insertSeparator(showPopup_->count());
    }
    addGroup(-1, tr(" on All Connections"));
}

void TAObsoleteTasksWindowController::displayOptionsEdited(QObject*) {
    if (!showPopup_ || !model_ || showPopup_->currentIndex() < 0) return;
    const int i = showPopup_->currentIndex();
    TATaskMgr::Query query;
    query.connectionId = showPopup_->itemData(i, kConnectionIdRole).toInt();
    query.tasks = showPopup_->itemData(i, kListKeyRole).toString().toStdString();
    model_->setQuery(query);
    // setQuery has already reset the model and with it the view's selection; this brings back the
    // cached rows that the new list also contains.
    reloadTaskListPreservingSelection();
}

// Merges bursts of changes: the first caller sets the flag and queues a reload, later ones return
// at once. Fifty notices before the main thread gets to run cost one reload.
void TAObsoleteTasksWindowController::mainThreadReloadData() {
    if (reloadPending_->exchange(true)) return;
    std::weak_ptr<QSWindowController> self = shared_from_this();
    // The flag is captured by its own shared pointer and the controller weakly, so a queued reload
    // neither keeps a closed window alive nor touches a destroyed one.
    QSMainThread::perform([self, pending = reloadPending_] {
        // Cleared before the reload, so a change that arrives while the list is being read queues
        // another reload instead of being lost.
        pending->store(false);
        if (auto alive = std::static_pointer_cast<TAObsoleteTasksWindowController>(self.lock()))
            alive->reloadTaskListPreservingSelection();
    });
}

void TAObsoleteTasksWindowController::reloadTaskListPreservingSelection() {
    if (!model_) return;
    std::vector<std::shared_ptr<TATaskDescriptor>> keep;
    {
        // The lock covers only the copy; it is released before the model and the view are touched.
        std::lock_guard guard(selLock_);
        keep = selectedTaskDescriptorsCache_;
    }
    ignoreSelectionChanges_ = true;
    model_->reload();
    ignoreSelectionChanges_ = false;
    selectTaskDescriptors(keep);
}

void TAObsoleteTasksWindowController::selectTaskDescriptors(
    const std::vector<std::shared_ptr<TATaskDescriptor>>& descriptors) {
    if (!tblTasks_ || !model_) return;
    // clearSelection and select would otherwise reach selectionChanged and overwrite the cache. As
    // it stays untouched, with A and B selected a list holding only A shows A, and going back to
    // the first list selects B again.
    ignoreSelectionChanges_ = true;
    auto* selection = tblTasks_->selectionModel();
    selection->clearSelection();
    const auto& rows = model_->descriptors();
    for (const auto& d : descriptors)
        if (auto it = std::find(rows.begin(), rows.end(), d); it != rows.end())
            selection->select(model_->index(int(it - rows.begin())), QItemSelectionModel::Select);
    ignoreSelectionChanges_ = false;
}

std::vector<std::shared_ptr<TATaskDescriptor>> TAObsoleteTasksWindowController::selectedTaskDescriptors() const {
    std::vector<std::shared_ptr<TATaskDescriptor>> out;
    if (!tblTasks_ || !model_) return out;
    auto rows = tblTasks_->selectionModel()->selectedRows();
    // The selection model reports rows in no promised order; sorting makes the actions run from
    // the top of the list down.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const auto& index : rows)
        if (auto d = model_->descriptorAt(index.row())) out.push_back(d);
    return out;
}

void TAObsoleteTasksWindowController::selectionChanged() {
    if (ignoreSelectionChanges_) return;
    // Collected before the lock is taken, so the lock is held for the assignment alone.
    auto selected = selectedTaskDescriptors();
    std::lock_guard guard(selLock_);
    selectedTaskDescriptorsCache_ = std::move(selected);
}

// Beeps when a command had nothing to act on, and counts how often that happened.
void TAObsoleteTasksWindowController::refuse() {
    ++refusals_;
    QApplication::beep();
}

// Pauses the selected tasks that can be paused now and passes over the rest. With three rows
// selected and one of them running and pausable, that one is paused without a beep; only when none
// qualifies is the command refused.
void TAObsoleteTasksWindowController::pauseButtonPressed(QObject*) {
    int acted = 0;
    for (const auto& d : selectedTaskDescriptors())
        if (auto task = liveTaskOf(*d); task && task->canPause() && task->running() && !task->paused()) {
            task->pause();
            ++acted;
        }
    if (!acted) refuse();
}

// The counterpart of pause: resumes the paused ones among the selected tasks, and refuses when
// there are none.
void TAObsoleteTasksWindowController::playButtonPressed(QObject*) {
    int acted = 0;
    for (const auto& d : selectedTaskDescriptors())
        if (auto task = liveTaskOf(*d); task && task->paused()) {
            task->resume();
            ++acted;
        }
    if (!acted) refuse();
}

void TAObsoleteTasksWindowController::stopButtonPressed(QObject*) {
    // The copy holds the descriptors, so a reload set off by an abort cannot disturb the loop.
    // Only an empty selection is refused; rows without a live task are passed over.
    const auto selected = selectedTaskDescriptors();
    if (selected.empty()) {
        refuse();
        return;
    }
    for (const auto& d : selected)
        if (auto task = liveTaskOf(*d)) task->abort();
}

void TAObsoleteTasksWindowController::tableDoubleClicked(QObject*) {
    const auto selected = selectedTaskDescriptors();
    if (selected.empty()) {
        refuse();
        return;
    }
    // Opens a text view per selected row with name, details and log. These come from the
    // descriptor, so no live task is needed.
    for (const auto& d : selected)
        QSStringViewer::showString(QString::fromStdString(qsFormat("%@\n%@\n%@", d->name(), d->details(), d->log())));
}

void TAObsoleteTasksWindowController::adjustFrameForUserPreferences() {
    // The base class goes first, so the corner position set below is the one that remains.
    TAWindowController::adjustFrameForUserPreferences();
    // Always in the top-left corner of the first screen, size unchanged.
    if (QWidget* w = window())
        if (QScreen* screen = QGuiApplication::primaryScreen())
            withoutSavingFrames([&] { w->move(screen->availableGeometry().topLeft()); });
}

void TAObsoleteTasksWindowController::windowWillClose() {
    // Observers go before the base class closes the window, so later task changes start no reload
    // for it. The destructor repeats this for a controller whose window was not closed.
    QSNotificationCenter::defaultCenter().removeObserver(this);
    TAWindowController::windowWillClose();
}
