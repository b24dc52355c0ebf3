/*
 * Gathers the catalog fields a bitmap asks for from an item's status and its Mac metadata, and
 * writes the settable ones back. Reading first settles which item is meant, the one named or the
 * one behind a final link, then reads its status, then fills the fields. Writing resolves the path
 * and applies one group of fields after another; the first failure ends it and the groups already
 * written stay. Dates pass through milliseconds since 1970 in both directions.
 */
#include "platform/files/CatalogInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/files/FileOperations.h"
#include "platform/files/ItemMetadata.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/PathNames.h"
#include "platform/files/UniqueHandle.h"

namespace tamo::files {

namespace {

// Rounds towards minus infinity, where plain division rounds towards zero: -1 ms over 1000 gives
// -((1 + 999) / 1000) = -1, which leaves a remainder of 999 and not -1. Times before 1970 depend
// on this; b must be positive.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

std::uint32_t countItems(const std::string& folder) {
    UniqueDir dir(::opendir(folder.c_str()));
    // A folder that cannot be opened counts as 0 items; the caller gets no error for it.
    if (!dir) return 0;
    std::uint32_t count = 0;
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || isHiddenSidecar(folder, name)) continue;
        ++count;
    }
    return count;
}

// The path of the item itself, a final link followed when asked.
FilesResult itemPath(const std::string& path, bool followLink, std::string& out) {
    if (!followLink) {
        out = path;
        return FilesResult::success();
    }
    const auto resolved = realPath(path);
    if (!resolved) return FilesResult::fromErrno(errno, "Cannot find " + path);
    out = *resolved;
    return FilesResult::success();
}

// A path whose last component is the item's own name: no "." or ".." and
// no trailing slash, which would make the item another one than the name
// beside which its sidecar lies.
bool namesItemDirectly(const std::string& path) {
    if (path.empty() || path.back() == '/') return false;
    const auto slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    return name != "." && name != "..";
}

// The fields of `bitmap` from an item whose status has been read.
FilesResult fillCatalogInfo(ItemMetadata& item, std::uint32_t bitmap, CatalogInfo& info) {
    const ItemStatus& status = item.status();
    const bool isDirectory = status.isDirectory();

    if (bitmap & kFSCatInfoNodeFlags) {
        bool locked = false;
        // The lock comes from the metadata and can fail to be read. As with the other metadata
        // reads below, a failure returns at once and leaves the later fields at zero.
        if (auto r = item.locked(locked); !r) return r;
        info.nodeFlags = std::uint16_t((locked ? kFSNodeLockedMask : 0) | (isDirectory ? kFSNodeIsDirectoryMask : 0));
    }
    if (bitmap & kFSCatInfoVolume) info.volume = status.device;
    if (bitmap & kFSCatInfoNodeID) info.nodeID = status.inode;
    if (bitmap & kFSCatInfoParentDirID) {
        struct stat parent;
        // When the parent cannot be looked at, the field stays 0 and the call still succeeds.
        if (::stat(parentOf(item.path()).c_str(), &parent) == 0) info.parentDirID = parent.st_ino;
    }
    if (bitmap & kFSCatInfoCreateDate) {
        std::int64_t created = 0;
        if (auto r = item.creationDate(created); !r) return r;
        info.createDate = utcDateTimeFromMilliseconds(created);
    }
    if (bitmap & kFSCatInfoContentMod) info.contentModDate = utcDateTimeFromMilliseconds(status.modificationMs);
    if (bitmap & kFSCatInfoAttrMod) info.attributeModDate = utcDateTimeFromMilliseconds(status.changeMs);
    if (bitmap & kFSCatInfoAccessDate) info.accessDate = utcDateTimeFromMilliseconds(status.accessMs);
    if (bitmap & kFSCatInfoPermissions) {
        info.ownerID = status.uid;
        info.groupID = status.gid;
        info.mode = std::uint16_t(status.mode);
    }
    if (bitmap & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) {
        // One read serves both halves: bytes 0 to 15 are the Finder information, 16 to 31 the
        // extended part.
        FinderInfo finder{};
        if (auto r = item.finderInfo(finder); !r) return r;
        if (bitmap & kFSCatInfoFinderInfo) std::copy_n(finder.begin(), 16, info.finderInfo.begin());
        if (bitmap & kFSCatInfoFinderXInfo) std::copy_n(finder.begin() + 16, 16, info.extFinderInfo.begin());
    }
    if ((bitmap & kFSCatInfoValence) && isDirectory) info.valence = countItems(item.path());
    if ((bitmap & kFSCatInfoDataSizes) && !isDirectory) {
        info.dataLogicalSize = status.size;
        // Blocks are counted in units of 512 bytes whatever the file system's own block size: 8
        // blocks are 4096 bytes.
        info.dataPhysicalSize = status.blocks * 512;
    }
    if ((bitmap & kFSCatInfoRsrcSizes) && !isDirectory) {
        if (auto r = item.resourceForkLength(info.rsrcLogicalSize); !r) return r;
        info.rsrcPhysicalSize = info.rsrcLogicalSize;
    }
    return FilesResult::success();
}

}  // namespace

// One millisecond before 1970 becomes second -1 and 999 ms; shifted to 1904 that is second
// 2082844799, with the fraction 999 * 65536 / 1000 = 65470. Seconds that do not fit in 48 bits
// give the zero date, as dates before 1904 do.
UTCDateTime utcDateTimeFromMilliseconds(std::int64_t msSince1970) {
    const std::int64_t seconds1970 = floorDiv(msSince1970, 1000);
    const std::int64_t ms = msSince1970 - seconds1970 * 1000;
    const std::int64_t seconds = seconds1970 + kSecondsFrom1904To1970;
    if (seconds < 0 || seconds >= (std::int64_t(1) << 48)) return {};
    UTCDateTime d;
    d.highSeconds = std::uint16_t(seconds >> 32);
    d.lowSeconds = std::uint32_t(seconds);
    d.fraction = std::uint16_t(ms * 65536 / 1000);
    return d;
}

std::optional<std::int64_t> millisecondsFromUTCDateTime(const UTCDateTime& date) {
    if (date.isZero()) return std::nullopt;
    const std::int64_t seconds = (std::int64_t(date.highSeconds) << 32) | date.lowSeconds;
    // The fraction counts 65536ths of a second, so 32768 becomes 500 ms.
    return (seconds - kSecondsFrom1904To1970) * 1000 + std::int64_t(date.fraction) * 1000 / 65536;
}

FilesResult creationDateOf(const std::string& path, std::int64_t& msSince1970) {
    return ItemMetadata(path).creationDate(msSince1970);
}

FilesResult getCatalogInfo(const std::string& path, std::uint32_t bitmap, CatalogInfo& info, bool followLink) {
    ItemMetadata item(path);
    return getCatalogInfo(item, bitmap, info, followLink);
}

FilesResult getCatalogInfo(ItemMetadata& item, std::uint32_t bitmap, CatalogInfo& info, bool followLink) {
    // Cleared first, so fields that were not asked for read as zero and not as leftovers of an
    // earlier call.
    info = CatalogInfo{};
    std::optional<ItemMetadata> target;
    if (followLink) {
        if (auto r = followFinalLink(item, target); !r) return r;
    }
    // An empty target means the item itself is described, and the status already read through it
    // can serve again.
    ItemMetadata& subject = target ? *target : item;
    if (auto r = subject.readStatus(); !r) return r;
    return fillCatalogInfo(subject, bitmap, info);
}

FilesResult followFinalLink(ItemMetadata& item, std::optional<ItemMetadata>& target) {
    target.reset();
    if (auto r = item.readStatus(); !r) return r;
    // A path such as "dir/" or "dir/." is resolved even without a link, because the sidecar is
    // looked for beside the item's own name.
    if (!item.status().isSymbolicLink() && namesItemDirectly(item.path())) return FilesResult::success();
    std::string resolved;
    if (auto r = itemPath(item.path(), true, resolved); !r) return r;
    target.emplace(std::move(resolved));
    return FilesResult::success();
}

FilesResult setCatalogInfo(const std::string& path, std::uint32_t bitmap, const CatalogInfo& info) {
    std::string item;
    if (auto r = itemPath(path, true, item); !r) return r;
    struct stat st;
    if (::lstat(item.c_str(), &st) != 0) return FilesResult::fromErrno(errno, "Cannot look at " + path);

    if (bitmap & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) {
        FinderInfo finder{};
        // A write always covers all 32 bytes. When only one half is given, the other is read first
        // so that it is kept.
        if ((bitmap & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) !=
            (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) {
            if (auto r = readFinderInfo(item, finder); !r) return r;
        }
        if (bitmap & kFSCatInfoFinderInfo) std::copy_n(info.finderInfo.begin(), 16, finder.begin());
        if (bitmap & kFSCatInfoFinderXInfo) std::copy_n(info.extFinderInfo.begin(), 16, finder.begin() + 16);
        if (auto r = writeFinderInfo(item, finder); !r) return r;
    }
    if (bitmap & kFSCatInfoCreateDate) {
        if (auto r = writeCreationDate(item, millisecondsFromUTCDateTime(info.createDate)); !r) return r;
    }
    if (bitmap & (kFSCatInfoContentMod | kFSCatInfoAccessDate)) {
        // UTIME_OMIT leaves a time alone. Slot 0 is access and slot 1 modification; a slot keeps
        // UTIME_OMIT when its bit is not set or its date is all zero.
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        auto toTimespec = [](const UTCDateTime& d, struct timespec& t) {
            auto ms = millisecondsFromUTCDateTime(d);
            if (!ms) return;
            // Rounding down keeps tv_nsec within 0 to 999999999, as utimensat demands: -1 ms
            // becomes second -1 and 999000000 ns.
            const std::int64_t seconds = floorDiv(*ms, 1000);
            t.tv_sec = time_t(seconds);
            t.tv_nsec = long((*ms - seconds * 1000) * 1000000);
        };
        if (bitmap & kFSCatInfoAccessDate) toTimespec(info.accessDate, times[0]);
        if (bitmap & kFSCatInfoContentMod) toTimespec(info.contentModDate, times[1]);
        if (::utimensat(AT_FDCWD, item.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return FilesResult::fromErrno(errno, "Cannot set the dates of " + path);
    }
    if (bitmap & kFSCatInfoPermissions) {
        // Never setuid or setgid from catalog information: it may come from a peer.
        if (::chmod(item.c_str(), info.mode & 01777) != 0)
            return FilesResult::fromErrno(errno, "Cannot set the permissions of " + path);
    }
    if (bitmap & kFSCatInfoNodeFlags) {
        // The lock goes last, after the other fields have been written. Only the locked bit is
        // taken from the flags; the directory bit is ignored.
        if (auto r = writeLocked(item, (info.nodeFlags & kFSNodeLockedMask) != 0); !r) return r;
    }
    return FilesResult::success();
}

}  // namespace tamo::files
