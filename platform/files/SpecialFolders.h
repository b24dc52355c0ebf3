// The user's special folders on Linux, after the XDG base-directory and
// user-directory conventions. Each answers a path (created when `create` is
// set and it is missing), or an empty string when there is none.
#pragma once

#include <string>

#include "platform/files/FilesResult.h"

namespace tamo::files {

// $HOME, else the password database's home folder.
std::string homeFolder();
// $XDG_CONFIG_HOME, else ~/.config: the user's Preferences.
std::string userPreferencesFolder(bool create = true);
// /etc/xdg: the machine's shared preferences (never created).
std::string systemPreferencesFolder();
// $XDG_DATA_HOME, else ~/.local/share.
std::string userDataFolder(bool create = true);
// XDG_DESKTOP_DIR / XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Desktop, ~/Downloads.
std::string userDesktopFolder(bool create = true);
std::string userDownloadsFolder(bool create = true);
// "~/Library/Application Support": where the peer expects its files.
std::string macApplicationSupportFolder(bool create = true);
// $XDG_DATA_HOME/Tamo: the application's own support files.
std::string applicationSupportFolder(bool create = true);

// The value an XDG user-dirs.dirs file gives `key` ("XDG_DESKTOP_DIR"),
// "$HOME/" expanded; empty when the text has none.
std::string userDirFromText(const std::string& text, const std::string& key, const std::string& home);

// mkdir -p with `mode` for the folders it makes.
FilesResult createFolders(const std::string& path, unsigned mode = 0755);

}  // namespace tamo::files
