/*
 * Each debug action is a small invokable method that acts on shared objects such as the user
 * defaults, the connection manager and the window manager, and reports through the log, a beep or
 * a modal message. The constructor hands the object to the debug menu manager, which calls the
 * methods later, so the object has to outlive its menu items; the destructor withdraws them. The
 * state kept between actions is the locked file's descriptor and the update check, which is set
 * from outside after construction.
 */
#include "shell/TADebugMenuStuff.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QStandardPaths>
#include <QWidget>

#include "foundation/QSUserDefaults.h"
#include "foundation/Tessel.h"
#include "foundation/QSWorkerThread.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "session/TAConnectionManager.h"
#include "session/TAConnectionServices.h"
#include "shell/OrrowfellDebugMenuManager.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAObsoleteTasksWindowController.h"
#include "windows/TAWindowManager.h"

// The obsolete-tasks window is registered here because debugShowObsoleteTasksWindow asks the
// window manager for it by class name.
TADebugMenuStuff::TADebugMenuStuff(TAApplicationServices& services, QObject* parent)
    : QObject(parent), windowManager_(services.windowManager()) {
    setObjectName("TADebugMenuStuff");
    TAObsoleteTasksWindowController::registerWithWindowManager(windowManager_);
    OrrowfellDebugMenuManager::sharedManager().addMenuItemsForDebugMethodsOfObject(this);
}

TADebugMenuStuff::~TADebugMenuStuff() {
    // The menu items point at this object, so they go first, before any member does.
    OrrowfellDebugMenuManager::sharedManager().removeItemsWithTarget(this);
    if (lockedFile_ >= 0) ::close(lockedFile_);
}

std::string TADebugMenuStuff::desktopFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
}

void TADebugMenuStuff::debugSetAutomaticSoftwareUpdateDelayToOnly5Seconds() {
    QSUserDefaults::standardUserDefaults().setDouble(5.0, kUpdateDelayKey);
}

void TADebugMenuStuff::debugPerformAutomaticCheckForUpdates() {
    // Until setAutomaticUpdateCheck has been called the function is empty, and calling an empty
    // std::function would throw, so the action beeps instead.
    if (automaticUpdateCheck_) automaticUpdateCheck_();
    else QApplication::beep();
}

void TADebugMenuStuff::debugLogFirstResponder() {
    QWidget* focus = QApplication::focusWidget();
    VLOG(5, "first responder: %@",
         focus ? std::string(focus->metaObject()->className()) + " " + focus->objectName().toStdString()
               : std::string("(none)"));
}

void TADebugMenuStuff::debugShowObsoleteTasksWindow() {
    windowManager_.showWindowOfClassName("TAObsoleteTasksWindowController",
                                         TAConnectionManager::sharedManager().frontmostConnection());
}

void TADebugMenuStuff::debugTestBogusPathLoadRequest() {
    auto connection = TAConnectionManager::sharedManager().frontmostConnection();
    auto services = TAConnectionServices::shared();
    // Both a frontmost connection and the shared services are needed; either may be null, for
    // instance with no connection open.
    if (!connection || !services) {
        QApplication::beep();
        return;
    }
    services->showFilesWindow(connection, std::string(kBogusPath));
}

void TADebugMenuStuff::debugDeleteAllPreferences() {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    if (auto domain = defaults.persistentDomainForName(defaults.domain()))
        for (const auto& entry : *domain) defaults.removeObjectForKey(entry.first);
    defaults.synchronize();
}

void TADebugMenuStuff::debugLogMainWindowFrame() {
    QWidget* main = QApplication::activeWindow();
    if (!main) {
        VLOG(0, "No main window is present.");
        return;
    }
    // The frame geometry includes the window manager's border and title bar, unlike geometry().
    const QRect frame = main->frameGeometry();
    VLOG(0, "Main window %@ has frame of %@", main->windowTitle().toStdString(),
         qsFormat("{{%@, %@}, {%@, %@}}", frame.x(), frame.y(), frame.width(), frame.height()));
}

void TADebugMenuStuff::debugCrash() { TA_RAISE("This is a crash!"); }

void TADebugMenuStuff::debugCrashInSubthread() {
    // An exception on a worker thread: it is reported and the thread ends;
    // the program goes on.
    QSWorkerThread::detach(
        "debug crash", [] { TA_RAISE("unrecognized selector sent to instance (raised on a worker thread)"); },
        [](const std::string& text) { VLOG(0, "Exception on a worker thread: %@", text); });
}

void TADebugMenuStuff::debugCreateLockedFileOnDesktop() {
    const std::filesystem::path folder = desktopFolder();
    std::error_code ignored;
    // A failure here is ignored because the open below then fails too and is reported to the user.
    std::filesystem::create_directories(folder, ignored);
    const std::string path = (folder / kLockedFileName).string();
    {
        // The temporary stream is closed at the end of the statement, so the text is written out
        // before the file is opened again and locked.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "FOO BAR";
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // With LOCK_NB a lock held elsewhere makes the call fail at once instead of freezing the main
    // thread.
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) ::close(fd);
        Tessel::modalInform("Error trying to create file on desktop and lock it for updating.");
        return;
    }
    if (lockedFile_ >= 0) ::close(lockedFile_);
    // The lock lasts only as long as the descriptor stays open, so it is kept in the member and
    // not closed here.
    lockedFile_ = fd;
    Tessel::modalInform("Created file on desktop and locked it for updating.");
}
