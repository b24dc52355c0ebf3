// Where Tamo keeps things the user chose: the download folder, and the
// folder older versions kept favourite shortcut files in.
#pragma once

#include <optional>
#include <string>

class TAPrefs {
public:
    // The user's download folder; empty or missing means the default.
    static constexpr const char* kDownloadDirectoryKey = "downloadDirectory";
    // Keep the "Debug" preference pane in release builds.
    static constexpr const char* kShowDebugPreferencesKey = "showDebugPreferences";
    // The Desktop folder downloads go to when the desktop names no Downloads folder.
    static constexpr const char* kFallbackDownloadFolderName = "Tamo Downloads";

    // "com.orrowfell.tamo.favorites" in the user's Preferences folder.
    static std::optional<std::string> favoritesPath();
    // The desktop's Downloads folder, else "Tamo Downloads" on the Desktop.
    static std::optional<std::string> defaultDownloadPath();
    // The chosen folder, else the default; with the flag a missing folder is
    // made (with its parents). Nothing when there is none, or it cannot be made.
    static std::optional<std::string> getPreferredDownloadPathWithCreateFlag(bool create);
};
