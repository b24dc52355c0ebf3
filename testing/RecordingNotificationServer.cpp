/*
 * Records the arguments of each Notify call in a vector, over a named D-Bus connection separate
 * from the process's default one. Calls reach the slots only while events are processed, so
 * waitForNotifications pumps the event loop itself. A failed connection or registration doesn't
 * throw; callers learn of it from isRegistered.
 */
#include "testing/RecordingNotificationServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace tamo::testing {

namespace {
constexpr const char* kConnectionName = "tamo-recording-notifications";
}

RecordingNotificationServer::RecordingNotificationServer(const QString& address)
    : bus_(QDBusConnection::connectToBus(address, kConnectionName)) {
    // The object is exported before the name is claimed, so a client that sees the name finds the
    // slots ready.
    registered_ = bus_.isConnected() && bus_.registerObject("/org/freedesktop/Notifications", this,
                                                            QDBusConnection::ExportAllSlots) &&
                  bus_.registerService("org.freedesktop.Notifications");
}

RecordingNotificationServer::~RecordingNotificationServer() {
    bus_.unregisterService("org.freedesktop.Notifications");
    bus_.unregisterObject("/org/freedesktop/Notifications");
    QDBusConnection::disconnectFromBus(kConnectionName);
}

uint RecordingNotificationServer::Notify(const QString& appName, uint, const QString& appIcon, const QString& summary,
                                         const QString& body, const QStringList& actions, const QVariantMap& hints,
                                         int expireTimeout) {
    notifications_.push_back({appName, appIcon, summary, body, actions, hints, expireTimeout});
    // The id is the new count: 1 for the first call, 2 for the second. A replacement is recorded
    // as one more entry.
    return uint(notifications_.size());
}

QStringList RecordingNotificationServer::GetCapabilities() { return {"body", "body-markup"}; }

void RecordingNotificationServer::CloseNotification(uint) {}

bool RecordingNotificationServer::waitForNotifications(std::size_t count, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (notifications_.size() < count && timer.elapsed() < limit.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return notifications_.size() >= count;
}

}  // namespace tamo::testing
