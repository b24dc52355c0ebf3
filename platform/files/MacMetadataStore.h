// Where a Mac file's metadata lives on Linux, and the one place that reads
// and writes it.
//
// - Finder information: xattr "user.com.apple.FinderInfo", 32 bytes in the
//   Mac's on-disk layout (type 0-3, creator 4-7, flags big-endian at 8,
//   extended flags big-endian at 24).
// - Comment: "user.xdg.comment" (UTF-8, the name file managers show).
// - Creation date: "user.tamo.creationDate", 8 bytes big-endian signed
//   milliseconds since 1970. Absent: callers use the birth time.
// - Locked: "user.tamo.locked", one byte 1.
// - Resource fork: the AppleDouble version 2 sidecar "._<name>" beside the
//   item, the fork as its last entry, the Finder information repeated in
//   entry 9. It exists only while it holds something.
//
// Where the file system refuses user xattrs (ENOTSUP, and symbolic links,
// which take none), the same values go into the sidecar: entries 9 (Finder
// information), 4 (comment), 8 (dates, whole seconds since 2000) and 10
// (locked bit). Readers fall back to the sidecar when an attribute is absent,
// so sidecars written by a Mac on a shared volume are read too. A value that
// cannot be stored is an error, never dropped.
//
// Every function acts on the item the path names, never on the target of a
// final symbolic link. Updates of one process are serialised by one lock;
// two processes updating the same sidecar at once are not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/AppleDouble.h"
#include "platform/files/FilesResult.h"

namespace tamo::files {

inline constexpr const char* kFinderInfoAttribute = "user.com.apple.FinderInfo";
inline constexpr const char* kCommentAttribute = "user.xdg.comment";
inline constexpr const char* kCreationDateAttribute = "user.tamo.creationDate";
inline constexpr const char* kLockedAttribute = "user.tamo.locked";

inline constexpr std::size_t kFinderInfoSize = 32;
using FinderInfo = std::array<std::uint8_t, kFinderInfoSize>;

// Offsets in the 32-byte Finder information.
inline constexpr std::size_t kFinderInfoTypeOffset = 0;
inline constexpr std::size_t kFinderInfoCreatorOffset = 4;
inline constexpr std::size_t kFinderInfoFlagsOffset = 8;
inline constexpr std::size_t kFinderInfoExtendedFlagsOffset = 24;

// Linux refuses xattr values above 64 KiB; a longer comment cannot be kept.
inline constexpr std::size_t kMaxAttributeValueSize = 65536;
// A sidecar entry other than the fork larger than this is a damaged file.
inline constexpr std::size_t kMaxSidecarMetadataEntrySize = 16 * 1024 * 1024;
// AppleDouble offsets are 32-bit: the fork must end below 4 GiB.
inline constexpr std::uint64_t kMaxResourceForkEnd = 0xFFFFFFFFull;

// "<folder>/._<name>" for "<folder>/<name>"; empty for a path without a name.
std::string sidecarPath(const std::string& path);
// True for "._x" (a sidecar's name form); "._" alone is an ordinary name.
bool isSidecarName(std::string_view name);
// The item name a sidecar name belongs to ("._x" → "x").
std::string itemNameForSidecar(std::string_view sidecarName);
// Whether the entry `name` of the open folder `folderFd` (AT_FDCWD: a path)
// is a sidecar: a plain file that starts with the AppleDouble magic. A
// user's own "._x" that is not AppleDouble is an item like any other. One
// that cannot be read to tell counts as a sidecar.
bool isAppleDoubleFileAt(int folderFd, const std::string& name);

// Where a sidecar is written before it replaces the one beside `path`:
// "<folder>/.<name>.tamo-sidecar".
std::string sidecarTemporaryPath(const std::string& path);
// Removes the sidecar a writer stopped half way left beside `path` (only
// one of ours); true when there was one.
bool clearSidecarTemporary(const std::string& path);

// What the item's sidecar holds besides the fork's bytes. No sidecar, or a
// "._" file that is not AppleDouble (not ours), reads as not existing.
struct SidecarContents {
    bool exists = false;
    std::vector<AppleDoubleEntryData> entries;  // every entry but the fork
    std::uint64_t forkLength = 0;

    const std::vector<std::uint8_t>* entry(std::uint32_t id) const;
};
SidecarContents readSidecarContents(const std::string& path);

// Sends every item's metadata to the sidecar, as on a file system without
// user xattrs. For tests of that form on machines where every file system
// takes user xattrs.
void setForceSidecarStore(bool force);
bool forceSidecarStore();

// Whether metadata of this item goes to xattrs (false: to its sidecar).
bool itemTakesExtendedAttributes(const std::string& path);

// Absent values read as zeros, "", empty, false, 0; a missing item is -43.
// Each reads the item afresh; ItemMetadata.h reads several values with one look.
FilesResult readFinderInfo(const std::string& path, FinderInfo& info);
// All zeros removes the value.
FilesResult writeFinderInfo(const std::string& path, const FinderInfo& info);
FilesResult readComment(const std::string& path, std::string& comment);
// Empty removes the value.
FilesResult writeComment(const std::string& path, const std::string& comment);
FilesResult readStoredCreationDate(const std::string& path, std::optional<std::int64_t>& msSince1970);
// Empty removes the value, so the birth time shows again.
FilesResult writeCreationDate(const std::string& path, std::optional<std::int64_t> msSince1970);
FilesResult readLocked(const std::string& path, bool& locked);
FilesResult writeLocked(const std::string& path, bool locked);
// False for a missing item or an unreadable value.
bool isLocked(const std::string& path);

// The Mac metadata of a regular file this process has just made and that no
// name leads to yet, so that no sidecar can hold any of it: each value given
// is written through the descriptor with one call, in the attribute form of
// the writers above; those left out are not written. Fails on the first
// value the file system refuses (one that takes no user attributes refuses
// them all): the caller then stores the item the usual way.
struct NewFileMetadata {
    std::optional<FinderInfo> finderInfo;  // all zeros is not written
    std::optional<std::int64_t> creationMs;
    std::string comment;  // empty is not written
    bool locked = false;
};
FilesResult writeNewFileMetadata(int fd, const NewFileMetadata& metadata);

FilesResult resourceForkLength(const std::string& path, std::uint64_t& length);
// Up to `count` bytes at `offset`; fewer at the end of the fork.
FilesResult readResourceFork(const std::string& path, std::uint64_t offset, std::size_t count,
                             std::vector<std::uint8_t>& out);
// Writes at `offset`, growing the fork as needed; a locked item is -45.
FilesResult writeResourceFork(const std::string& path, std::uint64_t offset, std::span<const std::uint8_t> data);
// The sidecar goes when nothing else is in it.
FilesResult removeResourceFork(const std::string& path);

}  // namespace tamo::files
