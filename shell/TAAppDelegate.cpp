#include "shell/TAAppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSResponderChain.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAConfirmQuitDialogController.h"
#include "shell/TAPrefs.h"
#include "shell/TAWindowManager.h"

TAAppDelegate::TAAppDelegate(TAApplicationServices& services, QObject* parent) : QObject(parent), services_(services) {
    QSResponderChain::setApplicationDelegate(this);
}

TAAppDelegate::~TAAppDelegate() {
    if (QSResponderChain::applicationDelegate() == this) QSResponderChain::setApplicationDelegate(nullptr);
}

int TAAppDelegate::applicationShouldTerminate() {
    if (TAConfirmQuitDialogController::tasksWhichNeedAbortBeforeQuit().empty()) return kTerminateNow;
    return TAConfirmQuitDialogController::sharedController().runModalDialog() == TAConfirmQuitDialogController::kQuit
               ? kTerminateNow
               : kTerminateCancel;
}

void TAAppDelegate::terminate(QObject*) {
    // A second request while the quit dialog runs is the same request.
    if (terminating_) return;
    terminating_ = true;
    const bool quit = applicationShouldTerminate() == kTerminateNow;
    terminating_ = false;
    if (!quit) return;
    VLOG_DEBUG("Tamo will now terminate.");
    QApplication::quit();
}

bool TAAppDelegate::validateUserInterfaceItem(const QString& action, QObject* item) {
    if (action == "doToggleShowInvisibles") {
        const bool shown = QSUserDefaults::standardUserDefaults().boolForKey(kShowInvisibleFilesKey);
        if (auto* menuItem = qobject_cast<QAction*>(item))
            menuItem->setText(shown ? tr("Hide Invisible Items") : tr("Show Invisible Items"));
        return true;
    }
    // An empty preferences window has nothing to show.
    if (action == "doShowPreferences") return !services_.preferencePanes().empty();
    return true;
}

void TAAppDelegate::doShowPreferences(QObject* sender) { services_.preferenceController().showPreferencesPanel(sender); }

void TAAppDelegate::doToggleShowInvisibles(QObject*) {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    defaults.setBool(!defaults.boolForKey(kShowInvisibleFilesKey), kShowInvisibleFilesKey);
    QSNotificationCenter::defaultCenter().postNotificationName(TADisplayPreferencesDidChangeNotification, nullptr);
}

void TAAppDelegate::doRevealDownloadsInFinder(QObject*) {
    auto folder = TAPrefs::getPreferredDownloadPathWithCreateFlag(true);
    if (!folder || !QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*folder))))
        QApplication::beep();
}

void TAAppDelegate::doBringConnectionNameToFrontFromSendersRepresentedObject(QObject* sender) {
    services_.windowManager().doBringConnectionNameToFrontFromSendersRepresentedObject(sender);
}
