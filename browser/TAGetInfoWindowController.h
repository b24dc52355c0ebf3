// The Info window of one remote item: its icon, its editable name, its
// kind, size, place, dates, owner, group, permissions, locked state and an
// alias's or link's original as labelled rows, and its comments. A folder's
// size is computed on request. Save renames the item through the agent's
// set-information request; the agent applies a new name only, so comments
// are not sent, and a comment the user changed is reported as not saved
// rather than silently dropped.
//
// Main thread only; task ends arrive on the connection's routing thread and
// are handed to the main thread without waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "interface-kit/QSHypertextView.h"

#include "browser/TAAbstractConnectionClient.h"
#include "protocol/TAFileItem.h"
#include "windows/TAWindowController.h"

class QSSheet;
class TATask;
class TAGetInfoTask;
class TASetInfoTask;
class TADirSizeTask;

class TAGetInfoViewController : public TAAbstractConnectionClient {
    Q_OBJECT
public:
    static constexpr const char* kConnectionClosedText = "The connection closed before the Get Info operation completed.";
    static constexpr int kIconSize = 32;

    TAGetInfoViewController(std::shared_ptr<TAConnection> connection, std::string path, bool partial = false);
    ~TAGetInfoViewController() override;

    QWidget* view() const { return view_; }
    const std::string& path() const { return path_; }
    const std::shared_ptr<TAFileItem>& fileItem() const { return fileItem_; }
    QSLabeledViewContainer* fieldContainer() const { return container_; }
    // The value shown in the row of that label ("" when there is no such row).
    QString valueOfRow(const QString& label) const;
    QPlainTextEdit* nameField() const { return txtName_; }
    QPlainTextEdit* commentsField() const { return txtComments_; }
    QPushButton* saveButton() const { return btnSave_; }
    QPushButton* refreshButton() const { return btnRefresh_; }
    QLabel* activityLabel() const { return lblLoading_; }
    bool isDisplayingError() const { return isDisplayingError_; }
    QString errorDetails() const;
    bool refreshInProgress() const { return refreshInProgress_; }
    bool saveInProgress() const { return saveInProgress_; }

    void doInitialLayout();
    void refresh();
    void requestDirSize();
    void save();
    void abort();
    Q_INVOKABLE void doRefresh(QObject* sender = nullptr);
    Q_INVOKABLE void doSave(QObject* sender = nullptr);
    Q_INVOKABLE void saveDocument(QObject* sender = nullptr) { (void)sender; save(); }
    Q_INVOKABLE void doCalcSize(QObject* sender = nullptr);
    Q_INVOKABLE void doShowOriginal(QObject* sender = nullptr);
    Q_INVOKABLE bool validateUserInterfaceItem(const QString& action, QObject* item);
    bool checkConnectionAndShowSheetIfNoLongerConnected();
    void enableDisableUI();
    void updateFromFileItem(const std::shared_ptr<TAFileItem>& item);
    void updateSizeField(const QString& text);
    void displayError(const std::string& text);
    std::string dirSizeString() const;
    bool isWaitingForDirSize() const { return taskDirSize_ != nullptr; }
    // The kind text of the "Kind:" row.
    static std::string kindText(const TAFileItem& item);
    // A size with the exact count in " (%@ bytes)" above 1024 bytes.
    static std::string sizeText(std::uint64_t bytes);

    // What both information windows show of an item beyond its name.
    struct ItemRows {
        QString where;
        QString onMac;
        std::optional<std::uint64_t> folderSize;  // once counted
        bool countingFolder = false;
        // Dates in their long form rather than as date and time.
        bool longDates = false;
    };
    // Fills `container` with the item's rows: Kind, Size (for a folder its
    // count, or a link to `target`'s doCalcSize), Where, On Mac, Created,
    // Modified, Original (a link to `target`'s doShowOriginal), Owner,
    // Group, Permissions, Locked. Answers the item's comments.
    static std::string addItemRows(QSLabeledViewContainer& container, const TAFileItem& item, const ItemRows& rows,
                                   QObject* target);

protected:
    void connectionClosed() override { enableDisableUI(); }

private:
    void mtGetInfoTaskEnded();
    void mtSetInfoTaskEnded();
    void mtDirSizeTaskEnded();
    // False when the task did not complete (and the panel says why or closes).
    bool subtaskEnded(TATask& task);
    void finishRefreshIfIdle();
    void replaceFieldViewContainer(QSLabeledViewContainer* container);
    void setIcon(const std::shared_ptr<TAFileItem>& item);
    void setActivity(const QString& text, bool spinning);
    static bool hasValidOriginal(const TAFileItem& item);
    bool isConnected() const;

    std::string path_;
    bool isPartial_ = false;
    std::shared_ptr<TAGetInfoTask> taskGetInfo_;
    std::shared_ptr<TASetInfoTask> taskSetInfo_;
    std::shared_ptr<TADirSizeTask> taskDirSize_;
    std::shared_ptr<TAFileItem> fileItem_;
    std::uint64_t dirSize_ = 0;
    bool hasDirSize_ = false;
    bool shouldRequestSlowData_ = false;
    bool refreshInProgress_ = false, saveInProgress_ = false, isDisplayingError_ = false;

    QPointer<QWidget> view_;
    QPointer<QLabel> imgIcon_;
    QPointer<QPlainTextEdit> txtName_, txtComments_;
    QPointer<QWidget> enclosureView_, lowerEnclosureView_, errorEnclosure_;
    QPointer<QLabel> lblComments_, lblLoading_, errorHeading_, errorDetails_;
    QPointer<QProgressBar> pbLoading_;
    QPointer<QPushButton> btnRefresh_, btnSave_;
    QPointer<QSLabeledViewContainer> container_;
};

class TAGetInfoWindowController : public TAWindowController {
    Q_OBJECT
public:
    static constexpr const char* kClassName = "TAGetInfoWindowController";
    static constexpr unsigned kTitleLength = 33;

    // The Info window of the path on the connection: the open one, else a new one; shown.
    static std::shared_ptr<TAGetInfoWindowController> showInfoForPath(const std::shared_ptr<TAConnection>& connection,
                                                                      const std::string& path);
    static std::shared_ptr<TAGetInfoWindowController> make(const std::shared_ptr<TAConnection>& connection,
                                                           const std::string& path);

    explicit TAGetInfoWindowController(std::shared_ptr<TAConnection> connection);
    ~TAGetInfoWindowController() override;

    TAGetInfoViewController* activeInfoController() const { return info_.get(); }
    void showWindow(QObject* sender = nullptr) override;
    void adjustFrameForUserPreferences() override;
    Q_INVOKABLE void doRefresh(QObject* sender = nullptr) { if (info_) info_->doRefresh(sender); }
    Q_INVOKABLE void saveDocument(QObject* sender = nullptr) { if (info_) info_->saveDocument(sender); }
    Q_INVOKABLE bool validateUserInterfaceItem(const QString& action, QObject* item) {
        return info_ && info_->validateUserInterfaceItem(action, item);
    }
    // The window's title for a path.
    static std::string titleForPath(const std::string& path);
    void updateTitle();

protected:
    void windowWillClose() override;

private:
    std::unique_ptr<TAGetInfoViewController> info_;
    bool refreshedOnce_ = false;
};
