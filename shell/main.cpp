// The program Tamo: the application object on the main thread, the one
// services object every window is handed, the menus, the session-bus
// service, and the event loop.
#include <string>
#include <vector>

#include <QIcon>
#include <QStandardPaths>

#include "foundation/VarendalLogger.h"
#include "interface-kit/QSQtMainThread.h"
#include "session/TAAgentArchives.h"
#include "session/TAConnection.h"
#include "shell/TAAppDelegate.h"
#include "shell/TAApplication.h"
#include "shell/TAApplicationBusServer.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAMainWindow.h"
#include "shell/OrrowfellDebugMenuManager.h"
#include "shell/TADebugMenuStuff.h"
#include "tasks/TAReceiveTransferTask.h"

namespace {

// Icons come from the desktop's theme, else from the theme the application
// falls back to. (The interface kit's start-up call for this replaces
// these lines once it exists.)
void useFallbackIconTheme() {
    QIcon::setFallbackThemeName("Adwaita");
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") QIcon::setThemeName("Adwaita");
}

// The partial-package template travels among the application's resources.
void findPartialPackageTemplate() {
    if (auto folder = TAAgentArchives::applicationResourcesFolder())
        TAReceiveTransferTask::setPartialPackageTemplatePath(*folder + "/TamoPartialPackage.app");
}

}  // namespace

int main(int argc, char** argv) {
    TAApplication app(argc, argv);  // marks this thread as the main thread
    QApplication::setApplicationName("Tamo");
    QApplication::setApplicationDisplayName("Tamo");
    QApplication::setApplicationVersion(QStringLiteral(TAMO_VERSION));
    QApplication::setOrganizationDomain("varendal-works.com");
    QApplication::setDesktopFileName("tamo");
    useFallbackIconTheme();
    QApplication::setWindowIcon(QIcon::fromTheme("tamo", QIcon(":/shell/tamo.svg")));
    QSInstallInterfaceKit();

    std::vector<std::string> arguments(argv, argv + argc);
    TAConnection::initialize(arguments);
    findPartialPackageTemplate();

    TAApplicationServices services(TAApplicationServices::applicationParts());
    TAAppDelegate delegate(services);
    const auto quit = [&delegate] { delegate.terminate(); };

    TAApplicationBusServer bus(quit);
    bus.registerOnBus();

    TAMainWindow window(quit);
    // The Debug menu follows the "showDebugMenu" default.
    OrrowfellDebugMenuManager::sharedManager().setMainMenuBar(window.menuBar());
    TADebugMenuStuff debugActions;
    window.show();
    VLOG_DEBUG("Tamo did finish launching.");
    const int status = app.exec();
    VLOG_DEBUG("Tamo will now terminate.");
    return status;
}
