// The transfers window's list of rows: a model with one row per transfer
// row controller, a view over it, and a delegate that paints every row
// through one hidden "TaskView" form, so a row looks as a detail window's
// row does while costing no widget of its own. The rows' buttons are hit
// and drawn hovered or pressed by the view; queued rows are dragged
// through the model's drag types and reorder live as the pointer passes
// over other queued rows.
//
// A row's change is announced as that row's dataChanged, and new rows as
// one insertion for all rows added since the last, gathered so that the
// view repaints and lays its rows out at most once per kAnnounceIntervalMs
// (a list view lays out every row on each insertion).
//
// Main thread only.
#pragma once

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

#include "shell/TAFormRowsView.h"
#include "shell/TATaskViewController.h"

class TATransfersWindowController;

class TATasksListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kAnnounceIntervalMs = 250;
    enum Role { DetailsRole = Qt::UserRole + 1 };

    explicit TATasksListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    // The rows were reordered while the pointer passed over them: the drop itself changes nothing.
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count, const QModelIndex& destinationParent,
                  int destinationChild) override;

    const std::vector<std::shared_ptr<TATaskViewController>>& rows() const { return rows_; }
    TATaskViewController* rowAt(int row) const;
    // The row's index, or -1.
    int indexOf(const TATaskViewController* row) const;
    // The index of the row whose descriptor has that unique id, or -1.
    int indexOfUniqueId(std::int32_t uniqueId) const;
    // Adds the row at the end; views learn of it with the next batch
    // (rowCount() counts only the rows they know).
    void appendRow(std::shared_ptr<TATaskViewController> row);
    // Announces the rows added since the last batch now.
    void announceAddedRows();
    // Moves one row to `to` (an index of the rows as they are).
    bool moveRow(int from, int to);
    void removeAllRows();
    // The row's look changed; announced with the next batch.
    void rowChanged(const TATaskViewController* row);

private:
    void announceChanges();
    void reindex(int from, int to);

    void scheduleAnnouncement();

    std::vector<std::shared_ptr<TATaskViewController>> rows_;
    int announcedRows_ = 0;  // the first rows_ that views know of
    std::unordered_map<const TATaskViewController*, int> index_;
    std::unordered_map<std::int32_t, const TATaskViewController*> byUniqueId_;
    std::unordered_set<const TATaskViewController*> changed_;
    QTimer announceTimer_;
    QElapsedTimer sinceAnnounce_;
};

class TATasksListView;

class TATaskRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TATaskRowDelegate(TATasksListView* view);
    ~TATaskRowDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row drawn at `size`, with a button hovered or pressed (ButtonCount: none).
    QPixmap rowImage(const TATaskRowDisplay& display, QSize size,
                     TATaskRowWidgets::Button hovered = TATaskRowWidgets::ButtonCount,
                     TATaskRowWidgets::Button pressed = TATaskRowWidgets::ButtonCount) const;
    // Where a shown button sits in a row of `size` (empty when hidden).
    QRect buttonRect(const TATaskRowDisplay& display, QSize size, TATaskRowWidgets::Button button) const;
    // The shown button at `pos` in a row of `size`, or ButtonCount.
    TATaskRowWidgets::Button buttonAt(const TATaskRowDisplay& display, QSize size, QPoint pos) const;
    // Whether the button is enabled in that row.
    bool buttonEnabled(const TATaskRowDisplay& display, TATaskRowWidgets::Button button) const;

private:
    void layOut(const TATaskRowDisplay& display, QSize size, TATaskRowWidgets::Button hovered,
                TATaskRowWidgets::Button pressed) const;

    TATasksListView* view_;
    std::unique_ptr<TATaskRowWidgets> form_;  // the one form every row is drawn through
    TAFormRowPainter painter_;
};

class TATasksListView : public TAFormRowsView {
    Q_OBJECT
public:
    explicit TATasksListView(QWidget* parent = nullptr);
    void setTasksWindow(TATransfersWindowController* window) { tasksWindow_ = window; }
    TATasksListModel* tasksModel() const { return qobject_cast<TATasksListModel*>(model()); }
    TATaskRowDelegate* rowDelegate() const { return delegate_; }

    // The button's place in the viewport, empty when the row does not show it.
    QRect buttonRect(const QModelIndex& index, TATaskRowWidgets::Button button) const;
    // The hovered and pressed buttons of a row (ButtonCount: none).
    TATaskRowWidgets::Button hoveredButton(const QModelIndex& index) const;
    TATaskRowWidgets::Button pressedButton(const QModelIndex& index) const;

    // A drag of the row begins and ends (the platform drag runs between).
    void beginDragging(TATaskViewController* row);
    void endDragging();
    TATaskViewController* draggedRow() const;

protected:
    int buttonAt(const QModelIndex& index, QPoint pos) const override;
    bool buttonEnabled(const QModelIndex& index, int button) const override;
    void buttonClicked(const QModelIndex& index, int button) override;
    void pressedBesideButtons(const QModelIndex& index, QPoint pos) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void dragOver(QDropEvent* event);

    TATaskRowDelegate* delegate_;
    QPointer<TATransfersWindowController> tasksWindow_;
    QPersistentModelIndex dragCandidate_;
    QPoint pressPosition_;
    std::weak_ptr<TATaskViewController> dragged_;
};
