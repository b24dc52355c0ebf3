// Icons of kinds of files (type, creator and extension at a size), drawn
// once per process by an icon source and kept. One shared cache per
// process; a connection's cache of the file browser is a subclass. Entries
// are never removed.
//
// The images and how they are drawn belong to the program: the application
// installs a source backed by its theme icons, the agent one of its own
// painter. The cache holds them as opaque shared images.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// An image made by an icon source; the cache only keeps and hands it out.
class QSIconImage {
public:
    virtual ~QSIconImage() = default;
};
using QSIconImagePtr = std::shared_ptr<const QSIconImage>;

class QSIconSource {
public:
    virtual ~QSIconSource() = default;
    // The icon for the kind at `size` points, or null when there is none.
    virtual QSIconImagePtr iconForTypeInfo(std::uint32_t creator, std::uint32_t type, const std::string& extension,
                                           double size) = 0;
};

class QSIconCache {
public:
    // Room made up front for a listing's worth of kinds.
    static constexpr std::size_t kInitialCapacity = 4096;

    QSIconCache();
    virtual ~QSIconCache() = default;
    QSIconCache(const QSIconCache&) = delete;
    QSIconCache& operator=(const QSIconCache&) = delete;

    // The process-wide cache, made on first use and never released.
    static QSIconCache& sharedCache();
    // The source every cache draws with (none: nothing is drawn). The
    // program installs it once at start-up.
    static void setIconSource(std::shared_ptr<QSIconSource> source);

    QSIconImagePtr iconFromExtension(const std::string& extension, std::uint32_t type, std::uint32_t creator,
                                     double size, bool create = true);
    // "%d_%d_%.0f_.%@": type and creator as signed decimals, the size
    // rounded, the extension.
    std::string identifierFromExtension(const std::string& extension, std::uint32_t type, std::uint32_t creator,
                                        double size) const;
    QSIconImagePtr cachedIconForIdentifier(const std::string& identifier) const;
    // A null image is ignored.
    void setCachedIcon(QSIconImagePtr icon, const std::string& identifier);
    // Every icon kept, with its identifier, inside the cache's lock (the
    // debug menu writes them out).
    void forEachCachedIcon(const std::function<void(const std::string&, const QSIconImagePtr&)>& visit) const;
    // 'adrp' and 'fapa' (aliases) draw as applications ('APPL').
    static std::uint32_t convertMagicAliasTypeCode(std::uint32_t type);

private:
    mutable std::recursive_mutex lock_;
    std::unordered_map<std::string, QSIconImagePtr> iconCache_;  // guarded by lock_
};
