/*
 * Moves an item into the trash on its own device and records where it came from. trashItem() first
 * has trashLocationForItem() choose and create the trash folders, then tries names until one is
 * free in both "files" and "info". The info file is written before the move and removed again if
 * the move fails, so the two folders stay in step. An empty topFolder marks the home trash and
 * decides whether the recorded path is absolute or relative.
 */
#include "platform/files/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files/FileOperations.h"
#include "platform/files/FreeNames.h"
#include "platform/files/ItemRules.h"
#include "platform/files/PathNames.h"
#include "platform/files/SpecialFolders.h"
#include "platform/files/UniqueHandle.h"

namespace tamo::files {

namespace {

constexpr const char* kTrashInfoExtension = ".trashinfo";
// The length of kTrashInfoExtension without its terminator; the two must change together.
constexpr std::size_t kTrashInfoExtensionBytes = 10;

// The item's path with its folder resolved, the item itself not followed.
FilesResult absoluteItemPath(const std::string& path, std::string& out) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Only the parent is resolved, so a link given as the item is trashed itself and not the thing
    // it points to.
    const auto folder = realPath(parentOf(p));
    if (!folder) return FilesResult::fromErrno(errno, "Cannot find " + path);
    out = (*folder == "/" ? "" : *folder) + "/" + std::string(lastComponent(p));
    return FilesResult::success();
}

// The mount point holding `path`: the highest folder on the same device.
std::string topFolderOf(const std::string& absolutePath, dev_t device) {
    // For "/media/usb/a/b.txt" this starts at "/media/usb/a", climbs to "/media/usb" and stops
    // there, because "/media" is on another device.
    std::string top = parentOf(absolutePath);
    while (top != "/") {
        std::string up = parentOf(top);
        struct stat st;
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
        top = up;
    }
    return top;
}

// A trash folder of ours: a real folder (no link) owned by us, private.
FilesResult makePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return FilesResult::fromErrno(errno, "Cannot create " + path);
    struct stat st;
    // mkdir also reports EEXIST for a file or a link, and lstat does not follow links, so a link
    // to a folder is refused here.
    if (::lstat(path.c_str(), &st) != 0) return FilesResult::fromErrno(errno, "Cannot look at " + path);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return FilesResult::failure(kAfpAccessDenied, path + " is not a trash folder of this user");
    return FilesResult::success();
}

// Needs trashFolder set. It comes first in the list because mkdir makes no parents.
FilesResult fillLocation(TrashLocation& location) {
    location.filesFolder = location.trashFolder + "/files";
    location.infoFolder = location.trashFolder + "/info";
    for (const auto& folder : {location.trashFolder, location.filesFolder, location.infoFolder})
        if (auto r = makePrivateFolder(folder); !r) return r;
    return FilesResult::success();
}

}  // namespace

std::string percentEncodePath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, so "a b" becomes "a%20b" and a UTF-8 "é" becomes "%C3%A9". The unsigned type
    // keeps c >> 4 within the 16 digits.
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string trashInfoText(const std::string& originalPath, std::time_t deletionTime) {
    struct tm local;
    ::localtime_r(&deletionTime, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + percentEncodePath(originalPath) + "\nDeletionDate=" + date + "\n";
}

FilesResult trashLocationForItem(const CheckedPath& path, TrashLocation& location) {
    // Clears what an earlier call left, since a stale topFolder would make a home trash look like
    // a volume's.
    location = TrashLocation{};
    std::string absolute;
    if (auto r = absoluteItemPath(path, absolute); !r) return r;
    struct stat item;
    if (::lstat(absolute.c_str(), &item) != 0) return FilesResult::fromErrno(errno, "Cannot look at " + path.str());

    const std::string data = userDataFolder(true);
    struct stat home;
    // The home trash serves only items on its own device, since a trashed item is moved and not
    // copied.
    if (!data.empty() && ::stat(data.c_str(), &home) == 0 && home.st_dev == item.st_dev) {
        location.trashFolder = data + "/Trash";
        return fillLocation(location);
    }
    location.topFolder = topFolderOf(absolute, item.st_dev);
    // The root becomes an empty prefix, so the names below start with one slash and not two.
    const std::string top = location.topFolder == "/" ? "" : location.topFolder;
    const std::string uid = std::to_string(::getuid());
    // An administrator's shared .Trash counts only when it is a real, sticky folder.
    struct stat shared;
    if (::lstat((top + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        location.trashFolder = top + "/.Trash/" + uid;
        // A failure here is not final: the user's own .Trash-<uid> is tried next, and
        // fillLocation() overwrites both subfolder paths.
        if (fillLocation(location)) return FilesResult::success();
    }
    location.trashFolder = top + "/.Trash-" + uid;
    return fillLocation(location);
}

FilesResult trashItem(const CheckedPath& path, std::string* trashedPath) {
    TrashLocation location;
    if (auto r = trashLocationForItem(path, location); !r) return r;
    std::string absolute;
    if (auto r = absoluteItemPath(path, absolute); !r) return r;
    // Comes before any name is reserved, so a locked item leaves nothing behind in "info".
    if (auto r = checkNothingLocked(absolute); !r) return r;
    // A volume trash records the path relative to its top folder: "/media/usb/a/b.txt" under
    // "/media/usb" becomes "a/b.txt". The home trash keeps the absolute path.
    std::string recorded = absolute;
    if (!location.topFolder.empty() && location.topFolder != "/")
        recorded = absolute.substr(location.topFolder.size() + 1);
    else if (!location.topFolder.empty())
        recorded = absolute.substr(1);

    const std::string name(lastComponent(absolute));
    // Leaves room for the extension, so the info file's name stays within kMaxNameBytes too.
    const std::size_t maxName = kMaxNameBytes - kTrashInfoExtensionBytes;
    // The first pass, one below kFirstFreeNameNumber, tries the item's own name; later passes try
    // numbered ones.
    for (int n = kFirstFreeNameNumber - 1; n <= kLastFreeNameNumber; ++n) {
        std::string candidate = n < kFirstFreeNameNumber ? name : freeNameCandidate(name, n, maxName);
        if (candidate.empty() || candidate.size() > maxName) continue;
        const std::string target = location.filesFolder + "/" + candidate;
        if (nameIsTaken(target)) continue;
        // The info file is made first with O_EXCL: it reserves the name.
        const std::string info = location.infoFolder + "/" + candidate + kTrashInfoExtension;
        UniqueFd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            // Another trashing or a leftover info file holds this name, so the next number is
            // tried.
            if (errno == EEXIST) continue;
            return FilesResult::fromErrno(errno, "Cannot create " + info);
        }
        const std::string text = trashInfoText(recorded, std::time(nullptr));
        errno = 0;  // a short write sets none
        if (::write(fd.get(), text.data(), text.size()) != ssize_t(text.size()) || ::close(fd.release()) != 0) {
            // Kept before unlink, which may change errno.
            int err = errno;
            ::unlink(info.c_str());
            return FilesResult::fromErrno(err, "Cannot write " + info);
        }
        // Made of the checked path and names the system gave: the check cannot fail here.
        const auto from = CheckedPath::from(absolute), to = CheckedPath::from(target);
        auto r = from && to ? moveItem(*from, *to) : pathHoldsNul();
        if (!r) {
            ::unlink(info.c_str());
            // Something took the name in "files" after the check above; its info file is gone
            // again, and the search goes on.
            if (r.code == kDupFNErr) continue;
            return r;
        }
        if (trashedPath) *trashedPath = target;
        return FilesResult::success();
    }
    return FilesResult::failure(kDupFNErr, "Unable to create unique name in the Trash.", EEXIST);
}

}  // namespace tamo::files
