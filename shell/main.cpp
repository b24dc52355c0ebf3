// The program Tamo: the application object on the main thread, the one
// services object every window is handed, the menus, the session-bus
// service, and the event loop.
#include <chrono>
#include <string>
#include <vector>

#include <QDir>
#include <QIcon>
#include <QStandardPaths>

#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSQtMainThread.h"
#include "session/TAAgentArchives.h"
#include "session/TAConnection.h"
#include "shell/TAAppDelegate.h"
#include "shell/TAApplication.h"
#include "shell/TAApplicationBusServer.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAPreferencePanes.h"
#include "shell/TAShellTranslations.h"
#include "shell/TADebugMenuStuff.h"
#include "tasks/TAReceiveTransferTask.h"
#include "updater/OrrowfellQtUpdaterEnvironment.h"
#include "updater/OrrowfellSoftwareUpdater.h"
#include "updater/OrrowfellSoftwareUpdaterWindowController.h"
#include "updater/SoftwareUpdatePreferencesPaneController.h"

namespace {

// The partial-package template travels among the application's resources.
void findPartialPackageTemplate() {
    if (auto folder = TAAgentArchives::applicationResourcesFolder())
        TAReceiveTransferTask::setPartialPackageTemplatePath(*folder + "/TamoPartialPackage.app");
}

// What the software updater asks of the application: how long it has run
// (no check in its first two minutes).
class TAUpdaterDelegate : public OrrowfellSoftwareUpdaterDelegate {
public:
    double timeIntervalSinceLaunch() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - launched_).count();
    }

private:
    const std::chrono::steady_clock::time_point launched_ = std::chrono::steady_clock::now();
};

// How long a program an update started waits for the old one to let the
// session-bus name go.
constexpr std::chrono::milliseconds kRelaunchNameWait{60000};

}  // namespace

int main(int argc, char** argv) {
    TAApplication app(argc, argv);  // marks this thread as the main thread
    QApplication::setApplicationName("Tamo");
    QApplication::setApplicationDisplayName("Tamo");
    QApplication::setApplicationVersion(QStringLiteral(TAMO_VERSION));
    QApplication::setOrganizationDomain("varendal-works.com");
    QApplication::setDesktopFileName("tamo");
    QApplication::setWindowIcon(QIcon::fromTheme("tamo", QIcon(":/shell/tamo.svg")));
    QSInstallInterfaceKit();
    TAInstallShellTranslations();

    std::vector<std::string> arguments(argv, argv + argc);
    TAConnection::initialize(arguments);
    findPartialPackageTemplate();

    // What the launch was given: files, "tamo:" URLs, "--url" and its URL.
    // Paths are made whole here: a running Tamo that gets them works in a
    // folder of its own.
    const QStringList handedOver =
        TAAppDelegate::argumentsWithAbsolutePaths(QApplication::arguments().mid(1), QDir::currentPath());

    TAApplicationServices services(TAApplicationServices::applicationParts());
    services.addPreferencePane(GeneralPreferencesPaneController::pane());
    services.addPreferencePane(WarningsPreferencesPaneController::pane());
    services.addPreferencePane(SecurityPreferencesPaneController::pane());
    TAAppDelegate delegate(services);

    // The software updater: checks the release feed on its schedule (its
    // mode and feed are settings), with its window and preference pane.
    TAUpdaterDelegate updaterDelegate;
    OrrowfellQtUpdaterEnvironment updaterEnvironment;
    auto updaterWindow = QSWindowController::controller<OrrowfellSoftwareUpdaterWindowController>();
    OrrowfellSoftwareUpdater updater(updaterEnvironment, *updaterWindow, QSUserDefaults::standardUserDefaults(),
                                     OrrowfellApplicationFolder::runningApplication(), TAMO_VERSION);
    updater.setDelegate(&updaterDelegate);
    services.addPreferencePane(
        SoftwareUpdatePreferencesPaneController::preferencePane(updater, QSUserDefaults::standardUserDefaults()));
    const auto quit = [&delegate] { delegate.terminate(); };
    app.handleTerminationRequests([&delegate] { delegate.terminateWithoutAsking(); });

    TAApplicationBusServer bus({.quit = quit,
                                .open = [&delegate](const QStringList& arguments) { delegate.openArguments(arguments); },
                                .opener = services.shortcutOpener()});
    // One Tamo per session: a second launch hands its arguments to the first
    // and ends. The program an update starts waits instead for the old one,
    // which is quitting, to let the name go.
    const bool relaunchedByUpdate = handedOver.contains(OrrowfellSoftwareUpdater::kDisplayResultsArgument);
    if (!bus.registerOnBus(relaunchedByUpdate ? kRelaunchNameWait : std::chrono::milliseconds(0)) &&
        !relaunchedByUpdate && !TAConnection::debugServerMode() &&
        TAApplicationBusServer::handOverToRunningInstance(handedOver))
        return 0;
    // A quitting Tamo gives the name up first, before anything its quit
    // starts (the new version an update launches) asks for it.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &bus, [&bus] { bus.unregisterFromBus(); });

    delegate.applicationWillFinishLaunching();
    // Each main window carries the menus (the Debug menu too, as the
    // "showDebugMenu" default says); closing the last one does not end
    // Tamo: Quit does.
    QApplication::setQuitOnLastWindowClosed(false);
    delegate.installApplicationMenus();
    TADebugMenuStuff debugActions(services);
    debugActions.setAutomaticUpdateCheck([&updater] { updater.checkForUpdates(); });
    delegate.applicationDidFinishLaunching(handedOver);
    const int status = app.exec();
    VLOG_DEBUG("Tamo will now terminate.");
    return status;
}
