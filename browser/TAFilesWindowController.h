// A files window: a window of one connection that hosts one files view
// filling its content and carrying the view's toolbar. Its frame, toolbar
// configuration and the table's columns are restored from the user's
// defaults. Closing the last files window of a connection ends the
// connection; when tasks that must stop first are still running (transfers,
// copies, moves, trashes), a sheet asks before anything is interrupted.
//
// Main thread only. Make one with make(); the window manager keeps it while
// its window is open.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/TAFilesViewController.h"
#include "windows/TAWindowController.h"

class QSSheet;

class TAFilesWindowController : public TAWindowController {
    Q_OBJECT
public:
    static constexpr const char* kClassName = "TAFilesWindowController";

    // A new files window (not shown) at the path; the connection's home without one.
    static std::shared_ptr<TAFilesWindowController> make(const std::shared_ptr<TAConnection>& connection,
                                                         std::optional<std::string> path = std::nullopt,
                                                         std::vector<std::string> fileNamesToSelect = {});

    explicit TAFilesWindowController(std::shared_ptr<TAConnection> connection);
    ~TAFilesWindowController() override;

    TAFilesViewController* filesViewController() const { return filesViewController_.get(); }
    int numberOfOtherFilesWindowsForThisConnection() const;
    // The tasks that closing this window would interrupt (none while other
    // files windows of the connection stay open).
    std::vector<std::shared_ptr<TATask>> tasksInterruptedByClosing() const;
    bool windowShouldClose();
    // Closes the window as the user's close does: after asking, when closing
    // would interrupt tasks.
    Q_INVOKABLE void performClose(QObject* sender = nullptr);
    // The sheet asking whether to interrupt them, once shown.
    QSSheet* disconnectSheet() const { return disconnectSheet_.get(); }
    Q_INVOKABLE void closingMeWillDisconnectSheetDismissed(QObject* sheet);

    void adjustFrameForUserPreferences() override;
    bool carriesApplicationMenus() const override { return true; }
    void windowDidShowForTheFirstTime() override;
    Q_INVOKABLE bool validateUserInterfaceItem(const QString& action, QObject* item);

    // The view's actions, for menus that reach the window first.
#define TA_FORWARD(name) \
    Q_INVOKABLE void name(QObject* sender = nullptr) { if (filesViewController_) filesViewController_->name(sender); }
    TA_FORWARD(doBack)
    TA_FORWARD(doBackInNewWindow)
    TA_FORWARD(doBackButtonPressed)
    TA_FORWARD(doForward)
    TA_FORWARD(doForwardInNewWindow)
    TA_FORWARD(doForwardButtonPressed)
    TA_FORWARD(doGetInfo)
    TA_FORWARD(doRefresh)
    TA_FORWARD(openParentDirectory)
    TA_FORWARD(openParentDirectoryInNewWindow)
    TA_FORWARD(openParentDirectoryButtonPressed)
    TA_FORWARD(openSelectedDirectory)
    TA_FORWARD(openSelectedDirectoryInNewWindow)
    TA_FORWARD(openSelectedDirectoryButtonPressed)
    TA_FORWARD(goToHome)
    TA_FORWARD(goToHomeInNewWindow)
    TA_FORWARD(goToHomeButtonPressed)
    TA_FORWARD(goToFolder)
    TA_FORWARD(goToFolderInNewWindow)
    TA_FORWARD(increaseFontSize)
    TA_FORWARD(decreaseFontSize)
    TA_FORWARD(viewOptionsMenuItemChanged)
    TA_FORWARD(resetViewOptionsToDefaults)
    TA_FORWARD(searchButtonPressed)
    TA_FORWARD(userBeginSearch)
    TA_FORWARD(userBeginSearchInNewWindow)
    TA_FORWARD(downloadButtonPressed)
    TA_FORWARD(uploadButtonPressed)
    TA_FORWARD(uploadFolderButtonPressed)
    TA_FORWARD(newFolderButtonPressed)
    TA_FORWARD(renameButtonPressed)
    TA_FORWARD(deleteSelectedFiles)
    TA_FORWARD(doSaveShortcut)
    TA_FORWARD(addToFavorites)
    TA_FORWARD(previewButtonPressed)
#undef TA_FORWARD

protected:
    void windowWillClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUp(std::optional<std::string> path, std::vector<std::string> names);
    void showClosingMeWillDisconnectSheet(const std::vector<std::shared_ptr<TATask>>& tasks);

    std::unique_ptr<TAFilesViewController> filesViewController_;
    std::shared_ptr<QSSheet> disconnectSheet_;
    bool closeConfirmed_ = false;
    bool closing_ = false;
};
