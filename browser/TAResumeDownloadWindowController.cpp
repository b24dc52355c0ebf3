/*
 * Shows what a partially downloaded file records about itself and restarts its download.
 * controllerWithPartialFile makes the window and has load copy the record into members and look up
 * the widgets; load then calls layoutUI, which needs both. canResume decides the hint, the state
 * of the button and whether doResume goes ahead. doResume either starts a task on a matching open
 * connection or hands an unstarted task to the connection opener, and closes the window in both
 * cases. taOpenPartialFileDocument is the entry for a path and tells by its result whether it took
 * it.
 */
#include "browser/TAResumeDownloadWindowController.h"

#include <filesystem>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

#include "browser/TABrowserNibs.h"
#include "browser/TAIconCache.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSStringAdditions.h"
#include "foundation/Tessel.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSDateText.h"
#include "interface-kit/QSHypertextView.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSTextAdditions.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TAServerFileManager.h"
#include "session/TAConnectionManager.h"
#include "session/TAKeychain.h"
#include "session/TAShortcut.h"
#include "windows/TAStupidPartialFileWindowController.h"
#include "tasks/TAReceiveTransferTask.h"

std::shared_ptr<TAResumeDownloadWindowController> TAResumeDownloadWindowController::controllerWithPartialFile(
    const std::shared_ptr<TAPartialFile>& partialFile, const std::string& localPath, ConnectionOpener opener) {
    if (!partialFile) return nullptr;
    // The constructor asks for this nib by name, so it has to be registered before the controller
    // is made. The lookup keeps a second window from registering the nibs again.
    if (!QSNibTable::shared().nibNamed("PartialFileWindow")) taRegisterBrowserNibs(QSNibTable::shared());
    auto controller = QSWindowController::controller<TAResumeDownloadWindowController>();
    controller->connectionOpener_ = std::move(opener);
    controller->load(partialFile, localPath);
    return controller;
}

TAResumeDownloadWindowController::TAResumeDownloadWindowController()
    : TAWindowController(nullptr, std::string("PartialFileWindow")) {}

TAResumeDownloadWindowController::~TAResumeDownloadWindowController() = default;

// Copies what the window needs out of the record, so the partial file object itself is not kept.
void TAResumeDownloadWindowController::load(const std::shared_ptr<TAPartialFile>& partialFile,
                                            const std::string& localPath) {
    const auto& header = partialFile->partialFileHeader();
    fileInfo_ = header.fileInfo();
    clientData_ = header.clientData();
    // The record lies behind the received data, so the offset where it begins is also the number
    // of bytes that arrived.
    bytesReceived_ = partialFile->headerOffset();
    localPath_ = localPath;
    setRepresentedObject(QVariant(qstr(localPath)));
    QWidget* w = window();
    imgIcon_ = QSNib::outlet<QLabel>(w, "imgIcon");
    txtName_ = QSNib::outlet<QLabel>(w, "txtName");
    txtResumeHint_ = QSNib::outlet<QLabel>(w, "txtResumeHint");
    infoEnclosure_ = QSNib::outlet<QWidget>(w, "infoEnclosure");
    btnResume_ = QSNib::outlet<QPushButton>(w, "btnResume");
    // With this as the context object, Qt drops the connection when the controller goes away, so a
    // late click can't reach a dead controller.
    if (btnResume_) connect(btnResume_, &QPushButton::clicked, this, [this] { doResume(); });
    layoutUI();
}

std::string TAResumeDownloadWindowController::downloadedText(std::uint64_t received, std::uint64_t total) {
    // An empty item has all of its nothing.
    const double percent = total ? 100.0 * double(received) / double(total) : 100.0;
    // Rounded to a whole percent: 512 of 2048 gives "25%", and 1999 of 2000 already reads "100%".
    char number[32];
    std::snprintf(number, sizeof number, "%.0f%%", percent);
    // One arg call with three values fills the placeholders in a single pass, so the percent sign
    // inside the last value is not taken for part of a placeholder.
    return tr("%1 of %2 (%3)")
        .arg(qstr(QSFileManager::humanReadableSize(received)), qstr(QSFileManager::humanReadableSize(total)),
             QString::fromLatin1(number))
        .toStdString();
}

// Once this is true, host and path hold values, and the code that dereferences them relies on
// that. User name and password are not required.
bool TAResumeDownloadWindowController::canResume() const {
    return clientData_.serverHostname() && !clientData_.serverHostname()->empty() && clientData_.pathOnServer() &&
           !clientData_.pathOnServer()->empty();
}

// Fills the window from the members set by load. The first run uses up the placeholder widget that
// the rows replace.
void TAResumeDownloadWindowController::layoutUI() {
    QWidget* w = window();
    if (!w || !fileInfo_) return;
    // The recorded name of the item, not the name of the local file, which may differ and gets its
    // own row and the window title below.
    const std::string name = fileInfo_->fileName();
    const std::string extension = qs_pathExtension(name);
    if (imgIcon_)
        imgIcon_->setPixmap(QPixmap::fromImage(TAIconCache::sharedCache().iconForType(
            fileInfo_->macType(), fileInfo_->macCreator(), 0, 0, 0, false, kIconSize, extension)));
    if (txtName_) txtName_->setText(qstr(name));
    // Resuming needs the host and the path the file came from.
    if (btnResume_) btnResume_->setEnabled(canResume());
    // Path and host go in through one arg call, so a path that itself contains "%2" is shown
    // unchanged.
    if (txtResumeHint_)
        txtResumeHint_->setText(
            canResume()
                ? tr("The download continues from \"%1\" on %2.")
                      .arg(qstr(*clientData_.pathOnServer()), qstr(*clientData_.serverHostname()))
                : tr("This partial file does not contain server login information, so you'll need to re-connect "
                     "manually in order to resume the download."));
    auto dateText = [](const std::optional<TADate>& date) {
        return date ? QSDateStyle{QSDateStyle::Short, true}.format(*date) : QStringLiteral("--");
    };
    auto* container = new QSLabeledViewContainer;
    container->setObjectName("infoRows");
    container->setHorizontalPad(8);
    container->addString(qstr(downloadedText(bytesReceived_, fileInfo_->totalStreamLength())), tr("Downloaded:"));
    container->addString(qstr(QSFileManager::kindStringForFile(name, fileInfo_->macType(), fileInfo_->macCreator())),
                         tr("Kind:"));
    container->addString(dateText(fileInfo_->creationDate()), tr("Created:"));
    container->addString(dateText(fileInfo_->modificationDate()), tr("Modified:"));
    const std::string displayName = lastPathComponent(localPath_);
    container->addString(qstr(displayName), tr("Partial File Name:"));
    w->setWindowTitle(qstr(displayName));
    // The rows take the placeholder's place in the layout; the window grows
    // by what they need.
    if (infoEnclosure_) {
        // The width has to be set before the rows are laid out, and the height is read only after
        // that. A placeholder 300 wide gives 380, one 420 wide stays at 420.
        container->resize(std::max(infoEnclosure_->width(), 380), 10);
        container->layoutSubviews();
        // replaceWidget returns the layout item of the old widget, which now belongs to the
        // caller; it is null when the widget was not found, and deleting that does nothing.
        if (QLayout* layout = w->layout()) delete layout->replaceWidget(infoEnclosure_, container);
        // Deletion waits for the event loop, so the placeholder is hidden now to keep it from
        // showing along with the rows.
        infoEnclosure_->hide();
        infoEnclosure_->deleteLater();
        container->setMinimumHeight(container->height());
    }
    container_ = container;
    // The window can grow here but not shrink: at a height of 300 with a hint of 360 it becomes
    // 360, and at 400 it stays.
    w->resize(w->width(), std::max(w->height(), w->sizeHint().height()));
}

QString TAResumeDownloadWindowController::hintText() const { return txtResumeHint_ ? txtResumeHint_->text() : QString(); }

// Finds the row by its displayed text, so the label must be the translated one with its colon,
// such as "Kind:". The first match with a readable value wins.
QString TAResumeDownloadWindowController::valueOfRow(const QString& label) const {
    if (!container_) return {};
    for (std::size_t i = 0; i < container_->rowCount(); ++i) {
        if (container_->labelAt(i)->text() != label) continue;
        if (auto* l = qobject_cast<QLabel*>(container_->valueAt(i))) return l->text();
        if (auto* t = qobject_cast<QTextEdit*>(container_->valueAt(i))) return t->toPlainText();
    }
    return {};
}

void TAResumeDownloadWindowController::adjustFrameForUserPreferences() {
    // Centred, then cascaded; the frame is not remembered.
    withoutSavingFrames([this] {
        if (QWidget* w = window())
            if (QScreen* screen = w->screen()) {
                // The geometry includes the title bar and borders, as move places the outer frame
                // too. In an available area of 1600 by 900 at the origin, a frame of 400 by 300
                // lands at 600, 300.
                QRect frame = w->frameGeometry();
                frame.moveCenter(screen->availableGeometry().center());
                w->move(frame.topLeft());
            }
        cascade();
    });
}

// The task is given the remote path and the folder that holds the partial file, but not the byte
// count. The connection may be null, as when doResume leaves connecting to the opener. Returns
// nullptr when host or path is missing.
std::shared_ptr<TAReceiveTransferTask> TAResumeDownloadWindowController::createResumeTaskWithConnection(
    const std::shared_ptr<TAConnection>& connection) {
    if (!canResume()) return nullptr;
    const std::string folder = std::filesystem::path(localPath_).parent_path().string();
    const std::string name = fileInfo_ ? fileInfo_->fileName() : lastPathComponent(*clientData_.pathOnServer());
    auto task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths({*clientData_.pathOnServer()}, folder, connection);
    task->setName(tr("Download \"%1\"").arg(qstr(name)).toStdString());
    task->setIsDownloadTask(true);
    return task;
}

// The button is disabled when resuming is impossible, but this can also be invoked directly, so
// the check is made again.
void TAResumeDownloadWindowController::doResume(QObject*) {
    if (!canResume()) {
        QApplication::beep();
        return;
    }
    const std::string host = *clientData_.serverHostname();
    const std::optional<std::string> user = clientData_.username();
    // An open connection to that host (and user, when the file names one).
    for (const auto& connection : TAConnectionManager::sharedManager().connections()) {
        auto shortcut = connection->shortcut();
        // Host names must be equal character for character; a different case counts as another
        // host.
        if (!shortcut || shortcut->hostname() != host) continue;
        // Without a recorded user, a connection of whichever user will do.
        if (user && shortcut->username() != user) continue;
        // A listed connection need not be connected, and this task is started at once.
        if (!connection->isConnected()) continue;
        // canResume was checked above, so the task is not null and can be started directly.
        resumeTask_ = createResumeTaskWithConnection(connection);
        resumeTask_->start();
        close();
        return;
    }
    // The window stays open on this path, so the user can connect by hand and press Resume again.
    if (!connectionOpener_) {
        VLOG(0, "No connection window to resume \"%@\" through.", localPath_);
        QApplication::beep();
        return;
    }
    ConnectionRequest request;
    request.hostname = host;
    request.username = user.value_or("");
    // The keychain is asked for a host and user together, so without a recorded user there is no
    // lookup and the password stays empty.
    if (user) request.password = TAKeychain::getPasswordFromKeychainForHostname(host, *user, std::nullopt, nullptr, nullptr);
    // The same task is kept for resumeTask() and handed over. It has no connection yet and is not
    // started here.
    request.task = resumeTask_ = createResumeTaskWithConnection(nullptr);
    // The request lives until the end of this function, so an opener that works on later must copy
    // what it needs.
    connectionOpener_(request);
    close();
}

void TAResumeDownloadWindowController::tamoConnectionWillExit(TAConnection& connection) {
    if (txtResumeHint_) txtResumeHint_->setText(tr("Connection closed."));
    TAWindowController::tamoConnectionWillExit(connection);
}

// Folders and files take separate ways. The opener reaches only the window of a partial file; the
// one for a partial package is made from the path alone.
bool taOpenPartialFileDocument(const std::string& path, TAResumeDownloadWindowController::ConnectionOpener opener) {
    // With an error code the check does not throw: a path that can't be examined counts as no
    // folder and goes on to the file test.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        if (!TAServerFileManager::packageIsPartialPackage(path)) return false;
        // A partial package resumes by downloading the same item to the same folder again.
        TAStupidPartialFileWindowController::controllerWithPath(path)->showWindow();
        return true;
    }
    auto partial = TAPartialFile::withFileOnDisk(path);
    if (!partial) return false;
    auto controller = TAResumeDownloadWindowController::controllerWithPartialFile(partial, path, std::move(opener));
    if (!controller) return false;
    controller->showWindow();
    return true;
}
