/*
 * Keeps a registry separate from QSWindowController's and loads the window during initialisation
 * instead of on first use.
 */
#include "interface-kit/VarendalWindowController.h"

#include "interface-kit/QSWindowRegistry.h"

namespace {
QSWindowRegistry* installedRegistry = nullptr;
}

void VarendalWindowController::setWindowRegistry(QSWindowRegistry* registry) { installedRegistry = registry; }

QSWindowRegistry& VarendalWindowController::windowRegistry() {
    static QSSimpleWindowRegistry simple;
    return installedRegistry ? *installedRegistry : simple;
}

void VarendalWindowController::initWithWindowNibName(const std::string& nibName) {
    QSWindowController::initWithWindowNibName(nibName);
    // Comes after registration, so windowDidLoad() runs with the controller already in the
    // registry.
    window();
}
