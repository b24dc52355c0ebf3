/*
 * Connects a table to the folders of a remote computer. openPath takes a listing from the
 * connection's cache, rebuildModel wraps it in a table model, and the model's signals come back to
 * willRefresh, willUpdate, didUpdate and didRefresh, which keep the progress, selection and
 * heading in step. The work on columns, selection, heading, search, history, commands and
 * transfers is left to helper objects that are handed a reference to this controller and share its
 * listing, table and connection. The listing and the model must change together, so listing_ is
 * set through setListing. All of it belongs to the main thread.
 */
#include "browser/TAFilesViewController.h"

#include <algorithm>
#include <limits>

#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmapCache>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "browser/TABrowserNibs.h"
#include "browser/TADirectoryListing.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesCache.h"
#include "browser/TAFilesWindowController.h"
#include "browser/TAGetInfoWindowController.h"
#include "browser/TAIconCache.h"
#include "windows/TAImageCache.h"
#include "browser/TAListingOrder.h"
#include "browser/TASpotlightVirtualDirectoryListing.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/Tessel.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/QSTextAdditions.h"
#include "interface-kit/QSToolbarItem.h"
#include "platform/files/PathNames.h"
#include "protocol/TAFileItemExtensions.h"
#include "session/TAShortcut.h"
#include "windows/TAWindowManager.h"

namespace {

// Alt is the Option key of a Mac keyboard; held down, it makes the navigation commands open a new
// window. Qt reports the keys as of the last event it handled, so this has to be asked while the
// click is being handled.
bool optionKeyDown() { return QApplication::keyboardModifiers() & Qt::AltModifier; }

}  // namespace

// Splits a path at its slashes and drops empty parts: "/Users//Shared/" gives "Users" and
// "Shared", while "/" and an empty path give an empty list.
std::vector<std::string> TAFilesViewController::pathComponents(const std::string& path) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t slash = path.find('/', at);
        // The last part may have no slash after it, so the end of the string stands in for one. at
        // then moves past the end, which stops the loop.
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) out.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

namespace {

// The toolbar's images are the desktop theme's icons under the names the
// toolbar definition gives them (the kit looks names up in the pixmap
// cache before its own resources); made once, before the toolbar loads.
void provideToolbarImages() {
    static bool provided = false;
    if (provided) return;
    // Set before the work is done: a theme that lacks some of the icons is not searched again for
    // the next window.
    provided = true;
    static const std::pair<const char*, std::vector<const char*>> kImages[] = {
        {"Back", {"go-previous"}},
        {"Forward", {"go-next"}},
        {"Path", {"folder"}},
        {"Refresh", {"view-refresh"}},
        {"NewFolder", {"folder-new"}},
        {"Download", {"go-down", "document-save"}},
        {"Upload", {"go-up", "document-send"}},
        {"GetInfo", {"dialog-information", "document-properties"}},
        {"Delete", {"user-trash", "edit-delete"}},
        {"ViewOptions", {"view-list-details", "view-list", "view-list-symbolic", "view-more", "preferences-system"}},
        {"Search", {"system-search", "edit-find"}},
    };
    for (const auto& [name, themeNames] : kImages) {
        QPixmap existing;
        // An image that is already in the cache under this name is kept.
        if (QPixmapCache::find(QString::fromLatin1(name), &existing)) continue;
        // The names are tried in order and the first icon the theme has is taken: "go-down" for
        // Download, then "document-save". If none is found nothing is inserted, and the kit falls
        // back on its own resources.
        for (const char* themeName : themeNames) {
            const QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
            if (icon.isNull()) continue;
            QPixmapCache::insert(QString::fromLatin1(name), icon.pixmap(32, 32));
            break;
        }
    }
}

}  // namespace

// ---- Creation ----

TAFilesViewController::TAFilesViewController(std::shared_ptr<TAConnection> connection,
                                             std::optional<std::string> path, std::vector<std::string> names)
    : TAAbstractUIController(std::move(connection)),
      tableColumns_(std::make_unique<TAFilesViewColumns>(*this)),
      selection_(std::make_unique<TAFilesViewSelection>(*this, std::move(names))),
      heading_(std::make_unique<TAFilesViewHeading>(*this)),
      search_(std::make_unique<TAFilesViewSearchMode>(*this)),
      navigation_(std::make_unique<TAFilesViewNavigation>(*this)),
      commands_(std::make_unique<TAFilesViewCommands>(*this)),
      transfers_(std::make_unique<TAFilesViewTransfers>(*this)) {
    // The helpers were made before any widget existed. From here the order counts: the images
    // before the toolbar can ask for them, the main view before setupTableView, which needs the
    // table, and openPath last, as it uses the table, the heading and the helpers together.
    provideToolbarImages();
    buildMainView();
    tableColumns_->setupTableView();
    QSNotificationCenter::defaultCenter().addObserver(this, TADisplayPreferencesDidChangeNotification, nullptr,
                                                      [this](const QSNotification&) {
                                                          tableColumns_->displayPreferencesDidChange();
                                                      });
    openPath(path.value_or("/"));
}

TAFilesViewController::~TAFilesViewController() {
    // The observer goes first, because its lambda uses tableColumns_ and must not be called while
    // the view is being taken apart.
    QSNotificationCenter::defaultCenter().removeObserver(this);
    search_->cancelSearch();
    // The table lets go of its model before the model is deleted, and so does not react to rows
    // vanishing under it. The widgets themselves go last, with the main view.
    if (tblFiles_) tblFiles_->setModel(nullptr);
    model_.reset();
    spareModel_.reset();
    search_->deleteDetachedView();
    delete mainView();
}

void TAFilesViewController::buildMainView() {
    QWidget* view = taInstantiateBrowserNib("FilesView");
    setMainView(view);
    tblFiles_ = QSNib::outlet<TAFilesTableView>(view, "tblFiles");
    setInitialFirstResponder(tblFiles_);
    // The delegate is given a pointer to the date style held by the columns. The pointer stays
    // good because the destructor's body deletes the table before the members are destroyed.
    tblFiles_->setItemDelegate(new TAFilesItemDelegate(&tableColumns_->dateStyle(), tblFiles_));
    connect(tblFiles_, &TAFilesTableView::openRequested, this, [this] { tableDoubleClicked(); });
    tblFiles_->setController(this);
    tblFiles_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tblFiles_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = contextMenu();
        // A menu hides before the chosen item's action is triggered. Deleting it right here would
        // take the action with it; deleteLater waits until control is back in the event loop.
        connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater, Qt::QueuedConnection);
        // The point arrives in the viewport's coordinates, not the table's, so it is mapped from
        // there. popup() returns at once, which is why the menu is deleted by the connection
        // above.
        menu->popup(tblFiles_->viewport()->mapToGlobal(at));
    });
    tableColumns_->followTableHeader();

    heading_->build(view);
}

// ---- Opening paths ----

bool TAFilesViewController::openPath(const std::string& path, bool informingHistory, bool inNewWindow) {
    // Shows a path in this window or a new one. Search is opened as a path too, kSearchPath, so it
    // passes through the same steps and enters the history like a folder. False is returned for an
    // empty path.
    if (path.empty()) {
        QApplication::beep();
        return false;
    }
    // A relative path is a mistake in the calling code and not of the user, so it raises where an
    // empty path just beeps.
    if (path[0] != '/' && path[0] != '@') TA_RAISE("Invalid (non-absolute) path encountered internally (AZDGT0)");
    if (inNewWindow) {
        std::shared_ptr<TAFilesWindowController> controller;
        // A search in a new window first opens the folder shown here, or "/" without one, and then
        // turns that window to search.
        if (path.rfind(kSearchPath, 0) == 0) {
            const std::string here = listing_ && listing_->path() ? *listing_->path() : std::string("/");
            controller = TAFilesWindowController::make(connection(), here);
            if (controller && controller->filesViewController())
                controller->filesViewController()->openPath(kSearchPath, true, false);
        } else {
            controller = TAFilesWindowController::make(connection(), path);
        }
        if (controller) controller->showWindow();
        return true;
    }
    auto cache = connection() ? TAFilesCache::cacheOf(*connection()) : nullptr;
    heading_->setProgressRunning(false);
    // Must come before the listing changes: it saves the scroll position and selection while the
    // table still shows the folder being left.
    navigation_->preserveVisibleRectAndSelectionForCurrentPath();
    if (path == kSearchPath) {
        search_->switchToSearchMode(true);
    } else {
        search_->switchToSearchMode(false);
        if (cache) {
            // The cache may hand out a listing that was filled earlier. That one is shown as it
            // is, without asking the server again.
            auto listing = cache->listingForPath(path);
            setListing(listing);
            // A refresh is started for a listing that has not been read and is not being read now.
            // isRefreshing is asked again afterwards, so the progress runs both for this refresh
            // and for one that was already under way.
            if (!listing->hasRefreshed() && !listing->isRefreshing()) listing->refresh();
            if (listing->isRefreshing()) heading_->setProgressRunning(true);
        } else {
            setListing(nullptr);
        }
    }
    // The history learns of the path before the restore below, which looks up what was saved for
    // the current path.
    if (informingHistory) navigation_->viewedPath(path);
    navigation_->restoreVisibleRectAndSelectionForCurrentPath();
    tableColumns_->updateSortIndicators();
    navigation_->updatePathMenu();
    heading_->updateHeading();
    heading_->updateWindowTitle();
    // Names given at creation can be selected now if the listing was filled already. Otherwise
    // didRefresh tries again once the items have come.
    selection_->selectInitialItemsIfNecessary();
    return true;
}

void TAFilesViewController::setListing(std::shared_ptr<TADirectoryListing> listing) {
    listing_ = std::move(listing);
    rebuildModel();
}

// Gives the table a model for the current listing_ and columns; also used when the columns change
// and the folder does not. The former model stays alive in old until the table has been given the
// new one, since the selection is read from it and the table still points to it.
void TAFilesViewController::rebuildModel() {
    if (!tblFiles_) return;
    QItemSelectionModel* oldSelection = tblFiles_->selectionModel();
    auto old = std::move(model_);
    // The view follows its listing through the model it shows, not the spare.
    if (old) disconnect(old.get(), nullptr, this, nullptr);
    // The selection carries over when the table shows the same listing again (new columns).
    const bool sameListing = old && old->listing() == listing_;
    // The former model is passed in, because model_ is empty after the move above.
    const auto selected = sameListing ? selection_->selectedFileItems(*old) : std::vector<ItemPtr>{};
    if (listing_) {
        const auto& columns = tableColumns_->columns();
        // The table of the folder shown before (Back, Forward) is kept
        // current meanwhile: a large folder comes back without sorting again.
        if (spareModel_ && spareModel_->listing() == listing_ && spareModel_->columns() == columns)
            model_ = std::move(spareModel_);
        else
            model_ = std::make_unique<TADirectoryListingModel>(listing_, columns);
        // Needed for the spare as well: the user may have changed the order since it was set
        // aside.
        model_->sortBy(tableColumns_->sortIdentifier(), tableColumns_->sortedAscending());
        // A spare arrives here without these connections, as they were cut when it was set aside.
        // Both kinds of model can therefore be connected alike, with no signal handled twice.
        connect(model_.get(), &TADirectoryListingModel::willRefresh, this, &TAFilesViewController::willRefresh);
        connect(model_.get(), &TADirectoryListingModel::willUpdate, this, &TAFilesViewController::willUpdate);
        connect(model_.get(), &TADirectoryListingModel::didUpdate, this, &TAFilesViewController::didUpdate);
        connect(model_.get(), &TADirectoryListingModel::didRefresh, this, &TAFilesViewController::didRefresh);
        connect(model_.get(), &TADirectoryListingModel::replaced, this, &TAFilesViewController::listingReplaced);
        connect(model_.get(), &TADirectoryListingModel::searchDidEnd, this,
                [this] { search_->spotlightSearchDidEnd(); });
    }
    tblFiles_->setModel(model_.get());
    // setModel gives the table a new selection model and leaves the former one undeleted.
    // deleteLater is used because one of its signals may still be on its way through the code that
    // led here.
    if (oldSelection && oldSelection != tblFiles_->selectionModel()) oldSelection->deleteLater();
    // Going from folder A to B puts A's model aside; going back to A takes it out again and puts
    // B's in its place. Opening C from B instead replaces A's with B's. After a change of columns
    // alone the former model is dropped, as its columns no longer fit.
    if (old && !sameListing && listing_) spareModel_ = std::move(old);
    old.reset();
    // The selection model is a new one after each setModel, so the toolbar has to be connected
    // again. Items such as Download and Delete depend on the number of selected rows.
    if (tblFiles_->selectionModel())
        connect(tblFiles_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            if (auto* manager = toolbarManager())
                if (auto* toolbar = manager->generatedToolbar()) toolbar->validateVisibleItems();
        });
    // Widths per column, as saved.
    if (model_) tableColumns_->applySavedColumnWidths();
    // Comes after setModel, because the selection model that receives the items did not exist
    // before.
    if (listing_ && !selected.empty()) selection_->selectItems(selected);
}

// ---- The listing's notifications ----

void TAFilesViewController::willRefresh() {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    // A refresh can begin without openPath, through doRefresh for example, so the progress is
    // started here too.
    heading_->setProgressRunning(true);
    heading_->updateHeading();
}

void TAFilesViewController::willUpdate() {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    // The first half of a pair: the selection is saved before the rows change, and
    // listingDidUpdate restores it in didUpdate. One without the other would lose the selection or
    // restore a stale one.
    selection_->listingWillUpdate();
}

void TAFilesViewController::didUpdate() {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    selection_->listingDidUpdate();
    heading_->updateHeading();
}

void TAFilesViewController::didRefresh() {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    if (listing_ && listing_->isRefreshing()) return;  // custom icons arrived mid-stream
    if (model_) model_->takeArrivals();
    heading_->setProgressRunning(false);
    navigation_->updatePathMenu();
    heading_->updateHeading();
    // Refresh is disabled while the listing is being read, so the toolbar is validated again now
    // that it has ended.
    if (auto* manager = toolbarManager())
        if (auto* toolbar = manager->generatedToolbar()) toolbar->validateVisibleItems();
    selection_->selectInitialItemsIfNecessary();
}

// The cache may hold another listing object for the same path now. It is fetched and shown
// directly and not through openPath, which would save and restore positions and could add to the
// history although the user has gone nowhere.
void TAFilesViewController::listingReplaced() {
    if (!listing_ || !connection()) return;
    auto cache = TAFilesCache::cacheOf(*connection());
    auto path = listing_->path();
    if (!cache || !path) return;
    if (tblFiles_) tblFiles_->clearSelection();
    auto listing = cache->listingForPath(*path);
    setListing(listing);
    if (!listing->hasRefreshed() && !listing->isRefreshing()) listing->refresh();
}

// ---- Navigation ----

void TAFilesViewController::doBackButtonPressed(QObject*) { navigation_->doBack(optionKeyDown()); }
void TAFilesViewController::doForwardButtonPressed(QObject*) { navigation_->doForward(optionKeyDown()); }
void TAFilesViewController::openParentDirectoryButtonPressed(QObject*) { navigation_->openParentDirectory(optionKeyDown()); }
void TAFilesViewController::openSelectedDirectoryButtonPressed(QObject*) {
    navigation_->openSelectedDirectory(optionKeyDown());
}
void TAFilesViewController::goToHomeButtonPressed(QObject*) { navigation_->goToHome(optionKeyDown()); }

// "/Users" and "Music" give "/Users/Music"; "/" and "Music" give "/Music", without a doubled
// slash. An empty folder gives the bare name.
std::string TAFilesViewController::joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

void TAFilesViewController::tableDoubleClicked() {
    if (!listing_ || selection_->selectedRowCount() == 0) return;
    // One folder (or link to one) opens; files and several items download.
    if (auto item = selection_->singleSelectedFileItem(); item && item->isLogicalContainerOrMacAliasToOne()) {
        // A folder marked as unreadable is not opened, so the table stays on the present one.
        if (item->serverCantRead()) {
            QApplication::beep();
            return;
        }
        // An alias opens at its target. An empty result means that there is no resolved path, and
        // the item's own path is used.
        std::string path = TAFileItemExtensions::runtimeResolvedPath(*item);
        if (path.empty()) path = listing_->tamoPathForFileItem(*item);
        openPath(path, optionKeyDown());
        return;
    }
    downloadButtonPressed();
}

void TAFilesViewController::doRefresh(QObject*) {
    // Search results are not refreshed this way; validateUserInterfaceItem disables the command
    // for them.
    if (!listing_ || dynamic_cast<TASpotlightVirtualDirectoryListing*>(listing_.get())) return;
    // Emptied by the refresh first, the table then sorts nothing.
    listing_->refresh();
    // A refresh by the user therefore also puts the table back in the order of names.
    tableColumns_->sortByName();
}

// ---- Go to Folder ----

bool TAFilesViewController::diskPathNeedsDiskList(TAConnection& connection, const std::string& path) {
    // Tells whether the list of disks must be consulted to understand a path. With the root
    // "/Macintosh HD", the path "/Macintosh HD/Users" begins with the boot disk and needs no list,
    // while "/Users" does. An unknown root, or "/", which has no components, also needs it; the
    // path "/" does not.
    const auto parts = pathComponents(path);
    if (parts.empty()) return false;
    auto root = connection.pathToRoot();
    return !root || pathComponents(*root) != std::vector<std::string>{parts.front()};
}

// Puts the boot disk in front of a path that names no disk. With the root "/Macintosh HD",
// "/Users" becomes "/Macintosh HD/Users", while "/Backup/Old" stays as it is if the list holds a
// disk "Backup".
std::string TAFilesViewController::diskPathOf(TAConnection& connection, const std::string& path) {
    if (!diskPathNeedsDiskList(connection, path)) return path;
    // A disk path names a disk first: the boot disk, or one the disk list holds.
    const auto parts = pathComponents(path);
    // The list is looked at as it stands and no refresh is asked for here. A caller for whom
    // diskPathNeedsDiskList is true should have it loaded first, or a second disk is taken for a
    // folder on the boot disk.
    if (auto cache = TAFilesCache::cacheOf(connection))
        if (cache->listingForPath("/")->itemNamed(parts.front()) != nullptr) return path;
    auto root = connection.pathToRoot();
    // Without a usable root there is nothing to put in front, so the path goes back unchanged.
    if (!root || *root == "/") return path;
    return *root + path;
}

// ---- Heading, path menu, title ----

void TAFilesViewController::pathClicked(QObject*) {
    if (auto path = heading_->clickedPath()) openPath(*path, optionKeyDown());
}

void TAFilesViewController::pathSelected(QObject* sender) {
    // The path to open lies in the action's data, so a sender that is not an action is ignored.
    auto* action = qobject_cast<QAction*>(sender);
    if (!action) return;
    openPath(action->data().toString().toStdString(), optionKeyDown());
}

QImage TAFilesViewController::headingImage() const {
    // Stays empty without a connection, and the image is then asked for with no colour.
    std::optional<QColor> color;
    if (connection()) {
        TAConnectionColor c = connection()->color();
        color = qs_colorFromConnectionColor(c.red, c.green, c.blue);
    }
    return TAImageCache::sharedCache().textImageNamed(connectionName(), color);
}

void TAFilesViewController::windowDidShowForTheFirstTime() {
    if (tblFiles_) tblFiles_->setFocus();
}

// The two items with menus are handled here and the rest go to the base class. Both menus are made
// anew at each call, so the path menu follows the folder shown at that time.
bool TAFilesViewController::updateToolbarItem(QSToolbarItem* item) {
    if (item && item->identifier() == "Path") {
        item->setMenu(navigation_->generatePathMenu());
        return true;
    }
    if (item && item->identifier() == "View Options") {
        // The same menu as the table header's, its items on this view.
        QMenu* menu = TAFilesViewColumns::generateViewOptionsMenu();
        tableColumns_->connectViewOptionsMenu(menu);
        item->setMenu(menu);
        return true;
    }
    return TAAbstractUIController::updateToolbarItem(item);
}

// ---- Validation ----

bool TAFilesViewController::validateUserInterfaceItem(const QString& qaction, QObject* item) {
    // Comes before all the other tests: without a live connection every command is disabled,
    // including those that need no server, such as Back.
    if (!connection() || !connection()->isConnected()) return false;
    const std::string action = qaction.toStdString();
    const std::size_t selected = selection_->selectedRowCount();
    const bool isSearchListing = listing_ && dynamic_cast<TASpotlightVirtualDirectoryListing*>(listing_.get());
    // Compares the text, not the pointers, as action is a std::string.
    auto is = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return action == n; });
    };
    if (is({"doGetInfo", "downloadButtonPressed", "deleteSelectedFiles"})) return selected > 0;
    if (is({"openParentDirectory", "openParentDirectoryInNewWindow", "openParentDirectoryButtonPressed"}))
        return navigation_->isItPossibleToOpenParentDirectory();
    if (is({"openSelectedDirectory", "openSelectedDirectoryInNewWindow", "openSelectedDirectoryButtonPressed"})) {
        auto one = selection_->singleSelectedFileItem();
        return one && one->isLogicalContainerOrMacAliasToOne();
    }
    if (action == "doRefresh") return listing_ && !listing_->isRefreshing() && !isSearchListing;
    // These need a real folder that could be read: not search results, and not a listing that
    // failed.
    if (is({"uploadButtonPressed", "uploadFolderButtonPressed", "newFolderButtonPressed"})) return listing_ && !listing_->failed() && !isSearchListing;
    if (action == "renameButtonPressed") return selected == 1;
    if (is({"doBack", "doBackInNewWindow", "doBackButtonPressed"})) return navigation_->history().previousPath().has_value();
    if (is({"doForward", "doForwardInNewWindow", "doForwardButtonPressed"})) return navigation_->history().nextPath().has_value();
    // An empty result means that the command is not one of the columns'. A false inside it is an
    // answer and is returned as such.
    if (auto columnsItem = tableColumns_->validateUserInterfaceItem(action, item)) return *columnsItem;
    // A shortcut names a folder: the search results have none.
    if (action == "doSaveShortcut") return !search_->isOn();
    if (action == "addToFavorites") return !search_->isOn();
    // Search depends on the version of the remote system, and it cannot be begun again while it is
    // on.
    if (is({"searchButtonPressed", "userBeginSearch", "userBeginSearchInNewWindow"}))
        return connection()->remoteMacOSXVersion() >= 0x1040 && !search_->isOn();
    return TAAbstractUIController::validateUserInterfaceItem(qaction, item);
}

// ---- Search mode ----

void TAFilesViewController::searchButtonPressed(QObject*) {
    if (optionKeyDown()) userBeginSearchInNewWindow();
    else userBeginSearch();
}

void TAFilesViewController::userBeginSearch(QObject*) {
    openPath(kSearchPath, true, false);
    // Comes after openPath, which switches the view to search mode.
    search_->makeFirstResponder();
}

void TAFilesViewController::userBeginSearchInNewWindow(QObject*) { openPath(kSearchPath, true, true); }

// ---- Sheets ----

void TAFilesViewController::showSheet(const std::shared_ptr<QSSheet>& sheet, QObject* target) {
    // The target is the object whose method, named by setAction, is called at the end. The
    // commands pass themselves, while the controller's own sheets pass the controller.
    sheet->setTarget(target);
    sheet->setHostWindow(window());
    // The callers let go of their pointer when they return, long before the user answers. This
    // field keeps a reference until another sheet takes its place.
    lastSheet_ = sheet;
    sheet->showSheet();
}

bool TAFilesViewController::checkConnectionAndShowSheetIfNoLongerConnected() {
    // The object can outlast the link it stands for, so having a connection is not enough.
    if (connection() && connection()->isConnected()) return false;
    auto sheet = QSSheet::infoSheet();
    sheet->setHeading("%@", tr("No longer connected").toStdString());
    sheet->setBody("%@", tr("The operation could not be performed, because you are no longer connected to the remote "
                            "computer \"%1\"")
                             .arg(qstr(connectionName()))
                             .toStdString());
    showSheet(sheet, this);
    return true;
}

void TAFilesViewController::showCautionSheet(const std::string& heading, const std::string& body) {
    auto sheet = QSSheet::cautionSheet();
    // The texts may hold names the user typed, percent signs included, so they are passed as
    // arguments and not as formats.
    sheet->setHeading("%@", heading);
    sheet->setBody("%@", body);
    showSheet(sheet, this);
}

void TAFilesViewController::previewButtonPressed(QObject*) { Tessel::msg("Previewing files is not yet implemented."); }

// ---- Revealing ----

bool TAFilesViewController::revealRemotePaths(const std::vector<std::string>& paths,
                                              const std::shared_ptr<TAConnection>& connection,
                                              std::shared_ptr<TAFilesWindowController>* windowController) {
    // With nothing to show or no connection it returns at once and leaves windowController
    // untouched.
    if (paths.empty() || !connection) return true;
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(lastPathComponent(p));
    // Both lists of names are sorted, so the order in which items were selected or passed makes no
    // difference.
    std::sort(names.begin(), names.end());
    // The folder comes from the first path alone, so all the paths must lie in the same folder.
    const std::string folder = tamo::files::parentOf(paths.front());
    if (auto* manager = TAWindowManager::sharedApplicationManager()) {
        for (const auto& c : manager->windowControllersOfClassNamed(TAFilesWindowController::kClassName)) {
            auto files = std::dynamic_pointer_cast<TAFilesWindowController>(c);
            if (!files || !files->filesViewController()) continue;
            auto* view = files->filesViewController();
            // path() may be empty; an empty value does not equal the folder, so such a window is
            // passed over.
            if (!view->listing() || view->listing()->path() != folder) continue;
            std::vector<std::string> selected;
            for (const auto& item : view->selection().selectedFileItems()) selected.push_back(item->fileName());
            std::sort(selected.begin(), selected.end());
            // A window is reused when it has exactly these items selected. For "a.txt" and
            // "b.txt", one with just "a.txt" selected is left as the user has it, and a new window
            // opens below.
            if (selected != names) continue;
            files->showWindow();
            if (windowController) *windowController = files;
            return true;
        }
    }
    // The names go along to the new window, so that its view can select them once the listing has
    // them.
    auto files = TAFilesWindowController::make(connection, folder, names);
    if (files) files->showWindow();
    if (windowController) *windowController = files;
    return true;
}

// ---- Connection closed ----

void TAFilesViewController::connectionClosed() {
    // Goes first: it takes the model from the table, and the commands, which test listing(), find
    // no folder to work on from then on. The heading then replaces what it showed of the folder.
    setListing(nullptr);
    if (tblFiles_) tblFiles_->horizontalHeader()->hide();
    heading_->showDisconnected();
    heading_->setProgressRunning(false);
    if (auto* manager = toolbarManager())
        if (QSToolbarItem* item = manager->itemWithIdentifier("View Options")) item->setEnabled(false);
}
