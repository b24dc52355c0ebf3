/*
 * Turns client paths into local paths and local paths back into client paths, through a folder of
 * symbolic links that holds one link per volume. Going in, the client path is appended to that
 * folder and then, if asked, its links are resolved; going out, a local path is matched against
 * the folder first, then the link targets, then the volume that stands for "/". No state is kept
 * between calls: the folder and the environment are read afresh, so a result reflects the links
 * present at that moment. In the default setup the links come from rebuildVolumesFolder, which has
 * to run before the mapping can name a newly mounted disk. The permission, package and listing
 * helpers further down build on the same path functions.
 */
#include "protocol/TAServerFileManager.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "foundation/QSDigest.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/FileOperations.h"
#include "platform/files/MountInfo.h"
#include "platform/files/PathNames.h"
#include "platform/files/Trash.h"
#include "platform/files/UniqueHandle.h"
#include "platform/files/UserDatabase.h"
#include "protocol/TAFileHandle.h"
#include "protocol/TAFileItem.h"

using tamo::files::CheckedPath;
using tamo::files::realPath;

namespace {

// Returns views into the caller's text, so that text must outlive the result. Runs of "/" yield no
// empty parts: "//a/b/" gives "a" and "b", and "/" gives an empty list.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        if (i > start) out.push_back(path.substr(start, i - start));
    }
    return out;
}

// Adds a "/" only where the base does not end in one, so "/" and "a" make "/a". An empty base also
// yields an absolute path.
std::string joinPath(std::string_view base, std::string_view component) {
    std::string out(base);
    if (out.empty() || out.back() != '/') out += '/';
    out += component;
    return out;
}

// Also serves as the test for "is this a link": readlink fails on anything else, and the answer is
// then nothing.
std::optional<std::string> readLink(const std::string& path) {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    // readlink cuts long text silently and adds no NUL, so a completely filled buffer is taken as
    // cut off and refused.
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// One entry of the volumes folder: its name, the link's text and the real
// path it leads to (empty when it leads nowhere).
struct VolumeEntry {
    std::string name;
    std::string linkText;
    std::string target;
};

// The volumes of the folder: only the links the root listing shows (it hides
// dot-named entries, which would otherwise win every tie by sorting first),
// sorted by name, so "the first root entry" does not depend on the order in
// which the file system happens to list them.
std::vector<VolumeEntry> readVolumes(const std::string& folder) {
    std::vector<VolumeEntry> out;
    tamo::files::UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) return out;
    while (auto* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (!TAServerFileManager::isShownVolumeName(name)) continue;
        auto path = joinPath(folder, name);
        auto text = readLink(path);
        if (!text) continue;
        // A link that leads nowhere is kept with an empty target. rootVolumePath looks at the text
        // alone, while clientPathForPath has to skip such entries.
        out.push_back({name, *text, realPath(path).value_or("")});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

// "\x20" escapes of /dev/disk/by-label names.
std::string unescapeLabel(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs the backslash, the "x" and two more characters to be present; a shorter tail is
        // copied as it stands. For "My\x20Disk" the two digits give 0x20, a space, and the skip of
        // 3 plus the loop's own step passes all four characters, giving "My Disk".
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A dot-named volume would be hidden from the root listing, so unreachable.
bool isUsableVolumeName(const std::string& name) {
    return TAServerFileManager::isSafeItemName(name) && TAServerFileManager::isShownVolumeName(name);
}

// Finds the label by comparing device numbers: each by-label link is followed to its block device,
// whose st_rdev must equal the st_dev of "/". A root file system that reports a device number of
// its own, as btrfs does, matches none, and the host name is used instead.
std::string rootVolumeName() {
    struct stat root {};
    if (::stat("/", &root) == 0) {
        const std::string byLabel = "/dev/disk/by-label";
        tamo::files::UniqueDir dir(::opendir(byLabel.c_str()));
        while (dir) {
            auto* e = ::readdir(dir.get());
            if (!e) break;
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat dev {};
            if (::stat(joinPath(byLabel, name).c_str(), &dev) == 0 && S_ISBLK(dev.st_mode) &&
                dev.st_rdev == root.st_dev) {
                auto label = unescapeLabel(name);
                if (isUsableVolumeName(label)) return label;
            }
        }
    }
    // The array starts zeroed and its last byte is withheld from gethostname, so the name ends in
    // a NUL even if it was cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && isUsableVolumeName(host)) return host;
    return "Root";
}

// The account database goes before USER, which counts only when the lookup fails. An empty answer
// leaves "/mnt/" as the only volume folder considered.
std::string userName() {
    if (auto user = tamo::files::userWithId(::getuid())) return user->name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

// Where removable and hand-mounted disks of this user appear.
bool isUserVolumeMountPoint(const std::string& mountPoint, const std::string& user) {
    // The trailing "/" and the size test in the loop together accept only what lies below a
    // folder: "/mnt/usb" passes, "/mnt" and "/mntx/usb" do not.
    std::vector<std::string> folders{"/mnt/"};
    if (!user.empty()) {
        folders.push_back("/media/" + user + "/");
        folders.push_back("/run/media/" + user + "/");
    }
    for (const auto& f : folders)
        if (mountPoint.size() > f.size() && mountPoint.compare(0, f.size(), f) == 0) return true;
    return false;
}

// The volumes the default folder shows, name -> target: the root file system
// and every real file system mounted in the user's volume folders, each
// named after its mount point and made unique with " 2", " 3"...
std::map<std::string, std::string> wantedVolumes() {
    std::map<std::string, std::string> out;
    // Entered before the mounts, so the root volume keeps its plain name and a disk of the same
    // name gets the number. It is also the sole entry when the mount table cannot be read.
    out[rootVolumeName()] = "/";
    std::vector<tamo::files::MountEntry> mounts;
    if (!tamo::files::readMountInfo(mounts)) return out;
    auto user = userName();
    std::set<std::string> targets;
    for (const auto& m : mounts) {
        if (tamo::files::isPseudoFileSystem(m.fsType) || !isUserVolumeMountPoint(m.mountPoint, user)) continue;
        if (!targets.insert(m.mountPoint).second) continue;  // mounted over: one entry
        std::string base = lastPathComponent(m.mountPoint);
        if (!isUsableVolumeName(base)) continue;
        std::string name = base;
        // With "/mnt/USB" and "/mnt/old/USB" mounted, the first in the mount table becomes "USB"
        // and the other "USB 2". The numbers follow the table's order, so a name can move to
        // another disk after remounting.
        for (int n = 2; out.count(name); ++n) name = base + " " + std::to_string(n);
        out[name] = m.mountPoint;
    }
    return out;
}

// Creates one level at a time, as mkdir makes no parents. Each level is built up from "/", so the
// path has to be absolute.
bool makeFolders(const std::string& path) {
    std::string built;
    for (auto c : components(path)) {
        built += "/";
        built += c;
        if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    // EEXIST only says that the name is taken, perhaps by a plain file. This last stat settles it,
    // and because it follows links, a link to a folder is accepted.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------
// Volumes

std::string TAServerFileManager::homeFolder() {
    // An empty HOME counts as unset; otherwise joinPath would place the install folder directly
    // under "/".
    if (const char* home = std::getenv("HOME"); home && *home) return standardizePath(home);
    if (auto user = tamo::files::userWithId(::getuid()); user && !user->home.empty()) return user->home;
    return "/";
}

std::string TAServerFileManager::volumesFolder() {
    // The value is cleaned up because clientPathForPath and pathIsVolume compare the folder as
    // text, where a trailing "/" would spoil the match. The test for a set variable must stay the
    // same as in rebuildVolumesFolder, or that function could alter a folder it was told to leave
    // alone.
    if (const char* root = std::getenv(std::string(kVolumesRootVariable).c_str()); root && *root)
        return standardizePath(root);
    return joinPath(joinPath(homeFolder(), appHelperSubpath()), "Volumes");
}

// Works in two passes: the scan keeps links that are already right and removes the others, then
// the missing ones are made. Correct links stay in place throughout, so a client browsing an
// unchanged volume is not disturbed.
bool TAServerFileManager::rebuildVolumesFolder() {
    if (const char* root = std::getenv(std::string(kVolumesRootVariable).c_str()); root && *root) return true;
    auto folder = volumesFolder();
    if (!makeFolders(folder)) {
        VLOG_DEBUG("Could not create the volumes folder %@", folder);
        return false;
    }
    auto wanted = wantedVolumes();
    std::set<std::string> present;
    tamo::files::UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) return false;
    while (auto* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        auto path = joinPath(folder, name);
        auto text = readLink(path);
        if (!text) {
            // Something that is no link was put here by hand: leave it, and
            // give no volume its name.
            wanted.erase(name);
            continue;
        }
        auto it = wanted.find(name);
        // Both name and link text must match. If "USB" now belongs to another mount point, the old
        // link is removed here and, as the name is not in present, made anew in the second pass.
        if (it != wanted.end() && it->second == *text) {
            present.insert(name);
        } else {
            ::unlink(path.c_str());
        }
    }
    bool ok = true;
    for (const auto& [name, target] : wanted) {
        if (present.count(name)) continue;
        // A name that is already taken at this point, for instance by a rebuild running at the
        // same time, is not counted as a failure. Other errors make the result false, but the
        // remaining links are still tried.
        if (::symlink(target.c_str(), joinPath(folder, name).c_str()) != 0 && errno != EEXIST) ok = false;
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Client paths

// Where a path from the peer becomes a local path: the one place it is checked.
std::optional<CheckedPath> TAServerFileManager::resolveClientPath(std::string_view clientPath) {
    if (clientPath.empty() || clientPath.front() != '/') return std::nullopt;
    // The client's "/" has no components and so becomes the volumes folder itself. "/USB//a/./b"
    // becomes that folder followed by "/USB/a/b"; links are not followed here.
    std::string out = volumesFolder();
    for (auto c : components(clientPath)) {
        // Refused rather than folded, since "/USB/../.." would otherwise climb out of the volumes
        // folder.
        if (c == "..") return std::nullopt;
        if (c == ".") continue;
        out = joinPath(out, c);
    }
    return CheckedPath::from(std::move(out));
}

// Links resolved below a checked path give paths the system wrote: checked again only to carry the type.
std::optional<CheckedPath> TAServerFileManager::fullyResolveClientPath(std::string_view clientPath) {
    // The result usually lies outside the volumes folder, because the volume's own link is
    // followed too: with USB linked to /mnt/USB, "/USB/a" becomes "/mnt/USB/a" if nothing below is
    // a link.
    auto local = resolveClientPath(clientPath);
    if (!local) return std::nullopt;
    return CheckedPath::from(resolveSymlinksInPath(local->str()));
}

std::optional<CheckedPath> TAServerFileManager::resolveClientPathExceptLastPathComponent(
    std::string_view clientPath) {
    auto local = resolveClientPath(clientPath);
    if (!local) return std::nullopt;
    // The client's "/" has no last component inside the tree. Splitting it would keep the volumes
    // folder's own name unresolved, so the whole path is resolved instead.
    if (*local == volumesFolder()) return CheckedPath::from(resolveSymlinksInPath(local->str()));
    // The name after the last slash is put back untouched. With USB linked to /mnt/USB,
    // "/USB/link" gives "/mnt/USB/link" even if that is itself a link, and "/USB" alone names the
    // volume's link, not the disk.
    auto slash = local->str().rfind('/');
    return CheckedPath::from(
        joinPath(resolveSymlinksInPath(tamo::files::parentOf(local->str())), std::string_view(local->str()).substr(slash + 1)));
}

std::optional<std::string> TAServerFileManager::rootVolumePath() {
    for (const auto& v : readVolumes(volumesFolder())) {
        // Compares the link's text, not its resolved target, so a link reading "/." does not
        // qualify although it leads to "/".
        if (v.linkText == "/") return "/" + v.name;
    }
    VLOG_DEBUG("Warning, could not determine root volume");
    return std::nullopt;
}

std::optional<std::string> TAServerFileManager::clientPathForPath(std::string_view localPath) {
    if (localPath.empty() || localPath.front() != '/' || !CheckedPath::acceptable(localPath)) return std::nullopt;
    // Cleans up the text only. Links inside the local path are not followed, so the path is
    // matched as it is spelled.
    std::string local = standardizePath(localPath);
    auto folder = volumesFolder();
    // Answers the part of path after dir, with its leading "/", an empty string when both are
    // equal, and nothing when path is outside. The check for "/" right after the prefix keeps
    // "/mnt/USB2" from counting as inside "/mnt/USB".
    auto inside = [](const std::string& path, const std::string& dir) -> std::optional<std::string> {
        if (path == dir) return std::string();
        if (dir == "/") return path;
        if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/')
            return path.substr(dir.size());
        return std::nullopt;
    };
    if (auto rest = inside(local, folder)) return rest->empty() ? "/" : *rest;
    // The folder's real path only where its own did not answer.
    if (const auto real = realPath(folder); real && *real != folder) {
        if (auto rest = inside(local, *real)) return rest->empty() ? "/" : *rest;
    }
    // A path inside a mounted volume is named under that volume, as the user
    // browses it; the longest target wins, and the root volume comes last.
    auto volumes = readVolumes(folder);
    const VolumeEntry* best = nullptr;
    std::string bestRest;
    for (const auto& v : volumes) {
        // Either of these targets would match every absolute path: "/" by its own branch in
        // inside, and the empty one because its zero-length prefix is followed by the path's first
        // "/".
        if (v.target.empty() || v.target == "/") continue;
        // With targets /mnt/USB and /mnt/USB/inner, the path "/mnt/USB/inner/x" goes to the
        // second, as its target is longer. The strict comparison leaves a tie with the first
        // volume by name.
        if (auto rest = inside(local, v.target); rest && (!best || v.target.size() > best->target.size())) {
            best = &v;
            bestRest = *rest;
        }
    }
    if (best) return "/" + best->name + bestRest;
    auto root = rootVolumePath();
    if (!root) return std::nullopt;
    // For "/" the volume's path stands alone, without a trailing slash; "/etc" is simply appended
    // to it.
    return local == "/" ? *root : *root + local;
}

bool TAServerFileManager::isShownVolumeName(std::string_view name) { return !name.empty() && name.front() != '.'; }

// Judges by position only; the entry need not exist. That lets checkNodeModificationAtPath refuse
// to create a volume as well as to change one.
bool TAServerFileManager::pathIsVolume(std::string_view path) {
    if (path.empty() || !CheckedPath::acceptable(path)) return false;
    std::string p = standardizePath(path);
    if (p == "/") return false;
    auto parent = tamo::files::parentOf(p);
    auto folder = volumesFolder();
    // The parent may be spelled through links or already resolved, so both forms of the folder are
    // compared. If the folder cannot be resolved, the second test falls back to its plain
    // spelling.
    return parent == folder || parent == realPath(folder).value_or(folder);
}

// ---------------------------------------------------------------------------
// Permission checks

bool TAServerFileManager::checkReadAccessForPath(const std::string& path) {
    if (!CheckedPath::acceptable(path)) return false;
    struct stat st {};
    // lstat describes a link itself, so the mode passed on lets a link be recognised before access
    // would follow it.
    if (::lstat(path.c_str(), &st) != 0) return false;
    return checkReadAccessForPath(path, st.st_mode);
}

bool TAServerFileManager::checkReadAccessForPath(const std::string& path, std::uint32_t mode) {
    // What is read of a link is its text, so a broken link or one to a forbidden target still
    // counts as readable.
    if (S_ISLNK(mode)) return true;
    // A folder needs search permission besides read permission; without it its names could be
    // listed but the entries not reached.
    return ::access(path.c_str(), R_OK | (S_ISDIR(mode) ? X_OK : 0)) == 0;
}

bool TAServerFileManager::checkWriteAccessForPath(const std::string& path) {
    return CheckedPath::acceptable(path) && ::access(path.c_str(), W_OK) == 0;
}

std::optional<std::string> TAServerFileManager::checkNodeModificationAtPath(const std::string& path,
                                                                            bool isDestinationDirectory) {
    if (!CheckedPath::acceptable(path)) return std::string("Insufficient access privileges for operation");
    // The probe name turns "may something be created in this folder" into a question about an item
    // whose parent is the folder. It also makes the volumes folder itself fail as a destination,
    // since the probe would be an entry directly inside it. Nothing is created under that name.
    std::string checked = isDestinationDirectory ? joinPath(path, kPermissionProbeName) : path;
    if (pathIsVolume(checked)) return std::string("Cannot modify volume list.");
    // Creating, renaming and removing change the parent folder, so its write permission is tested
    // and not the item's own. The item may therefore be missing.
    std::string parent = tamo::files::parentOf(standardizePath(checked));
    struct stat st {};
    if (::lstat(parent.c_str(), &st) != 0) return qsFormat("Folder %@ does not exist.", parent);
    if (::access(parent.c_str(), W_OK) != 0) return std::string("Insufficient access privileges for operation");
    return std::nullopt;
}

std::optional<std::string> TAServerFileManager::checkTrashPermission(const std::string& path) {
    // Checked first because the trash lookup takes a CheckedPath, not a plain string.
    const auto checked = CheckedPath::from(path);
    if (!checked) return std::string("Insufficient access privileges for operation");
    tamo::files::TrashLocation trash;
    // A trash that cannot be found is no objection: the move itself reports.
    if (!tamo::files::trashLocationForItem(*checked, trash)) return std::nullopt;
    // The trash folder is passed as a destination, so the folder itself must be writable; the item
    // is passed as a node, so its parent must be.
    if (auto reason = checkNodeModificationAtPath(trash.filesFolder, true)) return reason;
    return checkNodeModificationAtPath(path, false);
}

// ---------------------------------------------------------------------------
// Install paths

std::string TAServerFileManager::appHelperSubpath() { return joinPath(kInstallFolder, kVersionFolder); }

std::string TAServerFileManager::toolPath() { return joinPath(appHelperSubpath(), kToolName); }

std::string TAServerFileManager::partialPackageTemplatePath() {
    return joinPath(joinPath(homeFolder(), appHelperSubpath()), kPartialPackageTemplateName);
}

// ---------------------------------------------------------------------------
// Partial packages

bool TAServerFileManager::packageIsPartialPackage(const std::string& path) {
    if (!CheckedPath::acceptable(path)) return false;
    struct stat st {};
    // stat follows links, so a link to a folder in this place also marks a partial package.
    return ::stat(joinPath(path, kContainedPackageFolder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TAServerFileManager::prefixInternalPackagePath(std::string_view path, std::string_view packageRoot) {
    std::string root = standardizePath(packageRoot);
    // Only the length of the cleaned-up root is cut off; the text is not compared. The caller must
    // pass a path that begins with the root in that same spelling. A path shorter than the root
    // gives the contained package folder itself.
    std::string_view rest = path.size() >= root.size() ? path.substr(root.size()) : std::string_view();
    std::string out = joinPath(root, kContainedPackageFolder);
    // Matters when the root is "/", where the cut takes the slash along. In the usual case, root
    // "/a/P.app" and path "/a/P.app/Contents/x" leave "/Contents/x", and the result is
    // "/a/P.app/Contents/ContainedPackage/Contents/x".
    if (!rest.empty() && rest.front() != '/') out += '/';
    return out + std::string(rest);
}

std::string TAServerFileManager::unPrefixInternalPackagePath(std::string_view path, std::string_view packageRoot) {
    std::string root = standardizePath(packageRoot);
    std::string prefix = joinPath(root, kContainedPackageFolder);
    // As in prefixInternalPackagePath, the cut goes by length alone, so the path has to lie in the
    // contained package folder. Anything shorter than the prefix gives the package root.
    std::string_view rest = path.size() >= prefix.size() ? path.substr(prefix.size()) : std::string_view();
    std::string out = root;
    if (!rest.empty() && rest.front() != '/') out += '/';
    return out + std::string(rest);
}

// ---------------------------------------------------------------------------
// Path sets

bool TAServerFileManager::pathIsContainedByDir(std::string_view path, std::string_view dir) {
    // The closing slash keeps "/a/bc" from counting as inside "/a/b". This is a plain text
    // comparison, so both paths should be standardized beforehand; a directory is not contained by
    // itself.
    std::string prefix(dir);
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix;
}

bool TAServerFileManager::pathIsContainedByOrEqualToPath(std::string_view path, std::string_view other) {
    return path == other || pathIsContainedByDir(path, other);
}

bool TAServerFileManager::pathSetContainsSubpathOf(const std::set<std::string>& set, std::string_view path) {
    // Looks for members at or below path, not for members above it. With "/a/b/c" in the set,
    // "/a/b" answers true and "/a/b/c/d" answers false.
    for (const auto& member : set)
        if (pathIsContainedByOrEqualToPath(member, path)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Listing items

bool TAServerFileManager::resolveAliasSymlinkPathForItem(TAFileItem& item, const std::string& localPath) {
    // Aliases are handled apart from links and return false even when a target is set, as the
    // result only tells whether the item is a symbolic link. The target is not looked up on disk
    // here, only translated.
    if (item.alias()) {
        std::optional<std::string> client;
        if (!item.aliasTarget().empty()) client = clientPathForPath(item.aliasTarget());
        if (client) {
            item.setAliasSymlinkTarget(*client);
        } else {
            item.setIsInvalidAliasOrSymbolicLink(true);
        }
        return false;
    }
    if (!item.isSymbolicLink()) return false;
    std::string target = item.symlinkTarget();
    if (target.empty() || !CheckedPath::acceptable(target)) {
        item.setIsInvalidAliasOrSymbolicLink(true);
        return true;
    }
    // Relative link text counts from the folder that holds the link. For a link at "/mnt/USB/d/l"
    // reading "../x", the joined "/mnt/USB/d/../x" is cleaned up to "/mnt/USB/x".
    if (target.front() != '/') target = standardizePath(joinPath(tamo::files::parentOf(localPath), target));
    struct stat st {};
    std::optional<std::string> client;
    // stat follows the whole chain, so a link to a broken link is marked broken too. The client
    // path is only asked for once the target is known to exist.
    if (::stat(target.c_str(), &st) == 0) client = clientPathForPath(target);
    if (client) {
        item.setAliasSymlinkTarget(*client);
    } else {
        item.setIsInvalidAliasOrSymbolicLink(true);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Other

std::string TAServerFileManager::OSTypeToString(std::uint32_t code) {
    std::string out;
    // Takes the highest byte first: 0x54455854 yields 0x54, 0x45, 0x58, 0x54, which is "TEXT". A
    // single byte outside 0x20 to 0x7E turns the whole code into "--", so a code of zero does as
    // well.
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto c = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) return "--";
        out += static_cast<char>(c);
    }
    return out;
}

std::optional<Bytes> TAServerFileManager::md5OfPath(const std::string& path, std::uint64_t bytes) {
    std::uint64_t hashed = 0;
    std::optional<Bytes> digest;
    // For zero bytes the file is not opened, so a missing or unreadable file goes unnoticed in
    // that case.
    if (bytes == 0) {
        digest = qsMD5OfDescriptor(-1, 0);
    } else if (auto handle = TAFileHandle::openAtPath(path, TAFileHandle::Mode::Reading)) {
        digest = qsMD5OfDescriptor(handle->fileDescriptor(), bytes, &hashed);
    }
    // A file shorter than requested would still produce a digest, but of fewer bytes than the
    // caller believes, so it is discarded.
    if (bytes > 0 && (!digest || hashed < bytes)) {
        VLOG_DEBUG("WARNING, error reading data for md5 calculation");
        return std::nullopt;
    }
    if (!digest) return std::nullopt;
    VLOG_DEBUG("md5'd %llu bytes, req was for %llu bytes", static_cast<unsigned long long>(hashed),
               static_cast<unsigned long long>(bytes));
    return digest;
}

bool TAServerFileManager::isSafeItemName(std::string_view name) {
    constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX of every Linux file system we serve
    // The limit counts bytes, not characters: a name of 128 two-byte UTF-8 letters comes to 256
    // bytes and is refused.
    return name.size() <= kMaxNameBytes && isSafePathComponent(name);
}

std::string TAServerFileManager::standardizePath(std::string_view path) {
    bool absolute = !path.empty() && path.front() == '/';
    // Used as a stack of views into path. "/a/./b/../c/" pushes "a", skips ".", pushes "b", drops
    // it at "..", pushes "c" and comes out as "/a/c". The disk is not consulted, so a link in
    // front of ".." is folded by name, not followed.
    std::vector<std::string_view> kept;
    for (auto c : components(path)) {
        if (c == ".") continue;
        // A ".." already kept must not be cancelled by the next one, or the relative "../../x"
        // would shrink to "x".
        if (c == ".." && !kept.empty() && kept.back() != "..") {
            kept.pop_back();
            continue;
        }
        if (c == ".." && absolute) continue;
        kept.push_back(c);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    // Only a relative path can end up empty here, such as "a/..", and "." then stands for the
    // current folder.
    return out.empty() ? "." : out;
}

std::string TAServerFileManager::resolveSymlinksInPath(std::string_view path) {
    std::string p = standardizePath(path);
    // Succeeds only if the whole path exists. If not, the last name is set aside and the parent
    // tried: with "new" missing, "/mnt/USB/new/file" falls back to "/mnt/USB", and "new" and
    // "file" are appended to its real path. A broken link keeps its own name in the same way.
    if (auto r = realPath(p)) return *r;
    // Ends the recursion, as neither of these has a parent left to try.
    if (p == "/" || p == ".") return p;
    // For a relative path of one name no slash is found, and npos plus 1 wraps to 0, so the whole
    // name is kept.
    auto slash = p.rfind('/');
    return joinPath(resolveSymlinksInPath(tamo::files::parentOf(p)), std::string_view(p).substr(slash + 1));
}
