/*
 * Carries out a files view's commands in two halves: the first checks the view and puts up a
 * sheet, or goes straight to work when the user's limit for the number of items is not reached,
 * and the second runs when that sheet ends. The halves are joined by the method name given to
 * setAction. Rename, trash and Get Info read the selection again in the second half, a new folder
 * travels in the sheet's userInfo, and a copy or move waits in pendingPaths_ and pendingFolder_.
 * Server changes end in a TATask, filled in before start().
 */
#include "browser/TAFilesViewCommands.h"

#include <algorithm>
#include <limits>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>

#include "browser/TADirectoryListing.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesDragAndDrop.h"
#include "browser/TAFilesViewController.h"
#include "browser/TAGetInfoWindowController.h"
#include "browser/TASpotlightVirtualDirectoryListing.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSFormat.h"
#include "foundation/QSStringAdditions.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/Tessel.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSResponderChain.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/QSTextAdditions.h"
#include "protocol/TAFileOperationMessages.h"
#include "session/TAConnection.h"
#include "session/TAShortcut.h"
#include "windows/TAPrefs.h"
#include "windows/TAWindowErrorDisplay.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TARemoteFileTasks.h"
#include "tasks/TAUploadTask.h"

namespace filescommands {

QSUserDefaults& userDefaults() { return QSUserDefaults::standardUserDefaults(); }

// Whether the limit asks before a command on `n` items (at the limit itself).
bool asksAt(const char* key, std::size_t n) {
    // A limit of zero or less turns the question off. With a limit of 10, nine items go through
    // unasked and ten bring up the sheet.
    const auto limit = userDefaults().integerForKey(key);
    return limit > 0 && std::int64_t(n) >= limit;
}

// A name for one item of a folder: no "/", no NUL, not "." or "..", not empty.
bool isUsableName(const std::string& name) {
    // size() counts bytes, not characters: 255 * 4 allows 1020 bytes, enough for 255 characters of
    // up to four UTF-8 bytes. The sheets' input fields stop at kMaxNameLength characters.
    return !name.empty() && name.size() <= 255 * 4 && isSafePathComponent(name);
}

}  // namespace filescommands

using namespace filescommands;

// ---- New folder ----

void TAFilesViewCommands::newFolderButtonPressed() {
    // True means that a sheet has been shown already and the command must stop.
    if (view_.checkConnectionAndShowSheetIfNoLongerConnected()) return;
    if (!view_.listing() || !view_.listing()->path()) {
        QApplication::beep();
        return;
    }
    auto sheet = QSSheet::stringEntrySheet();
    sheet->setIcon(QIcon::fromTheme("folder-new", QIcon::fromTheme("folder")));
    sheet->setHeading("Create Folder");
    // The finished text is an argument of "%@" and not the format itself, so a percent sign in a
    // folder or server name is not read as a directive. Both values go into one arg() call, which
    // replaces in a single pass: a folder named "50%2" keeps its "%2" and does not have the server
    // name put in there.
    sheet->setBody("%@", TAFilesViewController::tr("The new folder will be created inside of the folder %1 on server %2. \n\n")
                             .arg(qstr(*view_.listing()->path()), qstr(view_.connectionName()))
                             .toStdString());
    sheet->removeAuxButton();
    if (QDialog* dialog = sheet->dialog())
        dialog->setWindowTitle(TAFilesViewController::tr("Create Folder - %1").arg(qstr(view_.connectionName())));
    if (sheet->inputField()) sheet->inputField()->setMaxLength(kMaxNameLength);
    // The method is named by a string, so the compiler does not notice when newFolderSheetDidEnd
    // is renamed and this line is not.
    sheet->setAction("newFolderSheetDidEnd");
    // The folder is kept with the sheet. If the view has moved to another folder by the time the
    // sheet ends, the new folder is still made where the sheet's text said.
    sheet->userInfo()["folder"] = qstr(*view_.listing()->path());
    view_.showSheet(sheet, this);
}

// Ends the sheet of newFolderButtonPressed. Another button than OK, or a connection gone
// meanwhile, ends it quietly; an empty name beeps; an unusable name is answered by a caution
// sheet. The request is built after all of these have passed.
void TAFilesViewCommands::newFolderSheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (!sheet || sheet->returnCode() != QSSheet::kReturnOk || !view_.connection()) return;
    const std::string name = sheet->stringValue().value_or("");
    const std::string folder = sheet->userInfo().value("folder").toString().toStdString();
    if (name.empty()) {
        QApplication::beep();
        return;
    }
    if (!isUsableName(name)) {
        view_.showCautionSheet("The folder could not be created",
                         TAFilesViewController::tr("The folder \"%1\" was not created, because a name cannot be \".\" or "
                                                   "\"..\" or hold a \"/\" or a NUL character.")
                             .arg(qstr(name))
                             .toStdString());
        return;
    }
    auto request = std::make_shared<CS_NEW_FOLDER_MSG>();
    request->setPath(TAFilesViewController::joinPath(folder, name));
    auto task = TATask::taskWithConnection<TANewFolderTask>(view_.connection());
    task->setName(TAFilesViewController::tr("Create Folder \"%1\"").arg(qstr(name)).toStdString());
    task->setDetails("Creating folder on server...");
    task->setRequest(request);
    task->setOriginatingWindow(std::make_shared<TAQtWindow>(view_.window()));
    task->start();
}

// ---- Rename ----

void TAFilesViewCommands::renameButtonPressed() {
    if (view_.checkConnectionAndShowSheetIfNoLongerConnected()) return;
    // A rename needs exactly one item, since the sheet asks for one name.
    auto item = view_.selection().singleSelectedFileItem();
    if (!item || !view_.listing()) {
        QApplication::beep();
        return;
    }
    // A disk is turned away before the user has typed a name.
    if (item->isDisk()) {
        showCannotRenameDiskInfoSheet();
        return;
    }
    auto sheet = QSSheet::stringEntrySheet();
    sheet->setIcon(QIcon::fromTheme(item->isLogicalContainer() ? "folder" : "text-x-generic"));
    sheet->setHeading("Rename Item");
    sheet->setBody("%@", TAFilesViewController::tr("Enter a new name for \"%1\". The item will be renamed on the remote "
                                                   "computer.")
                             .arg(qstr(item->fileName()))
                             .toStdString());
    sheet->removeAuxButton();
    if (QDialog* dialog = sheet->dialog())
        dialog->setWindowTitle(TAFilesViewController::tr("Rename \"%1\"").arg(qstr(item->fileName())));
    if (sheet->inputField()) {
        sheet->inputField()->setMaxLength(kMaxNameLength);
        const QString name = qstr(item->fileName());
        sheet->inputField()->setText(name);
        // The name is selected without its extension, ready to be typed over.
        const qsizetype dot = name.lastIndexOf('.');
        // For "notes.txt" the last dot is at 5, so "notes" is selected; for "archive.tar.gz" it is
        // at 11, which selects "archive.tar". The whole name is selected when the dot is at 0, as
        // in ".profile", when there is none (-1), and for a container, where a dot does not begin
        // an extension.
        sheet->inputField()->setSelection(0, !item->isLogicalContainer() && dot > 0 ? dot : name.size());
    }
    sheet->setAction("renameSheetDidEnd");
    view_.showSheet(sheet, this);
}

// No action is set: the sheet informs, and no method of this class waits for its end.
void TAFilesViewCommands::showCannotRenameDiskInfoSheet() {
    auto sheet = QSSheet::infoSheet();
    sheet->setHeading("Tamo cannot rename hard disks or other volumes");
    sheet->setBody("Tamo allows you to rename files and folders, but renaming hard disks or other volumes is not supported.");
    view_.showSheet(sheet, this);
}

// Ends the sheet of renameButtonPressed. The sheet does not carry the item, so it is read from the
// selection again here, and the selection must still hold it when the user presses OK.
void TAFilesViewCommands::renameSheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (!sheet || sheet->returnCode() != QSSheet::kReturnOk) return;
    auto text = sheet->stringValue();
    auto item = view_.selection().singleSelectedFileItem();
    // The item, the listing and the connection may each have gone while the sheet was open. The
    // controller's connectionClosed, for one, sets the listing to null.
    if (!text || !item || !view_.listing() || !view_.connection()) {
        QApplication::beep();
        return;
    }
    const std::string& name = *text;
    // isUsableName would refuse an empty name too. It is tested first so that the message can say
    // what happened.
    if (name.empty()) {
        view_.showCautionSheet("The item could not be renamed",
                         TAFilesViewController::tr("The item \"%1\" was not renamed, because no new name was entered.")
                             .arg(qstr(item->fileName()))
                             .toStdString());
        return;
    }
    // The comparison is exact, so a change of case alone, "readme" to "README", counts as a new
    // name and goes on to the server.
    if (name == item->fileName()) {
        view_.showCautionSheet("The item was not renamed",
                         TAFilesViewController::tr("The item \"%1\" was not renamed, because the new name entered is the "
                                                   "same as the old name.")
                             .arg(qstr(item->fileName()))
                             .toStdString());
        return;
    }
    if (!isUsableName(name)) {
        view_.showCautionSheet("The item could not be renamed",
                         TAFilesViewController::tr("The item \"%1\" was not renamed, because a name cannot be \".\" or "
                                                   "\"..\" or hold a \"/\" or a NUL character.")
                             .arg(qstr(item->fileName()))
                             .toStdString());
        return;
    }
    auto task = TATask::taskWithConnection<TARenameTask>(view_.connection());
    task->setOriginalPath(view_.listing()->tamoPathForFileItem(*item));
    task->setNewName(name);
    task->setOriginatingWindow(std::make_shared<TAQtWindow>(view_.window()));
    // The observer holds neither the view nor the task alive. A shared_ptr to the task, captured
    // in the task's own observer, could keep the task from being freed.
    QPointer<TAFilesViewController> self(&view_);
    std::weak_ptr<TARenameTask> weak = task;
    task->addEndObserver(this, [self, weak, name](const QSNotification&) {
        // The task is alive while it tells of its end; the view may not be by the time it hears.
        auto ended = weak.lock();
        if (!ended || !ended->completed()) return;
        // invokeMethod on qApp runs the lambda in the main thread: at once when the end is told
        // there, queued when it is told in another thread. The selection and the table must not be
        // touched elsewhere.
        QMetaObject::invokeMethod(qApp, [self, name] {
            // Rows selected since the rename began are the user's own choice and win over the new
            // name.
            if (!self || self->selection().selectedRowCount() != 0) return;
            // Remembered even when the listing holds the new name already:
            // the updates of the rename that are still queued restore the
            // empty selection saved before it, and then select the name.
            self->selection().setFilenameToSelectWhenAdvisedItHasBeenAddedWithinAFewSeconds(name);
            self->selection().selectItemNamed(name);
        });
    });
    // Emptied before the task starts, because the observer above selects the new name only while
    // no row is selected. The row of the old name, left selected, would be taken for a choice the
    // user made during the rename.
    if (view_.tableView()) view_.tableView()->clearSelection();
    task->start();
}

// ---- Trash ----

void TAFilesViewCommands::deleteSelectedFiles() {
    if (view_.checkConnectionAndShowSheetIfNoLongerConnected()) return;
    auto items = view_.selection().selectedFileItems();
    if (items.empty()) {
        QApplication::beep();
        return;
    }
    // Below the limit the items go to the Trash unasked. Both ways end in
    // reallyDeleteSelectedFileItems.
    if (!asksAt(kMaxTrashWithoutWarningKey, items.size())) {
        reallyDeleteSelectedFileItems();
        return;
    }
    auto sheet = QSSheet::confirmationSheet();
    if (items.size() == 1) {
        const QString name = qstr(items.front()->fileName());
        sheet->setHeading("%@", TAFilesViewController::tr("Are you sure you want to move \"%1\" to the Trash?").arg(name).toStdString());
        sheet->setBody("%@", TAFilesViewController::tr("This operation will move \"%1\" to the Trash on the remote computer, and cannot be "
                                "undone.")
                                 .arg(name)
                                 .toStdString());
    } else {
        // tr() picks the plural form by the int n, while the number the user reads is put in for
        // %1 as text.
        const int n = qsPluralOf(items.size());
        const QString many = qsCountText(items.size());
        sheet->setHeading("%@", TAFilesViewController::tr("Are you sure you want to move the %1 selected item(s) to the Trash?", nullptr, n)
                                    .arg(many)
                                    .toStdString());
        sheet->setBody("%@", TAFilesViewController::tr("This operation will move the %1 selected item(s) to the Trash on the remote computer, "
                                "and cannot be undone.",
                                nullptr, n)
                                 .arg(many)
                                 .toStdString());
    }
    sheet->setOkButtonTitle("Move to Trash");
    sheet->setAction("deleteConfirmationSheetEnded");
    view_.showSheet(sheet, this);
}

// The sheet holds no list of items. What goes to the Trash is the selection at the moment OK is
// pressed.
void TAFilesViewCommands::deleteConfirmationSheetEnded(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (sheet && sheet->returnCode() == QSSheet::kReturnOk) reallyDeleteSelectedFileItems();
}

// Asks nothing. Returns the started task, or null when no item is selected or the listing or
// connection has gone since the question was put.
std::shared_ptr<TATask> TAFilesViewCommands::reallyDeleteSelectedFileItems() {
    auto items = view_.selection().selectedFileItems();
    if (items.empty() || !view_.listing() || !view_.connection()) return nullptr;
    std::vector<std::string> paths;
    // The items become path strings while the listing is at hand, so the task does not depend on
    // what the view shows later.
    for (const auto& item : items) paths.push_back(view_.listing()->tamoPathForFileItem(*item));
    auto task = TATask::taskWithConnection<TADeleteFileTask>(view_.connection());
    task->setPaths(paths);
    task->setOriginatingWindow(std::make_shared<TAQtWindow>(view_.window()));
    task->start();
    return task;
}

// ---- Copy and move ----

namespace {
// Builds the question for both commands and hands the sheet to show, since putting it up needs the
// caller as its target. The move flag picks the heading, the body and the closing method; the
// three must agree, or a question about copying would end in a move.
void confirmCopyOrMove(TAFilesViewController& view, bool move, const std::vector<std::string>& paths,
                       const std::string& folder, const std::function<void(std::shared_ptr<QSSheet>)>& show) {
    (void)view;
    const int n = qsPluralOf(paths.size());
    const QString many = qsCountText(paths.size());
    // The last component is enough for the text: "/Users/Shared/Music" is shown as "Music".
    const QString where = qstr(lastPathComponent(folder));
    auto sheet = QSSheet::confirmationSheet();
    // Copy and move have whole sentences of their own, as a verb pasted into a shared sentence
    // could not be translated well.
    sheet->setHeading("%@", (move ? TAFilesViewController::tr("Move %1 item(s) to folder \"%2\"?", nullptr, n)
                                  : TAFilesViewController::tr("Copy %1 item(s) to folder \"%2\"?", nullptr, n))
                                .arg(many, where)
                                .toStdString());
    sheet->setBody(
        "%@", (move ? TAFilesViewController::tr("Are you sure you want to move the %1 selected item(s) to folder \"%2\"?",
                                                nullptr, n)
                    : TAFilesViewController::tr("Are you sure you want to copy the %1 selected item(s) to folder \"%2\"?",
                                                nullptr, n))
                  .arg(many, where)
                  .toStdString());
    sheet->setAction(move ? "confirmMoveFilesSheetDidEnd" : "confirmCopyFilesSheetDidEnd");
    show(sheet);
}
}  // namespace

// Copies at once below the limit, otherwise after a sheet. The paths are given by the caller and
// need not be the selection, so they cannot be read again from the view when the sheet ends.
void TAFilesViewCommands::copyFiles(const std::vector<std::string>& paths, const std::string& folder) {
    if (!asksAt(kMaxCopyWithoutWarningKey, paths.size())) {
        reallyCopyFiles(paths, folder);
        return;
    }
    // Stored before the sheet is shown, so that they are in place whenever
    // confirmCopyFilesSheetDidEnd is called.
    pendingPaths_ = paths;
    pendingFolder_ = folder;
    // The lambda runs before confirmCopyOrMove returns, so capturing this needs no guard.
    confirmCopyOrMove(view_, false, paths, folder, [this](auto sheet) { view_.showSheet(sheet, this); });
}

// The counterpart of copyFiles with a limit of its own. Both use the one pair of pending fields,
// which holds the paths of one question at a time.
void TAFilesViewCommands::moveFiles(const std::vector<std::string>& paths, const std::string& folder) {
    if (!asksAt(kMaxMoveWithoutWarningKey, paths.size())) {
        reallyMoveFiles(paths, folder);
        return;
    }
    pendingPaths_ = paths;
    pendingFolder_ = folder;
    confirmCopyOrMove(view_, true, paths, folder, [this](auto sheet) { view_.showSheet(sheet, this); });
}

void TAFilesViewCommands::confirmCopyFilesSheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    // The exchange empties the field whichever button was pressed. A cancelled question leaves no
    // paths behind, and a second call would get an empty list, which startFileOperation turns
    // down. The folder may stay, as it does nothing without paths.
    auto paths = std::exchange(pendingPaths_, {});
    if (sheet && sheet->returnCode() == QSSheet::kReturnOk) reallyCopyFiles(paths, pendingFolder_);
}

void TAFilesViewCommands::confirmMoveFilesSheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    auto paths = std::exchange(pendingPaths_, {});
    if (sheet && sheet->returnCode() == QSSheet::kReturnOk) reallyMoveFiles(paths, pendingFolder_);
}

namespace {
// Copy and move differ here in the task's type alone, as both types take the same setters. Returns
// null, with nothing started, when there is no connection, no path, or a folder that would end up
// inside itself.
template <typename Task>
std::shared_ptr<TATask> startFileOperation(const std::shared_ptr<TAConnection>& connection, QWidget* window,
                                           const std::vector<std::string>& paths, const std::string& folder) {
    if (!connection || paths.empty()) return nullptr;
    // Never into a folder being copied or moved, nor anything inside it.
    for (const auto& p : paths)
        if (TAFilesDragAndDrop::isSameOrInside(folder, p)) {
            // One such path stops the whole operation. Copying "/Docs" into "/Docs" or "/Docs/Old"
            // is refused, while "/Docs/a.txt" into "/Docs" passes this test, because the folder
            // does not lie inside the file.
            QApplication::beep();
            return nullptr;
        }
    auto task = TATask::taskWithConnection<Task>(connection);
    task->setPaths(paths);
    task->setDestinationDirectoryPath(folder);
    task->setOriginatingWindow(std::make_shared<TAQtWindow>(window));
    task->start();
    return task;
}
}  // namespace

// Asks nothing about the number of paths; copyFiles has done that. The test against copying a
// folder into itself still applies, so it covers small copies and confirmed ones alike.
std::shared_ptr<TATask> TAFilesViewCommands::reallyCopyFiles(const std::vector<std::string>& paths,
                                                               const std::string& folder) {
    return startFileOperation<TACopyFileTask>(view_.connection(), view_.window(), paths, folder);
}

std::shared_ptr<TATask> TAFilesViewCommands::reallyMoveFiles(const std::vector<std::string>& paths,
                                                               const std::string& folder) {
    return startFileOperation<TAMoveFileTask>(view_.connection(), view_.window(), paths, folder);
}

// ---- Get Info ----

void TAFilesViewCommands::doGetInfo() {
    if (view_.checkConnectionAndShowSheetIfNoLongerConnected()) return;
    // With nothing selected n is 0, which does not reach a positive limit. The call then goes
    // straight to reallyGetInfoForSelectedFileItems, which beeps.
    const auto n = view_.selection().selectedFileItems().size();
    if (!asksAt(kMaxNewWindowsWithoutWarningKey, n)) {
        reallyGetInfoForSelectedFileItems();
        return;
    }
    auto sheet = QSSheet::confirmationSheet();
    sheet->setHeading("%@", TAFilesViewController::tr("Really get info on %1 item(s)?", nullptr, qsPluralOf(n)).arg(qsCountText(n)).toStdString());
    // "%1" stands twice in this text; a single arg() fills in both places.
    sheet->setBody("%@", TAFilesViewController::tr("Do you really want to get info on the %1 selected item(s)? This will cause %1 new Get Info "
                            "window(s) to be opened.",
                            nullptr, qsPluralOf(n))
                             .arg(qsCountText(n))
                             .toStdString());
    sheet->setOkButtonTitle("Yes, Get Info");
    sheet->setAction("confirmGetInfoSheetDidEnd");
    view_.showSheet(sheet, this);
}

void TAFilesViewCommands::confirmGetInfoSheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (sheet && sheet->returnCode() == QSSheet::kReturnOk) reallyGetInfoForSelectedFileItems();
}

void TAFilesViewCommands::reallyGetInfoForSelectedFileItems() {
    const auto items = view_.selection().selectedFileItems();
    // Tested here and not in doGetInfo, because the selection or the listing may also have gone
    // while the sheet was open.
    if (items.empty() || !view_.listing()) {
        QApplication::beep();
        return;
    }
    for (const auto& item : items)
        TAGetInfoWindowController::showInfoForPath(view_.connection(), view_.listing()->tamoPathForFileItem(*item));
}

// ---- Shortcuts and favourites ----

std::string TAFilesViewCommands::suggestedShortcutFileName() const {
    // "/Users/Shared/Music" on the connection "Studio" gives "Music on Studio.TamoShortcut". When
    // there is no folder name the connection's name takes its place: "Studio on
    // Studio.TamoShortcut". The two parts are shortened separately, so a long folder name does not
    // push out the connection.
    const std::string folder = view_.listing() && view_.listing()->path() ? lastPathComponent(*view_.listing()->path()) : std::string();
    return qsFormat("%@ on %@.TamoShortcut", qs_left(folder.empty() ? view_.connectionName() : folder, 32, true),
                    qs_left(view_.connectionName(), 32, true));
}

// Makes a shortcut to the place the heading shows now. Null when the URL cannot be turned into
// one; saveShortcutToFile answers that with a sheet and addToFavorites with a beep.
std::shared_ptr<TAShortcut> TAFilesViewCommands::makeShortcutIncludingUsername(bool includeUsername) const {
    auto shortcut = TAShortcut::shortcutFromURL(view_.heading().urlStringIncludingUsername(includeUsername, std::nullopt));
    if (!shortcut) return nullptr;
    // The new shortcut knows no more than the URL it was made from, so the rendezvous name is
    // carried over from the connection's own shortcut, if it has one.
    if (auto own = view_.connection() ? view_.connection()->shortcut() : nullptr; own && own->rendezvousName())
        shortcut->setRendezvousName(own->rendezvousName());
    // The keychain keeps the password: a stored shortcut never carries one.
    shortcut->setPassword(std::nullopt);
    return shortcut;
}

bool TAFilesViewCommands::saveShortcutToFile(const std::string& file, bool includeUsername) {
    auto shortcut = makeShortcutIncludingUsername(includeUsername);
    QSError error;
    // The && keeps a missing shortcut from being written. It ends in the same sheet as a file that
    // cannot be written.
    if (shortcut && shortcut->writeToFile(file, &error)) return true;
    auto sheet = QSSheet::infoSheet();
    sheet->setHeading("Unable to save shortcut");
    sheet->setBody("%@", TAFilesViewController::tr("Tamo was unable to save the shortcut file: '%1'.\n\nYou may want to try "
                                                   "saving to a different location.\n")
                             .arg(qstr(lastPathComponent(file)))
                             .toStdString());
    view_.showSheet(sheet, this);
    return false;
}

void TAFilesViewCommands::doSaveShortcut() {
    // The controller's validateUserInterfaceItem disables this command in search mode; a call that
    // comes by another way stops here.
    if (view_.searchMode() || !view_.listing()) {
        QApplication::beep();
        return;
    }
    // The panel deletes itself when it closes, so it is not kept in a field.
    auto* panel = new QFileDialog(view_.window());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    // The checkbox below needs Qt's own dialog: a native one has no widget layout to add it to.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setNameFilter(TAFilesViewController::tr("Tamo shortcuts (*.TamoShortcut)"));
    // A name typed without a suffix gets this one, "Music" becoming "Music.TamoShortcut".
    panel->setDefaultSuffix("TamoShortcut");
    panel->selectFile(qstr(suggestedShortcutFileName()));
    auto* includeUsername = new QCheckBox(TAFilesViewController::tr("Include user name in shortcut"), panel);
    includeUsername->setChecked(true);
    // The checkbox gets a new row below the others, and the column span of -1 stretches it to the
    // right edge. It is a child of the panel even if the layout is no grid, so the lambda below
    // can read it in either case.
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) grid->addWidget(includeUsername, grid->rowCount(), 0, 1, -1);
    panel->setWindowModality(Qt::WindowModal);
    // The checkbox is read when a file is chosen, while the panel still exists. With this as the
    // context object the connection ends if the commands go before the panel does.
    connect(panel, &QFileDialog::fileSelected, this, [this, includeUsername](const QString& file) {
        if (!file.isEmpty()) saveShortcutToFile(file.toStdString(), includeUsername->isChecked());
    });
    // open() returns at once; the saving happens later, in the lambda.
    panel->open();
}

void TAFilesViewCommands::addToFavorites() {
    // In search mode there is no folder to remember. The null shortcut then takes the same way out
    // as one that could not be made.
    auto shortcut = view_.searchMode() ? nullptr : makeShortcutIncludingUsername(true);
    QObject* delegate = QSResponderChain::applicationDelegate();
    // The delegate's method is looked up by name at run time. invokeMethod returns false when
    // there is no invokable addFavorite with this argument type, so a delegate without favourites
    // ends in the beep as well.
    if (!shortcut || !delegate ||
        !QMetaObject::invokeMethod(delegate, "addFavorite", Q_ARG(std::shared_ptr<TAShortcut>, shortcut))) {
        QApplication::beep();
        VLOG(5, "Unable to create shortcut representation for favorite. (%@)", std::string("no favourites list"));
    }
}

// ---- Context menu ----

QMenu* TAFilesViewCommands::contextMenu() {
    // Made without a parent, so nothing deletes it by itself. The controller's buildMainView
    // arranges for that when the menu hides.
    auto* menu = new QMenu(QStringLiteral("Files Contextual Menu"));
    const auto items = view_.selection().selectedFileItems();
    const std::size_t n = items.size();
    // Set for exactly one selected item, so a test of s below also means "one item".
    const TAFilesViewController::ItemPtr s = n == 1 ? items.front() : nullptr;
    const auto& listing = view_.listing();
    const std::string folderName =
        qs_truncateFilename(listing && listing->path() ? lastPathComponent(*listing->path()) : std::string(), 56);
    const std::string itemName = s ? qs_truncateFilename(s->fileName(), 56) : std::string();
    // Either sign is enough to leave out Refresh and New Folder, which need a real folder.
    const bool searching = view_.searchMode() || (listing && dynamic_cast<TASpotlightVirtualDirectoryListing*>(listing.get()));
    // Adds an item that calls the view's method of the given name and passes the action as the
    // sender. A null name gives a disabled item, used where a command has nothing to work on.
    auto add = [&](const QString& title, const char* action, const char* icon) {
        QAction* a = menu->addAction(QIcon::fromTheme(icon), title);
        if (action) {
            const std::string name = action;
            // This inner lambda runs after contextMenu has returned, so it captures by value. The
            // outer one is used within this method and may hold references.
            connect(a, &QAction::triggered, this, [this, a, name] {
                QMetaObject::invokeMethod(&view_, name.c_str(), Q_ARG(QObject*, a));
            });
        } else {
            a->setEnabled(false);
        }
        return a;
    };
    const QString item = qstr(itemName), folder = qstr(folderName);
    if (n == 1) add(TAFilesViewController::tr("Download \"%1\"").arg(item), "downloadButtonPressed", "go-down");
    else if (n > 1)
        add(TAFilesViewController::tr("Download %1 Selected Item(s)", nullptr, qsPluralOf(n)).arg(qulonglong(n)),
            "downloadButtonPressed", "go-down");
    else add(TAFilesViewController::tr("Download"), nullptr, "go-down");
    menu->addSeparator();
    // One selected folder that is not a disk becomes the target of the upload. Its path goes into
    // the action's data, because the action is all that the called method receives. In the other
    // cases the upload goes to the folder being shown.
    if (s && s->isDirectory() && !s->isDisk() && view_.listing())
        add(TAFilesViewController::tr("Upload to \"%1\"").arg(item), "uploadToSendersRepresentedObjectPath", "go-up")
            ->setData(qstr(view_.listing()->tamoPathForFileItem(*s)));
    else add(TAFilesViewController::tr("Upload to \"%1\"").arg(folder), "uploadButtonPressed", "go-up");
    if (!searching) add(TAFilesViewController::tr("Refresh \"%1\"").arg(folder), "doRefresh", "view-refresh");
    add(TAFilesViewController::tr("Get Info"), "doGetInfo", "document-properties");
    if (!searching) add(TAFilesViewController::tr("New Folder"), "newFolderButtonPressed", "folder-new");
    menu->addSeparator();
    if (s) {
        // The same test as the controller makes for openSelectedDirectoryInNewWindow, so an alias
        // to a folder can be opened too.
        if (s->isLogicalContainerOrMacAliasToOne())
            add(TAFilesViewController::tr("Open \"%1\" in New Window").arg(item), "openSelectedDirectoryInNewWindow",
                "window-new");
        // Offered for a disk as well; renameButtonPressed answers that with its info sheet.
        add(TAFilesViewController::tr("Rename \"%1\"").arg(item), "renameButtonPressed", "edit-rename");
        menu->addSeparator();
    }
    // As with Download: one item is named, several are counted, and with none the entry is
    // disabled.
    if (n == 1) add(TAFilesViewController::tr("Move \"%1\" to Trash").arg(item), "deleteSelectedFiles", "user-trash");
    else if (n > 1)
        add(TAFilesViewController::tr("Move %1 Selected Item(s) to Trash", nullptr, qsPluralOf(n)).arg(qulonglong(n)),
            "deleteSelectedFiles", "user-trash");
    else add(TAFilesViewController::tr("Move to Trash"), nullptr, "user-trash");
    return menu;
}
