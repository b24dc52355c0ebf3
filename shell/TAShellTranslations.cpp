#include "shell/TAShellTranslations.h"

#include <QString>

#include "browser/TABrowserTranslations.h"
#include "interface-kit/QSQtMainThread.h"

// Outside any namespace, as Qt's resource initialiser must be.
static void initShellCatalogue() { Q_INIT_RESOURCE(tamo_shell); }

void TAInstallShellTranslations() {
    TAInstallBrowserTranslations();
    initShellCatalogue();
    qsInstallCatalogue(QStringLiteral("tamo_shell"));
}
