#include "interface-kit/QSQtMainThread.h"

#include <QCoreApplication>

#include "foundation/Tessel.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSImageAdditions.h"
#include "interface-kit/QSTesselInterface.h"
#include "interface-kit/QSWindowRegistry.h"

void QSQtMainThreadDispatcher::post(std::function<void()> fn) {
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

void QSInstallInterfaceKit() {
    static QSQtMainThreadDispatcher dispatcher;
    static QSTesselInterface tessel;
    QSMainThread::markCurrentThreadAsMain();
    QSMainThread::setDispatcher(&dispatcher);
    Tessel::setInterface(&tessel);
    qsInstallIconTheme();
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { qsReleasePendingObjects(); });
}
