/*
 * Works out the paths for downloads and favourites. The download folder is sought in a fixed
 * order: the stored preference, then the Downloads folder, then a named folder on the Desktop.
 * Each step is tried only when the one before gives nothing.
 */
#include "windows/TAPrefs.h"

#include "foundation/QSFileManager.h"
#include "foundation/QSUserDefaults.h"
#include "platform/files/SpecialFolders.h"

std::optional<std::string> TAPrefs::favoritesPath() {
    auto folder = QSFileManager::pathToUserPreferencesFolder();
    if (!folder) return std::nullopt;
    return *folder + "/com.orrowfell.tamo.favorites";
}

std::optional<std::string> TAPrefs::defaultDownloadPath() {
    std::string downloads = tamo::files::userDownloadsFolder(false);
    if (!downloads.empty()) return downloads;
    auto desktop = QSFileManager::pathToUserDesktopFolder();
    if (!desktop) return std::nullopt;
    return *desktop + "/" + kFallbackDownloadFolderName;
}

std::optional<std::string> TAPrefs::getPreferredDownloadPathWithCreateFlag(bool create) {
    std::optional<std::string> path;
    // A stored value that is not a string, or is empty, counts as no choice and leads to the
    // default.
    if (auto stored = QSUserDefaults::standardUserDefaults().objectForKey(kDownloadDirectoryKey))
        if (const std::string* text = stored->asString(); text && !text->empty()) path = *text;
    if (!path) path = defaultDownloadPath();
    if (!path) return std::nullopt;
    // Without the create flag the path is returned even if no folder is there, so callers must not
    // take its existence for granted.
    if (QSFileManager::directoryExistsAtPath(*path, true) || !create) return path;
    // The maker makes the folders above a file: name one inside the folder.
    if (!QSFileManager::createPathToFile(*path + "/this node won't be created")) return std::nullopt;
    return path;
}
