// The remote folder browser: one table of the items of one remote folder
// (a TADirectoryListing from the connection's listing cache) with a path
// heading whose parts are links, a back/forward history, the path menu of
// the toolbar, Go to Folder, user-chosen columns, sorting by header clicks,
// a font size and date formats fitted to the Date Modified column; and a
// search mode in which the kit's search view runs its searches on the
// remote Mac and the same table shows the results.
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
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include "browser/TAAbstractUIController.h"
#include "browser/TAFilesViewHistory.h"
#include "interface-kit/OrrowfellSearchViewController.h"
#include "interface-kit/QSDateText.h"
#include "protocol/TAFileItem.h"

class QSHypertextViewController;
class QSSheet;
class TADirectoryListing;
class TADirectoryListingModel;
class TAFilesWindowController;
class TAFilesViewController;
class TAShortcut;
class TATask;
class QMimeData;

// The table of items. Qt's keyboard search is off: letters, digits and
// punctuation typed less than kTypeSelectInterval apart select by name
// (TAFilesTableView.cpp, with the table's drag and drop); a double click or
// Return asks the view to open (or download) the selection. A drag starts
// on a row's drawn name or value; from the blank rest of a cell the mouse
// selects rows. Select All and Copy answer the Edit menu.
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
};

// The files view's cells drawn beyond the model's texts: dates in the
// view's date style, the Finder label as a coloured dot.
class TAFilesItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TAFilesItemDelegate(const QSDateStyle* style, QObject* parent) : QStyledItemDelegate(parent), style_(style) {}

    // What the cell draws on, in the option's rectangle: its icon and text
    // where its alignment and the layout direction put them, or the label's
    // dot (nothing for no label).
    QRect drawnRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QSDateStyle* style_;
};

class TAFilesViewController : public TAAbstractUIController, public OrrowfellSearchViewControllerDelegate {
    Q_OBJECT
public:
    using ItemPtr = std::shared_ptr<TAFileItem>;

    static constexpr const char* kSearchPath = "@search";
    static constexpr const char* kLastUsedGoToFolderStringKey = "lastUsedGoToFolderString";
    // Column and table defaults.
    static constexpr const char* kFontSizeKey = "filesListFontSize";
    static constexpr const char* kAlternatingRowsKey = "useAlternatingRowColorsInFilesLists";
    static constexpr const char* kColumnSettingsKey = "fileBrowserColumnSettings";
    static constexpr const char* kVisibleColumnsKey = "RDPrefFileListVisibleColumns";
    static constexpr const char* kColumnWidthsKey = "RDPrefFileListColumnWidths";
    static constexpr const char* kDefaultColumnKey = "COLUMN_DEFAULT";
    static constexpr double kMinFontSize = 9;
    static constexpr double kMaxFontSize = 16;
    static constexpr int kMinRowHeight = 18;
    static constexpr double kSelectNameWithinSeconds = 5;
    // The sample the date styles are fitted with.
    static constexpr const char* kSampleDate = "2005-09-25T12:55:00";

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
    Q_INVOKABLE void doBack(QObject* sender = nullptr) { (void)sender; performDoBack(false); }
    Q_INVOKABLE void doBackInNewWindow(QObject* sender = nullptr) { (void)sender; performDoBack(true); }
    Q_INVOKABLE void doBackButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void doForward(QObject* sender = nullptr) { (void)sender; performDoForward(false); }
    Q_INVOKABLE void doForwardInNewWindow(QObject* sender = nullptr) { (void)sender; performDoForward(true); }
    Q_INVOKABLE void doForwardButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void openParentDirectory(QObject* sender = nullptr) { (void)sender; performOpenParentDirectory(false); }
    Q_INVOKABLE void openParentDirectoryInNewWindow(QObject* sender = nullptr) { (void)sender; performOpenParentDirectory(true); }
    Q_INVOKABLE void openParentDirectoryButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void openSelectedDirectory(QObject* sender = nullptr) { (void)sender; performOpenSelectedDirectory(false); }
    Q_INVOKABLE void openSelectedDirectoryInNewWindow(QObject* sender = nullptr) { (void)sender; performOpenSelectedDirectory(true); }
    Q_INVOKABLE void openSelectedDirectoryButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void goToHome(QObject* sender = nullptr) { (void)sender; performGoToHome(false); }
    Q_INVOKABLE void goToHomeInNewWindow(QObject* sender = nullptr) { (void)sender; performGoToHome(true); }
    Q_INVOKABLE void goToHomeButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void goToFolder(QObject* sender = nullptr) { (void)sender; performGoToFolder(false); }
    Q_INVOKABLE void goToFolderInNewWindow(QObject* sender = nullptr) { (void)sender; performGoToFolder(true); }
    Q_INVOKABLE void goToFolderSheetAction(QObject* sheet);
    Q_INVOKABLE void doRefresh(QObject* sender = nullptr);
    Q_INVOKABLE void pathSelected(QObject* sender);
    Q_INVOKABLE void pathClicked(QObject* sender);
    Q_INVOKABLE void searchButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void userBeginSearch(QObject* sender = nullptr);
    Q_INVOKABLE void userBeginSearchInNewWindow(QObject* sender = nullptr);
    // Double click, Return: the selected folder (or link to one) opens, an
    // unreadable one beeps; files and several items are downloaded.
    void tableDoubleClicked();
    // What a Go to Folder entry opens (nothing for an empty entry).
    std::optional<std::string> pathForGoToFolderEntry(const std::string& entry);
    bool isItPossibleToOpenParentDirectory() const;

    // ---- Item commands (TAFilesViewCommands.cpp) ----
    // User defaults of the warnings before commands on many items.
    static constexpr const char* kMaxNewWindowsWithoutWarningKey = "maxNumberOfNewWindowsToCreateWithoutWarning";
    static constexpr const char* kMaxTrashWithoutWarningKey = "maxNumberOfItemsToTrashWithoutWarning";
    static constexpr const char* kMaxCopyWithoutWarningKey = "maxNumberOfItemsToCopyWithoutWarning";
    static constexpr const char* kMaxMoveWithoutWarningKey = "maxNumberOfItemsToMoveWithoutWarning";
    static constexpr const char* kDownloadThresholdKey = "RDPrefFilesMultipleDownloadConfirmationThreshold";
    static constexpr const char* kDontWarnInvisibleKey = "dontWarnWhenDownloadingInvisibleFiles";
    static constexpr const char* kDontWarnAliasKey = "dontWarnWhenDownloadingAliasOrSymbolicLink";
    static constexpr int kMinDownloadThreshold = 5;
    static constexpr int kMaxNameLength = 255;
    struct DownloadWarning {
        std::string heading;
        std::string body;
    };
    Q_INVOKABLE void downloadButtonPressed(QObject* sender = nullptr);
    void showDownloadOptionsSheetForFileItems(const std::vector<ItemPtr>& items);
    void preflightDownloadFileItems(const std::vector<ItemPtr>& items, const std::optional<std::string>& destination);
    std::vector<DownloadWarning> collectConfirmationWarningsForDownloadingItems(const std::vector<ItemPtr>& items) const;
    std::shared_ptr<QSSheet> showConfirmationSheet(const std::vector<DownloadWarning>& warnings,
                                                   const std::vector<ItemPtr>& items,
                                                   const std::optional<std::string>& destination);
    Q_INVOKABLE void confirmationSheetDidEnd(QObject* sheet);
    // Starts the download into the destination (the preferred download folder without one).
    std::shared_ptr<TATask> downloadFileItems(const std::vector<ItemPtr>& items, const std::optional<std::string>& destination);
    Q_INVOKABLE void uploadButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void uploadToSendersRepresentedObjectPath(QObject* sender);
    // Upload Folder…: the same dialog choosing one folder.
    Q_INVOKABLE void uploadFolderButtonPressed(QObject* sender = nullptr);
    void showUploadSelectionPanelForDestinationPath(const std::string& destination, bool folders = false);
    std::shared_ptr<TATask> beginUploadForFiles(const std::vector<std::string>& localPaths, const std::string& destination);
    Q_INVOKABLE void newFolderButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void newFolderSheetDidEnd(QObject* sheet);
    Q_INVOKABLE void renameButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void renameSheetDidEnd(QObject* sheet);
    void showCannotRenameDiskInfoSheet();
    Q_INVOKABLE void deleteSelectedFiles(QObject* sender = nullptr);
    Q_INVOKABLE void deleteConfirmationSheetEnded(QObject* sheet);
    std::shared_ptr<TATask> reallyDeleteSelectedFileItems();
    void copyFiles(const std::vector<std::string>& paths, const std::string& folder);
    void moveFiles(const std::vector<std::string>& paths, const std::string& folder);
    Q_INVOKABLE void confirmCopyFilesSheetDidEnd(QObject* sheet);
    Q_INVOKABLE void confirmMoveFilesSheetDidEnd(QObject* sheet);
    std::shared_ptr<TATask> reallyCopyFiles(const std::vector<std::string>& paths, const std::string& folder);
    std::shared_ptr<TATask> reallyMoveFiles(const std::vector<std::string>& paths, const std::string& folder);
    Q_INVOKABLE void doGetInfo(QObject* sender = nullptr);
    Q_INVOKABLE void confirmGetInfoSheetDidEnd(QObject* sheet);
    void reallyGetInfoForSelectedFileItems();
    Q_INVOKABLE void doSaveShortcut(QObject* sender = nullptr);
    // Writes the shortcut file of the shown folder; false (and a sheet) when it cannot.
    bool saveShortcutToFile(const std::string& file, bool includeUsername);
    std::string suggestedShortcutFileName() const;
    std::shared_ptr<TAShortcut> makeShortcutIncludingUsername(bool includeUsername) const;
    Q_INVOKABLE void addToFavorites(QObject* sender = nullptr);
    Q_INVOKABLE void previewButtonPressed(QObject* sender = nullptr);
    // The table's context menu (the caller owns it).
    QMenu* contextMenu();
    // The sheet a command showed last (tests answer it).
    QSSheet* lastSheet() const { return lastSheet_.get(); }
    // A drag of the rows, as the table hands it out (the caller owns it).
    QMimeData* mimeDataForRows(const std::vector<int>& rows) const;
    // The folder chosen in the file manager for a direct save: downloads the
    // dragged rows there at once, without warnings.
    std::shared_ptr<TATask> downloadRowsToDirectSaveFolder(const std::vector<int>& rows, const std::string& folder);
    // Type-select: selects the first item whose name starts with the text,
    // else the one sharing the longest prefix with it.
    void updateSelectionForTypedString(const QString& typed);
    // The drop's decision at a point of the table's viewport.
    bool handleDrop(const QMimeData* data, const QPoint& at, bool perform);

    // ---- Columns, sorting, fonts ----
    static std::vector<std::string> defaultColumnIdentifiers();
    static std::vector<std::string> preferredColumnIdentifiers();
    // A new "View Options" menu (the caller owns it).
    static QMenu* generateViewOptionsMenu(QWidget* parent = nullptr);
    static PlistDictionary tableProperties();
    static double minWidthForColumnId(const std::string& identifier);
    static double maxWidthForColumnId(const std::string& identifier);
    static double defaultWidthForColumnId(const std::string& identifier);
    static bool sortsDescendingFirst(const std::string& identifier);
    const std::vector<std::string>& columns() const { return columns_; }
    void setColumns(std::vector<std::string> columns) { columns_ = std::move(columns); }
    void setupTableView();
    void saveTableStateToPrefs();
    Q_INVOKABLE void viewOptionsMenuItemChanged(QObject* sender);
    void setColumnVisibility(bool visible, const std::string& identifier);
    Q_INVOKABLE void resetViewOptionsToDefaults(QObject* sender = nullptr);
    void sortDirectoryListing(const std::string& identifier);
    void updateSortIndicators();
    Q_INVOKABLE void increaseFontSize(QObject* sender = nullptr);
    Q_INVOKABLE void decreaseFontSize(QObject* sender = nullptr);
    void displayPreferencesDidChange();
    void adjustDateFormatBasedOnDateColumnWidths();
    const QSDateStyle& dateStyle() const { return dateStyle_; }
    const std::string& sortIdentifier() const { return sortIdentifier_; }
    bool sortedAscending() const { return sortedAscending_; }
    // The content size the table would need (the zoom of the files window).
    QSize optimalSize() const;

    // ---- Selection ----
    std::vector<ItemPtr> selectedFileItems() const;
    ItemPtr singleSelectedFileItem() const;
    // The selected rows, ascending, and how many there are: read from the
    // selection's ranges, a row each, however the selection was made.
    std::vector<int> selectedRowNumbers() const;
    std::size_t selectedRowCount() const;
    void selectItems(const std::optional<std::vector<ItemPtr>>& items);
    void selectItems(const std::vector<ItemPtr>& items);
    bool selectItemNamed(const std::string& name);
    void selectInitialItemsIfNecessary();
    void setInitialSelectionNames(std::vector<std::string> names) { initialSelectionNames_ = std::move(names); }
    void setFilenameToSelectWhenAdvisedItHasBeenAddedWithinAFewSeconds(const std::string& name);

    // ---- State ----
    const std::shared_ptr<TADirectoryListing>& listing() const { return listing_; }
    void setListing(std::shared_ptr<TADirectoryListing> listing);
    const std::shared_ptr<TADirectoryListing>& searchListing() const { return searchListing_; }
    const TAFilesViewHistory& history() const { return history_; }
    bool searchMode() const { return searchMode_; }
    void switchToSearchMode(bool on);
    TAFilesTableView* tableView() const { return tblFiles_; }
    TADirectoryListingModel* model() const { return model_.get(); }
    QSHypertextViewController* pathViewController() const { return pathViewController_.get(); }
    OrrowfellSearchViewController* searchViewController() const { return searchViewController_.get(); }
    QProgressBar* progressIndicator() const { return progressIndicator_; }
    // The heading's plain text (what the user reads).
    QString headingText() const;
    QString windowTitle() const;
    void updateWindowTitle();
    void updatePathMenu();
    // Nothing without a connection or when the listing has no parent.
    QMenu* generatePathMenu();
    void updateHeading();
    // "tamo://user@host:port/path/": each part percent-escaped on its own.
    std::string urlStringIncludingUsername(bool includeUsername, const std::optional<std::string>& relativePath) const;

    // ---- Search-view delegate ----
    bool searchViewControllerShouldPerformDefaultSearchForQuery(OrrowfellSearchViewController* view,
                                                                OrrowfellSearchQuery* query) override;
    bool searchViewControllerShouldPerformDefaultStopForQuery(OrrowfellSearchViewController* view,
                                                              OrrowfellSearchQuery* query) override;

    // Path helpers of client paths.
    static std::string joinPath(const std::string& folder, const std::string& name);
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
    // Upload… and Upload Folder…: the dialog for the shown folder (beeps without one).
    void showUploadSelectionPanelForShownFolder(bool folders);
    void performDoBack(bool newWindow);
    void performDoForward(bool newWindow);
    void performOpenParentDirectory(bool newWindow);
    void performOpenSelectedDirectory(bool newWindow);
    void performGoToHome(bool newWindow);
    void performGoToFolder(bool newWindow);
    std::optional<std::string> commonParentOfSelection() const;
    void preserveVisibleRectAndSelectionForCurrentPath();
    void restoreVisibleRectAndSelectionForCurrentPath();
    void rebuildModel();
    // The items of the table's selected rows in that model.
    std::vector<ItemPtr> selectedFileItems(const TADirectoryListingModel& model) const;
    // The selected rows as spans of neighbouring rows, ascending, not overlapping.
    std::vector<std::pair<int, int>> selectedRowSpans() const;
    // Scrolls the first selected row into view.
    void scrollToSelection();
    void stopObservingListing();
    // The owner token of the listing's observers on the connection's centre.
    char listingObserverToken_ = 0;
    void willRefresh();
    void willUpdate();
    void didUpdate();
    void didRefresh();
    void listingReplaced();
    void spotlightSearchDidEnd();
    void setProgressRunning(bool running);
    void tableViewDidClickTableColumn(int section);
    void tableViewColumnDidResize(int section);
    QWidget* searchResultsHolder();
    // The View Options items act on this view; their check marks follow its columns.
    void connectViewOptionsMenu(QMenu* menu);

    std::shared_ptr<TADirectoryListing> listing_;
    std::shared_ptr<TADirectoryListing> searchListing_;
    std::unique_ptr<TADirectoryListingModel> model_;
    // The table of the listing shown before, kept for going back to it.
    std::unique_ptr<TADirectoryListingModel> spareModel_;
    std::vector<std::string> columns_;
    std::vector<std::string> initialSelectionNames_;
    QSDateStyle dateStyle_{QSDateStyle::Medium, false};
    std::string sortIdentifier_;
    bool sortedAscending_ = true;
    std::vector<ItemPtr> cachedSelectedItems_;
    bool hasCachedSelection_ = false;
    TAFilesViewHistory history_;
    bool didInitialSelection_ = false;
    std::string filenameToSelect_;
    double filenameToSelectDeadline_ = 0;  // seconds since the epoch
    bool searchMode_ = false;
    bool tableViewSetupInProgress_ = false;

    QPointer<TAFilesTableView> tblFiles_;
    QPointer<QProgressBar> progressIndicator_;
    QPointer<QWidget> pathViewControllerEnclosure_;
    QPointer<QWidget> searchResultsHolder_;
    std::unique_ptr<QSHypertextViewController> pathViewController_;
    std::unique_ptr<OrrowfellSearchViewController> searchViewController_;
    QPointer<QMenu> headerMenu_;
    std::shared_ptr<QSSheet> lastSheet_;
    std::vector<ItemPtr> pendingItems_;
    std::optional<std::string> pendingDestination_;
    std::vector<std::string> pendingPaths_;
    std::string pendingFolder_;
    void showSheet(const std::shared_ptr<QSSheet>& sheet);
    void showCautionSheet(const std::string& heading, const std::string& body);
    // A command on a window whose connection is gone (lost, or no longer
    // live) starts nothing: it shows "No longer connected" and answers true.
    bool checkConnectionAndShowSheetIfNoLongerConnected();
};
