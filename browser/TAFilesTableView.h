// The files view's table of items. Qt's keyboard search is off: letters,
// digits and punctuation typed less than kTypeSelectInterval apart select
// by name (TAFilesTableView.cpp, with the table's drag and drop); a double
// click or Return asks the view to open (or download) the selection. A drag
// starts on a row's drawn name or value; from the blank rest of a cell the
// mouse selects rows. Select All and Copy answer the Edit menu.
//
// Made by the FilesView form, whose widget owns it; its files view
// controller is a guarded back reference. Main thread only.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QTimer>

class TAFilesViewController;

class TAFilesTableView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kTypeSelectInterval = 300;  // milliseconds

    explicit TAFilesTableView(QWidget* parent = nullptr);
    void keyboardSearch(const QString&) override {}
    void setController(TAFilesViewController* controller) { controller_ = controller; }
    // The characters typed so far; empty once the interval has passed.
    const QString& keystrokeBuffer() const { return keystrokeBuffer_; }
    void bufferKeystroke(QChar c);
    void updateKeystrokeBuffer() { keystrokeBuffer_.clear(); }
    // The Edit menu's commands; Copy writes what a drag of the selected rows carries.
    using QTableView::selectAll;
    Q_INVOKABLE void selectAll(QObject* sender) { (void)sender; selectAll(); }
    Q_INVOKABLE void copy(QObject* sender = nullptr);
    Q_INVOKABLE bool validateUserInterfaceItem(const QString& action, QObject* item);
    // The header is given an empty selection of its own (see the .cpp).
    void setSelectionModel(QItemSelectionModel* selectionModel) override;

signals:
    void openRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supported) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setUpTypeSelectAndDragAndDrop();
    QPointer<TAFilesViewController> controller_;
    QString keystrokeBuffer_;
    QTimer keystrokeTimer_;
    QPointer<QItemSelectionModel> headerSelection_;
    QPoint pressedAt_;  // the last press, in the viewport; a drag's picture is held there
};
