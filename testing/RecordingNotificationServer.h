// A desktop notification service for tests: it owns
// org.freedesktop.Notifications on the test's private session bus (on a
// connection of its own) and records every notification it is sent.
// Main thread only; calls are handled as the event loop runs.
#pragma once

#include <chrono>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace tamo::testing {

class RecordingNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    // Registers on the bus at `address` (the environment's private session bus).
    explicit RecordingNotificationServer(const QString& address);
    ~RecordingNotificationServer() override;
    bool isRegistered() const { return registered_; }

    const std::vector<Notification>& notifications() const { return notifications_; }
    // Runs the event loop until `count` notifications arrived or the time
    // is up (a guard against a hang, not a measurement); answers whether they did.
    bool waitForNotifications(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

private:
    QDBusConnection bus_;
    bool registered_ = false;
    std::vector<Notification> notifications_;
};

}  // namespace tamo::testing
