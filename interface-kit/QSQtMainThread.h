// QSMainThread on Qt's event loop: work that other threads hand to the main
// thread is queued to the application object, so it runs between events.
// ("Perform and wait" itself is QSMainThread's: inline on the main thread,
// exceptions carried back to the waiting thread.)
#pragma once

#include "foundation/QSMainThread.h"

class QSQtMainThreadDispatcher : public QSMainThreadDispatcher {
public:
    // Queued work that raises is logged: an exception must not unwind
    // through Qt's event loop.
    void post(std::function<void()> fn) override;
};

// Sets the kit up once the QApplication exists, on its thread: marks that
// thread as the main thread, runs QSMainThread's queue on Qt's event loop,
// installs the window side of Tessel (alerts, panels, keys), the fallback
// icon theme (qsInstallIconTheme) and the translation catalogue.
void QSInstallInterfaceKit();
// Installs the kit's catalogue of the user's language, else English as
// shipped; once per process.
void qsInstallTranslations();
// Installs one folder's catalogue (":/i18n/<stem>_<language>.qm", else its
// English), once per process; the folder brings its resource in first.
class QString;
void qsInstallCatalogue(const QString& stem);
