// Catalog information of an item as the Mac's catalog calls give it, built
// from statx and the metadata store: node flags, the five dates in the
// Mac's 1904-based fixed-point form, owner, group and mode, Finder
// information, fork sizes and the number of items in a folder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/files/FilesResult.h"
#include "platform/files/ItemMetadata.h"

namespace tamo::files {

// Seconds from 1904-01-01 (the Mac's epoch) to 1970-01-01.
inline constexpr std::int64_t kSecondsFrom1904To1970 = 2082844800;

// Seconds since 1904-01-01 00:00:00 UTC in 48.16 fixed point.
struct UTCDateTime {
    std::uint16_t highSeconds = 0;
    std::uint32_t lowSeconds = 0;
    std::uint16_t fraction = 0;

    bool isZero() const { return highSeconds == 0 && lowSeconds == 0 && fraction == 0; }
    friend bool operator==(const UTCDateTime&, const UTCDateTime&) = default;
};

// Milliseconds since 1970 → catalog date; dates before 1904 give zero.
UTCDateTime utcDateTimeFromMilliseconds(std::int64_t msSince1970);
// Catalog date → milliseconds since 1970; empty for the all-zero date.
std::optional<std::int64_t> millisecondsFromUTCDateTime(const UTCDateTime& date);

// Which fields a call reads or writes.
inline constexpr std::uint32_t kFSCatInfoTextEncoding = 0x00000001;
inline constexpr std::uint32_t kFSCatInfoNodeFlags = 0x00000002;
inline constexpr std::uint32_t kFSCatInfoVolume = 0x00000004;
inline constexpr std::uint32_t kFSCatInfoParentDirID = 0x00000008;
inline constexpr std::uint32_t kFSCatInfoNodeID = 0x00000010;
inline constexpr std::uint32_t kFSCatInfoCreateDate = 0x00000020;
inline constexpr std::uint32_t kFSCatInfoContentMod = 0x00000040;
inline constexpr std::uint32_t kFSCatInfoAttrMod = 0x00000080;
inline constexpr std::uint32_t kFSCatInfoAccessDate = 0x00000100;
inline constexpr std::uint32_t kFSCatInfoBackupDate = 0x00000200;
inline constexpr std::uint32_t kFSCatInfoPermissions = 0x00000400;
inline constexpr std::uint32_t kFSCatInfoFinderInfo = 0x00000800;
inline constexpr std::uint32_t kFSCatInfoFinderXInfo = 0x00001000;
inline constexpr std::uint32_t kFSCatInfoValence = 0x00002000;
inline constexpr std::uint32_t kFSCatInfoDataSizes = 0x00004000;
inline constexpr std::uint32_t kFSCatInfoRsrcSizes = 0x00008000;
inline constexpr std::uint32_t kFSCatInfoGettableInfo = 0x0003FFFF;
inline constexpr std::uint32_t kFSCatInfoSettableInfo = 0x00001FE3;

inline constexpr std::uint16_t kFSNodeLockedMask = 0x0001;
inline constexpr std::uint16_t kFSNodeIsDirectoryMask = 0x0010;

struct CatalogInfo {
    std::uint16_t nodeFlags = 0;
    std::uint64_t volume = 0;       // st_dev
    std::uint64_t parentDirID = 0;  // the parent folder's inode
    std::uint64_t nodeID = 0;       // st_ino
    UTCDateTime createDate;
    UTCDateTime contentModDate;
    UTCDateTime attributeModDate;
    UTCDateTime accessDate;
    UTCDateTime backupDate;  // never stored on Linux: always zero
    std::uint32_t ownerID = 0;
    std::uint32_t groupID = 0;
    std::uint16_t mode = 0;  // the whole st_mode, file type included
    // The two halves of the 32-byte Finder information, big-endian as on disk.
    std::array<std::uint8_t, 16> finderInfo{};
    std::array<std::uint8_t, 16> extFinderInfo{};
    std::uint32_t valence = 0;  // items in a folder, sidecars not counted
    std::uint64_t dataLogicalSize = 0;
    std::uint64_t dataPhysicalSize = 0;
    std::uint64_t rsrcLogicalSize = 0;
    std::uint64_t rsrcPhysicalSize = 0;
};

// Fills the fields of `bitmap`. With `followLink` a final symbolic link is
// followed (a broken one is -43); without, the link itself is described.
FilesResult getCatalogInfo(const std::string& path, std::uint32_t bitmap, CatalogInfo& info, bool followLink);
// The same from an item already being looked at, so one look serves every
// reader of it.
FilesResult getCatalogInfo(ItemMetadata& item, std::uint32_t bitmap, CatalogInfo& info, bool followLink);
// Where the item a path names is reached through a final link (or the path
// ends in ".", ".." or "/"), a look at its resolved path in `target`, else
// nothing: the item itself is the one to describe. A link that leads
// nowhere is -43.
FilesResult followFinalLink(ItemMetadata& item, std::optional<ItemMetadata>& target);
// Writes the settable fields of `bitmap`: node flags (the locked bit),
// creation, modification and access dates, mode, Finder information. Text
// encoding, attribute-modification and backup dates have no place on Linux
// and are left as they are. A final symbolic link is followed.
FilesResult setCatalogInfo(const std::string& path, std::uint32_t bitmap, const CatalogInfo& info);

// The creation date as the item shows it: stored, else birth time, else
// modification time (milliseconds since 1970).
FilesResult creationDateOf(const std::string& path, std::int64_t& msSince1970);

}  // namespace tamo::files
