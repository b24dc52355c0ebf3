#include "browser/TABrowserTranslations.h"

#include <QString>

#include "interface-kit/QSQtMainThread.h"

// Outside any namespace, as Qt's resource initialiser must be.
static void initBrowserCatalogue() { Q_INIT_RESOURCE(tamo_browser); }

void TAInstallBrowserTranslations() {
    initBrowserCatalogue();
    qsInstallCatalogue(QStringLiteral("tamo_browser"));
}
