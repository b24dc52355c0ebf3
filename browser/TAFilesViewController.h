// The remote folder browser: one table of the items of one remote folder
// (a TADirectoryListing from the connection's listing cache) with a path
// heading whose parts are links. The controller opens paths, follows its
// listing through the table's model and validates the window's commands;
// its other jobs are parts it owns, each holding the controller as a back
// reference:
//   TAFilesViewSelection   the selected items and rows, selecting by item or
//                          name, the selection kept through the listing's
//                          updates;
//   TAFilesViewHeading     the path heading and its progress indicator, the
//                          window's title, the URLs of paths;
//   TAFilesViewColumns     user-chosen columns, sorting by header clicks,
//                          the font size and the date style;
//   TAFilesViewNavigation  the back/forward history, the enclosing and
//                          selected folders, home, Go to Folder, the path menu;
//   TAFilesViewSearchMode  the kit's search view running its searches on the
//                          remote Mac, the same table showing the results;
//   TAFilesViewCommands,   the commands on the selected items and the shown
//   TAFilesViewTransfers   folder, with the confirmations they wait for.
// The actions that menus, the toolbar and the responder chain reach by name
// stay here and hand over to their part.
//
// The table reads the listing through TADirectoryListingModel directly (no
// proxy between them); row indexes are the model's, which keeps the rows
// in the listing's order for the sort column. Qt's own keyboard search is
// off: the table's type-select takes its place.
//
// Paths are absolute client paths: "/" lists the remote Mac's disks, the
// first component names a disk, and "@search" stands for the search results.
//
// Main thread only. The main view belongs to the window that embeds it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMenu>
#include <QPointer>

#include "browser/TAAbstractUIController.h"
#include "browser/TAFilesItemDelegate.h"
#include "browser/TAFilesTableView.h"
#include "browser/TAFilesViewColumns.h"
#include "browser/TAFilesViewCommands.h"
#include "browser/TAFilesViewHeading.h"
#include "browser/TAFilesViewNavigation.h"
#include "browser/TAFilesViewSearchMode.h"
#include "browser/TAFilesViewSelection.h"
#include "browser/TAFilesViewTransfers.h"
#include "interface-kit/OrrowfellSearchViewController.h"
#include "interface-kit/QSDateText.h"
#include "protocol/TAFileItem.h"

class QSSheet;
class TADirectoryListing;
class TADirectoryListingModel;
class TAFilesWindowController;
class TAFilesViewController;
class TAShortcut;
class TATask;
class QMimeData;

class TAFilesViewController : public TAAbstractUIController {
    Q_OBJECT
public:
    using ItemPtr = std::shared_ptr<TAFileItem>;

    static constexpr const char* kSearchPath = "@search";

    // Opens "/" without a path.
    // `names` are selected once the folder has loaded.
    TAFilesViewController(std::shared_ptr<TAConnection> connection, std::optional<std::string> path = std::nullopt,
                          std::vector<std::string> names = {});
    ~TAFilesViewController() override;

    // Shows the paths selected in a files window of the connection: one
    // already showing their folder with exactly them selected, else a new one.
    static bool revealRemotePaths(const std::vector<std::string>& paths, const std::shared_ptr<TAConnection>& connection,
                                  std::shared_ptr<TAFilesWindowController>* windowController = nullptr);

    // ---- Base hooks ----
    std::string toolbarIdentifier() const override { return "TAFilesViewController_v2"; }
    std::optional<std::string> baseNameOfHeadingImage() const override { return std::string("Files"); }
    QImage headingImage() const override;
    void windowDidShowForTheFirstTime() override;
    bool updateToolbarItem(QSToolbarItem* item) override;
    bool validateUserInterfaceItem(const QString& action, QObject* item) override;

    // ---- Navigation ----
    bool openPath(const std::string& path) { return openPath(path, true, false); }
    bool openPath(const std::string& path, bool inNewWindow) { return openPath(path, true, inNewWindow); }
    bool openPath(const std::string& path, bool informingHistory, bool inNewWindow);
    Q_INVOKABLE void doBack(QObject* sender = nullptr) { (void)sender; navigation_->doBack(false); }
    Q_INVOKABLE void doBackInNewWindow(QObject* sender = nullptr) { (void)sender; navigation_->doBack(true); }
    Q_INVOKABLE void doBackButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void doForward(QObject* sender = nullptr) { (void)sender; navigation_->doForward(false); }
    Q_INVOKABLE void doForwardInNewWindow(QObject* sender = nullptr) { (void)sender; navigation_->doForward(true); }
    Q_INVOKABLE void doForwardButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void openParentDirectory(QObject* sender = nullptr) { (void)sender; navigation_->openParentDirectory(false); }
    Q_INVOKABLE void openParentDirectoryInNewWindow(QObject* sender = nullptr) { (void)sender; navigation_->openParentDirectory(true); }
    Q_INVOKABLE void openParentDirectoryButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void openSelectedDirectory(QObject* sender = nullptr) { (void)sender; navigation_->openSelectedDirectory(false); }
    Q_INVOKABLE void openSelectedDirectoryInNewWindow(QObject* sender = nullptr) { (void)sender; navigation_->openSelectedDirectory(true); }
    Q_INVOKABLE void openSelectedDirectoryButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void goToHome(QObject* sender = nullptr) { (void)sender; navigation_->goToHome(false); }
    Q_INVOKABLE void goToHomeInNewWindow(QObject* sender = nullptr) { (void)sender; navigation_->goToHome(true); }
    Q_INVOKABLE void goToHomeButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void goToFolder(QObject* sender = nullptr) { (void)sender; navigation_->goToFolder(false); }
    Q_INVOKABLE void goToFolderInNewWindow(QObject* sender = nullptr) { (void)sender; navigation_->goToFolder(true); }
    Q_INVOKABLE void doRefresh(QObject* sender = nullptr);
    Q_INVOKABLE void pathSelected(QObject* sender);
    Q_INVOKABLE void pathClicked(QObject* sender);
    Q_INVOKABLE void searchButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void userBeginSearch(QObject* sender = nullptr);
    Q_INVOKABLE void userBeginSearchInNewWindow(QObject* sender = nullptr);
    // Double click, Return: the selected folder (or link to one) opens, an
    // unreadable one beeps; files and several items are downloaded.
    void tableDoubleClicked();
    TAFilesViewNavigation& navigation() const { return *navigation_; }

    // ---- Item commands (TAFilesViewCommands, TAFilesViewTransfers) ----
    TAFilesViewCommands& commands() const { return *commands_; }
    TAFilesViewTransfers& transfers() const { return *transfers_; }
    Q_INVOKABLE void downloadButtonPressed(QObject* sender = nullptr) { (void)sender; transfers_->downloadButtonPressed(); }
    Q_INVOKABLE void uploadButtonPressed(QObject* sender = nullptr) {
        (void)sender;
        transfers_->showUploadSelectionPanelForShownFolder(false);
    }
    Q_INVOKABLE void uploadToSendersRepresentedObjectPath(QObject* sender) {
        transfers_->uploadToSendersRepresentedObjectPath(sender);
    }
    // Upload Folder…: the same dialog choosing one folder.
    Q_INVOKABLE void uploadFolderButtonPressed(QObject* sender = nullptr) {
        (void)sender;
        transfers_->showUploadSelectionPanelForShownFolder(true);
    }
    Q_INVOKABLE void newFolderButtonPressed(QObject* sender = nullptr) { (void)sender; commands_->newFolderButtonPressed(); }
    Q_INVOKABLE void renameButtonPressed(QObject* sender = nullptr) { (void)sender; commands_->renameButtonPressed(); }
    Q_INVOKABLE void deleteSelectedFiles(QObject* sender = nullptr) { (void)sender; commands_->deleteSelectedFiles(); }
    Q_INVOKABLE void doGetInfo(QObject* sender = nullptr) { (void)sender; commands_->doGetInfo(); }
    Q_INVOKABLE void doSaveShortcut(QObject* sender = nullptr) { (void)sender; commands_->doSaveShortcut(); }
    Q_INVOKABLE void addToFavorites(QObject* sender = nullptr) { (void)sender; commands_->addToFavorites(); }
    Q_INVOKABLE void previewButtonPressed(QObject* sender = nullptr);
    // The table's context menu (the caller owns it).
    QMenu* contextMenu() { return commands_->contextMenu(); }
    // A sheet on the view's window; `target` hears its action.
    void showSheet(const std::shared_ptr<QSSheet>& sheet, QObject* target);
    void showCautionSheet(const std::string& heading, const std::string& body);
    // A command on a window whose connection is gone (lost, or no longer
    // live) starts nothing: it shows "No longer connected" and answers true.
    bool checkConnectionAndShowSheetIfNoLongerConnected();
    // The sheet a command showed last (tests answer it).
    QSSheet* lastSheet() const { return lastSheet_.get(); }
    // A drag of the rows, as the table hands it out (the caller owns it).
    QMimeData* mimeDataForRows(const std::vector<int>& rows) const;
    // Type-select: selects the first item whose name starts with the text,
    // else the one sharing the longest prefix with it.
    void updateSelectionForTypedString(const QString& typed);
    // The drop's decision at a point of the table's viewport.
    bool handleDrop(const QMimeData* data, const QPoint& at, bool perform);

    // ---- Columns, sorting, fonts (TAFilesViewColumns) ----
    TAFilesViewColumns& tableColumns() const { return *tableColumns_; }
    Q_INVOKABLE void viewOptionsMenuItemChanged(QObject* sender) { tableColumns_->viewOptionsMenuItemChanged(sender); }
    Q_INVOKABLE void resetViewOptionsToDefaults(QObject* sender = nullptr) {
        (void)sender;
        tableColumns_->resetViewOptionsToDefaults();
    }
    Q_INVOKABLE void increaseFontSize(QObject* sender = nullptr) { (void)sender; tableColumns_->increaseFontSize(); }
    Q_INVOKABLE void decreaseFontSize(QObject* sender = nullptr) { (void)sender; tableColumns_->decreaseFontSize(); }
    // The table shows the listing again, in the columns' order (the
    // selection stays when the listing is the same).
    void rebuildModel();

    // ---- Selection (TAFilesViewSelection) ----
    TAFilesViewSelection& selection() const { return *selection_; }

    // ---- State ----
    const std::shared_ptr<TADirectoryListing>& listing() const { return listing_; }
    void setListing(std::shared_ptr<TADirectoryListing> listing);
    const std::shared_ptr<TADirectoryListing>& searchListing() const { return search_->searchListing(); }
    const TAFilesViewHistory& history() const { return navigation_->history(); }
    TAFilesViewSearchMode& search() const { return *search_; }
    bool searchMode() const { return search_->isOn(); }
    TAFilesTableView* tableView() const { return tblFiles_; }
    TADirectoryListingModel* model() const { return model_.get(); }
    OrrowfellSearchViewController* searchViewController() const { return search_->searchViewController(); }
    // The path heading, the window's title and the URLs of paths (TAFilesViewHeading).
    TAFilesViewHeading& heading() const { return *heading_; }

    // Path helpers of client paths.
    static std::string joinPath(const std::string& folder, const std::string& name);
    // The path's components after the root: "/Disk/Users" -> {"Disk", "Users"}.
    static std::vector<std::string> pathComponents(const std::string& path);
    // An absolute path as a user writes it, as a client path: one whose
    // first component names a disk stays as it is; any other is the server's
    // own path, under the disk mounted at "/". Which names are disks, the
    // connection's root path and its cached list of disks ("/") say.
    static std::string diskPathOf(TAConnection& connection, const std::string& path);
    // Whether diskPathOf needs the list of disks to answer for the path.
    static bool diskPathNeedsDiskList(TAConnection& connection, const std::string& path);

protected:
    void connectionClosed() override;

private:
    void buildMainView();
    void willRefresh();
    void willUpdate();
    void didUpdate();
    void didRefresh();
    void listingReplaced();

    std::shared_ptr<TADirectoryListing> listing_;
    std::unique_ptr<TADirectoryListingModel> model_;
    // The table of the listing shown before, kept for going back to it.
    std::unique_ptr<TADirectoryListingModel> spareModel_;
    std::unique_ptr<TAFilesViewColumns> tableColumns_;
    std::unique_ptr<TAFilesViewSelection> selection_;

    QPointer<TAFilesTableView> tblFiles_;
    std::unique_ptr<TAFilesViewHeading> heading_;
    std::unique_ptr<TAFilesViewSearchMode> search_;
    std::unique_ptr<TAFilesViewNavigation> navigation_;
    std::unique_ptr<TAFilesViewCommands> commands_;
    std::unique_ptr<TAFilesViewTransfers> transfers_;
    std::shared_ptr<QSSheet> lastSheet_;
};
