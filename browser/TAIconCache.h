// A connection's icons for remote items: the desktop theme's icon for the
// item's kind (type and creator codes, name extension, folders as folders)
// or the item's own custom icon fetched from the agent, with small badges
// for locked items, aliases and links, and items the agent cannot read,
// dimmed for invisible items, each composed once and kept under an
// identifier that encodes all of it.
//
// Custom icons are fetched in batches with the icon-list request (1220,
// answered by 1221), only from agents whose system version is above
// 0x103F; the listings ask after each refresh, at 16 points, and observers
// of a batch hear TAIconCacheDidReceiveIconsNotification when it arrived.
//
// Kinds are drawn by the theme icon source (installThemeIconSource): the
// MIME database names the icon, QIcon::fromTheme draws it, with Adwaita as
// the fallback theme.
//
// Ownership: made once per connection (TAConnectionServices) and owned by
// it; it refers to its connection weakly. The process-wide instance
// (sharedCache) has no connection and never requests icons.
//
// Threads: any. The custom-icon table and the composed icons are guarded
// by the base's lock (iconsLock_ here for the custom table); images are
// composed outside them. Composing uses QImage and QIcon, so views call it
// on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QImage>

#include "foundation/QSIconCache.h"
#include "protocol/TAFileItem.h"
#include "session/TAConnectionServices.h"
#include "tasks/TAShellServices.h"

class TAConnection;
class TAWindowConnection;
class TATask;

// Posted on the connection's centre on the routing thread, object the icon
// request task, when a batch of custom icons has been stored.
inline constexpr const char* TAIconCacheDidReceiveIconsNotification = "TAIconCacheDidReceiveIconsNotification";

// An image in the base cache's table.
class TAIconImage : public QSIconImage {
public:
    explicit TAIconImage(QImage image) : image_(std::move(image)) {}
    const QImage& image() const { return image_; }

private:
    QImage image_;
};

class TAIconCache : public QSIconCache, public TAIconCacheBase, public std::enable_shared_from_this<TAIconCache> {
public:
    // Badge mask bits.
    static constexpr std::uint32_t kLockedBadge = 0x80000000;
    static constexpr std::uint32_t kAliasBadge = 0x40000000;
    static constexpr std::uint32_t kUnreadableBadge = 0x20000000;
    // Kept in the identifier; no badge is drawn for it.
    static constexpr std::uint32_t kBeingUploadedBadge = 0x10000000;
    // The newest system version whose agent has no icon list (10.3.x).
    static constexpr std::int32_t kLastVersionWithoutIconList = 0x103F;
    // Badges come in two sizes: the large one from this icon size on.
    static constexpr int kLargeBadgeIconSize = 32;
    static constexpr int kDefaultIconSize = 16;
    // Type and creator that draw as a folder.
    static constexpr std::uint32_t kFolderType = 0x666C6472;    // 'fldr'
    static constexpr std::uint32_t kFolderCreator = 0x4D414353; // 'MACS'

    static std::shared_ptr<TAIconCache> make();
    // The process-wide instance, without a connection.
    static TAIconCache& sharedCache();
    // The cache of the connection; none when it has no browser cache.
    static std::shared_ptr<TAIconCache> cacheOf(const TAWindowConnection& connection);
    // Makes the theme the base caches draw kinds with (once, at start-up).
    static void installThemeIconSource();

    void setConnection(const std::shared_ptr<TAWindowConnection>& connection) override;

    // What an item's icon is made from, read from the item once.
    struct Arguments {
        std::uint32_t type = 0, creator = 0, remoteIconRef = 0, badgeMask = 0;
        int label = 0;
        bool dimmed = false;
        std::string extension;
    };
    static Arguments argumentsForFileItem(const TAFileItem& item);
    QImage iconForArguments(const Arguments& arguments, int size);
    QImage iconForFileItem(const TAFileItem& item, int size) { return iconForArguments(argumentsForFileItem(item), size); }
    QImage iconForType(std::uint32_t type, std::uint32_t creator, std::uint32_t remoteIconRef, std::uint32_t badgeMask,
                       int label, bool dimmed, int size, const std::string& extension);
    // The identifier a composed icon is kept under.
    static std::string identifier(std::uint32_t type, std::uint32_t creator, std::uint32_t remoteIconRef,
                                  bool hasCustomIcon, std::uint32_t badgeMask, int label, bool dimmed, int size,
                                  const std::string& extension);

    // Requests, in one batch, the custom icons of the items not yet cached
    // at that size; answers the references asked for (empty when none or
    // when the agent is too old). `callback` runs, on the routing thread,
    // when the batch has arrived; `observer` keys its registration.
    std::vector<std::uint32_t> requestAnyMissingCustomIconsForFileItems(
        const std::vector<std::shared_ptr<TAFileItem>>& items, int size, const void* observer,
        std::function<void()> callback);
    void requestIconsForRefs(const std::vector<std::uint32_t>& refs, int size, const void* observer,
                             std::function<void()> callback);
    bool hasCustomIcon(std::uint32_t ref, int size) const;
    // The item's custom-icon reference; 0 when it has no custom icon.
    static std::uint32_t customIconRef(const TAFileItem& item);

    QImage lockedBadgeForSize(int size) const;
    QImage aliasBadgeForSize(int size) const;
    QImage inProgressBadgeForSize(int size) const;
    QImage unreadableBadgeForSize(int size) const;
    const QImage& defaultIcon() const { return defaultIcon_; }
    // Debugging aid: every custom icon under "<reference> (<size>px.)" and
    // every composed icon under its identifier, as PNG data in one property
    // list written atomically to the path. False when it cannot be written.
    bool writeToFile(const std::string& path) const;

    TAIconCache();

private:
    bool agentHasIconList() const;
    void requestIconListTaskDidEnd(const std::shared_ptr<TATask>& task);
    QImage customIcon(std::uint32_t ref, int size) const;

    std::weak_ptr<TAWindowConnection> connection_;
    QImage defaultIcon_;
    mutable std::mutex iconsLock_;
    std::map<int, std::map<std::uint32_t, QImage>> customIcons_;  // guarded by iconsLock_
    // Icons asked for while composing and not yet answered, by size and
    // reference: a table redrawing meanwhile does not ask again.
    std::set<std::pair<int, std::uint32_t>> composing_;  // guarded by iconsLock_
};

// The task descriptor's property holding the remote items a download was
// started with (a std::vector<std::shared_ptr<TAFileItem>>).
inline constexpr const char* TATaskFileItemsProperty = "file items";

// Asks the connection's icon cache for the missing custom icons of the
// task's "file items"; when they arrive, the task's icon is made again
// from them on the main thread (wrapped by `taskImage`, the windows' own
// image type) and the task announces the change.
using TATaskImageMaker = std::function<std::shared_ptr<const TAImage>(QImage)>;
void qs_refreshTaskIconWhenIconsArrive(const std::shared_ptr<TATask>& task, TAConnection& connection,
                                       TATaskImageMaker taskImage);

// The icon of a transfer of remote items: one item's 32-point icon, or the
// 16-point icons of several cascaded.
QImage qs_makeIconFromFileItems(const std::vector<std::shared_ptr<TAFileItem>>& items,
                               const TAWindowConnection* connection);
// The icon of an upload: one local file's 32-point icon, or the 16-point
// icons of the first five cascaded.
QImage qs_makeIconFromLocalFiles(const std::vector<std::string>& paths);
