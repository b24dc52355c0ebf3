/*
 * Works out the user's folders from the environment, the password database and the text of
 * user-dirs.dirs, and makes them on request. The per-user lookups start from homeFolder() and
 * finish in made(), which turns a missing path or a failed creation into an empty string, so
 * callers have one value to test. Folders made on that way get mode 0700, while ones that already
 * exist are left as they are.
 */
#include "platform/files/SpecialFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/files/UserDatabase.h"

namespace tamo::files {

namespace {

// An unset variable and one set to nothing give the same empty answer, so HOME="" still leads to
// the password database.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG variables must be absolute to count.
std::string xdgOr(const char* name, const std::string& fallback) {
    std::string v = env(name);
    return !v.empty() && v.front() == '/' ? v : fallback;
}

std::string made(const std::string& path, bool create) {
    if (path.empty()) return {};
    if (create && !createFolders(path, 0700)) return {};
    return path;
}

// The preferences folder is asked for without creating it, so looking up the desktop never makes
// ~/.config. A missing user-dirs.dirs is no error: `found` stays empty and the fallback name under
// the home folder is used.
std::string userDir(const char* key, const char* fallbackName, bool create) {
    const std::string home = homeFolder();
    if (home.empty()) return {};
    std::ifstream in(userPreferencesFolder(false) + "/user-dirs.dirs");
    std::string found;
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        found = userDirFromText(text.str(), key, home);
    }
    // XDG treats a user folder set to $HOME itself as disabled.
    if (found.empty() || found == home || found == home + "/") found = home + "/" + fallbackName;
    return made(found, create);
}

}  // namespace

std::string homeFolder() {
    std::string home = env("HOME");
    if (!home.empty()) return home;
    if (auto user = userWithId(::getuid())) return user->home;
    return {};
}

std::string userPreferencesFolder(bool create) {
    const std::string home = homeFolder();
    // Without a home folder an absolute XDG_CONFIG_HOME still counts; otherwise the empty fallback
    // goes through made() unchanged.
    return made(xdgOr("XDG_CONFIG_HOME", home.empty() ? std::string() : home + "/.config"), create);
}

std::string systemPreferencesFolder() { return "/etc/xdg"; }

std::string userDataFolder(bool create) {
    const std::string home = homeFolder();
    return made(xdgOr("XDG_DATA_HOME", home.empty() ? std::string() : home + "/.local/share"), create);
}

std::string userDesktopFolder(bool create) { return userDir("XDG_DESKTOP_DIR", "Desktop", create); }
std::string userDownloadsFolder(bool create) { return userDir("XDG_DOWNLOAD_DIR", "Downloads", create); }

std::string macApplicationSupportFolder(bool create) {
    const std::string home = homeFolder();
    return made(home.empty() ? std::string() : home + "/Library/Application Support", create);
}

std::string applicationSupportFolder(bool create) {
    const std::string data = userDataFolder(create);
    return made(data.empty() ? std::string() : data + "/Tamo", create);
}

// With home "/home/u", the line XDG_DESKTOP_DIR="$HOME/Bureau" gives "/home/u/Bureau". A line that
// does not fit is skipped and leaves an earlier value standing.
std::string userDirFromText(const std::string& text, const std::string& key, const std::string& home) {
    std::istringstream lines(text);
    std::string line;
    std::string value;
    while (std::getline(lines, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // The "=" is part of the comparison, so a key does not match a longer name that begins
        // with it.
        if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
        std::string v = line.substr(start + key.size() + 1);
        if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
        v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0)
            v = home + v.substr(5);
        else if (v.empty() || v.front() != '/')
            continue;
        value = v;  // the last assignment wins, as in the shell
    }
    return value;
}

FilesResult createFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return FilesResult::failure(kParamErr, "No folder given");
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? FilesResult::success()
                                   : FilesResult::failure(kDirNFErr, path + " is not a folder", ENOTDIR);
    std::string prefix;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts past the leading slash: "/a/b" makes "/a", then "/a/b" on the pass
        // where no further slash is found.
        pos = path.find('/', pos + 1);
        prefix = path.substr(0, pos);
        if (prefix.empty()) continue;
        // EEXIST covers parents already there and a folder another process makes meanwhile.
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)
            return FilesResult::fromErrno(errno, "Cannot create " + prefix);
    }
    // EEXIST is also the answer for a plain file, so the finished path is looked at once more.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return FilesResult::failure(kDirNFErr, path + " is not a folder", ENOTDIR);
    return FilesResult::success();
}

}  // namespace tamo::files
