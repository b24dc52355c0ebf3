/*
 * Composes icons for remote items and transfers, and fetches custom icons from the agent. An item
 * is reduced to Arguments, which become an identifier; iconForType answers a composed image kept
 * under it, or builds one from the custom icon, the theme's icon for the kind or the default icon,
 * then adds badges and dimming. Missing custom icons travel as a request task whose end fills
 * customIcons_ and then posts the notification that lets callers draw again. iconsLock_ guards the
 * connection, customIcons_ and composing_, and is not recursive, so it is released before calling
 * a method that takes it.
 */
#include "browser/TAIconCache.h"

#include "foundation/QSBytes.h"

#include <algorithm>
#include <map>

#include <QBuffer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QStandardPaths>

#include "foundation/QSAtomicWrite.h"
#include "foundation/QSFormat.h"
#include "foundation/QSPropertyListSerialization.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSStringAdditions.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSImageAdditions.h"
#include "protocol/TAFileItemExtensions.h"
#include "protocol/TAFileOperationMessages.h"
#include "session/TAConnection.h"
#include "tasks/TARequestResponseTask.h"

namespace {

// The theme's names for the badges and the icon of an unknown kind.
constexpr const char* kLockedBadgeIcon = "emblem-readonly";
constexpr const char* kAliasBadgeIcon = "emblem-symbolic-link";
constexpr const char* kUnreadableBadgeIcon = "emblem-unreadable";
constexpr const char* kBeingUploadedBadgeIcon = "emblem-synchronizing";
constexpr const char* kUnknownDocumentIcon = "text-x-generic";

QImage themeImage(const char* name, int side) {
    return qs_imageFromIcon(QIcon::fromTheme(QLatin1String(name)), {double(side), double(side)});
}

// A badge is half the icon's side, so it covers one corner.
QImage badge(const char* name, int size) {
    // Badge images come in two sizes only: 8 for icons below 32, and 16 from 32 on, so a 128-point
    // icon is also given a 16-point badge.
    const int iconSide = size >= TAIconCache::kLargeBadgeIconSize ? 32 : 16;
    return themeImage(name, iconSide / 2);
}

// Kinds by their type codes, for items whose names carry no extension.
const std::map<std::uint32_t, const char*>& mimeTypesOfTypeCodes() {
    static const std::map<std::uint32_t, const char*> table = {
        {fourCC("TEXT"), "text/plain"},      {fourCC("utf8"), "text/plain"},     {fourCC("PDF "), "application/pdf"},
        {fourCC("JPEG"), "image/jpeg"},      {fourCC("PNGf"), "image/png"},      {fourCC("GIFf"), "image/gif"},
        {fourCC("TIFF"), "image/tiff"},      {fourCC("MooV"), "video/quicktime"}, {fourCC("MPG3"), "audio/mpeg"},
        {fourCC("Mp3 "), "audio/mpeg"},      {fourCC("ZIP "), "application/zip"}, {fourCC("RTF "), "text/rtf"},
        {fourCC("HTML"), "text/html"},
    };
    return table;
}

// The theme's icons for the kinds of remote items.
class TAThemeIconSource : public QSIconSource {
public:
    // The folder, disk and application types win over the extension. A null answer means the kind
    // is unknown, and iconForType then falls back to its default icon.
    QSIconImagePtr iconForTypeInfo(std::uint32_t creator, std::uint32_t type, const std::string& extension,
                                   double size) override {
        (void)creator;
        // Fractions are cut off and the side is at least 1: 16.5 gives 16, and 0 gives 1.
        const int side = std::max(1, int(size));
        QImage image;
        if (type == TAIconCache::kFolderType) image = themeImage("folder", side);
        else if (type == fourCC("hdsk")) image = themeImage("drive-harddisk", side);
        else if (type == fourCC("APPL")) image = themeImage("application-x-executable", side);
        // Also reached when the theme has no picture for one of the three special types, so an
        // extension can still supply one.
        if (image.isNull()) image = mimeImage(type, extension, side);
        if (image.isNull()) return nullptr;
        return std::make_shared<TAIconImage>(std::move(image));
    }

private:
    QImage mimeImage(std::uint32_t type, const std::string& extension, int side) {
        QMimeType mime;
        // The database matches on names, so the extension is put on a made-up one, as in "x.pdf";
        // MatchExtension keeps it from looking for a file of that name.
        if (!extension.empty())
            mime = mimes_.mimeTypeForFile(QStringLiteral("x.") + QString::fromStdString(extension),
                                          QMimeDatabase::MatchExtension);
        // The type code counts only when the extension is missing or unknown: "notes" of type TEXT
        // becomes text/plain, while "a.pdf" of type TEXT stays application/pdf.
        if ((!mime.isValid() || mime.isDefault()) && mimeTypesOfTypeCodes().count(type))
            mime = mimes_.mimeTypeForName(QLatin1String(mimeTypesOfTypeCodes().at(type)));
        // The database answers its default type, not an invalid one, for names it does not know.
        // Both give a null image here, so that an unknown kind gets the cache's own default icon.
        if (!mime.isValid() || mime.isDefault()) return {};
        // Themes often lack the exact icon but have the family's: for image/png, "image-png" is
        // tried first and then "image-x-generic".
        QIcon icon = QIcon::fromTheme(mime.iconName());
        if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
        return qs_imageFromIcon(icon, {double(side), double(side)});
    }

    QMimeDatabase mimes_;
};

}  // namespace

std::uint32_t TAIconCache::customIconRef(const TAFileItem& item) {
    // The agent hands out references for kinds too, but draws only custom
    // icons, and answers a request that draws nothing with no reply at all:
    // asking for the others would leave a request waiting for good.
    if (!item.hasRemoteIconRef() || !TAFileItemExtensions::hasCustomIcon(item)) return 0;
    return item.remoteIconRef();
}

std::shared_ptr<TAIconCache> TAIconCache::make() { return std::make_shared<TAIconCache>(); }

TAIconCache::TAIconCache() {
    // The theme is read here, at construction, so installThemeIconSource has to run before the
    // first cache is made; a theme installed later does not change this image.
    defaultIcon_ = themeImage(kUnknownDocumentIcon, kDefaultIconSize);
}

TAIconCache& TAIconCache::sharedCache() {
    // Never deleted, so the cache stays usable while other static objects are destroyed at exit.
    static TAIconCache* const shared = new TAIconCache();
    return *shared;
}

std::shared_ptr<TAIconCache> TAIconCache::cacheOf(const TAWindowConnection& connection) {
    // Null both when the connection has no icon cache and when its cache is of another class.
    return std::dynamic_pointer_cast<TAIconCache>(connection.iconCache());
}

void TAIconCache::installThemeIconSource() {
    // The theme folders and the fallback theme, as the kit sets them up.
    qsInstallIconTheme();
    // The source is set on the base class, so it serves the shared cache and the connections'
    // caches alike.
    QSIconCache::setIconSource(std::make_shared<TAThemeIconSource>());
}

void TAIconCache::setConnection(const std::shared_ptr<TAWindowConnection>& connection) {
    std::lock_guard l(iconsLock_);
    connection_ = connection;
}

// ---- Composing ----

TAIconCache::Arguments TAIconCache::argumentsForFileItem(const TAFileItem& item) {
    Arguments a;
    a.type = item.macType();
    a.creator = item.macCreator();
    // A directory draws as a folder whatever type and creator codes it carries.
    if (item.nodeType() == TANodeTypeDirectory) {
        a.type = kFolderType;
        a.creator = kFolderCreator;
    }
    // A field the item does not carry counts as not set, so an item with few fields gets a plain
    // icon.
    if (item.hasField(TAField::locked) && item.locked()) a.badgeMask |= kLockedBadge;
    if (item.hasItemFlags() && (item.alias() || item.symlink())) a.badgeMask |= kAliasBadge;
    if (item.hasBeingUploaded() && item.isBeingUploaded()) a.badgeMask |= kBeingUploadedBadge;
    if (item.hasServerCantRead() && item.serverCantRead()) a.badgeMask |= kUnreadableBadge;
    a.dimmed = item.hasField(TAField::invisible) && item.invisible();
    a.label = item.hasField(TAField::finderFlags) ? item.labelInteger() : 0;
    a.remoteIconRef = customIconRef(item);
    a.extension = qs_pathExtension(item.fileName());
    return a;
}

QImage TAIconCache::iconForArguments(const Arguments& a, int size) {
    return iconForType(a.type, a.creator, a.remoteIconRef, a.badgeMask, a.label, a.dimmed, size, a.extension);
}

// hasCustomIcon says that the image is at hand at this size, not merely that the item has a
// reference. Until it arrives the icon is kept under its kind; afterwards the identifier changes,
// so the interim icon is passed over without having to be removed.
std::string TAIconCache::identifier(std::uint32_t type, std::uint32_t creator, std::uint32_t remoteIconRef,
                                    bool hasCustomIcon, std::uint32_t badgeMask, int label, bool dimmed, int size,
                                    const std::string& extension) {
    // Type, creator and extension are left out because the custom image replaces the kind's icon.
    // Reference 7 at size 16 without badges, label or dimming gives "7ref_0bg_0lb_0d16px".
    if (hasCustomIcon)
        return qsFormat("%dref_%dbg_%dlb_%dd%dpx", std::int32_t(remoteIconRef), std::int32_t(badgeMask), label,
                        dimmed ? 1 : 0, size);
    // The codes and the mask are printed as signed numbers, so a locked badge alone reads
    // -2147483648.
    return qsFormat("%dty_%dcr_%dbg_%dlb_%dd%dpx.%@", std::int32_t(type), std::int32_t(creator),
                    std::int32_t(badgeMask), label, dimmed ? 1 : 0, size, extension);
}

QImage TAIconCache::customIcon(std::uint32_t ref, int size) const {
    std::lock_guard l(iconsLock_);
    auto bySize = customIcons_.find(size);
    if (bySize == customIcons_.end()) return {};
    auto it = bySize->second.find(ref);
    return it == bySize->second.end() ? QImage() : it->second;
}

bool TAIconCache::hasCustomIcon(std::uint32_t ref, int size) const { return !customIcon(ref, size).isNull(); }

QImage TAIconCache::iconForType(std::uint32_t type, std::uint32_t creator, std::uint32_t remoteIconRef,
                                std::uint32_t badgeMask, int label, bool dimmed, int size,
                                const std::string& extension) {
    QImage custom = remoteIconRef ? customIcon(remoteIconRef, size) : QImage();
    // At 16 points the listings ask in batches after each refresh; larger
    // icons (Get Info, transfers) are asked for as they are shown.
    if (remoteIconRef && custom.isNull() && size != kDefaultIconSize && agentHasIconList()) {
        // emplace reports whether the pair was new, so of several draws of the same missing icon
        // only the first sends a request. The pair is taken out when the task ends, whether or not
        // it succeeded, and a later draw may then ask again.
        bool asked = false;
        {
            std::lock_guard l(iconsLock_);
            asked = !composing_.emplace(size, remoteIconRef).second;
        }
        // Called after the lock is released, since requestIconsForRefs takes iconsLock_ itself and
        // would deadlock. No callback is given; the arrival is still announced by the
        // notification.
        if (!asked) requestIconsForRefs({remoteIconRef}, size, nullptr, nullptr);
    }
    const auto id = identifier(type, creator, remoteIconRef, !custom.isNull(), badgeMask, label, dimmed, size, extension);
    if (auto cached = std::dynamic_pointer_cast<const TAIconImage>(cachedIconForIdentifier(id))) return cached->image();

    QImage image = custom;
    if (image.isNull())
        if (auto system = std::dynamic_pointer_cast<const TAIconImage>(
                QSIconCache::sharedCache().iconFromExtension(extension, type, creator, size, true)))
            image = system->image();
    // The default icon is held at 16 points, so larger sizes are enlarged from it.
    if (image.isNull()) image = defaultIcon_.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Alias and locked exclude each other, and the alias badge wins. The unreadable badge is
    // tested separately and can appear beside either.
    if (badgeMask & kAliasBadge) image = qs_badgeWithImage(image, aliasBadgeForSize(size), false);
    else if (badgeMask & kLockedBadge) image = qs_badgeWithImage(image, lockedBadgeForSize(size), false);
    if (badgeMask & kUnreadableBadge) image = qs_badgeWithImage(image, unreadableBadgeForSize(size), true);
    // Dimming comes last so that the badges fade with the icon.
    if (dimmed) image = qs_dim(image);
    setCachedIcon(std::make_shared<TAIconImage>(image), id);
    return image;
}

QImage TAIconCache::lockedBadgeForSize(int size) const { return badge(kLockedBadgeIcon, size); }
QImage TAIconCache::aliasBadgeForSize(int size) const { return badge(kAliasBadgeIcon, size); }
QImage TAIconCache::inProgressBadgeForSize(int size) const { return badge(kBeingUploadedBadgeIcon, size); }
QImage TAIconCache::unreadableBadgeForSize(int size) const { return badge(kUnreadableBadgeIcon, size); }

bool TAIconCache::writeToFile(const std::string& path) const {
    const auto png = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return Bytes(bytes.begin(), bytes.end());
    };
    PlistDictionary everything;
    {
        std::lock_guard l(iconsLock_);
        // Keys here look like "7 (16px.)" and composed ones like "7ref_0bg_0lb_0d16px", so the two
        // groups cannot displace each other in the one dictionary.
        for (const auto& [size, icons] : customIcons_)
            for (const auto& [ref, image] : icons)
                everything.emplace(qsFormat("%@ (%dpx.)", std::to_string(ref), size), PlistValue(png(image)));
    }
    forEachCachedIcon([&](const std::string& identifier, const QSIconImagePtr& icon) {
        if (auto image = std::dynamic_pointer_cast<const TAIconImage>(icon))
            everything.emplace(identifier, PlistValue(png(image->image())));
    });
    const std::string xml = writeXMLPropertyList(PlistValue(std::move(everything)));
    // The span only points into xml, which therefore has to live until the write returns.
    return bool(writeFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size())));
}

// ---- Custom icons ----

bool TAIconCache::agentHasIconList() const {
    std::shared_ptr<TAWindowConnection> connection;
    {
        // The lock covers only taking a strong reference; the connection is then questioned
        // without it. A connection that is gone counts as having no icon list.
        std::lock_guard l(iconsLock_);
        connection = connection_.lock();
    }
    return connection && connection->remoteMacOSXVersion() > kLastVersionWithoutIconList;
}

std::vector<std::uint32_t> TAIconCache::requestAnyMissingCustomIconsForFileItems(
    const std::vector<std::shared_ptr<TAFileItem>>& items, int size, const void* observer,
    std::function<void()> callback) {
    std::vector<std::uint32_t> batch;
    // Asked before the lock below is taken, because agentHasIconList locks iconsLock_ too.
    if (!agentHasIconList()) return batch;
    {
        std::lock_guard l(iconsLock_);
        const auto& cached = customIcons_[size];
        for (const auto& item : items) {
            const auto ref = customIconRef(*item);
            if (ref == 0) continue;
            // Items can share a reference, and it is requested once: references 7, 7 and 9 with 9
            // already stored give a batch of 7 alone.
            if (cached.count(ref) || std::find(batch.begin(), batch.end(), ref) != batch.end()) continue;
            batch.push_back(ref);
        }
    }
    // An empty batch sends nothing, and the callback then never runs; callers can tell from the
    // empty answer.
    requestIconsForRefs(batch, size, observer, std::move(callback));
    return batch;
}

void TAIconCache::requestIconsForRefs(const std::vector<std::uint32_t>& refs, int size, const void* observer,
                                      std::function<void()> callback) {
    if (refs.empty() || !agentHasIconList()) return;
    std::shared_ptr<TAWindowConnection> connection;
    {
        std::lock_guard l(iconsLock_);
        connection = connection_.lock();
    }
    if (!connection) return;
    std::string list;
    for (auto ref : refs) list += (list.empty() ? "" : ", ") + std::to_string(ref);
    VLOG_DEBUG("Requesting remote icon of size %d for remote icon ref (%@)", size, list);
    auto request = std::make_shared<CS_REQUEST_ICON_LIST_MSG>();
    request->setSize(size);
    request->setRemoteIconRefs(refs);
    auto task = TATask::taskWithConnection<TARequestResponseTask>(connection);
    task->setRequest(request);
    auto& centre = connection->notificationCenter();
    // Both observers are registered before the task starts, so a quick reply cannot slip past
    // them.
    if (observer && callback) {
        // One batch, one answer: the registration goes once it has been heard.
        auto token = std::make_shared<QSNotificationCenter::Token>(0);
        QSNotificationCenter* centrePointer = &centre;
        *token = centre.addObserver(observer, TAIconCacheDidReceiveIconsNotification, task.get(),
                                    [callback, token, centrePointer](const QSNotification&) {
                                        centrePointer->removeObserverToken(*token);
                                        callback();
                                    });
    }
    // The cache may be released before the reply comes, and a task held strongly by its own
    // observer would keep itself alive. If either is gone, the end is ignored.
    std::weak_ptr<TAIconCache> weak = weak_from_this();
    std::weak_ptr<TARequestResponseTask> weakTask = task;
    task->addEndObserver(this, [weak, weakTask](const QSNotification&) {
        auto self = weak.lock();
        auto ended = weakTask.lock();
        if (self && ended) self->requestIconListTaskDidEnd(ended);
    });
    task->start();
}

// Expects a task made by requestIconsForRefs; the casts to TARequestResponseTask below rely on it.
void TAIconCache::requestIconListTaskDidEnd(const std::shared_ptr<TATask>& task) {
    task->removeObserver(this);
    // The references are read from the request, not the response, so icons that the agent left out
    // or that failed are released too. Those that were never in composing_ are erased without
    // effect.
    if (auto* request = dynamic_cast<const CS_REQUEST_ICON_LIST_MSG*>(
            static_cast<TARequestResponseTask*>(task.get())->request().get())) {
        std::lock_guard l(iconsLock_);
        for (auto ref : request->remoteIconRefs()) composing_.erase({request->size(), ref});
    }
    auto connection = task->connection();
    // A failed batch posts no notification, so its callback does not run.
    if (!task->completed()) {
        VLOG_DEBUG("%@ failed to list remote custom icons.", task->description());
        return;
    }
    auto* response = dynamic_cast<const SC_ICON_LIST_MSG*>(
        static_cast<TARequestResponseTask*>(task.get())->response().get());
    if (!response) return;
    const int size = int(response->size());
    std::map<std::uint32_t, QImage> images;
    std::string received;
    for (const auto& [ref, data] : response->iconDictionary()) {
        // Images are decoded before the lock is taken, so that drawing does not wait for it. One
        // that cannot be decoded is skipped and the rest of the batch is kept.
        QImage image = QImage::fromData(data.data(), int(data.size()), "PNG");
        if (image.isNull()) {
            VLOG_DEBUG("Warning: could not make icon for %@", std::to_string(ref));
            continue;
        }
        images.emplace(ref, std::move(image));
        received += (received.empty() ? "" : ", ") + std::to_string(ref);
    }
    {
        std::lock_guard l(iconsLock_);
        // Stored under the size the agent answered with. An image already held for a reference is
        // replaced.
        auto& table = customIcons_[size];
        for (auto& [ref, image] : images) table[ref] = std::move(image);
    }
    VLOG_DEBUG("requestIconListTaskDidEndWithTheseRefs: (%@)", received);
    // Posted after storing and outside the lock, because observers draw again at once and look the
    // new images up in customIcons_.
    if (connection) connection->notificationCenter().postNotificationName(TAIconCacheDidReceiveIconsNotification, task.get());
}

// ---- Transfer icons ----

QImage qs_makeIconFromFileItems(const std::vector<std::shared_ptr<TAFileItem>>& items,
                               const TAWindowConnection* connection) {
    // Without a connection's cache the shared one draws the items by kind, as it holds no custom
    // icons and cannot request them.
    auto cache = connection ? TAIconCache::cacheOf(*connection) : nullptr;
    TAIconCache& icons = cache ? *cache : TAIconCache::sharedCache();
    if (items.size() == 1) return icons.iconForFileItem(*items.front(), 32);
    std::vector<QImage> images;
    // At 16 points drawing does not request missing custom icons itself;
    // qs_refreshTaskIconWhenIconsArrive does that for a transfer.
    for (const auto& item : items) images.push_back(icons.iconForFileItem(*item, 16));
    return qs_imageByCascadingImages(images);
}

void qs_refreshTaskIconWhenIconsArrive(const std::shared_ptr<TATask>& task, TAConnection& connection,
                                       TATaskImageMaker taskImage) {
    using Items = std::vector<std::shared_ptr<TAFileItem>>;
    // items points into this copy of the property, so the copy has to stay in scope. The pointer
    // form of any_cast gives null instead of throwing when the property is absent or of another
    // type.
    const std::any property = task->descriptor()->propertyForKey(TATaskFileItemsProperty);
    const auto* items = std::any_cast<Items>(&property);
    auto icons = TAIconCache::cacheOf(connection);
    if (!items || items->empty() || !icons) return;
    // The callback is held by the connection's notification centre, so strong references would
    // keep the task and the connection alive until the icons came.
    std::weak_ptr<TATask> weakTask = task;
    std::weak_ptr<TAConnection> weakConnection = connection.shared_from_this();
    // Has to match the sizes used by qs_makeIconFromFileItems, because custom icons are stored by
    // size: one fetched at 16 is not found when drawing at 32.
    const int size = items->size() == 1 ? 32 : 16;
    (void)icons->requestAnyMissingCustomIconsForFileItems(*items, size, task.get(), [weakTask, weakConnection, taskImage,
                                                                                      items = *items] {
        // The callback arrives on the routing thread, while composing and changing the task's icon
        // belong on the main thread. Both weak references are tried only there, as either object
        // may have gone in the meantime.
        QSMainThread::perform([weakTask, weakConnection, taskImage, items] {
            auto task = weakTask.lock();
            auto connection = weakConnection.lock();
            if (!task || !connection) return;
            task->descriptor()->setIcon(taskImage(qs_makeIconFromFileItems(items, connection.get())));
            task->postTaskChangedNotification();
            VLOG_DEBUG("noted new icon data for %@", task->name());
        });
    });
}

QImage qs_makeIconFromLocalFiles(const std::vector<std::string>& paths) {
    QFileIconProvider provider;
    const auto iconOf = [&](const std::string& path, double side) {
        return qs_imageFromIcon(provider.icon(QFileInfo(QString::fromStdString(path))), {side, side});
    };
    if (paths.size() == 1) return iconOf(paths.front(), 32);
    std::vector<QImage> images;
    // Stops at the number of images a cascade can show, so an upload of thousands of files does
    // not look up thousands of icons.
    for (std::size_t i = 0; i < paths.size() && i < kMaxCascadedImages; ++i) images.push_back(iconOf(paths[i], 16));
    return qs_imageByCascadingImages(images);
}
