/*
 * Answers questions about files and changes them by path: folder locations, volume and Trash
 * lookup, free names, sizes, and Mac metadata such as Finder flags and type codes. Methods such as
 * sizeOfFile and setIsBundle test the path with CheckedPath::acceptable before using it. Failure
 * comes back as an OSErr, an empty optional, false or -1, depending on the method. The folder test
 * is layered: directoryExistsAtPath calls resolveAllAliasesInPath, which calls
 * resolveTrailingAlias. The state shared between calls is the atomic counter for unique file
 * names.
 */
#include "foundation/QSFileManager.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "foundation/QSFormat.h"
#include "foundation/QSStringAdditions.h"
#include "foundation/QSTemporaryItems.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/FileOperations.h"
#include "platform/files/FreeNames.h"
#include "platform/files/ItemRules.h"
#include "platform/files/KindStrings.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/PathNames.h"
#include "platform/files/SpecialFolders.h"
#include "platform/files/Trash.h"
#include "platform/files/UniqueHandle.h"

namespace tf = tamo::files;

namespace {

// Unix time of 2001-01-01 00:00:00 UTC, the reference date of unique names.
constexpr std::int64_t kSecondsFrom1970To2001 = 978307200;
// uniquePathForRename stops one number earlier than incrementPathUntilUnique.
constexpr int kLastRenameNumber = 510;

// Starts one below the first number because uniqueFilenameAtPath increments before use. Atomic, so
// threads calling at once draw different numbers.
std::atomic<unsigned> gUniqueFilenameCounter{QSFileManager::kFirstUniqueFilenameCounter - 1};

std::optional<std::string> nonEmpty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// lstat, so a symbolic link counts as present even when its target is gone. Any failure of the
// call, not only a missing item, counts as absent.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// -1 as soon as any folder cannot be read: a part of a size is no size.
std::int64_t walkSize(const std::string& folder) {
    tf::UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) return -1;
    std::int64_t total = 0;
    errno = 0;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || tf::isHiddenSidecar(folder, name)) continue;
        const std::string child = tf::joinPath(folder, name);
        struct stat st;
        if (::lstat(child.c_str(), &st) != 0) continue;  // gone since the folder was read
        // lstat reports a link as a link, so linked folders are not entered and a link back to a
        // parent cannot cause an endless descent.
        if (S_ISDIR(st.st_mode)) {
            const std::int64_t inner = walkSize(child);
            if (inner < 0) return -1;
            total += inner;
        } else {
            const std::int64_t size = QSFileManager::sizeOfFile(child, st);
            if (size > 0) total += size;
        }
        errno = 0;
    }
    return errno ? -1 : total;
}

}  // namespace

std::string qsfilemanager_left(const std::string& s, unsigned n, bool ellipsis) { return qs_left(s, n, ellipsis); }

std::optional<std::string> QSFileManager::pathToSystemPreferencesFolder() {
    const std::string path = tf::systemPreferencesFolder();
    if (!tf::createFolders(path)) return std::nullopt;
    return path;
}
std::optional<std::string> QSFileManager::pathToUserPreferencesFolder() { return nonEmpty(tf::userPreferencesFolder()); }
std::optional<std::string> QSFileManager::pathToUserDesktopFolder() { return nonEmpty(tf::userDesktopFolder()); }
std::optional<std::string> QSFileManager::pathToUserTempFolder() {
    std::string folder;
    if (!temporaryItemsFolder(folder)) return std::nullopt;
    return folder;
}
std::optional<std::string> QSFileManager::pathToUserTrashFolder() {
    const std::string data = tf::userDataFolder();
    if (data.empty()) return std::nullopt;
    const std::string files = data + "/Trash/files";
    // Mode 0700 keeps the Trash to its owner alone.
    if (!tf::createFolders(files, 0700)) return std::nullopt;
    return files;
}

// Finds the top folder of the item's volume by comparing device numbers. `output` and `volRef` are
// written only on success.
OSErr QSFileManager::pathToVolumeContainingFile(const std::string& path, std::string& output, std::uint64_t* volRef) {
    struct stat item;
    if (!tf::CheckedPath::acceptable(path) || ::lstat(path.c_str(), &item) != 0) {
        const OSErr err = !tf::CheckedPath::acceptable(path) ? tf::kBdNamErr : tf::macErrorFromErrno(errno);
        VLOG_DEBUG("Cannot make FSRef from path: %@", path);
        return err;
    }
    // The parent is resolved, not the item, so a link is placed by where it lies and not by its
    // target.
    const auto resolved = tf::realPath(tf::parentOf(path));
    if (!resolved) return kErrFSBadFSRef;
    std::string top = *resolved;
    struct stat st;
    if (S_ISDIR(item.st_mode) && ::stat(top.c_str(), &st) == 0 && st.st_dev != item.st_dev) {
        // The item is itself the root of a mounted volume.
        top = tf::joinPath(top, lastPathComponent(path));
    } else {
        // Climbs while the parent is on the same device. For /media/disk/a/b on a volume mounted
        // at /media/disk, top starts at /media/disk/a, moves to /media/disk and stops there
        // because /media has another device number.
        while (top != "/") {
            const std::string up = tf::parentOf(top);
            if (::stat(up.c_str(), &st) != 0 || st.st_dev != item.st_dev) break;
            top = up;
        }
    }
    if (volRef) *volRef = item.st_dev;
    output = top;
    return 0;
}

OSErr QSFileManager::pathToTrashForFile(const std::string& path, std::string& output) {
    const auto checked = tf::CheckedPath::from(path);
    if (!checked) return tf::kBdNamErr;
    tf::TrashLocation location;
    auto r = tf::trashLocationForItem(*checked, location);
    if (!r) return r.code;
    output = location.filesFolder;
    return 0;
}

OSErr QSFileManager::resolveTrailingAlias(const std::string& path, std::string& resolvedPath) {
    if (!tf::CheckedPath::acceptable(path)) return tf::kBdNamErr;
    struct stat st;
    // stat follows links, so a link whose target is missing fails here.
    if (::stat(path.c_str(), &st) != 0) return tf::macErrorFromErrno(errno);
    // The path is handed back as given, links included; directoryExistsAtPath needs that to tell a
    // link from a folder. It is set before the alias test and so is filled even when kFnfErr is
    // returned.
    resolvedPath = path;
    const auto target = tf::realPath(path);
    const bool alias = target && tf::isAliasFile(*target);
    // Alias records cannot be resolved here: like an alias whose target is gone.
    return alias ? kFnfErr : OSErr(0);
}

OSErr QSFileManager::resolveAllAliasesInPath(const std::string& path, std::string& output) {
    struct stat st;
    // A path that exists needs no walk. Otherwise the components are tried in turn from the root,
    // so the error returned belongs to the first part that fails.
    if (tf::CheckedPath::acceptable(path) && ::stat(path.c_str(), &st) == 0) return resolveTrailingAlias(path, output);
    std::string built = "/";
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        std::string resolved;
        const OSErr err = resolveTrailingAlias(tf::joinPath(built, component), resolved);
        if (err != 0) return err;
        built = resolved;
    }
    output = built;
    return 0;
}

std::string QSFileManager::resolvedPathFromPath(const std::string&) {
    TA_RAISE("This method is not implemented yet!");
}

bool QSFileManager::directoryExistsAtPath(const std::string& path, bool traverseLink) {
    std::string resolved;
    if (resolveAllAliasesInPath(path, resolved) != 0 || resolved.empty()) return false;
    struct stat st;
    // With traverseLink off, a link to a folder answers false, because lstat describes the link.
    const int rc = traverseLink ? ::stat(resolved.c_str(), &st) : ::lstat(resolved.c_str(), &st);
    return rc == 0 && S_ISDIR(st.st_mode);
}

bool QSFileManager::symlinkExistsAtPath(const std::string& path) {
    struct stat st;
    return tf::CheckedPath::acceptable(path) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool QSFileManager::invisibleFileExistsAtPath(const std::string& path) {
    if (path.empty() || !tf::CheckedPath::acceptable(path)) return false;
    // A link is judged by its target; without a real path the answer is false.
    const auto target = tf::realPath(path);
    return target && tf::isInvisible(*target);
}

bool QSFileManager::isFilePackageAtPath(const std::string& path) {
    return tf::CheckedPath::acceptable(path) && tf::isPackage(path);
}

// Numbered names are tried in order and the first free one wins. Nothing is created, so the path
// is not reserved. Empty when the numbers run out or freeNameCandidate gives no name.
std::optional<std::string> QSFileManager::incrementPathUntilUnique(const std::string& path) {
    if (!tf::nameIsTaken(path)) return path;
    const std::string folder = tf::parentOf(path);
    const std::string name = lastPathComponent(path);
    for (int n = tf::kFirstFreeNameNumber; n <= tf::kLastFreeNameNumber; ++n) {
        const std::string candidate = tf::freeNameCandidate(name, n);
        if (candidate.empty()) return std::nullopt;
        const std::string full = tf::joinPath(folder, candidate);
        if (!tf::nameIsTaken(full)) return full;
    }
    return std::nullopt;
}

// Answers a bare name, not a path. The unchanged name is tested in the destination alone, since
// the source itself occupies it in its own folder. A numbered name must be free in both folders,
// so the item can take it before or after the move.
std::optional<std::string> QSFileManager::uniquePathForRename(const std::string& source,
                                                              const std::string& destinationDirectory) {
    const std::string name = lastPathComponent(source);
    if (!tf::nameIsTaken(tf::joinPath(destinationDirectory, name))) return name;
    const std::string sourceFolder = tf::parentOf(source);
    for (int n = tf::kFirstFreeNameNumber; n <= kLastRenameNumber; ++n) {
        const std::string candidate = tf::freeNameCandidate(name, n);
        if (candidate.empty()) return std::nullopt;
        if (!tf::nameIsTaken(tf::joinPath(destinationDirectory, candidate)) && !tf::nameIsTaken(tf::joinPath(sourceFolder, candidate)))
            return candidate;
    }
    return std::nullopt;
}

std::string QSFileManager::uniqueFilenameAtPath(const std::string& folder, const std::string& extension) {
    for (;;) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // Process 4321, 10 seconds into 2001, with a counter of 5000 and the extension "txt" gives
        // "4321-10-5000.txt". The process id separates processes, and the counter separates calls
        // within one second. When the name is taken, the loop draws another number.
        const unsigned counter = ++gUniqueFilenameCounter;
        const std::string name = qsFormat("%d-%d-%d%@", int(::getpid()), int(now - kSecondsFrom1970To2001), counter,
                                          extension.empty() ? std::string() : "." + extension);
        const std::string path = tf::joinPath(folder, name);
        if (!exists(path)) return path;
    }
}

std::optional<std::string> QSFileManager::temporaryFilePathWithName(const std::string& name) {
    std::string folder;
    if (!createTemporaryFolder(folder)) return std::nullopt;
    return tf::joinPath(folder, name);
}

tf::FilesResult QSFileManager::moveToUniquePath(const std::string& source, const std::string& wantedPath,
                                                std::string& finalPath) {
    // Folder and name are checked apart because moveItemToFreeName takes them apart; if either or
    // the source is refused, nothing is moved.
    const auto from = tf::CheckedPath::from(source), folder = tf::CheckedPath::from(tf::parentOf(wantedPath)),
               name = tf::CheckedPath::from(lastPathComponent(wantedPath));
    if (!from || !folder || !name) return tf::pathHoldsNul();
    return tf::moveItemToFreeName(*from, *folder, *name, &finalPath);
}

// Makes the folders above the last component of `path`, not that component itself. Folders already
// made stay when a later step fails.
bool QSFileManager::createPathToFile(const std::string& path, std::optional<mode_t> mode, bool notifyFinder) {
    if (!tf::CheckedPath::acceptable(path)) return false;
    const std::string parent = tf::parentOf(path);
    if (directoryExistsAtPath(parent, true)) return true;
    std::string prefix;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 passes over the leading slash. For the parent /a/b the prefixes
        // are /a and then /a/b, the second when find returns npos and substr takes the whole
        // string.
        pos = parent.find('/', pos + 1);
        prefix = parent.substr(0, pos);
        if (prefix.empty()) continue;
        struct stat st;
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        // mkdir makes one level at a time, hence the walk from the top. The process umask still
        // applies to the mode.
        if (::mkdir(prefix.c_str(), mode.value_or(0777)) != 0) return false;
        if (notifyFinder) notifyFolderChanged(tf::parentOf(prefix));
    }
    return true;
}

bool QSFileManager::trashFile(const std::string& path) { return trashFileWithoutLoginContext(path); }

bool QSFileManager::trashFileWithoutLoginContext(const std::string& path) {
    const auto checked = tf::CheckedPath::from(path);
    auto r = checked ? tf::trashItem(*checked) : tf::pathHoldsNul();
    if (!r) VLOG_DEBUG("Cannot move %@ to the Trash: %@", path, r.message);
    return r.ok();
}

std::int64_t QSFileManager::sizeOfFile(const std::string& path) {
    struct stat st;
    if (!tf::CheckedPath::acceptable(path) || ::lstat(path.c_str(), &st) != 0) return -1;
    return sizeOfFile(path, st);
}

// A link counts the length of the path it holds, and a folder counts 0 because walkSize adds up
// contents. A file is its data fork plus its resource fork: 1000 and 200 bytes give 1200, or -1
// when the fork cannot be read.
std::int64_t QSFileManager::sizeOfFile(const std::string& path, const struct stat& attributes) {
    if (S_ISLNK(attributes.st_mode)) return attributes.st_size;
    if (S_ISDIR(attributes.st_mode)) return 0;
    std::uint64_t fork = 0;
    if (!tf::resourceForkLength(path, fork)) return -1;
    return std::int64_t(attributes.st_size) + std::int64_t(fork);
}

std::int64_t QSFileManager::sizeOfDataFork(const std::string& path) {
    struct stat st;
    if (!tf::CheckedPath::acceptable(path) || ::lstat(path.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return 0;
    return st.st_size;
}

// The path has to lead to a folder: opendir fails on a plain file, and the answer is then -1.
std::int64_t QSFileManager::sizeOfFilePackageOrFolder(const std::string& path) {
    if (!tf::CheckedPath::acceptable(path)) return -1;
    return walkSize(path);
}

std::string QSFileManager::humanReadableSize(std::uint64_t bytes) {
    // Units are powers of 1024. KB are whole and cut off, larger units have two decimals: 1536
    // bytes read "1 KB" and 1572864 bytes "1.50 MB".
    constexpr double kKB = 1024.0, kMB = kKB * 1024, kGB = kMB * 1024, kTB = kGB * 1024;
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return qsFormat("%d bytes", bytes);
    if (bytes < (1ull << 20)) return qsFormat("%d KB", bytes / 1024);
    if (bytes < (1ull << 30)) return qsFormat("%.2f MB", double(bytes) / kMB);
    if (bytes < (1ull << 40)) return qsFormat("%.2f GB", double(bytes) / kGB);
    return qsFormat("%.2f TB", double(bytes) / kTB);
}

OSErr QSFileManager::getCatalogInfo(FSCatalogInfo& info, std::uint32_t bitmap, const std::string& path) {
    if (!tf::CheckedPath::acceptable(path)) return tf::kBdNamErr;
    return tf::getCatalogInfo(path, bitmap, info, true).code;
}
OSErr QSFileManager::getAllGettableCatalogInfo(FSCatalogInfo& info, const std::string& path) {
    return getCatalogInfo(info, kAllGettableCatalogInfo, path);
}
OSErr QSFileManager::getAllSettableCatalogInfo(FSCatalogInfo& info, const std::string& path) {
    return getCatalogInfo(info, kAllSettableCatalogInfo, path);
}
OSErr QSFileManager::setCatalogInfo(const FSCatalogInfo& info, std::uint32_t bitmap, const std::string& path) {
    if (!tf::CheckedPath::acceptable(path)) return tf::kBdNamErr;
    return tf::setCatalogInfo(path, bitmap, info).code;
}
OSErr QSFileManager::setAllSettableCatalogInfo(const FSCatalogInfo& info, const std::string& path) {
    return setCatalogInfo(info, kAllSettableCatalogInfo, path);
}

bool QSFileManager::isCustomIconAtPath(const std::string& path) {
    FSCatalogInfo info;
    if (getCatalogInfo(info, tf::kFSCatInfoFinderInfo, path) != 0) return false;
    // The Finder flags are big-endian in bytes 8 and 9, after the four-byte type and creator
    // codes: 0x04 and 0x00 make 0x0400.
    const std::uint16_t flags = std::uint16_t((info.finderInfo[8] << 8) | info.finderInfo[9]);
    return (flags & tf::kFinderFlagHasCustomIcon) != 0;
}

OSErr QSFileManager::setIsBundle(const std::string& path) {
    if (!tf::CheckedPath::acceptable(path)) return tf::kBdNamErr;
    tf::FinderInfo info{};
    if (auto r = tf::readFinderInfo(path, info); !r) return r.code;
    const std::uint16_t flags = tf::finderFlagsOf(info);
    // An item that has the flag is not written again; otherwise the flag joins those already
    // there.
    if (flags & tf::kFinderFlagHasBundle) return 0;
    tf::setFinderFlags(info, std::uint16_t(flags | tf::kFinderFlagHasBundle));
    return tf::writeFinderInfo(path, info).code;
}

bool QSFileManager::setMacTypeAndCreator(std::uint32_t type, std::uint32_t creator, const std::string& path) {
    // The record is written back whole, so it is read first: starting from an empty one would wipe
    // the flags and whatever else it holds. If it cannot be read, nothing is written.
    tf::FinderInfo info{};
    if (!tf::CheckedPath::acceptable(path) || !tf::readFinderInfo(path, info)) return false;
    tf::setTypeCode(info, type);
    tf::setCreatorCode(info, creator);
    return tf::writeFinderInfo(path, info).ok();
}
bool QSFileManager::setMacType(std::uint32_t type, const std::string& path) {
    tf::FinderInfo info{};
    if (!tf::CheckedPath::acceptable(path) || !tf::readFinderInfo(path, info)) return false;
    tf::setTypeCode(info, type);
    return tf::writeFinderInfo(path, info).ok();
}
bool QSFileManager::setMacCreator(std::uint32_t creator, const std::string& path) {
    tf::FinderInfo info{};
    if (!tf::CheckedPath::acceptable(path) || !tf::readFinderInfo(path, info)) return false;
    tf::setCreatorCode(info, creator);
    return tf::writeFinderInfo(path, info).ok();
}

bool QSFileManager::makeFileExecutable(const std::string& path) {
    struct stat st;
    if (!tf::CheckedPath::acceptable(path) || ::stat(path.c_str(), &st) != 0) return false;
    // The mask drops the file type bits, which are not permissions; then execute is added for
    // owner, group and others: 0644 becomes 0755 and 0600 becomes 0711. stat and chmod both follow
    // links, so a link's target is changed.
    return ::chmod(path.c_str(), (st.st_mode & 07777) | 0111) == 0;
}

std::string QSFileManager::kindStringForFile(const std::string& path, std::uint32_t type, std::uint32_t) {
    // The extension comes from the last component alone, so a dot in a folder name is not mistaken
    // for one.
    const std::string kind = tf::kindString(tf::pathExtension(lastPathComponent(path)), type);
    return kind.empty() ? "Unknown" : kind;
}

bool QSFileManager::makeAliasToPath(const std::string&, const std::string&) { return false; }

bool QSFileManager::notifyFolderChanged(const std::string&) { return true; }

// Answers whether an item, even a link without a target, is at the path.
bool QSFileManager::notifyFileChanged(const std::string& path) {
    return tf::CheckedPath::acceptable(path) && exists(path);
}

std::optional<std::string> QSFileManager::finderCommentAtPath(const std::string&) { return std::nullopt; }

void QSFileManager::setFinderComment(const std::string&, const std::string&) {}
