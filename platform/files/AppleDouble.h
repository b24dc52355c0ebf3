// The AppleDouble version 2 header, as the Mac writes it beside a file on
// volumes without forks ("._<name>"). This is the pure codec; the metadata
// store does the file I/O. Offsets and lengths are 32-bit in the format, so
// a sidecar cannot exceed 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tamo::files {

inline constexpr std::uint32_t kAppleDoubleMagic = 0x00051607;
inline constexpr std::uint32_t kAppleDoubleVersion2 = 0x00020000;
// magic, version, 16 filler bytes, entry count
inline constexpr std::size_t kAppleDoubleHeaderSize = 26;
// id, offset, length
inline constexpr std::size_t kAppleDoubleEntryDescriptorSize = 12;
// More entries than the format defines is a damaged or foreign file.
inline constexpr std::size_t kAppleDoubleMaxEntries = 32;

// Entry identifiers of the format that Tamo reads and writes.
inline constexpr std::uint32_t kAppleDoubleResourceFork = 2;
inline constexpr std::uint32_t kAppleDoubleComment = 4;
inline constexpr std::uint32_t kAppleDoubleDates = 8;       // create, modify, backup, access
inline constexpr std::uint32_t kAppleDoubleFinderInfo = 9;  // 32 bytes, Mac on-disk layout
inline constexpr std::uint32_t kAppleDoubleFileInfo = 10;   // 32-bit flags, bit 0 locked

inline constexpr std::uint32_t kAppleDoubleFileInfoLocked = 0x1;
// Dates entry: seconds since 2000-01-01 00:00:00 UTC; this value means unknown.
inline constexpr std::int32_t kAppleDoubleUnknownDate = INT32_MIN;
inline constexpr std::int64_t kSecondsFrom1970To2000 = 946684800;

struct AppleDoubleEntryRef {
    std::uint32_t id = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// The entry table of a sidecar whose first bytes are `header` and whose
// whole size is `fileSize`. Empty when the bytes are not AppleDouble version
// 2 or an entry lies outside the file. `header` may be longer than needed.
std::optional<std::vector<AppleDoubleEntryRef>> parseAppleDoubleHeader(std::span<const std::uint8_t> header,
                                                                       std::uint64_t fileSize);

// Header and entries laid out in the given order, each entry's bytes after
// the table; the entry with id kAppleDoubleResourceFork, when listed, must be
// last and is given only its length (its bytes follow the result).
struct AppleDoubleEntryData {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> data;  // empty for the resource fork
    std::uint32_t forkLength = 0;    // the resource fork's length only
};
std::vector<std::uint8_t> buildAppleDouble(const std::vector<AppleDoubleEntryData>& entries);

// Position of the length field of entry `index` in the header.
inline constexpr std::size_t appleDoubleLengthFieldOffset(std::size_t index) {
    return kAppleDoubleHeaderSize + index * kAppleDoubleEntryDescriptorSize + 8;
}

}  // namespace tamo::files
