/*
 * Takes the user's request to download or upload through its checks and dialogs to a started task.
 * A download goes from the selected items, through a folder panel if Option is held, to the
 * preflight, which either starts it or first shows a single sheet with the warnings joined. The
 * panels and the sheet answer later, so the items and the destination are copied into the panel's
 * callback or kept in the pending members until then. Both upload commands share one panel, whose
 * choice goes to beginUploadForFiles(). A direct save skips the preflight and calls
 * downloadFileItems() itself.
 */
#include "browser/TAFilesViewTransfers.h"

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
#include "browser/TAFilesViewTransfers.h"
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

namespace {

QSUserDefaults& userDefaults() { return QSUserDefaults::standardUserDefaults(); }

}  // namespace

// ---- Download ----

void TAFilesViewTransfers::downloadButtonPressed() {
    // A true result means a sheet has been put up about the lost connection, so the action stops
    // without a beep.
    if (view_.checkConnectionAndShowSheetIfNoLongerConnected()) return;
    auto items = view_.selection().selectedFileItems();
    if (items.empty()) {
        QApplication::beep();
        return;
    }
    // No destination is passed on as nullopt and stays open until downloadFileItems() looks up the
    // preferred folder, so that folder is not touched if the user cancels at the warnings.
    if (Tessel::optionKeyDown()) showDownloadOptionsSheetForFileItems(items);
    else preflightDownloadFileItems(items, std::nullopt);
}

void TAFilesViewTransfers::showDownloadOptionsSheetForFileItems(const std::vector<ItemPtr>& items) {
    auto* panel = new QFileDialog(view_.window(), TAFilesViewController::tr("Choose"));
    // open() returns at once and nothing here keeps the panel, so it deletes itself when it
    // closes.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setLabelText(QFileDialog::Accept, TAFilesViewController::tr("Choose"));
    // The preferred folder is only a starting point here: if it is unset or does not exist, the
    // panel keeps its own default directory.
    if (auto preferred = TAPrefs::getPreferredDownloadPathWithCreateFlag(false);
        preferred && QSFileManager::directoryExistsAtPath(*preferred, true))
        panel->setDirectory(qstr(*preferred));
    panel->setWindowTitle(
        items.size() == 1
            ? TAFilesViewController::tr("Please choose the folder on this computer in which to save \"%1\".").arg(qstr(items.front()->fileName()))
            : TAFilesViewController::tr("Please choose the folder on this computer in which to save the %1 selected item(s).", nullptr,
                 qsPluralOf(items.size()))
                  .arg(qsCountText(items.size())));
    panel->setWindowModality(Qt::WindowModal);
    // The items are captured by value because the caller's vector is gone by the time the user
    // chooses. With this as the context object, Qt drops the connection if the transfers object is
    // destroyed first. A cancelled panel emits no fileSelected, so nothing is downloaded.
    connect(panel, &QFileDialog::fileSelected, this, [this, items](const QString& folder) {
        if (!folder.isEmpty()) preflightDownloadFileItems(items, folder.toStdString());
    });
    panel->open();
}

void TAFilesViewTransfers::preflightDownloadFileItems(const std::vector<ItemPtr>& items,
                                                       const std::optional<std::string>& destination) {
    // The warnings are collected after the folder is chosen, so both download routes are checked
    // in the same way.
    auto warnings = collectConfirmationWarningsForDownloadingItems(items);
    if (warnings.empty()) downloadFileItems(items, destination);
    else showConfirmationSheet(warnings, items, destination);
}

std::vector<TAFilesViewTransfers::DownloadWarning>
TAFilesViewTransfers::collectConfirmationWarningsForDownloadingItems(const std::vector<ItemPtr>& items) const {
    // Up to three warnings, in a fixed order that the sheet keeps: invisible items, aliases and
    // links, then the number of items. An empty result means the download may start without
    // asking.
    std::vector<DownloadWarning> warnings;
    std::vector<ItemPtr> invisible, aliases, links;
    // The tests are independent, so one item can land in several lists: an invisible symbolic link
    // counts in both invisible and links and can raise two warnings.
    for (const auto& item : items) {
        if (item->isSymbolicLink()) links.push_back(item);
        if (item->alias()) aliases.push_back(item);
        if (item->invisible()) invisible.push_back(item);
    }
    if (!invisible.empty() && !userDefaults().boolForKey(kDontWarnInvisibleKey)) {
        const bool one = invisible.size() == 1;
        // The sentence is made first, by name for a single item and by count for more, then placed
        // in front of the explanation that both cases share.
        const std::string sentence =
            one ? TAFilesViewController::tr("One of the items you have selected for download (\"%1\") is invisible.")
                      .arg(qstr(invisible.front()->fileName()))
                      .toStdString()
                : TAFilesViewController::tr("%1 of the items you have selected are invisible.", nullptr, qsPluralOf(invisible.size()))
                      .arg(qsCountText(invisible.size()))
                      .toStdString();
        warnings.push_back({TAFilesViewController::tr("Download invisible item(s)?", nullptr, qsPluralOf(invisible.size())).toStdString(),
                            TAFilesViewController::tr("%1\n\nAlthough Tamo allows you to see invisible items if you wish, "
                                                      "when you download invisible items, you may not be able to see "
                                                      "them in the Finder. You might need to use the Terminal program, "
                                                      "or some other kind of utility, to see invisible files after they "
                                                      "are downloaded.")
                                .arg(qstr(sentence))
                                .toStdString()});
    }
    if ((!aliases.empty() || !links.empty()) && !userDefaults().boolForKey(kDontWarnAliasKey)) {
        // Each noun takes the plural form of its own count, and the heading names only the kinds
        // present. One alias and three links give a heading with both nouns, the first in its
        // singular form and the second in its plural form.
        const QString aliasNoun = TAFilesViewController::tr("alias(es)", nullptr, qsPluralOf(aliases.size()));
        const QString linkNoun = TAFilesViewController::tr("symbolic link(s)", nullptr, qsPluralOf(links.size()));
        const QString heading = aliases.empty() ? TAFilesViewController::tr("Download %1?").arg(linkNoun)
                                : links.empty() ? TAFilesViewController::tr("Download %1?").arg(aliasNoun)
                                                : TAFilesViewController::tr("Download %1 and %2?").arg(aliasNoun, linkNoun);
        std::string body;
        if (!aliases.empty()) {
            const bool one = aliases.size() == 1;
            // The space after each sentence separates the alias sentence from the link sentence
            // when both are present.
            body += qsFormat("%@ ", one ? TAFilesViewController::tr("One of the items you have selected for download "
                                                                    "(\"%1\") is an alias.")
                                              .arg(qstr(aliases.front()->fileName()))
                                              .toStdString()
                                        : TAFilesViewController::tr("%1 of the items you have selected are aliases. ", nullptr,
                                             qsPluralOf(aliases.size()))
                                              .arg(qsCountText(aliases.size()))
                                              .toStdString());
        }
        if (!links.empty()) {
            const bool one = links.size() == 1;
            body += qsFormat("%@ ", one ? TAFilesViewController::tr("One of the items you have selected for download "
                                                                    "(\"%1\") is a symbolic link.")
                                              .arg(qstr(links.front()->fileName()))
                                              .toStdString()
                                        : TAFilesViewController::tr("%1 of the items you have selected are symbolic links.", nullptr,
                                             qsPluralOf(links.size()))
                                              .arg(qsCountText(links.size()))
                                              .toStdString());
        }
        // The explanation covers both kinds at once, so its plural form follows their sum: one
        // alias and three links count as 4.
        body += TAFilesViewController::tr("\n\nWhen you download an alias or a symbolic link using Tamo, you get exactly that: the alias or "
                   "symbolic link. If this is not what you intended, you can cancel this download, and use Tamo's "
                   "\"Show Original\" feature to locate the original item(s).",
                   nullptr, qsPluralOf(aliases.size() + links.size()))
                    .toStdString();
        warnings.push_back({heading.toStdString(), body});
    }
    // Option is read at this moment, not when the button was pressed: on the route through the
    // folder panel the key must still be down, once the folder is chosen, to skip this warning.
    if (!Tessel::optionKeyDown()) {
        auto limit = userDefaults().integerForKey(kDownloadThresholdKey);
        // Stored values below the minimum are raised to it, and the comparison is strict. A stored
        // 2 becomes 5, so five items pass and six are asked about; a stored 20 asks from 21 items
        // on.
        if (limit < kMinDownloadThreshold) limit = kMinDownloadThreshold;
        if (std::int64_t(items.size()) > limit)
            warnings.push_back({TAFilesViewController::tr("Download %1 item(s)?", nullptr, qsPluralOf(items.size()))
                                    .arg(qsCountText(items.size()))
                                    .toStdString(),
                                TAFilesViewController::tr("You have selected %1 item(s) for download. Do you really want to download this "
                                   "many items?",
                                   nullptr, qsPluralOf(items.size()))
                                    .arg(qsCountText(items.size()))
                                    .toStdString()});
    }
    return warnings;
}

std::shared_ptr<QSSheet> TAFilesViewTransfers::showConfirmationSheet(const std::vector<DownloadWarning>& warnings,
                                                                      const std::vector<ItemPtr>& items,
                                                                      const std::optional<std::string>& destination) {
    // All warnings go into one sheet, so a single answer covers them: the headings follow each
    // other on one line and each body becomes a bulleted paragraph.
    std::string heading, body;
    for (const auto& w : warnings) {
        heading += w.heading + " ";
        body += qsFormat("%@ %@", std::string("\u2022"), w.body) + "\n\n";
    }
    auto sheet = QSSheet::confirmationSheet();
    // The text is an argument of "%@" rather than the format itself, so a percent sign in a file
    // name is not read as a format directive.
    sheet->setHeading("%@", heading);
    sheet->setBody("%@", body);
    sheet->setOkButtonTitle("Continue Download");
    // The action is given by name and must match the invokable method confirmationSheetDidEnd();
    // renaming one means changing the other.
    sheet->setAction("confirmationSheetDidEnd");
    // Stored before the sheet is shown, because its end hands back only the sheet and
    // confirmationSheetDidEnd() takes the rest from here.
    pendingItems_ = items;
    pendingDestination_ = destination;
    view_.showSheet(sheet, this);
    return sheet;
}

void TAFilesViewTransfers::confirmationSheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    // Both members are emptied whatever the answer was, so a cancelled download does not keep its
    // items alive or leave them for a later sheet.
    auto items = std::exchange(pendingItems_, {});
    auto destination = std::exchange(pendingDestination_, std::nullopt);
    if (sheet && sheet->returnCode() == QSSheet::kReturnOk) downloadFileItems(items, destination);
}

std::shared_ptr<TATask> TAFilesViewTransfers::downloadFileItems(const std::vector<ItemPtr>& items,
                                                                 const std::optional<std::string>& destination) {
    // Checked again here because the connection or the listing may have gone while a panel or
    // sheet was open, and because a direct save arrives without any earlier check. The caller gets
    // null and no beep.
    if (!view_.connection() || !view_.listing() || items.empty()) return nullptr;
    // A given destination is used as it stands. Otherwise the preferred folder is asked for with
    // the create flag set, unlike in the folder panel, since files are about to be written there.
    const auto folder = destination ? destination : TAPrefs::getPreferredDownloadPathWithCreateFlag(true);
    if (!folder) {
        QApplication::beep();
        return nullptr;
    }
    std::vector<std::string> paths;
    // The remote paths are built from the listing the view has when the download starts, not when
    // the items were selected.
    for (const auto& item : items) paths.push_back(view_.listing()->tamoPathForFileItem(*item));
    auto task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(paths, *folder, view_.connection());
    if (!task) return nullptr;
    // The originating window is set before start(), so the task has it from its first step.
    task->setOriginatingWindow(std::make_shared<TAQtWindow>(view_.window()));
    task->start();
    return task;
}

std::shared_ptr<TATask> TAFilesViewTransfers::downloadRowsToDirectSaveFolder(const std::vector<int>& rows,
                                                                              const std::string& folder) {
    std::vector<ItemPtr> items;
    // Rows without an item are skipped. Without a model the list stays empty and
    // downloadFileItems() returns null.
    for (int row : rows)
        if (auto item = view_.model() ? view_.model()->itemAt(row) : nullptr) items.push_back(std::move(item));
    return downloadFileItems(items, folder);
}

// ---- Upload ----

void TAFilesViewTransfers::uploadToSendersRepresentedObjectPath(QObject* sender) {
    if (view_.checkConnectionAndShowSheetIfNoLongerConnected()) return;
    auto* action = qobject_cast<QAction*>(sender);
    // A sender that is not an action, or an action without data, gives an empty path and ends in
    // the beep below.
    const QString path = action ? action->data().toString() : QString();
    VLOG_DEBUG("-uploadToSendersRepresentedObjectPath:%@", path.toStdString());
    if (path.isEmpty()) {
        QApplication::beep();
        return;
    }
    showUploadSelectionPanelForDestinationPath(path.toStdString());
}

void TAFilesViewTransfers::showUploadSelectionPanelForShownFolder(bool folders) {
    if (view_.checkConnectionAndShowSheetIfNoLongerConnected()) return;
    // A listing may have no path of its own, and then there is no folder to upload to. This check
    // also allows the path to be dereferenced below.
    if (!view_.listing() || !view_.listing()->path()) {
        QApplication::beep();
        return;
    }
    showUploadSelectionPanelForDestinationPath(*view_.listing()->path(), folders);
}

void TAFilesViewTransfers::showUploadSelectionPanelForDestinationPath(const std::string& destination, bool folders) {
    // Qt's dialog picks either files or one folder: Upload Folder… asks for the folder.
    auto* panel = new QFileDialog(view_.window());
    panel->setObjectName(folders ? "uploadFolderPanel" : "uploadPanel");
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    panel->setOption(QFileDialog::ShowDirsOnly, folders);
    panel->setLabelText(QFileDialog::Accept, TAFilesViewController::tr("Upload"));
    panel->setWindowTitle(
        (folders ? TAFilesViewController::tr("Please select the folder you'd like to upload to folder \"%1\".")
                 : TAFilesViewController::tr("Please select the files you'd like to upload to folder \"%1\"."))
            .arg(qstr(lastPathComponent(destination))));
    panel->setWindowModality(Qt::WindowModal);
    // filesSelected delivers a list in both modes, so a chosen folder arrives as a list of one and
    // needs no separate handling. The destination is copied because the panel outlasts this call.
    connect(panel, &QFileDialog::filesSelected, this, [this, destination](const QStringList& files) {
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back(f.toStdString());
        beginUploadForFiles(paths, destination);
    });
    panel->open();
}

std::shared_ptr<TATask> TAFilesViewTransfers::beginUploadForFiles(const std::vector<std::string>& localPaths,
                                                                   const std::string& destination) {
    if (!view_.connection() || localPaths.empty()) return nullptr;
    // The window goes in when the task is made, where a download sets it afterwards. If no task
    // could be made, the null is passed on to the caller.
    auto task = TAUploadTask::uploadTaskWithLocalFiles(localPaths, destination, std::make_shared<TAQtWindow>(view_.window()),
                                                       view_.connection());
    if (task) task->start();
    return task;
}

