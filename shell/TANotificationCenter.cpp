#include "shell/TANotificationCenter.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QImage>
#include <QVariantMap>

#include "foundation/QSDateAdditions.h"
#include "foundation/QSFormat.h"
#include "foundation/QSMainThread.h"
#include "shell/TATaskIconSet.h"
#include "tasks/TATask.h"
#include "tasks/TATaskDescriptor.h"
#include "tasks/TATaskHost.h"

namespace {
// Urgencies of the service: low, normal, critical. A transfer's end is
// never critical: critical notifications stay until dismissed.
constexpr unsigned char kNormalUrgency = 1;
// Let the service choose how long the notification shows.
constexpr int kDefaultTimeout = -1;
QString notificationTr(const char* text) { return QCoreApplication::translate("TADesktopNotificationManager", text); }
}  // namespace

// The service's raw image: width, height, row stride, alpha, bits per
// sample, channels, RGBA bytes.
struct TANotificationRawImage {
    QImage image;
};
QDBusArgument& operator<<(QDBusArgument& argument, const TANotificationRawImage& raw) {
    const QImage image = raw.image.convertToFormat(QImage::Format_RGBA8888);
    argument.beginStructure();
    argument << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, TANotificationRawImage&) { return argument; }

Q_DECLARE_METATYPE(TANotificationRawImage)

TADesktopNotificationManager::TADesktopNotificationManager(std::optional<QDBusConnection> bus) : bus_(std::move(bus)) {
    qDBusRegisterMetaType<TANotificationRawImage>();
}

void TADesktopNotificationManager::taskDidEnd(const std::shared_ptr<TATask>& task) {
    if (!task || !task->isFileTransferTask() || task->aborted()) return;
    QSMainThread::perform([self = weak_from_this(), task] {
        if (auto manager = self.lock()) manager->mt_taskDidEnd(task);
    });
}

std::optional<TADesktopNotificationManager::Content> TADesktopNotificationManager::contentForTask(const TATask& task) {
    const bool completed = task.completed();
    if (!completed && !task.failed()) return std::nullopt;
    const bool download = task.isDownloadTask();
    Content content;
    content.summary = completed ? (download ? notificationTr("Download Complete") : notificationTr("Upload Complete"))
                                : (download ? notificationTr("Download Unsuccessful") : notificationTr("Upload Unsuccessful"));
    const QString body = notificationTr("%1: %2 (%3)")
                             .arg(QString::fromStdString(task.name()), QString::fromStdString(task.details()),
                                  QString::fromStdString(qs_elapsedTimeString(task.descriptor()->elapsedTime(), true)));
    // Services that read markup in the body must show it as text.
    content.body = body.toHtmlEscaped();
    content.kind = completed ? kCompletedKind : kFailedKind;
    content.category = completed ? kCompletedCategory : kFailedCategory;
    content.priority = completed ? 0 : 1;
    return content;
}

void TADesktopNotificationManager::mt_taskDidEnd(const std::shared_ptr<TATask>& task) {
    auto content = contentForTask(*task);
    if (!content) return;
    // A task without an icon of its own shows the default task icon.
    auto icon = task->icon();
    if (!icon) icon = task->host()->taskIcons().defaultTaskIcon();
    post(*content, TATaskImage::imageOf(icon));
}

void TADesktopNotificationManager::post(const Content& content, const QImage& icon) {
    QDBusConnection bus = bus_ ? *bus_ : QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QVariantMap hints;
    hints["urgency"] = QVariant::fromValue<uchar>(kNormalUrgency);
    hints["category"] = content.category;
    hints["desktop-entry"] = QString::fromLatin1(kDesktopEntry);
    hints["x-tamo-kind"] = content.kind;
    hints["x-tamo-priority"] = content.priority;
    if (!icon.isNull()) hints["image-data"] = QVariant::fromValue(TANotificationRawImage{icon});
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    call << QStringLiteral("Tamo") << uint(0) << QString() << content.summary << content.body << QStringList()
         << hints << kDefaultTimeout;
    // No waiting, no answer wanted: without a service the call fails quietly.
    bus.asyncCall(call);
}
