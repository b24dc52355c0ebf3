/*
 * Hosts one files view in a window of its own and ties the closing of that window to the life of
 * the connection. make() builds the controller and then calls setUp(), which creates the view;
 * until then the methods that forward to the view do nothing or answer false. A close by the user
 * first passes windowShouldClose(), which puts up a sheet if running tasks would be cut off.
 * Confirming it aborts the tasks and closes again, this time without asking. windowWillClose()
 * then disconnects if no other files window uses the connection.
 */
#include "browser/TAFilesWindowController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QVBoxLayout>

#include "browser/TABrowserNibs.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/QSTextAdditions.h"
#include "interface-kit/QSToolbarManager.h"
#include "windows/TAWindowManager.h"
#include "tasks/TATask.h"
#include "tasks/TATaskList.h"

std::shared_ptr<TAFilesWindowController> TAFilesWindowController::make(const std::shared_ptr<TAConnection>& connection,
                                                                       std::optional<std::string> path,
                                                                       std::vector<std::string> fileNamesToSelect) {
    // The constructor asks for the "FilesWindow" nib by name, so it has to be registered before
    // the controller is made.
    if (!QSNibTable::shared().nibNamed("FilesWindow")) taRegisterBrowserNibs(QSNibTable::shared());
    auto controller = QSWindowController::controller<TAFilesWindowController>(connection);
    // The home folder stands in only for a path not given. Without a connection the path stays
    // empty and is handed on like that.
    if (!path && connection) path = connection->pathToHome();
    controller->setUp(std::move(path), std::move(fileNamesToSelect));
    return controller;
}

TAFilesWindowController::TAFilesWindowController(std::shared_ptr<TAConnection> connection)
    : TAWindowController(std::move(connection), std::string("FilesWindow")) {}

TAFilesWindowController::~TAFilesWindowController() {
    // The sheet is shared and can outlive this controller, so its target is cleared to keep it
    // from calling back into a destroyed object.
    if (disconnectSheet_) disconnectSheet_->setTarget(nullptr);
    // Destroyed here, while the controller's other members still exist.
    filesViewController_.reset();
}

void TAFilesWindowController::setUp(std::optional<std::string> path, std::vector<std::string> names) {
    QWidget* w = window();
    // Without a window no view controller is made, which is why the methods below test
    // filesViewController_ before using it.
    if (!w) return;
    filesViewController_ = std::make_unique<TAFilesViewController>(connection(), path, std::move(names));
    filesViewController_->setIsStandalone(true);
    if (QWidget* content = QSNib::outlet<QWidget>(w, "contentView"))
        content->layout()->addWidget(filesViewController_->mainView());
    filesViewController_->heading().updateWindowTitle();
    if (auto* manager = filesViewController_->toolbarManager())
        if (auto* main = qobject_cast<QMainWindow*>(w)) {
            QSToolbar* toolbar = manager->createToolbar(main);
            toolbar->setObjectName("filesToolbar");
            main->addToolBar(toolbar);
            toolbar->validateVisibleItems();
        }
    filesViewController_->navigation().updatePathMenu();
}

void TAFilesWindowController::adjustFrameForUserPreferences() {
    // A first files window opens in the middle of the screen.
    if (window() && !QSUserDefaults::standardUserDefaults().stringForKey(implicitWindowFrameIdentifier()))
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window()->frameGeometry();
            // On an available area of 1920 by 1080 at the origin, a frame of 800 by 600 gets its
            // top left corner at (560, 240).
            frame.moveCenter(screen->availableGeometry().center());
            // Frame saving is off during the move: otherwise the computed position would be stored
            // as if the user had chosen it, and the test above would fail for the next window.
            withoutSavingFrames([&] { window()->move(frame.topLeft()); });
        }
    TAWindowController::adjustFrameForUserPreferences();
}

void TAFilesWindowController::windowDidShowForTheFirstTime() {
    if (filesViewController_) filesViewController_->windowDidShowForTheFirstTime();
}

bool TAFilesWindowController::validateUserInterfaceItem(const QString& action, QObject* item) {
    return filesViewController_ && filesViewController_->validateUserInterfaceItem(action, item);
}

// ---- Closing ----

int TAFilesWindowController::numberOfOtherFilesWindowsForThisConnection() const {
    auto* manager = TAWindowManager::sharedApplicationManager();
    if (!manager || !connection()) return 0;
    const auto mine = manager->windowControllersOfClassNamed(kClassName, connection());
    int others = 0;
    // The manager's list can include this window, so it is left out by address. Zero therefore
    // means that closing this window ends the connection.
    for (const auto& c : mine)
        if (c.get() != this) ++others;
    return others;
}

std::vector<std::shared_ptr<TATask>> TAFilesWindowController::tasksInterruptedByClosing() const {
    // While another files window uses the connection, closing this one interrupts nothing, so
    // there is nothing to ask about.
    if (!connection() || numberOfOtherFilesWindowsForThisConnection() > 0) return {};
    // Every task that must stop before the connection ends, not only transfers:
    // copies, moves and trashes on the remote Mac too.
    return connection()->clientTaskList()->tasksWhichNeedAbortBeforeQuit();
}

bool TAFilesWindowController::windowShouldClose() {
    // After the sheet has been confirmed, aborted tasks may still be listed; the flag keeps them
    // from bringing the question up again.
    if (closeConfirmed_) return true;
    const auto tasks = tasksInterruptedByClosing();
    if (tasks.empty()) return true;
    // The sheet only starts the question. This call refuses the close, and a later one goes
    // through if the user agrees.
    showClosingMeWillDisconnectSheet(tasks);
    return false;
}

void TAFilesWindowController::performClose(QObject*) {
    if (windowShouldClose()) close();
}

void TAFilesWindowController::showClosingMeWillDisconnectSheet(const std::vector<std::shared_ptr<TATask>>& tasks) {
    if (disconnectSheet_) return;  // already asking
    // Together with the number of tasks this picks one of four texts. A single copy is named in
    // the text, while two transfers and a copy get the general wording with the count 3.
    const bool allTransfers =
        std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t->isFileTransferTask(); });
    auto sheet = QSSheet::confirmationSheet();
    sheet->setHeading("%@", tr("Disconnect from \"%1\"?")
                                .arg(qstr(connection() ? connection()->name() : std::string()))
                                .toStdString());
    const int n = qsPluralOf(tasks.size());
    const QString count = qsCountText(tasks.size());
    QString body;
    if (allTransfers && tasks.size() == 1)
        body = tr("There is one file transfer in progress. Closing this window will cause the connection to be closed, "
                  "and the file transfer will be interrupted. Are you sure you want to close the window?");
    else if (allTransfers)
        body = tr("There are %1 file transfer(s) in progress. Closing this window will cause the connection to be "
                  "closed, and those file transfers will be interrupted. Are you sure you want to close the window?",
                  nullptr, n)
                   .arg(count);
    else if (tasks.size() == 1)
        body = tr("\"%1\" is still in progress. Closing this window will cause the connection to be closed, and it "
                  "will be interrupted. Are you sure you want to close the window?")
                   .arg(qstr(tasks.front()->name()));
    else
        body = tr("There are %1 task(s) in progress (transfers or operations on the remote computer). Closing this "
                  "window will cause the connection to be closed, and those tasks will be interrupted. Are you sure "
                  "you want to close the window?",
                  nullptr, n)
                   .arg(count);
    sheet->setBody("%@", body.toStdString());
    sheet->setOkButtonTitle("Close Window and Disconnect");
    sheet->setTarget(this);
    sheet->setAction("closingMeWillDisconnectSheetDismissed");
    sheet->setHostWindow(window());
    // Kept from before the sheet appears until it is dismissed, so a repeated close attempt
    // meanwhile does not put up a second one.
    disconnectSheet_ = sheet;
    sheet->showSheet();
}

void TAFilesWindowController::closingMeWillDisconnectSheetDismissed(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    disconnectSheet_.reset();
    if (!sheet || sheet->returnCode() != QSSheet::kReturnOk) return;
    // The list is fetched anew, since tasks may have started or finished while the sheet was open.
    if (connection())
        for (const auto& task : connection()->clientTaskList()->tasksWhichNeedAbortBeforeQuit()) task->abort();
    // Set before close(), so that any windowShouldClose() on the way lets it pass.
    closeConfirmed_ = true;
    close();
}

bool TAFilesWindowController::eventFilter(QObject* watched, QEvent* event) {
    // The user's close (the title bar's button): asked first. A close from
    // code (quitting, the connection's end) is not.
    if (event->type() == QEvent::Close && event->spontaneous() && isWindowLoaded() && watched == window() &&
        !closing_ && !windowShouldClose()) {
        // Ignoring the event keeps the window open, and returning true stops the event from going
        // any further.
        event->ignore();
        return true;
    }
    return TAWindowController::eventFilter(watched, event);
}

void TAFilesWindowController::windowWillClose() {
    if (closing_) return;
    // Set before the disconnect below, so that a close it sets off returns at once instead of
    // disconnecting twice.
    closing_ = true;
    // A connection that has already ended is not asked to end again.
    const auto state = connection() ? connection()->connectionState() : TAConnectionState::Disconnected;
    // Connecting counts as live, so closing the last window also ends an attempt still under way.
    // Having no connection counts as disconnected, which guards the uses of connection() below.
    const bool live = state == TAConnectionState::Connecting || state == TAConnectionState::Connected;
    if (live && numberOfOtherFilesWindowsForThisConnection() == 0) {
        VLOG_DEBUG("Closing connection '%@'because last Files window has closed.", connection()->name());
        connection()->disconnect();
    }
    TAWindowController::windowWillClose();
}
