// The files view's commands on its selected items and its folder: download
// (with the options panel and the warnings before it), upload, new folder,
// rename, move to the Trash, copy and move between remote folders, Get
// Info, shortcut files, favourites, the table's context menu, and the
// table's type-select. Each ends in a task of the connection or a window.
//
// Names typed for a new folder or a new name are checked here, before
// anything is sent: a name with "/" or NUL, "." and ".." never reach the agent.
// Shortcut files and favourites never hold the password (the keychain does).
//
// Main thread only.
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
    const auto limit = userDefaults().integerForKey(key);
    return limit > 0 && std::int64_t(n) >= limit;
}

// A name for one item of a folder: no "/", no NUL, not "." or "..", not empty.
bool isUsableName(const std::string& name) {
    return !name.empty() && name.size() <= 255 * 4 && isSafePathComponent(name);
}

}  // namespace filescommands

using namespace filescommands;

// ---- Sheets ----

void TAFilesViewController::showSheet(const std::shared_ptr<QSSheet>& sheet) {
    sheet->setTarget(this);
    sheet->setHostWindow(window());
    lastSheet_ = sheet;
    sheet->showSheet();
}

bool TAFilesViewController::checkConnectionAndShowSheetIfNoLongerConnected() {
    if (connection() && connection()->isConnected()) return false;
    auto sheet = QSSheet::infoSheet();
    sheet->setHeading("%@", tr("No longer connected").toStdString());
    sheet->setBody(tr("The operation could not be performed, because you are no longer connected to the remote computer "
                      "\"%@\"")
                       .toStdString(),
                   connectionName());
    showSheet(sheet);
    return true;
}

void TAFilesViewController::showCautionSheet(const std::string& heading, const std::string& body) {
    auto sheet = QSSheet::cautionSheet();
    sheet->setHeading("%@", heading);
    sheet->setBody("%@", body);
    showSheet(sheet);
}

// ---- Download ----

void TAFilesViewController::downloadButtonPressed(QObject*) {
    if (checkConnectionAndShowSheetIfNoLongerConnected()) return;
    auto items = selectedFileItems();
    if (items.empty()) {
        QApplication::beep();
        return;
    }
    if (Tessel::optionKeyDown()) showDownloadOptionsSheetForFileItems(items);
    else preflightDownloadFileItems(items, std::nullopt);
}

void TAFilesViewController::showDownloadOptionsSheetForFileItems(const std::vector<ItemPtr>& items) {
    auto* panel = new QFileDialog(window(), tr("Choose"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setLabelText(QFileDialog::Accept, tr("Choose"));
    if (auto preferred = TAPrefs::getPreferredDownloadPathWithCreateFlag(false);
        preferred && QSFileManager::directoryExistsAtPath(*preferred, true))
        panel->setDirectory(qstr(*preferred));
    panel->setWindowTitle(
        items.size() == 1
            ? tr("Please choose the folder on this computer in which to save \"%1\".").arg(qstr(items.front()->fileName()))
            : tr("Please choose the folder on this computer in which to save the %1 selected item(s).", nullptr,
                 qsPluralOf(items.size()))
                  .arg(qsCountText(items.size())));
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::fileSelected, this, [this, items](const QString& folder) {
        if (!folder.isEmpty()) preflightDownloadFileItems(items, folder.toStdString());
    });
    panel->open();
}

void TAFilesViewController::preflightDownloadFileItems(const std::vector<ItemPtr>& items,
                                                       const std::optional<std::string>& destination) {
    auto warnings = collectConfirmationWarningsForDownloadingItems(items);
    if (warnings.empty()) downloadFileItems(items, destination);
    else showConfirmationSheet(warnings, items, destination);
}

std::vector<TAFilesViewController::DownloadWarning>
TAFilesViewController::collectConfirmationWarningsForDownloadingItems(const std::vector<ItemPtr>& items) const {
    std::vector<DownloadWarning> warnings;
    std::vector<ItemPtr> invisible, aliases, links;
    for (const auto& item : items) {
        if (item->isSymbolicLink()) links.push_back(item);
        if (item->alias()) aliases.push_back(item);
        if (item->invisible()) invisible.push_back(item);
    }
    if (!invisible.empty() && !userDefaults().boolForKey(kDontWarnInvisibleKey)) {
        const bool one = invisible.size() == 1;
        const std::string sentence =
            one ? qsFormat("One of the items you have selected for download (\"%@\") is invisible.", invisible.front()->fileName())
                : tr("%1 of the items you have selected are invisible.", nullptr, qsPluralOf(invisible.size()))
                      .arg(qsCountText(invisible.size()))
                      .toStdString();
        warnings.push_back({tr("Download invisible item(s)?", nullptr, qsPluralOf(invisible.size())).toStdString(),
                            qsFormat("%@\n\nAlthough Tamo allows you to see invisible items if you wish, when you download "
                                     "invisible items, you may not be able to see them in the Finder. You might need to "
                                     "use the Terminal program, or some other kind of utility, to see invisible files "
                                     "after they are downloaded.",
                                     sentence)});
    }
    if ((!aliases.empty() || !links.empty()) && !userDefaults().boolForKey(kDontWarnAliasKey)) {
        const QString aliasNoun = tr("alias(es)", nullptr, qsPluralOf(aliases.size()));
        const QString linkNoun = tr("symbolic link(s)", nullptr, qsPluralOf(links.size()));
        const QString heading = aliases.empty() ? tr("Download %1?").arg(linkNoun)
                                : links.empty() ? tr("Download %1?").arg(aliasNoun)
                                                : tr("Download %1 and %2?").arg(aliasNoun, linkNoun);
        std::string body;
        if (!aliases.empty()) {
            const bool one = aliases.size() == 1;
            body += qsFormat("%@ ", one ? qsFormat("One of the items you have selected for download (\"%@\") is an alias.",
                                                   aliases.front()->fileName())
                                        : tr("%1 of the items you have selected are aliases. ", nullptr,
                                             qsPluralOf(aliases.size()))
                                              .arg(qsCountText(aliases.size()))
                                              .toStdString());
        }
        if (!links.empty()) {
            const bool one = links.size() == 1;
            body += qsFormat("%@ ", one ? qsFormat("One of the items you have selected for download (\"%@\") is a symbolic link.",
                                                   links.front()->fileName())
                                        : tr("%1 of the items you have selected are symbolic links.", nullptr,
                                             qsPluralOf(links.size()))
                                              .arg(qsCountText(links.size()))
                                              .toStdString());
        }
        body += tr("\n\nWhen you download an alias or a symbolic link using Tamo, you get exactly that: the alias or "
                   "symbolic link. If this is not what you intended, you can cancel this download, and use Tamo's "
                   "\"Show Original\" feature to locate the original item(s).",
                   nullptr, qsPluralOf(aliases.size() + links.size()))
                    .toStdString();
        warnings.push_back({heading.toStdString(), body});
    }
    if (!Tessel::optionKeyDown()) {
        auto limit = userDefaults().integerForKey(kDownloadThresholdKey);
        if (limit < kMinDownloadThreshold) limit = kMinDownloadThreshold;
        if (std::int64_t(items.size()) > limit)
            warnings.push_back({tr("Download %1 item(s)?", nullptr, qsPluralOf(items.size()))
                                    .arg(qsCountText(items.size()))
                                    .toStdString(),
                                tr("You have selected %1 item(s) for download. Do you really want to download this "
                                   "many items?",
                                   nullptr, qsPluralOf(items.size()))
                                    .arg(qsCountText(items.size()))
                                    .toStdString()});
    }
    return warnings;
}

std::shared_ptr<QSSheet> TAFilesViewController::showConfirmationSheet(const std::vector<DownloadWarning>& warnings,
                                                                      const std::vector<ItemPtr>& items,
                                                                      const std::optional<std::string>& destination) {
    std::string heading, body;
    for (const auto& w : warnings) {
        heading += w.heading + " ";
        body += qsFormat("%@ %@", std::string("\u2022"), w.body) + "\n\n";
    }
    auto sheet = QSSheet::confirmationSheet();
    sheet->setHeading("%@", heading);
    sheet->setBody("%@", body);
    sheet->setOkButtonTitle("Continue Download");
    sheet->setAction("confirmationSheetDidEnd");
    pendingItems_ = items;
    pendingDestination_ = destination;
    showSheet(sheet);
    return sheet;
}

void TAFilesViewController::confirmationSheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    auto items = std::exchange(pendingItems_, {});
    auto destination = std::exchange(pendingDestination_, std::nullopt);
    if (sheet && sheet->returnCode() == QSSheet::kReturnOk) downloadFileItems(items, destination);
}

std::shared_ptr<TATask> TAFilesViewController::downloadFileItems(const std::vector<ItemPtr>& items,
                                                                 const std::optional<std::string>& destination) {
    if (!connection() || !listing_ || items.empty()) return nullptr;
    const auto folder = destination ? destination : TAPrefs::getPreferredDownloadPathWithCreateFlag(true);
    if (!folder) {
        QApplication::beep();
        return nullptr;
    }
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(listing_->tamoPathForFileItem(*item));
    auto task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(paths, *folder, connection());
    if (!task) return nullptr;
    task->setOriginatingWindow(std::make_shared<TAQtWindow>(window()));
    task->start();
    return task;
}

std::shared_ptr<TATask> TAFilesViewController::downloadRowsToDirectSaveFolder(const std::vector<int>& rows,
                                                                              const std::string& folder) {
    std::vector<ItemPtr> items;
    for (int row : rows)
        if (auto item = model_ ? model_->itemAt(row) : nullptr) items.push_back(std::move(item));
    return downloadFileItems(items, folder);
}

// ---- Upload ----

void TAFilesViewController::uploadButtonPressed(QObject*) { showUploadSelectionPanelForShownFolder(false); }

void TAFilesViewController::uploadToSendersRepresentedObjectPath(QObject* sender) {
    if (checkConnectionAndShowSheetIfNoLongerConnected()) return;
    auto* action = qobject_cast<QAction*>(sender);
    const QString path = action ? action->data().toString() : QString();
    VLOG_DEBUG("-uploadToSendersRepresentedObjectPath:%@", path.toStdString());
    if (path.isEmpty()) {
        QApplication::beep();
        return;
    }
    showUploadSelectionPanelForDestinationPath(path.toStdString());
}

void TAFilesViewController::uploadFolderButtonPressed(QObject*) { showUploadSelectionPanelForShownFolder(true); }

void TAFilesViewController::showUploadSelectionPanelForShownFolder(bool folders) {
    if (checkConnectionAndShowSheetIfNoLongerConnected()) return;
    if (!listing_ || !listing_->path()) {
        QApplication::beep();
        return;
    }
    showUploadSelectionPanelForDestinationPath(*listing_->path(), folders);
}

void TAFilesViewController::showUploadSelectionPanelForDestinationPath(const std::string& destination, bool folders) {
    // Qt's dialog picks either files or one folder: Upload Folder… asks for the folder.
    auto* panel = new QFileDialog(window());
    panel->setObjectName(folders ? "uploadFolderPanel" : "uploadPanel");
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    panel->setOption(QFileDialog::ShowDirsOnly, folders);
    panel->setLabelText(QFileDialog::Accept, tr("Upload"));
    panel->setWindowTitle(qstr(qsFormat(folders ? "Please select the folder you'd like to upload to folder \"%@\"."
                                                  : "Please select the files you'd like to upload to folder \"%@\".",
                                         lastPathComponent(destination))));
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::filesSelected, this, [this, destination](const QStringList& files) {
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back(f.toStdString());
        beginUploadForFiles(paths, destination);
    });
    panel->open();
}

std::shared_ptr<TATask> TAFilesViewController::beginUploadForFiles(const std::vector<std::string>& localPaths,
                                                                   const std::string& destination) {
    if (!connection() || localPaths.empty()) return nullptr;
    auto task = TAUploadTask::uploadTaskWithLocalFiles(localPaths, destination, std::make_shared<TAQtWindow>(window()),
                                                       connection());
    if (task) task->start();
    return task;
}

// ---- New folder ----

void TAFilesViewController::newFolderButtonPressed(QObject*) {
    if (checkConnectionAndShowSheetIfNoLongerConnected()) return;
    if (!listing_ || !listing_->path()) {
        QApplication::beep();
        return;
    }
    auto sheet = QSSheet::stringEntrySheet();
    sheet->setIcon(QIcon::fromTheme("folder-new", QIcon::fromTheme("folder")));
    sheet->setHeading("Create Folder");
    sheet->setBody("The new folder will be created inside of the folder %@ on server %@. \n\n", *listing_->path(),
                   connectionName());
    sheet->removeAuxButton();
    if (QDialog* dialog = sheet->dialog()) dialog->setWindowTitle(qstr(qsFormat("Create Folder - %@", connectionName())));
    if (sheet->inputField()) sheet->inputField()->setMaxLength(kMaxNameLength);
    sheet->setAction("newFolderSheetDidEnd");
    sheet->userInfo()["folder"] = qstr(*listing_->path());
    showSheet(sheet);
}

void TAFilesViewController::newFolderSheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (!sheet || sheet->returnCode() != QSSheet::kReturnOk || !connection()) return;
    const std::string name = sheet->stringValue().value_or("");
    const std::string folder = sheet->userInfo().value("folder").toString().toStdString();
    if (name.empty()) {
        QApplication::beep();
        return;
    }
    if (!isUsableName(name)) {
        showCautionSheet("The folder could not be created",
                         qsFormat("The folder \"%@\" was not created, because a name cannot be \".\" or \"..\" or hold "
                                  "a \"/\" or a NUL character.",
                                  name));
        return;
    }
    auto request = std::make_shared<CS_NEW_FOLDER_MSG>();
    request->setPath(joinPath(folder, name));
    auto task = TATask::taskWithConnection<TANewFolderTask>(connection());
    task->setName(qsFormat("Create Folder \"%@\"", name));
    task->setDetails("Creating folder on server...");
    task->setRequest(request);
    task->setOriginatingWindow(std::make_shared<TAQtWindow>(window()));
    task->start();
}

// ---- Rename ----

void TAFilesViewController::renameButtonPressed(QObject*) {
    if (checkConnectionAndShowSheetIfNoLongerConnected()) return;
    auto item = singleSelectedFileItem();
    if (!item || !listing_) {
        QApplication::beep();
        return;
    }
    if (item->isDisk()) {
        showCannotRenameDiskInfoSheet();
        return;
    }
    auto sheet = QSSheet::stringEntrySheet();
    sheet->setIcon(QIcon::fromTheme(item->isLogicalContainer() ? "folder" : "text-x-generic"));
    sheet->setHeading("Rename Item");
    sheet->setBody("Enter a new name for \"%@\". The item will be renamed on the remote computer.", item->fileName());
    sheet->removeAuxButton();
    if (QDialog* dialog = sheet->dialog()) dialog->setWindowTitle(qstr(qsFormat("Rename \"%@\"", item->fileName())));
    if (sheet->inputField()) {
        sheet->inputField()->setMaxLength(kMaxNameLength);
        const QString name = qstr(item->fileName());
        sheet->inputField()->setText(name);
        // The name is selected without its extension, ready to be typed over.
        const qsizetype dot = name.lastIndexOf('.');
        sheet->inputField()->setSelection(0, !item->isLogicalContainer() && dot > 0 ? dot : name.size());
    }
    sheet->setAction("renameSheetDidEnd");
    showSheet(sheet);
}

void TAFilesViewController::showCannotRenameDiskInfoSheet() {
    auto sheet = QSSheet::infoSheet();
    sheet->setHeading("Tamo cannot rename hard disks or other volumes");
    sheet->setBody("Tamo allows you to rename files and folders, but renaming hard disks or other volumes is not supported.");
    showSheet(sheet);
}

void TAFilesViewController::renameSheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (!sheet || sheet->returnCode() != QSSheet::kReturnOk) return;
    auto text = sheet->stringValue();
    auto item = singleSelectedFileItem();
    if (!text || !item || !listing_ || !connection()) {
        QApplication::beep();
        return;
    }
    const std::string& name = *text;
    if (name.empty()) {
        showCautionSheet("The item could not be renamed",
                         qsFormat("The item \"%@\" was not renamed, because no new name was entered.", item->fileName()));
        return;
    }
    if (name == item->fileName()) {
        showCautionSheet("The item was not renamed",
                         qsFormat("The item \"%@\" was not renamed, because the new name entered is the same as the old "
                                  "name.",
                                  item->fileName()));
        return;
    }
    if (!isUsableName(name)) {
        showCautionSheet("The item could not be renamed",
                         qsFormat("The item \"%@\" was not renamed, because a name cannot be \".\" or \"..\" or hold a "
                                  "\"/\" or a NUL character.",
                                  item->fileName()));
        return;
    }
    auto task = TATask::taskWithConnection<TARenameTask>(connection());
    task->setOriginalPath(listing_->tamoPathForFileItem(*item));
    task->setNewName(name);
    task->setOriginatingWindow(std::make_shared<TAQtWindow>(window()));
    QPointer<TAFilesViewController> self(this);
    std::weak_ptr<TARenameTask> weak = task;
    task->addEndObserver(this, [self, weak, name](const QSNotification&) {
        // The task is alive while it tells of its end; the view may not be by the time it hears.
        auto ended = weak.lock();
        if (!ended || !ended->completed()) return;
        QMetaObject::invokeMethod(qApp, [self, name] {
            if (!self || self->selectedRowCount() != 0) return;
            // Remembered even when the listing holds the new name already:
            // the updates of the rename that are still queued restore the
            // empty selection saved before it, and then select the name.
            self->setFilenameToSelectWhenAdvisedItHasBeenAddedWithinAFewSeconds(name);
            self->selectItemNamed(name);
        });
    });
    if (tblFiles_) tblFiles_->clearSelection();
    task->start();
}

// ---- Trash ----

void TAFilesViewController::deleteSelectedFiles(QObject*) {
    if (checkConnectionAndShowSheetIfNoLongerConnected()) return;
    auto items = selectedFileItems();
    if (items.empty()) {
        QApplication::beep();
        return;
    }
    if (!asksAt(kMaxTrashWithoutWarningKey, items.size())) {
        reallyDeleteSelectedFileItems();
        return;
    }
    auto sheet = QSSheet::confirmationSheet();
    if (items.size() == 1) {
        const QString name = qstr(items.front()->fileName());
        sheet->setHeading("%@", tr("Are you sure you want to move \"%1\" to the Trash?").arg(name).toStdString());
        sheet->setBody("%@", tr("This operation will move \"%1\" to the Trash on the remote computer, and cannot be "
                                "undone.")
                                 .arg(name)
                                 .toStdString());
    } else {
        const int n = qsPluralOf(items.size());
        const QString many = qsCountText(items.size());
        sheet->setHeading("%@", tr("Are you sure you want to move the %1 selected item(s) to the Trash?", nullptr, n)
                                    .arg(many)
                                    .toStdString());
        sheet->setBody("%@", tr("This operation will move the %1 selected item(s) to the Trash on the remote computer, "
                                "and cannot be undone.",
                                nullptr, n)
                                 .arg(many)
                                 .toStdString());
    }
    sheet->setOkButtonTitle("Move to Trash");
    sheet->setAction("deleteConfirmationSheetEnded");
    showSheet(sheet);
}

void TAFilesViewController::deleteConfirmationSheetEnded(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (sheet && sheet->returnCode() == QSSheet::kReturnOk) reallyDeleteSelectedFileItems();
}

std::shared_ptr<TATask> TAFilesViewController::reallyDeleteSelectedFileItems() {
    auto items = selectedFileItems();
    if (items.empty() || !listing_ || !connection()) return nullptr;
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(listing_->tamoPathForFileItem(*item));
    auto task = TATask::taskWithConnection<TADeleteFileTask>(connection());
    task->setPaths(paths);
    task->setOriginatingWindow(std::make_shared<TAQtWindow>(window()));
    task->start();
    return task;
}

// ---- Copy and move ----

namespace {
void confirmCopyOrMove(TAFilesViewController& view, bool move, const std::vector<std::string>& paths,
                       const std::string& folder, const std::function<void(std::shared_ptr<QSSheet>)>& show) {
    (void)view;
    const int n = qsPluralOf(paths.size());
    const QString many = qsCountText(paths.size());
    const QString where = qstr(lastPathComponent(folder));
    auto sheet = QSSheet::confirmationSheet();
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

void TAFilesViewController::copyFiles(const std::vector<std::string>& paths, const std::string& folder) {
    if (!asksAt(kMaxCopyWithoutWarningKey, paths.size())) {
        reallyCopyFiles(paths, folder);
        return;
    }
    pendingPaths_ = paths;
    pendingFolder_ = folder;
    confirmCopyOrMove(*this, false, paths, folder, [this](auto sheet) { showSheet(sheet); });
}

void TAFilesViewController::moveFiles(const std::vector<std::string>& paths, const std::string& folder) {
    if (!asksAt(kMaxMoveWithoutWarningKey, paths.size())) {
        reallyMoveFiles(paths, folder);
        return;
    }
    pendingPaths_ = paths;
    pendingFolder_ = folder;
    confirmCopyOrMove(*this, true, paths, folder, [this](auto sheet) { showSheet(sheet); });
}

void TAFilesViewController::confirmCopyFilesSheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    auto paths = std::exchange(pendingPaths_, {});
    if (sheet && sheet->returnCode() == QSSheet::kReturnOk) reallyCopyFiles(paths, pendingFolder_);
}

void TAFilesViewController::confirmMoveFilesSheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    auto paths = std::exchange(pendingPaths_, {});
    if (sheet && sheet->returnCode() == QSSheet::kReturnOk) reallyMoveFiles(paths, pendingFolder_);
}

namespace {
template <typename Task>
std::shared_ptr<TATask> startFileOperation(const std::shared_ptr<TAConnection>& connection, QWidget* window,
                                           const std::vector<std::string>& paths, const std::string& folder) {
    if (!connection || paths.empty()) return nullptr;
    // Never into a folder being copied or moved, nor anything inside it.
    for (const auto& p : paths)
        if (TAFilesDragAndDrop::isSameOrInside(folder, p)) {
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

std::shared_ptr<TATask> TAFilesViewController::reallyCopyFiles(const std::vector<std::string>& paths,
                                                               const std::string& folder) {
    return startFileOperation<TACopyFileTask>(connection(), window(), paths, folder);
}

std::shared_ptr<TATask> TAFilesViewController::reallyMoveFiles(const std::vector<std::string>& paths,
                                                               const std::string& folder) {
    return startFileOperation<TAMoveFileTask>(connection(), window(), paths, folder);
}

// ---- Get Info ----

void TAFilesViewController::doGetInfo(QObject*) {
    if (checkConnectionAndShowSheetIfNoLongerConnected()) return;
    const auto n = selectedFileItems().size();
    if (!asksAt(kMaxNewWindowsWithoutWarningKey, n)) {
        reallyGetInfoForSelectedFileItems();
        return;
    }
    auto sheet = QSSheet::confirmationSheet();
    sheet->setHeading("%@", tr("Really get info on %1 item(s)?", nullptr, qsPluralOf(n)).arg(qsCountText(n)).toStdString());
    sheet->setBody("%@", tr("Do you really want to get info on the %1 selected item(s)? This will cause %1 new Get Info "
                            "window(s) to be opened.",
                            nullptr, qsPluralOf(n))
                             .arg(qsCountText(n))
                             .toStdString());
    sheet->setOkButtonTitle("Yes, Get Info");
    sheet->setAction("confirmGetInfoSheetDidEnd");
    showSheet(sheet);
}

void TAFilesViewController::confirmGetInfoSheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (sheet && sheet->returnCode() == QSSheet::kReturnOk) reallyGetInfoForSelectedFileItems();
}

void TAFilesViewController::reallyGetInfoForSelectedFileItems() {
    const auto items = selectedFileItems();
    if (items.empty() || !listing_) {
        QApplication::beep();
        return;
    }
    for (const auto& item : items)
        TAGetInfoWindowController::showInfoForPath(connection(), listing_->tamoPathForFileItem(*item));
}

// ---- Shortcuts and favourites ----

std::string TAFilesViewController::suggestedShortcutFileName() const {
    const std::string folder = listing_ && listing_->path() ? lastPathComponent(*listing_->path()) : std::string();
    return qsFormat("%@ on %@.TamoShortcut", qs_left(folder.empty() ? connectionName() : folder, 32, true),
                    qs_left(connectionName(), 32, true));
}

std::shared_ptr<TAShortcut> TAFilesViewController::makeShortcutIncludingUsername(bool includeUsername) const {
    auto shortcut = TAShortcut::shortcutFromURL(urlStringIncludingUsername(includeUsername, std::nullopt));
    if (!shortcut) return nullptr;
    if (auto own = connection() ? connection()->shortcut() : nullptr; own && own->rendezvousName())
        shortcut->setRendezvousName(own->rendezvousName());
    // The keychain keeps the password: a stored shortcut never carries one.
    shortcut->setPassword(std::nullopt);
    return shortcut;
}

bool TAFilesViewController::saveShortcutToFile(const std::string& file, bool includeUsername) {
    auto shortcut = makeShortcutIncludingUsername(includeUsername);
    QSError error;
    if (shortcut && shortcut->writeToFile(file, &error)) return true;
    auto sheet = QSSheet::infoSheet();
    sheet->setHeading("Unable to save shortcut");
    sheet->setBody("Tamo was unable to save the shortcut file: '%@'.\n\nYou may want to try saving to a different "
                   "location.\n",
                   lastPathComponent(file));
    showSheet(sheet);
    return false;
}

void TAFilesViewController::doSaveShortcut(QObject*) {
    if (searchMode() || !listing_) {
        QApplication::beep();
        return;
    }
    auto* panel = new QFileDialog(window());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setNameFilter(tr("Tamo shortcuts (*.TamoShortcut)"));
    panel->setDefaultSuffix("TamoShortcut");
    panel->selectFile(qstr(suggestedShortcutFileName()));
    auto* includeUsername = new QCheckBox(tr("Include user name in shortcut"), panel);
    includeUsername->setChecked(true);
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) grid->addWidget(includeUsername, grid->rowCount(), 0, 1, -1);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::fileSelected, this, [this, includeUsername](const QString& file) {
        if (!file.isEmpty()) saveShortcutToFile(file.toStdString(), includeUsername->isChecked());
    });
    panel->open();
}

void TAFilesViewController::addToFavorites(QObject*) {
    auto shortcut = searchMode() ? nullptr : makeShortcutIncludingUsername(true);
    QObject* delegate = QSResponderChain::applicationDelegate();
    if (!shortcut || !delegate ||
        !QMetaObject::invokeMethod(delegate, "addFavorite", Q_ARG(std::shared_ptr<TAShortcut>, shortcut))) {
        QApplication::beep();
        VLOG(5, "Unable to create shortcut representation for favorite. (%@)", std::string("no favourites list"));
    }
}

void TAFilesViewController::previewButtonPressed(QObject*) { Tessel::msg("Previewing files is not yet implemented."); }

// ---- Context menu ----

QMenu* TAFilesViewController::contextMenu() {
    auto* menu = new QMenu(QStringLiteral("Files Contextual Menu"));
    const auto items = selectedFileItems();
    const std::size_t n = items.size();
    const ItemPtr s = n == 1 ? items.front() : nullptr;
    const std::string folderName =
        qs_truncateFilename(listing_ && listing_->path() ? lastPathComponent(*listing_->path()) : std::string(), 56);
    const std::string itemName = s ? qs_truncateFilename(s->fileName(), 56) : std::string();
    const bool searching = searchMode() || (listing_ && dynamic_cast<TASpotlightVirtualDirectoryListing*>(listing_.get()));
    auto add = [&](const std::string& title, const char* action, const char* icon) {
        QAction* a = menu->addAction(QIcon::fromTheme(icon), qstr(title));
        if (action) {
            const std::string name = action;
            connect(a, &QAction::triggered, this, [this, a, name] {
                QMetaObject::invokeMethod(this, name.c_str(), Q_ARG(QObject*, a));
            });
        } else {
            a->setEnabled(false);
        }
        return a;
    };
    if (n == 1) add(qsFormat("Download \"%@\"", itemName), "downloadButtonPressed", "go-down");
    else if (n > 1)
        add(tr("Download %1 Selected Item(s)", nullptr, qsPluralOf(n)).arg(qulonglong(n)).toStdString(),
            "downloadButtonPressed", "go-down");
    else add("Download", nullptr, "go-down");
    menu->addSeparator();
    if (s && s->isDirectory() && !s->isDisk() && listing_)
        add(qsFormat("Upload to \"%@\"", itemName), "uploadToSendersRepresentedObjectPath", "go-up")
            ->setData(qstr(listing_->tamoPathForFileItem(*s)));
    else add(qsFormat("Upload to \"%@\"", folderName), "uploadButtonPressed", "go-up");
    if (!searching) add(qsFormat("Refresh \"%@\"", folderName), "doRefresh", "view-refresh");
    add("Get Info", "doGetInfo", "document-properties");
    if (!searching) add("New Folder", "newFolderButtonPressed", "folder-new");
    menu->addSeparator();
    if (s) {
        if (s->isLogicalContainerOrMacAliasToOne())
            add(qsFormat("Open \"%@\" in New Window", itemName), "openSelectedDirectoryInNewWindow", "window-new");
        add(qsFormat("Rename \"%@\"", itemName), "renameButtonPressed", "edit-rename");
        menu->addSeparator();
    }
    if (n == 1) add(qsFormat("Move \"%@\" to Trash", itemName), "deleteSelectedFiles", "user-trash");
    else if (n > 1)
        add(tr("Move %1 Selected Item(s) to Trash", nullptr, qsPluralOf(n)).arg(qulonglong(n)).toStdString(),
            "deleteSelectedFiles", "user-trash");
    else add("Move to Trash", nullptr, "user-trash");
    return menu;
}
