/*
 * Reads the header of an AppleDouble sidecar into a table of entry references and, the other way,
 * lays out header, table and entry bytes in one buffer. Both directions work on memory alone,
 * share no state and use big-endian numbers. The parser hands back ids, offsets and lengths
 * checked against the file size; fetching the bytes is left to the caller.
 */
#include "platform/files/AppleDouble.h"
#include "platform/files/PathNames.h"

#include <cstring>

namespace tamo::files {

namespace {

std::uint16_t readBE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
void appendBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// The filler the Mac writes; readers ignore it.
constexpr char kFiller[17] = "Mac OS X        ";

}  // namespace

std::optional<std::vector<AppleDoubleEntryRef>> parseAppleDoubleHeader(std::span<const std::uint8_t> header,
                                                                       std::uint64_t fileSize) {
    if (header.size() < kAppleDoubleHeaderSize) return std::nullopt;
    if (readBE32(header.data()) != kAppleDoubleMagic || readBE32(header.data() + 4) != kAppleDoubleVersion2)
        return std::nullopt;
    // The count follows magic, version and filler: 4 + 4 + 16 = 24.
    const std::size_t count = readBE16(header.data() + 24);
    if (count > kAppleDoubleMaxEntries) return std::nullopt;
    const std::size_t tableEnd = kAppleDoubleHeaderSize + count * kAppleDoubleEntryDescriptorSize;
    if (header.size() < tableEnd || fileSize < tableEnd) return std::nullopt;
    std::vector<AppleDoubleEntryRef> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* d = header.data() + kAppleDoubleHeaderSize + i * kAppleDoubleEntryDescriptorSize;
        AppleDoubleEntryRef e{readBE32(d), readBE32(d + 4), readBE32(d + 8)};
        // Summed in 64 bits so that two large 32-bit values cannot wrap past the check. An entry
        // with bytes must start behind the table.
        if (std::uint64_t(e.offset) + e.length > fileSize || (e.length && e.offset < tableEnd)) return std::nullopt;
        entries.push_back(e);
    }
    return entries;
}

std::vector<std::uint8_t> buildAppleDouble(const std::vector<AppleDoubleEntryData>& entries) {
    std::vector<std::uint8_t> out;
    appendBE32(out, kAppleDoubleMagic);
    appendBE32(out, kAppleDoubleVersion2);
    out.insert(out.end(), kFiller, kFiller + 16);
    out.push_back(std::uint8_t(entries.size() >> 8));
    out.push_back(std::uint8_t(entries.size()));
    // With a 32-byte entry and then a resource fork, the table ends at 26 + 2 * 12 = 50, the entry
    // lies at 50 and the fork at 82. That is also the size of the result, so fork bytes appended
    // to it land where the table says.
    std::uint32_t offset = std::uint32_t(kAppleDoubleHeaderSize + entries.size() * kAppleDoubleEntryDescriptorSize);
    for (const auto& e : entries) {
        const std::uint32_t length =
            e.id == kAppleDoubleResourceFork ? e.forkLength : std::uint32_t(e.data.size());
        appendBE32(out, e.id);
        appendBE32(out, offset);
        appendBE32(out, length);
        offset += length;
    }
    for (const auto& e : entries)
        if (e.id != kAppleDoubleResourceFork) out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

}  // namespace tamo::files
