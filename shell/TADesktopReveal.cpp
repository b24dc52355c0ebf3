/*
 * Reveals a file by messaging the session bus when a file manager is registered there, and
 * otherwise opens the enclosing folder.
 */
#include "shell/TADesktopReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

bool TADesktopReveal::revealLocalPath(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kFileManagerService)) {
        QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService,
                                                           QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
        // True means the message was queued for sending, not that the file was shown.
        return bus.send(call);
    }
    // For /home/a/x.txt this opens /home/a, without selecting the file.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}
