// The older task list, kept as a debugging aid: a filterable table of the
// task descriptors the process-wide registry keeps (active tasks, active
// file transfers, all tasks, all file transfers, errors; for one
// connection or for all), with buttons that pause, resume and stop the
// selected tasks, and a double-click that shows each selected task's log.
// The Debug menu opens it for the front-most connection.
//
// The table shows a snapshot of the chosen list taken on the main thread;
// registry changes (any thread) ask for one coalesced reload, which keeps
// the selected descriptors selected while they are still listed.
//
// Main thread only, except where noted.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QComboBox>
#include <QToolButton>
#include <QTreeView>
#include <QPointer>
#include <QStyledItemDelegate>

#include "windows/TAWindowController.h"
#include "tasks/TATaskMgr.h"

class TAWindowManager;

class TAObsoleteTasksModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TAObsoleteTasksModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    const TATaskMgr::Query& query() const { return query_; }
    // Takes a new snapshot of the query's list.
    void setQuery(const TATaskMgr::Query& query);
    void reload();
    // Descriptors listed as they are now (after a reload).
    const TATaskMgr::DescriptorList& descriptors() const { return rows_; }
    std::shared_ptr<TATaskDescriptor> descriptorAt(int row) const;
    // The query shows more than one connection.
    bool isMultiConnection() const { return query_.connectionId == -1; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    TATaskMgr::Query query_;
    TATaskMgr::DescriptorList rows_;
};

// Draws a row: icon, state badge, name (and connection), details while
// running or the exit message, and a small progress bar.
class TAObsoleteTaskCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kIconSize = 32;
    // The theme icon of a state's badge ("" for states without one).
    static const char* badgeIconName(TATaskState state);
    // The row's text: name (with " - (connection)" for several connections),
    // then the indented details while running, else the exit message.
    static QString rowText(TATaskDescriptor& descriptor, bool multiConnection);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TAObsoleteTasksWindowController : public TAWindowController {
    Q_OBJECT
public:
    static constexpr const char* kClassName = "TAObsoleteTasksWindowController";
    static constexpr const char* kReloadDataNotification = "TAObsoleteTasksViewControllerReloadDataNotification";

    explicit TAObsoleteTasksWindowController(std::shared_ptr<TAConnection> connection);
    ~TAObsoleteTasksWindowController() override;

    // Gives the window manager the maker of this class.
    static void registerWithWindowManager(TAWindowManager& manager);

    TAObsoleteTasksModel* model() const { return model_; }
    QTreeView* table() const { return tblTasks_; }
    QComboBox* showPopup() const { return showPopup_; }
    // Fills the "Show" pop-up: five lists per open connection, each group
    // followed by a separator, then the five for all connections.
    void generateShowTasksMenu();

    std::vector<std::shared_ptr<TATaskDescriptor>> selectedTaskDescriptors() const;
    void selectTaskDescriptors(const std::vector<std::shared_ptr<TATaskDescriptor>>& descriptors);
    void reloadTaskListPreservingSelection();
    // Any thread: one reload for any number of requests before it runs.
    void mainThreadReloadData();
    // Times an action was refused with the system beep.
    int refusals() const { return refusals_; }

    Q_INVOKABLE void displayOptionsEdited(QObject* sender = nullptr);
    Q_INVOKABLE void pauseButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void playButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void stopButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void tableDoubleClicked(QObject* sender = nullptr);

    void adjustFrameForUserPreferences() override;
    std::optional<std::string> baseNameOfHeadingImage() const override { return std::string("Tasks"); }

protected:
    void windowDidLoad() override;
    void windowWillClose() override;

private:
    void refuse();
    void selectionChanged();

    QPointer<QComboBox> showPopup_;
    QPointer<QTreeView> tblTasks_;
    QPointer<QToolButton> btnPause_, btnPlay_, btnStop_;
    TAObsoleteTasksModel* model_ = nullptr;  // a child of the table
    std::mutex selLock_;
    std::vector<std::shared_ptr<TATaskDescriptor>> selectedTaskDescriptorsCache_;  // guarded by selLock_
    bool ignoreSelectionChanges_ = false;
    std::shared_ptr<std::atomic<bool>> reloadPending_ = std::make_shared<std::atomic<bool>>(false);
    int refusals_ = 0;
};
