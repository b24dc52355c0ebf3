/*
 * Turns each request to move into a path and hands it to the view's openPath, or beeps when no
 * path can be worked out. Back and Forward look at the neighbouring history entry first and move
 * the position only once the open has succeeded. Go to Folder runs in two steps: one method shows
 * a sheet with this object as its target, and the sheet's action later stores the entry and
 * resolves it. The view state of a place travels through the history's property table, written by
 * the preserve method and read by the restore method.
 */
#include "browser/TAFilesViewNavigation.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>

#include "browser/TADirectoryListing.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesCache.h"
#include "browser/TAFilesViewController.h"
#include "browser/TAIconCache.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/QSTextAdditions.h"
#include "interface-kit/QSToolbarItem.h"
#include "platform/files/PathNames.h"
#include "protocol/TAFileItemExtensions.h"
#include "session/TAConnection.h"

namespace {

QSUserDefaults& defaults() { return QSUserDefaults::standardUserDefaults(); }

}  // namespace

void TAFilesViewNavigation::doBack(bool newWindow) {
    auto previous = history_.previousPath();
    if (!previous) {
        QApplication::beep();
        return;
    }
    // The position moves only when openPath returns true, so after a failed open the history still
    // points at the place that was current. The restore below must come after this step, because
    // it looks up the state under the current path.
    if (view_.openPath(*previous, false, newWindow)) history_.wentBack();
    restoreVisibleRectAndSelectionForCurrentPath();
    updatePathMenu();
}

void TAFilesViewNavigation::doForward(bool newWindow) {
    auto next = history_.nextPath();
    if (!next) {
        QApplication::beep();
        return;
    }
    if (view_.openPath(*next, false, newWindow)) history_.wentForward();
    restoreVisibleRectAndSelectionForCurrentPath();
    updatePathMenu();
}

// Gives a way up for a listing without a parent of its own. The selected items must all lie in one
// folder: /Disk/a/x and /Disk/a/y give /Disk/a, while adding /Disk/b/z gives nothing. One item
// without a full path also gives nothing, as does an empty selection.
std::optional<std::string> TAFilesViewNavigation::commonParentOfSelection() const {
    const auto items = view_.selection().selectedFileItems();
    if (items.empty() || !view_.listing()) return std::nullopt;
    std::optional<std::string> common;
    for (const auto& item : items) {
        const std::string full = TAFileItemExtensions::runtimeFullPath(*item);
        if (full.empty()) return std::nullopt;
        const std::string parent = tamo::files::parentOf(full);
        if (common && *common != parent) return std::nullopt;
        common = parent;
    }
    return common;
}

bool TAFilesViewNavigation::isItPossibleToOpenParentDirectory() const {
    if (!view_.listing()) return false;
    // The root is ruled out before the selection is asked, since items selected there could
    // otherwise yield a common parent.
    if (view_.listing()->path() && *view_.listing()->path() == "/") return false;
    return view_.listing()->hasParentDirectory() || commonParentOfSelection().has_value();
}

void TAFilesViewNavigation::openParentDirectory(bool newWindow) {
    // The listing's own parent wins over the selection; the selection counts only when the listing
    // has no parent or no path.
    if (view_.listing() && view_.listing()->hasParentDirectory() && view_.listing()->path()) {
        view_.openPath(tamo::files::parentOf(*view_.listing()->path()), newWindow);
        return;
    }
    auto common = commonParentOfSelection();
    if (!common) {
        VLOG_DEBUG("virtual listing and discontiguous selection: can't go to parent in this case");
        QApplication::beep();
        return;
    }
    view_.openPath(*common, newWindow);
}

void TAFilesViewNavigation::openSelectedDirectory(bool newWindow) {
    auto item = view_.selection().singleSelectedFileItem();
    if (!item || !view_.listing() || !item->isLogicalContainer()) {
        QApplication::beep();
        return;
    }
    std::string path = TAFileItemExtensions::runtimeResolvedPath(*item);
    // An item that has no resolved path gets one built by the listing it is shown in.
    if (path.empty()) path = view_.listing()->tamoPathForFileItem(*item);
    view_.openPath(path, newWindow);
}

void TAFilesViewNavigation::goToHome(bool newWindow) {
    auto home = view_.connection() ? view_.connection()->pathToHome() : std::nullopt;
    if (!home || home->empty()) {
        QApplication::beep();
        return;
    }
    view_.openPath(*home, newWindow);
}

void TAFilesViewNavigation::goToFolder(bool newWindow) {
    // The list of disks tells a disk path from a UNIX path: it loads while the user types.
    if (view_.connection())
        if (auto cache = TAFilesCache::cacheOf(*view_.connection())) {
            auto disks = cache->listingForPath("/");
            // A list that is loaded or already loading is left alone, so opening the sheet
            // repeatedly starts no second refresh.
            if (!disks->hasRefreshed() && !disks->isRefreshing()) disks->refresh();
        }
    auto sheet = QSSheet::stringEntrySheet();
    // The text is passed as an argument and not as the format, so a percent sign in a translation
    // stays plain text.
    sheet->setHeading("%@", (newWindow ? TAFilesViewController::tr("Go to Folder in New Window")
                                       : TAFilesViewController::tr("Go to Folder"))
                                .toStdString());
    const QString what =
        newWindow ? TAFilesViewController::tr("Enter the path of a folder below, and Tamo will attempt to show the "
                                              "contents in a new window.")
                  : TAFilesViewController::tr("Enter the path of a folder below, and Tamo will attempt to show the "
                                              "contents.");
    const QString note = TAFilesViewController::tr("Note that in Tamo, paths start with the name of the hard disk, for "
                                                   "clarity. However, you can also enter a UNIX path here and Tamo will "
                                                   "do the right thing.");
    sheet->setBody("%@", (what + QStringLiteral("\n\n") + note + QStringLiteral("\n\n")).toStdString());
    if (auto last = defaults().stringForKey(kLastUsedGoToFolderStringKey); last && sheet->inputField())
        sheet->inputField()->setText(qstr(*last));
    // The action receives only the sheet, so the choice of window has to travel with it.
    sheet->userInfo()["useNewWindow"] = newWindow;
    sheet->setTarget(this);
    // The action is found by its name at run time: renaming the method means changing this string
    // too, and the compiler won't notice a mismatch.
    sheet->setAction("goToFolderSheetAction");
    sheet->setHostWindow(view_.window());
    sheet->showSheet();
}

void TAFilesViewNavigation::goToFolderSheetAction(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (!sheet) return;
    auto entry = sheet->stringValue();
    // Stored before the return code is checked, so text typed into a cancelled sheet is also
    // offered next time.
    if (entry) defaults().setObject(PlistValue(*entry), kLastUsedGoToFolderStringKey);
    if (sheet->returnCode() != QSSheet::kReturnOk) return;
    auto path = pathForGoToFolderEntry(entry.value_or(""));
    if (!path) {
        QApplication::beep();
        return;
    }
    view_.openPath(*path, sheet->userInfo().value("useNewWindow").toBool());
}

// Tries the forms in order: home, absolute, then relative to the shown folder. Trailing slashes go
// first, so "~/" is handled as "~" and "Music//" as "Music"; a lone "/" survives because trimming
// stops at one character.
std::optional<std::string> TAFilesViewNavigation::pathForGoToFolderEntry(const std::string& rawEntry) {
    std::string entry = rawEntry;
    while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
    if (entry.empty()) return std::nullopt;
    // "~" and "~/..." stand for the remote home, as in a shell.
    if (entry == "~" || entry.rfind("~/", 0) == 0) {
        auto home = view_.connection() ? view_.connection()->pathToHome() : std::nullopt;
        if (!home) return std::nullopt;
        // For "~/Music" the two leading characters are cut and "Music" is joined to the home path.
        return entry == "~" ? *home : TAFilesViewController::joinPath(*home, entry.substr(2));
    }
    if (entry[0] == '/') {
        if (TAFilesViewController::pathComponents(entry).empty()) return std::string("/");
        // Telling a disk path from a UNIX path takes the connection; without one the entry is used
        // as typed.
        return view_.connection() ? TAFilesViewController::diskPathOf(*view_.connection(), entry) : entry;
    }
    // What remains is a relative entry, "~name" included, and it needs a shown folder with a path
    // to start from.
    if (!view_.listing() || !view_.listing()->path()) return std::nullopt;
    return TAFilesViewController::joinPath(*view_.listing()->path(), entry);
}

QMenu* TAFilesViewNavigation::generatePathMenu() {
    if (!view_.connection() || !view_.listing() || !view_.listing()->hasParentDirectory() || !view_.listing()->path()) return nullptr;
    const std::string path = *view_.listing()->path();
    // The loop below rebuilds each path with a leading slash, so it relies on the listing's path
    // being absolute.
    if (path.empty() || path[0] != '/') TA_RAISE("Error: internal invalid path string encountered. (4GHY67).");
    auto* menu = new QMenu(QStringLiteral("path toolbar item menu"));
    auto& icons = TAIconCache::sharedCache();
    const QIcon folder(QPixmap::fromImage(
        icons.iconForType(TAIconCache::kFolderType, TAIconCache::kFolderCreator, 0, 0, 0, false, 16, "")));
    const QIcon disk(QPixmap::fromImage(icons.iconForType(0x6864736B /* 'hdsk' */, TAIconCache::kFolderCreator, 0, 0,
                                                          0, false, 16, "")));
    auto parts = TAFilesViewController::pathComponents(path);
    // Runs from the shown folder outwards. For /Disk/a/b the entries are b, a and Disk, carrying
    // /Disk/a/b, /Disk/a and /Disk; the last one left, n == 1, is the disk and gets its icon. The
    // connection's entry for "/" follows after the loop.
    for (std::size_t n = parts.size(); n > 0; --n) {
        std::string upTo;
        for (std::size_t i = 0; i < n; ++i) upTo += "/" + parts[i];
        QAction* action = menu->addAction(n == 1 ? disk : folder, qstr(parts[n - 1]));
        // The label shows just one part of the path, so the full path is kept in the action's
        // data.
        action->setData(qstr(upTo));
        connect(action, &QAction::triggered, this, [this, action] { view_.pathSelected(action); });
    }
    QIcon root = QIcon::fromTheme("computer");
    if (root.isNull()) root = QIcon::fromTheme("drive-harddisk");
    QAction* last = menu->addAction(root, qstr(view_.connectionName()));
    last->setData(QStringLiteral("/"));
    connect(last, &QAction::triggered, this, [this, last] { view_.pathSelected(last); });
    return menu;
}

void TAFilesViewNavigation::updatePathMenu() {
    auto* manager = view_.toolbarManager();
    if (!manager) return;
    QSToolbarItem* item = manager->itemWithIdentifier("Path");
    if (!item) return;
    // Without a path to show this passes null, so the item does not keep the menu of an earlier
    // folder.
    item->setMenu(generatePathMenu());
    // The listing must have a parent itself; a common parent of the selection alone does not
    // enable the item.
    item->setEnabled(view_.listing() && view_.listing()->hasParentDirectory() && isItPossibleToOpenParentDirectory());
}

// Stores the scroll bar values as a QPoint, whatever the key's name suggests, and the selection as
// a vector of items. The restore method casts to exactly these types, and any_cast gives null for
// any other, so a type changed here alone would silently stop the restoring.
void TAFilesViewNavigation::preserveVisibleRectAndSelectionForCurrentPath() {
    auto properties = history_.propertiesForPath(history_.currentPath());
    if (!properties || !view_.tableView()) return;
    (*properties)[TAFilesViewHistory::kVisibleRectKey] = QPoint(view_.tableView()->horizontalScrollBar()->value(),
                                                                view_.tableView()->verticalScrollBar()->value());
    (*properties)[TAFilesViewHistory::kSelectedFileItemsKey] = view_.selection().selectedFileItems();
}

// A place that was never preserved has an empty table, and then both lookups fail and the table
// view stays as it is.
void TAFilesViewNavigation::restoreVisibleRectAndSelectionForCurrentPath() {
    if (!history_.currentPath() || !view_.tableView()) return;
    auto properties = history_.propertiesForPath(history_.currentPath());
    if (!properties) return;
    if (auto it = properties->find(TAFilesViewHistory::kSelectedFileItemsKey); it != properties->end())
        if (auto* items = std::any_cast<std::vector<TAFilesViewController::ItemPtr>>(&it->second)) {
            // The model takes its arrivals before the selection is made, so the items are selected
            // among the rows as they then stand.
            if (view_.model()) view_.model()->takeArrivals();
            view_.selection().selectItems(*items);
        }
    if (auto it = properties->find(TAFilesViewHistory::kVisibleRectKey); it != properties->end())
        if (auto* at = std::any_cast<QPoint>(&it->second)) {
            // Scrolling comes last, so that the saved position prevails over any scrolling the
            // selection causes.
            view_.tableView()->horizontalScrollBar()->setValue(at->x());
            view_.tableView()->verticalScrollBar()->setValue(at->y());
        }
}

