// The conflict window: the items of a download or upload that exist on
// both sides but differ, the local and the remote version side by side,
// an inspector with both full paths of the selected item, and four
// choices: Skip, Change Folder (download) or Create New Folder (upload),
// Move to Trash, Cancel. With several conflicts the choice applies to all
// of them ("Skip All", "Move All to Trash"). Closing the window without a
// choice is Cancel. It shows as a sheet on the transfer's window while
// that window is visible, else as a window of its own. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QPointer>

#include "windows/TAWindowController.h"

class QAbstractButton;
class QLabel;
class QStackedWidget;
class QTableView;
class TAConflictDescriptor;

// The conflicts as a table: columns "local" and "remote".
class TAConflictTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { LocalColumn = 0, RemoteColumn = 1 };
    explicit TAConflictTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setConflicts(std::vector<std::shared_ptr<TAConflictDescriptor>> conflicts);
    const std::vector<std::shared_ptr<TAConflictDescriptor>>& conflicts() const { return conflicts_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<std::shared_ptr<TAConflictDescriptor>> conflicts_;
};

class TAConflictResolutionWindowController : public TAWindowController {
    Q_OBJECT
public:
    enum ReturnCode { ReturnNone = 0, ReturnSkip = 1, ReturnChangeFolder = 2, ReturnMoveToTrash = 3, ReturnCancel = 4 };
    using ResultHandler = std::function<void(TAConflictResolutionWindowController&)>;

    explicit TAConflictResolutionWindowController(bool forUpload = false);

    void setDownloadMode(bool downloadMode);
    bool downloadMode() const { return downloadMode_; }
    void setConflicts(std::vector<std::shared_ptr<TAConflictDescriptor>> conflicts);
    const std::vector<std::shared_ptr<TAConflictDescriptor>>& conflicts() const { return model_.conflicts(); }
    void setResultHandler(ResultHandler handler) { resultHandler_ = std::move(handler); }
    void setHostWindow(QWidget* host) { hostWindow_ = host; }
    int returnCode() const { return returnCode_; }
    std::shared_ptr<TAConflictDescriptor> selectedConflict() const;

    void showWindow(QObject* sender = nullptr) override;
    void windowDidShowForTheFirstTime() override;
    void updateTexts();
    void updateBox();
    void closeWithReturnCode(int code);

    Q_INVOKABLE void doCancel(QObject* = nullptr) { closeWithReturnCode(ReturnCancel); }
    Q_INVOKABLE void doMoveToTrash(QObject* = nullptr) { closeWithReturnCode(ReturnMoveToTrash); }
    Q_INVOKABLE void doChangeFolder(QObject* = nullptr) { closeWithReturnCode(ReturnChangeFolder); }
    Q_INVOKABLE void doSkip(QObject* = nullptr) { closeWithReturnCode(ReturnSkip); }

    TAConflictTableModel& model() { return model_; }

protected:
    void windowDidLoad() override;
    void windowWillClose() override;

private:
    bool downloadMode_ = true;
    int returnCode_ = ReturnNone;
    bool closing_ = false;
    TAConflictTableModel model_;
    ResultHandler resultHandler_;
    QPointer<QWidget> hostWindow_;
    QPointer<QLabel> txtHeading_, txtDetails_, txtNumConflicts_, txtHelp_, txtRemotePath_, txtLocalPath_, imgIcon_;
    QPointer<QAbstractButton> btnCancel_, btnMoveToTrash_, btnChangeFolder_, btnSkip_;
    QPointer<QStackedWidget> boxEnclosure_;
    QPointer<QWidget> boxConflictInspector_, boxHelp_;
    QPointer<QTableView> tblConflicts_;
};
