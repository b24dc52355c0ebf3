// The window of remote copies, moves and trashes: one shared window in the
// top-right corner of the screen that lists a progress row per running
// operation (its name, status text, progress bar and a Cancel button) in
// start order, removes a row when its task ends, and hides itself when the
// last one goes. It grows with the rows until the screen's visible height
// less the title bar; a longer list scrolls.
//
// The rows are a list over a model, each drawn through one hidden
// "FileOperationView" form (TAFormRowsView.h), so many operations cost no
// widget each. TAFileOperationViewController is one row's logic: it writes
// what the row shows into a TAFileOperationDisplay.
//
// The shell learns of a new operation from TATaskListAddedTaskNotification
// (observeTaskLists, done once by the tasks window's service, which owns
// the window); each
// operation's row follows its task through the task's notifications,
// which may come from any thread, and hops to the main thread.
//
// Main thread only, but for the notification handlers.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>

#include "shell/TAFormRowsView.h"
#include "windows/TAWindowController.h"

class QLabel;
class QProgressBar;
class TAFileOperationTask;
class TAFileOperationWindowController;

// What an operation's row shows, as plain values (main thread).
struct TAFileOperationDisplay {
    QString heading;
    QString details;
    bool indeterminate = true;
    int progress = 0;  // 0 to 100
    bool cancelEnabled = true;
};

class TAFileOperationViewController : public QObject, public std::enable_shared_from_this<TAFileOperationViewController> {
    Q_OBJECT
public:
    // The window the rows join (nullptr once it is gone), asked on the main thread.
    using WindowSource = std::function<TAFileOperationWindowController*()>;

    // A row for the task, joined to the window; nullptr when the task has
    // already ended.
    static std::shared_ptr<TAFileOperationViewController> controllerWithTask(
        const std::shared_ptr<TAFileOperationTask>& task, WindowSource window);
    TAFileOperationViewController();
    ~TAFileOperationViewController() override;

    void mtTaskChanged();
    void mtTaskEnded();
    Q_INVOKABLE void doCancel(QObject* sender = nullptr);

    const TAFileOperationDisplay& display() const { return display_; }
    const std::shared_ptr<TAFileOperationTask>& task() const { return task_; }

private:
    void initWithTask(const std::shared_ptr<TAFileOperationTask>& task);
    void displayChanged();

    TAFileOperationDisplay display_;
    std::shared_ptr<TAFileOperationTask> task_;
    WindowSource window_;
};

// The running operations, top to bottom.
class TAFileOperationsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<std::shared_ptr<TAFileOperationViewController>>& rows() const { return rows_; }
    TAFileOperationViewController* rowAt(int row) const;
    // The row's index, or -1.
    int indexOf(const TAFileOperationViewController* row) const;
    void appendRow(std::shared_ptr<TAFileOperationViewController> row);
    void removeRow(const TAFileOperationViewController* row);
    void rowChanged(const TAFileOperationViewController* row);

private:
    std::vector<std::shared_ptr<TAFileOperationViewController>> rows_;
};

class TAFileOperationsView;

// Draws a row through the one "FileOperationView" form.
class TAFileOperationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Button { Cancel };

    explicit TAFileOperationRowDelegate(TAFileOperationsView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The height of every row.
    int rowHeight() const;

    QPixmap rowImage(const TAFileOperationDisplay& display, QSize size, int hovered = TAFormRowPainter::kNoButton,
                     int pressed = TAFormRowPainter::kNoButton) const;
    QRect buttonRect(const TAFileOperationDisplay& display, QSize size, int button) const;
    int buttonAt(const TAFileOperationDisplay& display, QSize size, QPoint pos) const;

private:
    void layOut(const TAFileOperationDisplay& display, QSize size, int hovered, int pressed) const;

    TAFileOperationsView* view_;
    TAFormRowPainter painter_;
    QPointer<QLabel> txtHeading_, txtDetails_;
    QPointer<QProgressBar> piProgress_;
    QPointer<QAbstractButton> btnCancel_;
};

class TAFileOperationsView : public TAFormRowsView {
    Q_OBJECT
public:
    explicit TAFileOperationsView(QWidget* parent = nullptr);
    TAFileOperationsModel* operationsModel() const { return qobject_cast<TAFileOperationsModel*>(model()); }
    TAFileOperationRowDelegate* rowDelegate() const { return delegate_; }
    // The button's place in the viewport, empty when the row does not show it.
    QRect buttonRect(const QModelIndex& index, int button) const;

protected:
    int buttonAt(const QModelIndex& index, QPoint pos) const override;
    bool buttonEnabled(const QModelIndex& index, int button) const override;
    void buttonClicked(const QModelIndex& index, int button) override;

private:
    TAFileOperationRowDelegate* delegate_;
};

class TAFileOperationWindowController : public TAWindowController {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 451;

    // Makes a row in `window` for every file operation added to a task
    // list from now on, until `owner` stops observing the default centre.
    static void observeTaskLists(const void* owner, TAFileOperationViewController::WindowSource window);

    TAFileOperationWindowController();

    void addSubviewController(const std::shared_ptr<TAFileOperationViewController>& controller);
    void removeSubviewController(TAFileOperationViewController* controller);
    const std::vector<std::shared_ptr<TAFileOperationViewController>>& subviewControllers() const {
        return model_.rows();
    }
    // The row's look changed.
    void subviewControllerChanged(const TAFileOperationViewController* controller) { model_.rowChanged(controller); }
    TAFileOperationsView* operationsView() const { return mainView_; }
    QModelIndex indexOf(const TAFileOperationViewController* controller) const {
        return model_.index(model_.indexOf(controller));
    }
    void layoutSubviews();
    double maxWindowHeight();
    void adjustFrameForUserPreferences() override {}

protected:
    void windowDidLoad() override;

private:
    TAFileOperationsModel model_;
    QPointer<TAFileOperationsView> mainView_;
};
