// The wire form of the two transfer streams' records, shared by the sending
// and the receiving side:
//   - a metadata block of the transfer stream (1470): folder-end markers
//     (0x40, client path) then at most one item header (0x80, client path,
//     file information record, stream length);
//   - a resume-manifest record (1430): client path, flags, file information,
//     stream length and, for a partial file, the final file's information.
// Each is the whole payload of one chunk, so a block never passes the
// chunk's payload limit: the writer moves folder-end markers that would not
// fit into a block of their own instead.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/QSBytes.h"
#include "protocol/TAChunk.h"
#include "protocol/TAFileInfo.h"

namespace TATransferBlock {

inline constexpr std::uint8_t kFolderEndMarker = 0x40;
inline constexpr std::uint8_t kItemHeaderMarker = 0x80;
// A block is one chunk's payload.
inline constexpr std::size_t kMaxBlockLength = TAChunk::kMaxPayloadLength;

struct ItemHeader {
    std::string path;  // client form
    std::shared_ptr<TAFileInfo> fileInfo;
    std::uint64_t streamLength = 0;
    // The path's bytes are not UTF-8 (`path` holds a printable form) or the
    // record could not be read although its length could: the item cannot
    // be made, but its stream bytes can be passed over.
    bool undecodable = false;
};

// One metadata block as the receiving side reads it. `unknownMarker`: the
// block held a byte that is neither marker; what follows it was ignored.
// Folder-end markers whose paths are not UTF-8 end folders that were never
// made: they are passed over.
struct Block {
    std::vector<std::string> finishedFolders;
    std::optional<ItemHeader> header;
    bool unknownMarker = false;
};

// Reads one metadata block; raises the cursor's exceptions on a damaged one.
Block readBlock(std::span<const std::uint8_t> payload);

// Builds the metadata blocks of the sending side. Markers wait in the writer
// until a block is taken; `take` fills one block with as many as fit, then
// the header when it fits too. A header that fits no block with markers in
// front waits for the next block; one that fits no block at all raises
// TAInternalInconsistencyException (only a path far past the path limit can).
class Writer {
public:
    void addFolderEnd(const std::string& clientPath);
    void setHeader(const std::string& clientPath, const TAFileInfo& info, std::uint64_t streamLength);
    bool empty() const { return markers_.empty() && !header_; }
    // Whether the header has gone out in a taken block.
    bool hasPendingHeader() const { return header_.has_value(); }
    // The next block; empty when nothing waits.
    Bytes take();

private:
    std::deque<Bytes> markers_;     // each a whole encoded marker
    std::optional<Bytes> header_;   // the encoded header
};

// ---- Resume manifest record ----
inline constexpr std::uint8_t kManifestPartialFlag = 0x80;

struct ManifestRecord {
    std::string path;  // client form
    std::uint8_t flags = 0;
    std::shared_ptr<TAFileInfo> fileInfo;
    std::uint64_t length = 0;
    std::shared_ptr<TAFileInfo> finalFileInfo;  // with kManifestPartialFlag only

    bool isPartial() const { return (flags & kManifestPartialFlag) != 0; }
};

// Raises TAInternalInconsistencyException when a field cannot be encoded.
Bytes encodeManifestRecord(const ManifestRecord& record);
// Raises the cursor's invalid-data exception on a damaged record (a path
// that is empty or longer than 4096 bytes included).
ManifestRecord readManifestRecord(std::span<const std::uint8_t> payload);

}  // namespace TATransferBlock
