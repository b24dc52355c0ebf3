// The browser's texts in their own catalogue (translations/tamo_browser_*.ts).
#pragma once

// Installs the browser's catalogue of the user's language, else English as
// shipped (which holds the plural forms its counted texts need); once per
// process, after QSInstallInterfaceKit and before the first files window.
void TAInstallBrowserTranslations();
