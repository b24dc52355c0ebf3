/*
 * Copies, moves, renames and deletes single items together with their Mac metadata and without
 * replacing what is there. The public calls take checked paths and pass them to internal
 * functions, which recurse on plain strings. A move is a rename where the kernel allows it; across
 * devices it becomes a copy followed by a delete. Locks, name clashes and folders put inside
 * themselves are checked before anything is changed. A copy creates an item's data first, then its
 * mode and dates, and its metadata last.
 */
#include "platform/files/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/files/FreeNames.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/PathNames.h"
#include "platform/files/UniqueHandle.h"

namespace tamo::files {

namespace {

// Names in a folder; "." and ".." left out.
FilesResult listNames(const std::string& folder, std::vector<std::string>& names) {
    // The names are gathered whole before a caller acts on them, so nothing is added or deleted
    // while the folder is being read, and a deep recursion does not keep a folder open at each
    // level.
    names.clear();
    UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) return FilesResult::fromErrno(errno, "Cannot read folder " + folder);
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call because work in between may have set it.
    errno = 0;
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
        errno = 0;
    }
    if (errno) return FilesResult::fromErrno(errno, "Cannot read folder " + folder);
    return FilesResult::success();
}

// Answers 0 or the errno. The kernel tests for an existing target and renames in one step, so an
// item that appears at the last moment gives EEXIST and is not overwritten. EXDEV tells moveItemAt
// to copy instead.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
}

// Deletes what we made ourselves (a copy that failed halfway), locks aside.
void removeTreeUnchecked(const std::string& path) {
    // Errors are passed over, as this only cleans up after another failure whose result is the one
    // to report. lstat makes sure a link is deleted itself and not followed.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    // The folder may already carry the original's mode. One of 0555 would refuse the deletion of
    // its contents, so the owner gets full access first.
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
        std::vector<std::string> names;
        if (listNames(path, names)) {
            for (const auto& n : names) removeTreeUnchecked(joinPath(path, n));
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
    const std::string sidecar = sidecarPath(path);
    if (!sidecar.empty()) ::unlink(sidecar.c_str());
}

FilesResult copyFileData(const std::string& source, const std::string& destination, const struct stat& st,
                         const CopyProgress* progress) {
    // The caller saw a regular file; O_NOFOLLOW makes the open fail if a link has taken its place
    // since.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) return FilesResult::fromErrno(errno, "Cannot open " + source);
    // O_EXCL refuses a name that exists. Mode 0600 keeps the contents to the owner until the final
    // mode is set below.
    UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return FilesResult::fromErrno(errno, "Cannot create " + destination);
    const auto copied = [&](std::uint64_t bytes) { return !progress || (*progress)(bytes); };
    const auto cancelled = [&] { return FilesResult::failure(kUserCanceledErr, "Copy of " + source + " cancelled"); };
    // Pieces small enough that a cancel is seen within milliseconds, large
    // enough that the kernel copies at full speed.
    constexpr std::size_t kKernelCopyPiece = std::size_t(8) << 20;
    for (;;) {
        // With null offsets the call moves the file positions of both descriptors. The read and
        // write loop below can therefore take over in the middle of a file without losing or
        // repeating bytes.
        ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, kKernelCopyPiece, 0);
        if (n == 0) break;
        if (n > 0) {
            if (!copied(std::uint64_t(n))) return cancelled();
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return FilesResult::fromErrno(errno, "Cannot copy " + source);
        // The kernel cannot copy between these file systems: plain reads and writes.
        constexpr std::size_t kCopyBuffer = 1 << 17;  // 128 KiB per read keeps copies fast and small
        std::vector<char> buffer(kCopyBuffer);
        for (;;) {
            ssize_t r = ::read(in.get(), buffer.data(), buffer.size());
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return FilesResult::fromErrno(errno, "Cannot read " + source);
            if (r == 0) break;
            // write may take fewer bytes than offered, so the rest of the buffer is offered again
            // until all of it is out.
            for (ssize_t done = 0; done < r;) {
                ssize_t w = ::write(out.get(), buffer.data() + done, std::size_t(r - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return FilesResult::fromErrno(errno, "Cannot write " + destination);
                done += w;
            }
            if (!copied(std::uint64_t(r))) return cancelled();
        }
        break;
    }
    // Permissions as the original's, never setuid or setgid on a copy.
    if (::fchmod(out.get(), st.st_mode & 01777) != 0) return FilesResult::fromErrno(errno, "Cannot set mode of " + destination);
    // Set after the last write, which would otherwise move the modification time to now. A failure
    // here does not fail the copy.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    // Some file systems report a failed write only at close, so its result counts. release() gives
    // up the descriptor so that it is not closed a second time.
    if (::close(out.release()) != 0) return FilesResult::fromErrno(errno, "Cannot write " + destination);
    return FilesResult::success();
}

FilesResult copyTree(const std::string& source, const std::string& destination, const CopyProgress* progress) {
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) return FilesResult::fromErrno(errno, "Cannot look at " + source);
    if (S_ISREG(st.st_mode)) {
        if (auto r = copyFileData(source, destination, st, progress); !r) return r;
    } else if (S_ISLNK(st.st_mode)) {
        // The size is that of the link's text; where the file system says 0, PATH_MAX is used.
        // readlink adds no NUL, so the string is built from the length it returns: "../a" has size
        // 4, the buffer holds 5, and n is 4.
        std::vector<char> target(std::size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
        if (n < 0) return FilesResult::fromErrno(errno, "Cannot read link " + source);
        if (::symlink(std::string(target.data(), std::size_t(n)).c_str(), destination.c_str()) != 0)
            return FilesResult::fromErrno(errno, "Cannot create link " + destination);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
    } else if (S_ISDIR(st.st_mode)) {
        // Made with 0700 so the children can be created whatever the original's mode is.
        if (::mkdir(destination.c_str(), 0700) != 0) return FilesResult::fromErrno(errno, "Cannot create " + destination);
        std::vector<std::string> names;
        if (auto r = listNames(source, names); !r) return r;
        for (const auto& name : names) {
            // A sidecar travels with its item, not as an item of its own.
            if (isHiddenSidecar(source, name)) continue;
            if (auto r = copyTree(joinPath(source, name), joinPath(destination, name), progress); !r) return r;
        }
        // Mode and times wait until the children are in: a mode of 0555 would refuse them, and
        // each new entry would change the folder's modification time. The mask drops setuid and
        // setgid, so 02755 becomes 0755.
        if (::chmod(destination.c_str(), st.st_mode & 01777) != 0)
            return FilesResult::fromErrno(errno, "Cannot set mode of " + destination);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
    } else {
        // One such item inside a folder ends the copy of the whole folder.
        return FilesResult::failure(kParamErr, source + " is a device, socket or pipe and cannot be copied");
    }
    // Comes last for each item, so a lock taken over from a folder is set only when its contents
    // are complete.
    return copyMacMetadata(source, destination);
}

FilesResult copySidecarFile(const std::string& source, const std::string& destination) {
    // Having no sidecar is the normal case and a success. Its bytes are copied without a progress
    // callback, so they are neither reported nor open to a cancel.
    const std::string from = sidecarPath(source);
    const std::string to = sidecarPath(destination);
    struct stat st;
    if (from.empty() || to.empty() || ::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return FilesResult::success();
    return copyFileData(from, to, st, nullptr);
}

// Creation date as the item shows it: stored, else birth time, else mtime.
std::optional<std::int64_t> effectiveCreationDate(const std::string& path) {
    std::optional<std::int64_t> stored;
    if (readStoredCreationDate(path, stored) && stored) return stored;
    struct statx stx;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0) return std::nullopt;
    // The mask tells whether the file system supplied a birth time; without one the field means
    // nothing. 10 s and 250000000 ns give 10250 ms.
    const auto& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// These attributes are left out of the raw copy in copyMacMetadata, which carries them over
// through the metadata store's own read and write functions.
bool isOurAttribute(const std::string& name) {
    return name == kFinderInfoAttribute || name == kCommentAttribute || name == kCreationDateAttribute ||
           name == kLockedAttribute;
}

}  // namespace

std::optional<std::string> realPath(const std::string& path) {
    // realpath allocates its answer with malloc when given no buffer, so it has to be released
    // with free and not delete.
    struct FreeTraits {
        static constexpr char* invalid() { return nullptr; }
        static void close(char* p) { ::free(p); }
    };
    const UniqueHandle<char*, FreeTraits> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// Keeps a joined path directly inside its folder: "a/b", ".." and the empty name are refused.
// Length is not checked here; callers that have a limit test it themselves.
bool isSafePathComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           CheckedPath::acceptable(name);
}

// Stops at the first locked item, going down through folders but not through links. An item that
// cannot be looked at passes, while a folder that cannot be listed is an error.
FilesResult checkNothingLocked(const std::string& path) {
    if (isLocked(path)) return FilesResult::failure(kFLckdErr, path + " is locked");
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FilesResult::success();
    std::vector<std::string> names;
    if (auto r = listNames(path, names); !r) return r;
    for (const auto& name : names) {
        if (isHiddenSidecar(path, name)) continue;
        if (auto r = checkNothingLocked(joinPath(path, name)); !r) return r;
    }
    return FilesResult::success();
}

FilesResult checkNotInside(const std::string& source, const std::string& destination) {
    // Folders are compared by device and inode, so links and different spellings of a path make no
    // difference. For /a going to /a/b/new/x with only /a/b existing, the search starts at /a/b,
    // climbs to /a and finds the source there. A link to a folder is not a folder here, since the
    // link itself is what moves.
    struct stat src;
    if (::lstat(source.c_str(), &src) != 0 || !S_ISDIR(src.st_mode)) return FilesResult::success();
    // The nearest folder above the destination that exists decides.
    std::string existing = parentOf(destination);
    std::optional<std::string> resolved;
    while (!(resolved = realPath(existing)) && existing != "/" && existing != ".") existing = parentOf(existing);
    if (!resolved) return FilesResult::success();
    std::string p = *resolved;
    // The resolved path holds no links, so each parentOf step reaches the true parent and the
    // climb ends at "/".
    for (;;) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0 && st.st_dev == src.st_dev && st.st_ino == src.st_ino)
            return FilesResult::failure(kBadMovErr, "Cannot put " + source + " inside itself");
        if (p == "/") break;
        p = parentOf(p);
    }
    return FilesResult::success();
}

FilesResult copyMacMetadata(const std::string& source, const std::string& destination) {
    if (auto r = copySidecarFile(source, destination); !r) return r;
    // Other user attributes go across as they are; where the target takes
    // none, they are not Mac metadata and stay behind.
    std::vector<char> names(4096);
    ssize_t n = ::llistxattr(source.c_str(), names.data(), names.size());
    // ERANGE means the list did not fit, so the size is asked for and the list read again. If that
    // fails too, n stays negative and the loop below does nothing.
    if (n < 0 && errno == ERANGE) {
        ssize_t needed = ::llistxattr(source.c_str(), nullptr, 0);
        if (needed > 0) {
            names.resize(std::size_t(needed));
            n = ::llistxattr(source.c_str(), names.data(), names.size());
        }
    }
    // The names lie end to end, each closed by a NUL: for "user.a" and "user.b" the index goes
    // from 0 to 7 to 14.
    for (ssize_t i = 0; n > 0 && i < n;) {
        std::string name(names.data() + i);
        i += ssize_t(name.size()) + 1;
        if (name.rfind("user.", 0) != 0 || isOurAttribute(name)) continue;
        std::vector<char> value(kMaxAttributeValueSize);
        ssize_t len = ::lgetxattr(source.c_str(), name.c_str(), value.data(), value.size());
        if (len >= 0) (void)::lsetxattr(destination.c_str(), name.c_str(), value.data(), std::size_t(len), 0);
    }
    FinderInfo info{};
    // Finder information is written only when some byte is set, so a plain item gets no empty
    // entry. The same holds for the comment below.
    if (auto r = readFinderInfo(source, info); !r) return r;
    if (std::any_of(info.begin(), info.end(), [](std::uint8_t b) { return b != 0; }))
        if (auto r = writeFinderInfo(destination, info); !r) return r;
    std::string comment;
    if (auto r = readComment(source, comment); !r) return r;
    if (!comment.empty())
        if (auto r = writeComment(destination, comment); !r) return r;
    // Linux offers no way to set a birth time, and the copy's own would be the moment of copying.
    // The original's date is therefore stored, even where it was only derived from its status.
    if (auto created = effectiveCreationDate(source))
        if (auto r = writeCreationDate(destination, created); !r) return r;
    bool locked = false;
    // The lock is the last thing written, after all other changes to the destination.
    if (auto r = readLocked(source, locked); !r) return r;
    if (locked)
        if (auto r = writeLocked(destination, true); !r) return r;
    return FilesResult::success();
}

namespace {

// The operations on paths made of checked parts.

FilesResult copyItemAt(const std::string& source, const std::string& destination, const CopyProgress* progress) {
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) return FilesResult::fromErrno(errno, "Cannot look at " + source);
    // Answers a clash before anything is created. A name taken after this look is still refused,
    // since the calls that create files, links and folders fail on an existing one.
    if (nameIsTaken(destination)) return FilesResult::failure(kDupFNErr, destination + " already exists", EEXIST);
    if (auto r = checkNotInside(source, destination); !r) return r;
    auto r = copyTree(source, destination, progress);
    if (!r) removeTreeUnchecked(destination);
    return r;
}

FilesResult removeItemAt(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return FilesResult::fromErrno(errno, "Cannot look at " + path);
    // The whole tree is checked before the first deletion, so a locked item deep inside does not
    // leave a folder half emptied.
    if (auto r = checkNothingLocked(path); !r) return r;
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (auto r = listNames(path, names); !r) return r;
        // Sidecars are not filtered out as they are in copyTree, because rmdir needs the folder to
        // be truly empty.
        for (const auto& name : names) {
            const std::string child = joinPath(path, name);
            struct stat cst;
            if (::lstat(child.c_str(), &cst) != 0) continue;  // a sidecar already gone with its item
            if (auto r = removeItemAt(child); !r) return r;
        }
        if (::rmdir(path.c_str()) != 0) return FilesResult::fromErrno(errno, "Cannot delete " + path);
    } else if (::unlink(path.c_str()) != 0) {
        return FilesResult::fromErrno(errno, "Cannot delete " + path);
    }
    const std::string sidecar = sidecarPath(path);
    // Most items have no sidecar, or it went as an entry of the folder, so ENOENT is no error.
    if (!sidecar.empty() && ::unlink(sidecar.c_str()) != 0 && errno != ENOENT)
        return FilesResult::fromErrno(errno, "Cannot delete " + sidecar);
    return FilesResult::success();
}

FilesResult moveItemAt(const std::string& source, const std::string& destination, const CopyProgress* progress) {
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) return FilesResult::fromErrno(errno, "Cannot look at " + source);
    // Only the item itself is checked, since a rename leaves a folder's contents untouched.
    // Copying to another device deletes them at the source, so there the whole tree is checked.
    if (isLocked(source)) return FilesResult::failure(kFLckdErr, source + " is locked");
    if (auto r = checkNotInside(source, destination); !r) return r;
    const std::string fromSidecar = sidecarPath(source);
    const std::string toSidecar = sidecarPath(destination);
    if (toSidecar.empty()) return FilesResult::failure(kBdNamErr, "No name in " + destination);
    struct stat sst;
    // A sidecar left at the destination without its item would become the metadata of the one
    // moved there, so it stops the move.
    if (::lstat(toSidecar.c_str(), &sst) == 0)
        return FilesResult::failure(kDupFNErr, toSidecar + " is in the way", EEXIST);
    const bool hasSidecar = !fromSidecar.empty() && ::lstat(fromSidecar.c_str(), &sst) == 0;

    int err = renameNoReplace(source, destination);
    if (err == 0) {
        if (!hasSidecar) return FilesResult::success();
        // Item and sidecar take two renames, and between them the item is briefly without its
        // metadata. The item goes first because its result decides whether this is a rename at
        // all.
        int serr = renameNoReplace(fromSidecar, toSidecar);
        if (serr == 0) return FilesResult::success();
        // Never leave the item apart from its metadata: put it back.
        (void)renameNoReplace(destination, source);
        return FilesResult::fromErrno(serr, "Cannot move " + fromSidecar);
    }
    if (err == EEXIST) return FilesResult::failure(kDupFNErr, destination + " already exists", err);
    if (err != EXDEV) return FilesResult::fromErrno(err, "Cannot move " + source);
    // Another device: copy, then delete, and undo the copy if the delete fails.
    if (auto r = checkNothingLocked(source); !r) return r;
    // copyItemAt brings the sidecar along with the other metadata and removeItemAt deletes the old
    // one, so the sidecar paths worked out above serve the rename only. Progress is reported in
    // this branch alone.
    if (auto r = copyItemAt(source, destination, progress); !r) return r;
    if (auto r = removeItemAt(source); !r) {
        removeTreeUnchecked(destination);
        return r;
    }
    return FilesResult::success();
}

}  // namespace

// The check for NUL bytes is needed only at this entry: names added further down come from
// readdir, which cannot return one.
FilesResult copyItem(const CheckedPath& source, const CheckedPath& destination, const CopyProgress* progress) {
    return copyItemAt(source, destination, progress);
}

FilesResult removeItem(const CheckedPath& path) { return removeItemAt(path); }

// Within one device the progress callback is never called, so a caller that counts bytes has to
// add the item's size itself.
FilesResult moveItem(const CheckedPath& source, const CheckedPath& destination, const CopyProgress* progress) {
    return moveItemAt(source, destination, progress);
}

FilesResult renameItem(const CheckedPath& path, const std::string& newName, std::string* newPath) {
    // The new name arrives as a plain string, so it is checked here. Without a slash or ".." in it
    // the item stays in its folder.
    if (!isSafePathComponent(newName)) return FilesResult::failure(kBdNamErr, "Invalid name");
    if (newName.size() > kMaxNameBytes) return FilesResult::failure(kBdNamErr, "Name too long", ENAMETOOLONG);
    const std::string target = joinPath(parentOf(path), newName);
    auto r = moveItemAt(path, target, nullptr);
    // newPath is written only on success; otherwise the caller's string keeps its value.
    if (r && newPath) *newPath = target;
    return r;
}

FilesResult moveItemToFreeName(const CheckedPath& source, const CheckedPath& folder, const CheckedPath& name,
                               std::string* finalPath, std::size_t maxNameBytes) {
    // The count starts one below the first number, and that extra round tries the name as it is.
    // Numbered names follow up to and including the last.
    for (int n = kFirstFreeNameNumber - 1; n <= kLastFreeNameNumber; ++n) {
        std::string candidate = n < kFirstFreeNameNumber ? name.str() : freeNameCandidate(name.str(), n, maxNameBytes);
        // The limit holds for the unnumbered name too: one that is too long is passed over in
        // favour of a numbered candidate that fits.
        if (candidate.empty() || candidate.size() > maxNameBytes) continue;
        const std::string target = joinPath(folder, candidate);
        if (nameIsTaken(target)) continue;
        // moveItemAt also answers kDupFNErr when a stray sidecar lies at the target, so such a
        // name is passed over as well. Other failures end the search at once.
        auto r = moveItemAt(source, target, nullptr);
        // Someone took the name since we looked: try the next.
        if (r.code == kDupFNErr) continue;
        if (r && finalPath) *finalPath = target;
        return r;
    }
    return FilesResult::failure(kDupFNErr, "No free name left for " + name.str() + " in " + folder.str(), EEXIST);
}

}  // namespace tamo::files
