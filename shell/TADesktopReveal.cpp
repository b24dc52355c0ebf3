#include "shell/TADesktopReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {
TADesktopReveal::RemoteRevealer& remoteRevealer() {
    static TADesktopReveal::RemoteRevealer revealer;  // main thread only
    return revealer;
}
}  // namespace

bool TADesktopReveal::revealLocalPath(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kFileManagerService)) {
        QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService,
                                                           QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
        return bus.send(call);
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

void TADesktopReveal::setRemoteRevealer(RemoteRevealer revealer) { remoteRevealer() = std::move(revealer); }

bool TADesktopReveal::revealRemotePaths(const std::vector<std::string>& paths,
                                        const std::shared_ptr<TAConnection>& connection) {
    auto& revealer = remoteRevealer();
    return revealer && revealer(paths, connection);
}
