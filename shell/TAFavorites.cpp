/*
 * Keeps the favourites in memory and copies changes to the user defaults and to one cache file per
 * shortcut. Loading happens once, in the constructor; additions, including those from a legacy
 * folder, go through addFavorite, which sorts, saves and notifies. Removal changes only memory and
 * the cache file, so a caller that wants it to last calls writeFavoritesToPrefs afterwards.
 * Observers are called synchronously with the old and new values, and two empty lists mean that
 * only the order may have changed.
 */
#include "shell/TAFavorites.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <QCollator>
#include <QString>

#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "platform/files/SpecialFolders.h"
#include "session/TAKeychain.h"
#include "session/TAShortcut.h"
#include "shell/TAConnectionWindowController.h"

TAFavorites::TAFavorites() {
    const auto stored = QSUserDefaults::standardUserDefaults().arrayForKey(kDefaultsKey);
    if (!stored) return;
    // The stored order is taken as it is, since addFavorite sorted the list before it was saved.
    for (const auto& value : *stored) {
        auto shortcut = TAShortcut::fromDictionary(value);
        if (!shortcut) continue;
        favorites_.push_back(shortcut);
        writeCacheFileForShortcut(*shortcut);
    }
}

void TAFavorites::addObserver(const void* owner, Handler handler) {
    // An owner has at most one handler; registering again replaces the earlier one.
    removeObserver(owner);
    observers_.emplace_back(owner, std::move(handler));
}

void TAFavorites::removeObserver(const void* owner) {
    std::erase_if(observers_, [owner](const auto& o) { return o.first == owner; });
}

void TAFavorites::notify(const std::vector<std::shared_ptr<TAShortcut>>& oldValues,
                         const std::vector<std::shared_ptr<TAShortcut>>& newValues) {
    auto observers = observers_;  // a handler may add or remove observers
    for (const auto& [owner, handler] : observers) handler(oldValues, newValues);
}

// With a null shortcut nothing is appended, but the list is still sorted, announced and saved.
void TAFavorites::addFavorite(const std::shared_ptr<TAShortcut>& shortcut) {
    if (shortcut) {
        favorites_.push_back(shortcut);
        // At this moment the new shortcut is still last in the list; the second notice follows the
        // sort.
        notify({}, {shortcut});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that differ only in case compare equal, and the stable sort then keeps the earlier
    // favourite first: "alpha" added after "Alpha" stays behind it.
    std::stable_sort(favorites_.begin(), favorites_.end(), [&](const auto& a, const auto& b) {
        return collator.compare(QString::fromStdString(a->displayName()), QString::fromStdString(b->displayName())) < 0;
    });
    notify({}, {});  // the order changed
    writeFavoritesToPrefs();
    if (shortcut) writeCacheFileForShortcut(*shortcut);
}

void TAFavorites::removeFavoriteIdenticalTo(const std::shared_ptr<TAShortcut>& shortcut) {
    std::error_code error;
    if (!std::filesystem::remove(metadataCacheFilePathForShortcut(*shortcut), error))
        VLOG_DEBUG("Did not delete cache file for %@; it may not have existed.", shortcut->displayName());
    auto it = std::find(favorites_.begin(), favorites_.end(), shortcut);
    if (it == favorites_.end()) return;
    favorites_.erase(it);
    notify({shortcut}, {});
}

// Replaces the whole stored array; a shortcut that yields no dictionary is left out.
void TAFavorites::writeFavoritesToPrefs() {
    PlistArray stored;
    for (const auto& shortcut : favorites_)
        if (auto dictionary = shortcut->toDictionary()) stored.push_back(PlistValue(std::move(*dictionary)));
    QSUserDefaults::standardUserDefaults().setObject(PlistValue(std::move(stored)), kDefaultsKey);
}

void TAFavorites::upgradeLegacyFavorites(const std::optional<std::string>& folder) {
    const auto start = std::chrono::steady_clock::now();
    std::error_code error;
    if (folder && std::filesystem::is_directory(*folder, error)) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(*folder, error)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(".")) names.push_back(entry.path().string());
        }
        // Directory iteration has no defined order, so sorting makes the import order repeatable.
        std::sort(names.begin(), names.end());
        for (const auto& path : names) {
            auto shortcut = TAShortcut::fromFile(path);
            if (!shortcut) continue;
            // The old folder kept shortcuts whole; a favourite keeps no
            // password: it goes to the keyring, as the connect dialog keeps
            // passwords, and the favourite then compares equal to the one
            // stored at the last launch.
            if (auto password = shortcut->password()) {
                const auto host = shortcut->bonjourNameOrHostname();
                const auto user = shortcut->username();
                // The keyring is used only when password, host and user are all non-empty and the
                // user default allows it.
                if (!password->empty() && !host.empty() && user && !user->empty() &&
                    QSUserDefaults::standardUserDefaults().boolForKey(TAConnectionWindowController::kUseKeychainKey)) {
                    std::string address = host;
                    // Ports 0 and 22 count as the default and are left off: port 2222 on "host"
                    // gives "host:2222", port 22 gives just "host".
                    if (auto port = shortcut->port(); port && *port != 0 && *port != 22)
                        address += ":" + std::to_string(*port);
                    if (TAKeychain::savePassword(*password, address, *user, std::nullopt) != 0)
                        VLOG_ALWAYS("Could not keep the password of the favorite '%@' in the keyring.",
                                    shortcut->displayName());
                }
                shortcut->setPassword(std::nullopt);
            }
            // Compares by value, and favorites_ already holds what this loop has added, so equal
            // files within the folder are added once.
            const bool known = std::any_of(favorites_.begin(), favorites_.end(),
                                           [&](const auto& f) { return f->isEqual(*shortcut); });
            if (!known) addFavorite(shortcut);
        }
    }
    VLOG_DEBUG("upgradeLegacyFavoritesToVersion2Point5: %f seconds",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

std::string TAFavorites::metadataCachesFolder() {
    std::string base;
    // A relative XDG_CACHE_HOME is ignored in favour of .cache in the home folder.
    if (const char* cache = ::getenv("XDG_CACHE_HOME"); cache && *cache == '/') base = cache;
    else base = tamo::files::homeFolder() + "/.cache";
    const std::string folder = base + "/Tamo/Metadata";
    if (!tamo::files::createFolders(folder, 0700).ok()) return {};
    return folder;
}

std::string TAFavorites::metadataCacheFilePathForShortcut(const TAShortcut& shortcut) const {
    // Naming the file by uuid means that a changed display name does not change its path.
    const std::string name = shortcut.uuid() + "." + TAShortcutFilenameExtension;
    VLOG_DEBUG("writeCacheFileForShortcut: %@", name);
    return metadataCachesFolder() + "/" + name;
}

void TAFavorites::writeCacheFileForShortcut(const TAShortcut& shortcut) const {
    QSError error;
    // A failed write is only logged; the favourite itself stays in the list.
    if (!shortcut.writeToFile(metadataCacheFilePathForShortcut(shortcut), &error))
        VLOG_ALWAYS("Error writing metadata cache: %@", error.description());
}
