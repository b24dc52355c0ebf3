/*
 * Connects the foundation's main-thread and Tessel hooks to Qt. QSInstallInterfaceKit() does the
 * whole setup and needs the application object to exist, since posting, translators and the quit
 * handler all hang on it.
 */
#include "interface-kit/QSQtMainThread.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSet>
#include <QTranslator>

#include "foundation/Tessel.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSImageAdditions.h"
#include "interface-kit/QSTesselInterface.h"
#include "interface-kit/QSWindowRegistry.h"

void QSQtMainThreadDispatcher::post(std::function<void()> fn) {
    // Queued even when the caller is already on the main thread, so post() returns before `fn`
    // runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [fn = std::move(fn)] {
            try {
                fn();
            } catch (const std::exception& e) {
                VLOG_ALWAYS("Exception in work handed to the main thread: %@", e.what());
            } catch (...) {
                VLOG_ALWAYS("Exception in work handed to the main thread");
            }
        },
        Qt::QueuedConnection);
}

// Outside any namespace, as Qt's resource initialiser must be.
static void initTranslationResources() { Q_INIT_RESOURCE(tamo_interface_kit); }

void qsInstallCatalogue(const QString& stem) {
    // A stem enters the set only after its catalogue has loaded, so a failed one is tried again at
    // the next call.
    static QSet<QString> installed;
    if (installed.contains(stem)) return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The user's language, else English as shipped (which holds the plural forms).
    if (translator->load(QLocale(), stem, QStringLiteral("_"), QStringLiteral(":/i18n")) ||
        translator->load(QStringLiteral(":/i18n/") + stem + QStringLiteral("_en"))) {
        QCoreApplication::installTranslator(translator);
        installed.insert(stem);
    } else {
        VLOG_ALWAYS("the translation catalogue %@ is missing", stem.toStdString());
        delete translator;
    }
}

void qsInstallTranslations() {
    initTranslationResources();
    qsInstallCatalogue(QStringLiteral("tamo_interface_kit"));
}

void QSInstallInterfaceKit() {
    // Static, because only their addresses are handed over and they must outlive this call.
    static QSQtMainThreadDispatcher dispatcher;
    static QSTesselInterface tessel;
    QSMainThread::markCurrentThreadAsMain();
    QSMainThread::setDispatcher(&dispatcher);
    Tessel::setInterface(&tessel);
    qsInstallIconTheme();
    qsInstallTranslations();
    // Objects still waiting for release go while the application object exists, not after the
    // event loop has ended for good.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { qsReleasePendingObjects(); });
}
