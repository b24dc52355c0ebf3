// Desktop notifications for transfers that ended: one notification per
// download or upload that completed or failed (cancelled ones and other
// tasks are not announced), posted to the desktop's notification service
// (org.freedesktop.Notifications on the session bus). With no service on
// the bus nothing is shown and nothing fails: the call is sent without
// waiting and its error answer is dropped.
//
// taskDidEnd may be called on any thread; the notification is built and
// sent on the main thread, and the ending thread does not wait.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QString>

#include "tasks/TAShellServices.h"

class TADesktopNotificationManager final : public TANotificationManager,
                                           public std::enable_shared_from_this<TADesktopNotificationManager> {
public:
    // The two kinds: the desktop's categories for them, and the names the
    // user sees them by.
    static constexpr const char* kCompletedKind = "File Transfer Completed";
    static constexpr const char* kFailedKind = "File Transfer Failed";
    static constexpr const char* kCompletedCategory = "transfer.complete";
    static constexpr const char* kFailedCategory = "transfer.error";
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    // The desktop file the notifications belong to.
    static constexpr const char* kDesktopEntry = "tamo";

    // What one notification says.
    struct Content {
        QString summary;  // "Download Complete", "Upload Unsuccessful"
        QString body;     // "<name>: <details> (<elapsed time>)", markup escaped
        QString kind;
        QString category;
        int priority = 0;  // 0 completed, 1 failed
    };

    // Sends on the given bus (the session bus when none is given).
    explicit TADesktopNotificationManager(std::optional<QDBusConnection> bus = std::nullopt);

    void taskDidEnd(const std::shared_ptr<TATask>& task) override;
    // Builds and sends the notification (main thread).
    void mt_taskDidEnd(const std::shared_ptr<TATask>& task);
    // What the task's end says; nothing for a task that neither completed nor failed.
    static std::optional<Content> contentForTask(const TATask& task);

private:
    void post(const Content& content, const QImage& icon);

    std::optional<QDBusConnection> bus_;
};
