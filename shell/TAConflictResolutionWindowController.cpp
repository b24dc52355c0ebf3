/*
 * Shows the conflicting items in a two-column table and reports one choice for all of them to a
 * result handler. The model supplies local and remote cells from the same descriptor; selecting a
 * row switches the box below from the help page to that item's two paths. Setters may be called
 * before the window is loaded: they store their value, and windowDidLoad() brings the widgets up
 * to date. A choice goes out through closeWithReturnCode(), and closing the window without one
 * ends there too, as ReturnCancel, so the handler hears of either.
 */
#include "shell/TAConflictResolutionWindowController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>

#include "foundation/QSFileManager.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSDateText.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSTextAdditions.h"
#include "protocol/TAConflictDescriptor.h"
#include "protocol/TAFileInfo.h"

namespace {
// Uses the controller's class name as translation context, the same one its tr() calls use, but
// returns a std::string and takes no plural count.
std::string conflictTr(const char* text) { return QCoreApplication::translate("TAConflictResolutionWindowController", text).toStdString(); }
}  // namespace

// ---- The table ----

void TAConflictTableModel::setConflicts(std::vector<std::shared_ptr<TAConflictDescriptor>> conflicts) {
    // The list must change between the begin and end calls, or attached views would keep rows and
    // indexes of the old one. The reset also clears a view's selection, without a selectionChanged
    // signal.
    beginResetModel();
    conflicts_ = std::move(conflicts);
    endResetModel();
}

int TAConflictTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(conflicts_.size());
}

int TAConflictTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TAConflictTableModel::data(const QModelIndex& index, int role) const {
    // Turns away invalid indexes, those of another model and rows past the end, so the unchecked
    // vector access below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto& c = conflicts_[std::size_t(index.row())];
    const bool remote = index.column() == RemoteColumn;
    // The file info may be null, which is why each use below tests it; the path is there to fall
    // back on.
    const auto& info = remote ? c->remoteFileInfo() : c->localFileInfo();
    const std::string& path = remote ? c->remotePath() : c->localPath();
    if (role == Qt::DisplayRole) {
        // Without info, or with an empty name in it, the last component of the path stands in.
        const std::string name = info && !info->fileName().empty() ? info->fileName() : lastPathComponent(path);
        // The two sides often have the same size: their dates are what tells them apart.
        const auto& modified = info ? info->modificationDate() : std::optional<TADate>();
        // With no known date this stays empty, and the second line of the cell is left out.
        const QString date = modified ? QSDateStyle{QSDateStyle::Short, true}.format(*modified) : QString();
        // A package shows its name alone, anything else its name and size, with 0 as the size when
        // there is no info. Both values go into one arg() call, so a file name that itself
        // contains "%2" is not substituted again.
        QString text = info && info->isPackage()
                           ? qstr(name)
                           : QStringLiteral("%1 (%2)").arg(
                                 qstr(name), qstr(QSFileManager::humanReadableSize(info ? info->totalStreamLength() : 0)));
        // The date on a line of its own, so that a narrow column does not cut it.
        if (!date.isEmpty()) text += QLatin1Char('\n') + tr("Modified %1").arg(date);
        return text;
    }
    if (role == Qt::DecorationRole) {
        // Only an item on this computer can be asked for its real icon. Remote items, and local
        // ones that have disappeared, get the style's generic folder or file icon.
        if (!remote && QFileInfo::exists(qstr(path))) return QFileIconProvider().icon(QFileInfo(qstr(path)));
        const bool folder = info && info->isContainer();
        return QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    }
    if (role == Qt::ToolTipRole) return qstr(path);
    return {};
}

QVariant TAConflictTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1) return {};
    return section == LocalColumn ? tr("This Computer") : tr("Remote Computer");
}

// ---- The window ----

TAConflictResolutionWindowController::TAConflictResolutionWindowController(bool forUpload)
    : TAWindowController(nullptr, std::string("ResolveConflicts")), downloadMode_(!forUpload) {}

void TAConflictResolutionWindowController::windowDidLoad() {
    QWidget* w = window();
    // Each outlet is tested before use here and in the update methods, so a nib that lacks one of
    // these widgets loses only that part.
    imgIcon_ = QSNib::outlet<QLabel>(w, "imgIcon");
    txtHeading_ = QSNib::outlet<QLabel>(w, "txtHeading");
    txtDetails_ = QSNib::outlet<QLabel>(w, "txtDetails");
    txtNumConflicts_ = QSNib::outlet<QLabel>(w, "txtNumConflicts");
    txtHelp_ = QSNib::outlet<QLabel>(w, "txtHelp");
    txtLocalPath_ = QSNib::outlet<QLabel>(w, "txtLocalPath");
    txtRemotePath_ = QSNib::outlet<QLabel>(w, "txtRemotePath");
    btnCancel_ = QSNib::outlet<QAbstractButton>(w, "btnCancel");
    btnMoveToTrash_ = QSNib::outlet<QAbstractButton>(w, "btnMoveToTrash");
    btnChangeFolder_ = QSNib::outlet<QAbstractButton>(w, "btnChangeFolder");
    btnSkip_ = QSNib::outlet<QAbstractButton>(w, "btnSkip");
    boxEnclosure_ = QSNib::outlet<QStackedWidget>(w, "boxEnclosure");
    boxConflictInspector_ = QSNib::outlet<QWidget>(w, "boxConflictInspector");
    boxHelp_ = QSNib::outlet<QWidget>(w, "boxHelp");
    tblConflicts_ = QSNib::outlet<QTableView>(w, "tblConflicts");
    if (imgIcon_) {
        // Not every desktop theme has this icon; the style's own warning symbol is the fallback.
        QIcon icon = QIcon::fromTheme(QStringLiteral("dialog-warning"));
        if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        imgIcon_->setPixmap(icon.pixmap(48, 48));
    }
    if (txtHeading_) {
        QFont bold = txtHeading_->font();
        bold.setBold(true);
        txtHeading_->setFont(bold);
    }
    if (tblConflicts_) {
        // Has to come before the connection below: setModel() gives the view a new selection
        // model, and a connection to an earlier one would never see this table's selections.
        tblConflicts_->setModel(&model_);
        tblConflicts_->setIconSize(QSize(16, 16));
        tblConflicts_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        // Two lines a row: name and size, then the date.
        tblConflicts_->verticalHeader()->setDefaultSectionSize(2 * tblConflicts_->fontMetrics().height() + 6);
        connect(tblConflicts_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateBox(); });
    }
    if (btnCancel_) connect(btnCancel_, &QAbstractButton::clicked, this, [this] { doCancel(btnCancel_); });
    if (btnMoveToTrash_) connect(btnMoveToTrash_, &QAbstractButton::clicked, this, [this] { doMoveToTrash(btnMoveToTrash_); });
    if (btnChangeFolder_)
        connect(btnChangeFolder_, &QAbstractButton::clicked, this, [this] { doChangeFolder(btnChangeFolder_); });
    if (btnSkip_) connect(btnSkip_, &QAbstractButton::clicked, this, [this] { doSkip(btnSkip_); });
    // Catches up on whatever setConflicts() and setDownloadMode() stored while there were no
    // widgets to change.
    updateTexts();
    updateBox();
}

void TAConflictResolutionWindowController::setDownloadMode(bool downloadMode) {
    downloadMode_ = downloadMode;
    // An unloaded window is left alone, as windowDidLoad() will fill in the texts from
    // downloadMode_.
    if (isWindowLoaded()) updateTexts();
}

void TAConflictResolutionWindowController::setConflicts(std::vector<std::shared_ptr<TAConflictDescriptor>> conflicts) {
    model_.setConflicts(std::move(conflicts));
    if (isWindowLoaded()) {
        updateTexts();
        // Needed explicitly, since the model reset drops the selection without the signal that
        // normally triggers updateBox(); the box would go on showing the paths of an item no
        // longer listed.
        updateBox();
    }
}

// Rewrites every text that depends on the direction or on the number of conflicts, so it must run
// after a change to either. Texts that contain a count or "(s)" get their plural form from tr()
// and n; the others choose between two fixed wordings by the flag for exactly one conflict. Zero
// conflicts take the wording for several.
void TAConflictResolutionWindowController::updateTexts() {
    const std::size_t count = model_.conflicts().size();
    const bool one = count == 1;
    const int n = qsPluralOf(count);
    if (QWidget* w = window())
        w->setWindowTitle(downloadMode_ ? tr("Download Conflict(s) Detected", nullptr, n)
                                        : tr("Upload Conflict(s) Detected", nullptr, n));
    if (txtHeading_)
        txtHeading_->setText(qstr(
            one ? (downloadMode_ ? conflictTr("A download conflict has been detected. Please choose what you wish to do "
                                              "about the conflicting item.")
                                 : conflictTr("An upload conflict has been detected. Please choose what you wish to do "
                                              "about the conflicting item."))
                : (downloadMode_ ? conflictTr("Download conflicts have been detected. Please choose what you wish to "
                                              "do about the conflicting items.")
                                 : conflictTr("Upload conflicts have been detected. Please choose what you wish to do "
                                              "about the conflicting items."))));
    if (txtDetails_)
        txtDetails_->setText(qstr(downloadMode_
                                      ? conflictTr("A \"conflict\" means that a file selected for download has the same name "
                                            "as an existing file on your hard disk, but Tamo has detected that it is "
                                            "actually a different file.")
                                      : conflictTr("A \"conflict\" means that a file selected for upload has the same name as "
                                            "an existing file on the remote computer, but Tamo has detected that it is "
                                            "actually a different file.")));
    if (txtHelp_)
        txtHelp_->setText(downloadMode_
                              ? tr("To continue the download, please decide what you want to do about the conflict(s):",
                                   nullptr, n)
                              : tr("To continue the upload, please decide what you want to do about the conflict(s):",
                                   nullptr, n));
    if (txtNumConflicts_)
        txtNumConflicts_->setText(tr("In this case, Tamo has detected %1 conflict(s).", nullptr, n).arg(qsCountText(count)));
    if (btnMoveToTrash_) btnMoveToTrash_->setText(qstr(one ? conflictTr("Move to Trash") : conflictTr("Move All to Trash")));
    if (btnSkip_) btnSkip_->setText(qstr(one ? conflictTr("Skip") : conflictTr("Skip All")));
    if (btnChangeFolder_)
        btnChangeFolder_->setText(qstr(downloadMode_ ? conflictTr("Change Folder...") : conflictTr("Create New Folder")));
    if (btnCancel_)
        btnCancel_->setToolTip(qstr(downloadMode_ ? conflictTr("Cancel the download operation") : conflictTr("Cancel the upload operation")));
    // The four variants of one tooltip, in the order the initialisers below rely on: download one,
    // download several, upload one, upload several. They are plain source texts, translated only
    // when picked.
    struct Tips {
        const char *downloadOne, *downloadSeveral, *uploadOne, *uploadSeveral;
    };
    // Chooses by direction first and then by number: an upload with three conflicts gets
    // uploadSeveral, a download with one gets downloadOne.
    auto pick = [&](const Tips& t) {
        return qstr(downloadMode_ ? conflictTr(one ? t.downloadOne : t.downloadSeveral) : conflictTr(one ? t.uploadOne : t.uploadSeveral));
    };
    if (btnMoveToTrash_)
        btnMoveToTrash_->setToolTip(pick(
            {"Move the conflicting item on this computer to the Trash, to make room for the one that will be downloaded",
             "Move all of the conflicting items on this computer to the Trash, to make room for the ones that will be "
             "downloaded",
             "Move the conflicting item on the remote computer to the Trash, to make room for the one that you are uploading",
             "Move all of the conflicting items on the remote computer to the Trash, to make room for the ones that will be "
             "uploaded"}));
    if (btnChangeFolder_)
        btnChangeFolder_->setToolTip(
            pick({"Choose a new folder on this computer where the downloaded item should be saved",
                  "Choose a new folder on this computer where the downloaded items should be saved",
                  "Create a new folder on the remote computer (with a unique name), and upload the conflicting item into the "
                  "new folder",
                  "For each conflicting item, create a new folder on the remote computer (with a unique name), and upload the "
                  "conflicting item into the new folder"}));
    if (btnSkip_)
        btnSkip_->setToolTip(pick({"Skip the conflicting item, and download only the items which do not conflict",
                                   "Skip all of the conflicting items, and download only the items which do not conflict",
                                   "Skip the conflicting item, and upload only the items which do not conflict",
                                   "Skip all of the conflicting items, and upload only the items which do not conflict"}));
}

std::shared_ptr<TAConflictDescriptor> TAConflictResolutionWindowController::selectedConflict() const {
    if (!tblConflicts_ || !tblConflicts_->selectionModel()) return nullptr;
    // selectedRows() counts a row only when all its columns are selected. If there are several,
    // the first one returned decides what the box shows.
    const auto rows = tblConflicts_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    const int row = rows.front().row();
    // Guards the vector access should the selection and the list ever disagree.
    if (row < 0 || row >= int(model_.conflicts().size())) return nullptr;
    return model_.conflicts()[std::size_t(row)];
}

void TAConflictResolutionWindowController::updateBox() {
    // Without the stacked widget there is no page to switch. If only the page wanted is missing,
    // the stack stays on its current one.
    if (!boxEnclosure_) return;
    if (auto c = selectedConflict()) {
        if (txtLocalPath_) txtLocalPath_->setText(qstr(c->localPath()));
        if (txtRemotePath_) txtRemotePath_->setText(qstr(c->remotePath()));
        if (boxConflictInspector_) boxEnclosure_->setCurrentWidget(boxConflictInspector_);
    } else if (boxHelp_) {
        boxEnclosure_->setCurrentWidget(boxHelp_);
    }
}

void TAConflictResolutionWindowController::showWindow(QObject* sender) {
    QWidget* w = window();
    if (!w) return;
    QWidget* host = hostWindow_ ? hostWindow_->window() : nullptr;
    // Done on the first showing only and before the base class shows the window, because
    // setParent() with window flags hides a widget. Without a visible host the window stays
    // independent and is not made modal here.
    if (host && host->isVisible() && !hasShown()) {
        // A sheet of the transfer's window: modal to that window alone.
        w->setParent(host, Qt::Sheet | Qt::Dialog);
        w->setWindowModality(Qt::WindowModal);
    }
    TAWindowController::showWindow(sender);
}

void TAConflictResolutionWindowController::windowDidShowForTheFirstTime() {
    updateTexts();
    updateBox();
}

void TAConflictResolutionWindowController::closeWithReturnCode(int code) {
    // close() leads to windowWillClose(), which can call back into this method. The flag, set
    // before close(), makes the first code stand: after a choice of ReturnSkip the closing window
    // cannot replace it with ReturnCancel.
    if (closing_) return;
    closing_ = true;
    // Stored before the handler runs, since the handler reads the choice from the controller it is
    // given.
    returnCode_ = code;
    // Closing may release the last outside reference to the controller, and the handler below
    // still needs it.
    auto keep = shared_from_this();
    close();
    hostWindow_ = nullptr;
    // The handler is moved into a local first, so the controller no longer holds it or what it
    // captured while it runs. An empty handler is skipped.
    if (auto handler = std::move(resultHandler_)) handler(*this);
}

void TAConflictResolutionWindowController::windowWillClose() {
    // A choice is already on its way: closeWithReturnCode() has set the flag and calls the handler
    // itself once close() returns.
    if (closing_) return TAWindowController::windowWillClose();
    // Closed without a choice: nobody is left to answer, so the transfer is cancelled.
    auto keep = shared_from_this();
    TAWindowController::windowWillClose();
    // The close() inside finds closing_ set, so if it comes back here it takes the branch above
    // and the cancellation is reported once.
    closeWithReturnCode(ReturnCancel);
}
