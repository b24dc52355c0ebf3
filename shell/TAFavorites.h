// The user's favourite connections: shortcuts kept in the user default
// "favoriteConnections" (each its stored form, never with a password), in
// order of display name, each also written as a shortcut file in the
// metadata-cache folder so that desktop searches find it. The Favorites
// menu, the connect dialog's list, the favourites window and the broker the
// dialog completes from all follow this one list.
//
// Main thread only; the application's services object owns the one list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/TAObservableList.h"

class TAShortcut;

class TAFavorites : public TAObservableList<std::shared_ptr<TAShortcut>> {
public:
    static constexpr const char* kDefaultsKey = "favoriteConnections";

    // Reads the stored favourites (skipping those that cannot be read) and
    // writes their metadata cache files.
    TAFavorites();

    std::vector<std::shared_ptr<TAShortcut>> values() const override { return favorites_; }
    void addObserver(const void* owner, Handler handler) override;
    void removeObserver(const void* owner) override;

    // Appends (when given), sorts by display name, saves, writes its cache file.
    void addFavorite(const std::shared_ptr<TAShortcut>& shortcut);
    // Removes that very object and its cache file; does not save.
    void removeFavoriteIdenticalTo(const std::shared_ptr<TAShortcut>& shortcut);
    void writeFavoritesToPrefs();
    // Adds the readable shortcut files of the older versions' favourites
    // folder that are not favourites yet; the folder is left as it is.
    void upgradeLegacyFavorites(const std::optional<std::string>& folder);

    // $XDG_CACHE_HOME/Tamo/Metadata (made when missing); empty when it cannot be.
    static std::string metadataCachesFolder();
    std::string metadataCacheFilePathForShortcut(const TAShortcut& shortcut) const;
    void writeCacheFileForShortcut(const TAShortcut& shortcut) const;

private:
    void notify(const std::vector<std::shared_ptr<TAShortcut>>& oldValues,
                const std::vector<std::shared_ptr<TAShortcut>>& newValues);

    std::vector<std::shared_ptr<TAShortcut>> favorites_;
    std::vector<std::pair<const void*, Handler>> observers_;
};
