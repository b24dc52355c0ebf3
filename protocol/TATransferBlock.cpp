#include "protocol/TATransferBlock.h"

#include "foundation/QSUTF8.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TADataCursor.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAMessageFields.h"

namespace TATransferBlock {

using namespace TADataWriter;

namespace {

// A path with the limits of TAMessageFields::readPath, whose bytes need not
// be UTF-8: one undecodable name is one item left out, not a broken stream.
std::string readPathBytes(TADataCursor& c, bool& decodable) {
    auto bytes = c.readTAData();
    if (!bytes || bytes->size() > std::size_t(kTAMaxPathLength))
        throw TADataCursorInvalidDataException("Invalid data. (path empty or overlong)");
    std::string path(bytes->begin(), bytes->end());
    if (path.find('\0') != std::string::npos) throw TADataCursorInvalidDataException("Invalid data. (path holds a NUL byte)");
    decodable = isValidUTF8(path);
    return decodable ? path : lenientUTF8(path);
}

}  // namespace

Block readBlock(std::span<const std::uint8_t> payload) {
    Block block;
    TADataCursor c(payload);
    while (c.hasMoreData()) {
        const std::uint8_t marker = c.readTAUInt1();
        if (marker == kFolderEndMarker) {
            bool decodable = true;
            std::string path = readPathBytes(c, decodable);
            if (decodable) block.finishedFolders.push_back(std::move(path));
        } else if (marker == kItemHeaderMarker) {
            ItemHeader header;
            bool decodable = true;
            header.path = readPathBytes(c, decodable);
            // Read on a cursor of its own, so the block's cursor can pass the
            // record by its length frame when it cannot be read.
            const auto rest = payload.subspan(c.position());
            TADataCursor record(rest);
            header.fileInfo = TAFileInfo::fromCursor(record);
            std::size_t recordLength = record.position();
            if (!header.fileInfo) {
                // Only a record whose name is as undecodable as its path is
                // passed over; its length still says where it ends.
                TADataCursor frame(rest);
                const std::uint32_t length = frame.readTAUInt4();
                if (decodable || length > frame.bytesRemaining())
                    throw TADataCursorInvalidDataException("Invalid data. (item header)");
                recordLength = std::size_t{4} + length;
            }
            (void)c.readSpan(recordLength);
            header.undecodable = !decodable;
            if (header.undecodable) header.fileInfo.reset();
            header.streamLength = c.readTAVariableInt();
            block.header = std::move(header);
            break;  // bytes after a header are not read
        } else {
            block.unknownMarker = true;
            break;
        }
    }
    return block;
}

void Writer::addFolderEnd(const std::string& clientPath) {
    Bytes marker;
    appendUnsignedChar(marker, kFolderEndMarker);
    appendTAString(marker, clientPath);
    markers_.push_back(std::move(marker));
}

void Writer::setHeader(const std::string& clientPath, const TAFileInfo& info, std::uint64_t streamLength) {
    Bytes header;
    appendUnsignedChar(header, kItemHeaderMarker);
    appendTAString(header, clientPath);
    const Bytes record = info.toData();
    header.insert(header.end(), record.begin(), record.end());
    appendTAVariableInt(header, streamLength);
    if (header.size() > kMaxBlockLength) TA_RAISE("Item header of %@ does not fit one chunk", clientPath);
    header_ = std::move(header);
}

Bytes Writer::take() {
    Bytes block;
    while (!markers_.empty() && block.size() + markers_.front().size() <= kMaxBlockLength) {
        block.insert(block.end(), markers_.front().begin(), markers_.front().end());
        markers_.pop_front();
    }
    // A marker longer than a whole block cannot be made by a path the
    // string form can carry; dropped rather than sent as a broken block.
    if (block.empty() && !markers_.empty() && markers_.front().size() > kMaxBlockLength) markers_.pop_front();
    if (header_ && markers_.empty() && block.size() + header_->size() <= kMaxBlockLength) {
        block.insert(block.end(), header_->begin(), header_->end());
        header_.reset();
    }
    return block;
}

Bytes encodeManifestRecord(const ManifestRecord& record) {
    Bytes d;
    appendTAString(d, record.path);
    appendUnsignedChar(d, record.flags);
    const Bytes info = record.fileInfo ? record.fileInfo->toData() : TAFileInfo().toData();
    d.insert(d.end(), info.begin(), info.end());
    appendTAVariableInt(d, record.length);
    if (record.isPartial()) {
        const Bytes finalInfo = record.finalFileInfo ? record.finalFileInfo->toData() : TAFileInfo().toData();
        d.insert(d.end(), finalInfo.begin(), finalInfo.end());
    }
    if (d.size() > kMaxBlockLength) TA_RAISE("Manifest record of %@ does not fit one chunk", record.path);
    return d;
}

ManifestRecord readManifestRecord(std::span<const std::uint8_t> payload) {
    TADataCursor c(payload);
    ManifestRecord record;
    record.path = TAMessageFields::readPath(c);
    record.flags = c.readTAUInt1();
    record.fileInfo = TAFileInfo::fromCursor(c);
    if (!record.fileInfo) throw TADataCursorInvalidDataException("Invalid data. (manifest record)");
    record.length = c.readTAVariableInt();
    if (record.isPartial()) {
        record.finalFileInfo = TAFileInfo::fromCursor(c);
        if (!record.finalFileInfo) throw TADataCursorInvalidDataException("Invalid data. (final file information)");
    }
    return record;
}

}  // namespace TATransferBlock
