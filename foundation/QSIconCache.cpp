/*
 * Looks up icons by a text key built from type, creator, size and extension, and asks the
 * installed source to draw the ones not yet kept. The source is shared by all caches and has a
 * lock of its own, while each cache guards its map with another. Neither lock is held by the
 * lookup while the source draws.
 */
#include "foundation/QSIconCache.h"

#include "foundation/QSBytes.h"
#include "foundation/QSFormat.h"

namespace {

std::mutex gSourceLock;
std::shared_ptr<QSIconSource> gSource;  // guarded by gSourceLock

// Hands out a shared pointer, so a source replaced in the middle of a drawing lives until that
// drawing is done.
std::shared_ptr<QSIconSource> currentSource() {
    std::lock_guard lock(gSourceLock);
    return gSource;
}

}  // namespace

QSIconCache::QSIconCache() { iconCache_.reserve(kInitialCapacity); }

QSIconCache& QSIconCache::sharedCache() {
    static QSIconCache* shared = new QSIconCache;
    return *shared;
}

void QSIconCache::setIconSource(std::shared_ptr<QSIconSource> source) {
    std::lock_guard lock(gSourceLock);
    gSource = std::move(source);
}

std::uint32_t QSIconCache::convertMagicAliasTypeCode(std::uint32_t type) {
    return type == fourCC("adrp") || type == fourCC("fapa") ? fourCC("APPL") : type;
}

// Extension "txt" with type and creator 0 at size 32 gives "0_0_32_.txt". Sizes that round to the
// same whole number share an entry.
std::string QSIconCache::identifierFromExtension(const std::string& extension, std::uint32_t type,
                                                 std::uint32_t creator, double size) const {
    return qsFormat("%d_%d_%.0f_.%@", std::int32_t(type), std::int32_t(creator), size, extension);
}

QSIconImagePtr QSIconCache::cachedIconForIdentifier(const std::string& identifier) const {
    std::lock_guard lock(lock_);
    auto it = iconCache_.find(identifier);
    return it == iconCache_.end() ? nullptr : it->second;
}

void QSIconCache::setCachedIcon(QSIconImagePtr icon, const std::string& identifier) {
    // A failed drawing is therefore not remembered, and the next request asks the source again.
    if (!icon) return;
    std::lock_guard lock(lock_);
    iconCache_[identifier] = std::move(icon);
}

QSIconImagePtr QSIconCache::iconFromExtension(const std::string& extension, std::uint32_t type, std::uint32_t creator,
                                              double size, bool create) {
    // Converted before the key is built, so aliases and applications that agree in the rest share
    // one entry.
    const std::uint32_t converted = convertMagicAliasTypeCode(type);
    const std::string key = identifierFromExtension(extension, converted, creator, size);
    if (auto cached = cachedIconForIdentifier(key)) return cached;
    if (!create) return nullptr;
    // Drawn outside the lock: two threads missing at once both draw, the later store wins.
    auto source = currentSource();
    if (!source) return nullptr;
    QSIconImagePtr icon = source->iconForTypeInfo(creator, converted, extension, size);
    setCachedIcon(icon, key);
    return icon;
}

// Other threads wait for the whole walk. The lock is recursive, so visit may look icons up in this
// cache, but it must not add any: an insertion can rehash the map being walked.
void QSIconCache::forEachCachedIcon(
    const std::function<void(const std::string&, const QSIconImagePtr&)>& visit) const {
    std::lock_guard l(lock_);
    for (const auto& [identifier, icon] : iconCache_) visit(identifier, icon);
}
