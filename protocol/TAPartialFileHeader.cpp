/*
 * Encodes, finds and decodes the trailer that makes a file a resumable partial file. The file
 * information record, the client data record and any unknown bytes come first, then their total
 * length and the verifier; with the length at the end, a reader can start from the end of the file
 * and walk back to the trailer's start. A second copy, with the header offset in front, lives in
 * an extended attribute and is used when the trailer in the file does not decode. The encoded form
 * is cached until a setter changes a part.
 */
#include "protocol/TAPartialFileHeader.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "foundation/QSDataCursor.h"
#include "foundation/QSSystemAdditions.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TADataCursor.h"
#include "protocol/TAFileInfo.h"

namespace {

// Most significant byte first: 00 00 01 02 gives 258. Each byte is widened before the shift, since
// a byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

}  // namespace

std::optional<TAPartialFileHeader> TAPartialFileHeader::withFileInfo(std::shared_ptr<TAFileInfo> fileInfo,
                                                                     std::optional<TAPartialFileClientData> clientData) {
    // toData() cannot encode a header without file information, so none is made; missing client
    // data just becomes an empty record.
    if (!fileInfo) return std::nullopt;
    TAPartialFileHeader header;
    header.fileInfo_ = std::move(fileInfo);
    header.clientData_ = clientData.value_or(TAPartialFileClientData::data());
    return header;
}

// Expects exactly one trailer, from the file information to the verifier. Each length is checked
// against the bytes left before it is used. The item gets `name` in place of the name stored in
// the record.
std::optional<TAPartialFileHeader> TAPartialFileHeader::decode(std::span<const std::uint8_t> trailer,
                                                               const std::string& name) {
    try {
        if (trailer.size() < kFixedTrailerLength) return std::nullopt;
        const std::uint8_t* tail = trailer.data() + trailer.size() - kFixedTrailerLength;
        if (std::memcmp(tail + 4, kVerifier.data(), kVerifier.size()) != 0) return std::nullopt;
        const std::uint64_t total = bigEndian32(tail);
        // Two records need at least their two length words, 8 bytes, and the total must account
        // for every byte before the fixed part.
        if (total < 8 || total != trailer.size() - kFixedTrailerLength) return std::nullopt;
        const auto records = trailer.first(static_cast<std::size_t>(total));
        const std::uint64_t fileInfoLength = bigEndian32(records.data());
        // Leaves 4 bytes for the client data's length word, read below. With a total of 100 and a
        // file information length of 60, that record ends at 64, the client data may have up to 32
        // bytes, and with 20 it ends at 88, leaving 12 bytes of expansion data.
        if (fileInfoLength > total - 8) return std::nullopt;
        const std::size_t fileInfoEnd = static_cast<std::size_t>(4 + fileInfoLength);
        auto fileInfo = TAFileInfo::fromData(records.first(fileInfoEnd));
        if (!fileInfo) return std::nullopt;
        const std::uint64_t clientLength = bigEndian32(records.data() + fileInfoEnd);
        if (clientLength > total - fileInfoEnd - 4) return std::nullopt;
        const std::size_t clientEnd = fileInfoEnd + 4 + static_cast<std::size_t>(clientLength);
        auto clientData = TAPartialFileClientData::fromData(records.subspan(fileInfoEnd, clientEnd - fileInfoEnd));
        if (!clientData) return std::nullopt;
        fileInfo->setFileName(name);
        TAPartialFileHeader header;
        header.fileInfo_ = std::move(fileInfo);
        header.clientData_ = std::move(*clientData);
        // Kept so that toData() writes them back unchanged.
        header.futureExpansionData_.assign(records.begin() + static_cast<std::ptrdiff_t>(clientEnd), records.end());
        return header;
    } catch (const std::exception&) {
        // A trailer that does not decode makes the file no partial file of ours.
        return std::nullopt;
    }
}

std::optional<TAPartialFileHeader> TAPartialFileHeader::withPartialFileHandle(int fd, const std::string& inputFileName,
                                                                              std::uint64_t* headerOffset) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::uint64_t end = static_cast<std::uint64_t>(st.st_size);
    // The trailer in the file.
    if (end >= kFixedTrailerLength) {
        std::uint8_t tail[kFixedTrailerLength];
        if (qsPreadFully(fd, tail, sizeof tail, end - kFixedTrailerLength) &&
            std::memcmp(tail + 4, kVerifier.data(), kVerifier.size()) == 0) {
            // Everything inside the file: checked in 64 bits before any of it is read.
            const std::uint64_t total = bigEndian32(tail);
            if (total >= 8 && total <= kMaxTrailerLength && total <= end - kFixedTrailerLength) {
                // The number of stream bytes in front of the trailer: after 5000 of them the
                // offset is 5000, where a resumed transfer goes on.
                const std::uint64_t offset = end - kFixedTrailerLength - total;
                Bytes trailer(static_cast<std::size_t>(total + kFixedTrailerLength));
                if (qsPreadFully(fd, trailer.data(), trailer.size(), offset)) {
                    // A trailer that fails to decode is not the end: control falls through to the
                    // copy.
                    if (auto header = decode(trailer, inputFileName)) {
                        if (headerOffset) *headerOffset = offset;
                        return header;
                    }
                }
            }
        }
    }
    // The copy kept while the item arrives, when a cut write damaged the
    // file's; only while the file is still marked as a partial file (a kill
    // just before the finished file dropped the copy leaves a stray one).
    std::uint8_t finder[32] = {};
    // A missing attribute gives -1 and ends here too; the type and creator compared next take the
    // first 8 bytes.
    if (::fgetxattr(fd, "user.com.apple.FinderInfo", finder, sizeof finder) < 8) return std::nullopt;
    if (std::memcmp(finder, "TApfTamo", 8) != 0) return std::nullopt;
    const ssize_t size = ::fgetxattr(fd, kTrailerCopyAttribute, nullptr, 0);
    // The signed comparison comes first so that a failed call's -1 is caught before the cast to
    // unsigned. The size is bounded before memory is taken for it.
    if (size < ssize_t(8 + kFixedTrailerLength) || std::uint64_t(size) > 8 + kFixedTrailerLength + kMaxTrailerLength)
        return std::nullopt;
    Bytes copy(static_cast<std::size_t>(size));
    // A different size means the attribute changed between the two calls.
    if (::fgetxattr(fd, kTrailerCopyAttribute, copy.data(), copy.size()) != size) return std::nullopt;
    std::uint64_t offset = 0;
    for (int i = 0; i < 8; ++i) offset = (offset << 8) | copy[std::size_t(i)];
    auto header = decode(std::span<const std::uint8_t>(copy).subspan(8), inputFileName);
    if (!header) return std::nullopt;
    // A cut file can be shorter than the copy says: with a recorded offset of 70000 and 65536
    // bytes on disk, the transfer resumes at 65536.
    if (headerOffset) *headerOffset = std::min(offset, end);
    return header;
}

// Without a trailer the copy is removed, and one that is already gone counts as success.
bool TAPartialFileHeader::writeTrailerCopy(int fd, std::uint64_t headerOffset, const Bytes* trailer) {
    if (!trailer) return ::fremovexattr(fd, kTrailerCopyAttribute) == 0 || errno == ENODATA;
    Bytes copy;
    copy.reserve(8 + trailer->size());
    // Eight bytes, highest first, as withPartialFileHandle() reads them: 65536 is stored as 00 00
    // 00 00 00 01 00 00.
    for (int shift = 56; shift >= 0; shift -= 8) copy.push_back(std::uint8_t(headerOffset >> shift));
    copy.insert(copy.end(), trailer->begin(), trailer->end());
    return ::fsetxattr(fd, kTrailerCopyAttribute, copy.data(), copy.size(), 0) == 0;
}

// The reference points into the cache, so it must not be used after a setter has run. A change
// made inside the shared file information object does not drop the cache; setFileInfo() does.
const Bytes& TAPartialFileHeader::toData() const {
    if (dataRepresentation_) return *dataRepresentation_;
    if (!fileInfo_) TA_RAISE("Internal bug: invalid properties for serializing TAMO_PARTIAL_FILE_HEADER.");
    Bytes fileInfoBytes = fileInfo_->toData();
    Bytes clientBytes = clientData_.toData();
    // Each record must start with its own 4-byte length, which decode() relies on to find where it
    // ends.
    if (fileInfoBytes.size() < 4 || clientBytes.size() < 4)
        TA_RAISE("Internal bug: invalid properties for serializing TAMO_PARTIAL_FILE_HEADER.");
    const std::uint64_t total = fileInfoBytes.size() + clientBytes.size() + futureExpansionData_.size();
    // The same limit as in withPartialFileHandle(), so a trailer too long to be read back is not
    // written.
    if (total > kMaxTrailerLength)
        TA_RAISE("Internal bug: invalid properties for serializing TAMO_PARTIAL_FILE_HEADER.");
    Bytes out;
    out.reserve(static_cast<std::size_t>(total + kFixedTrailerLength));
    out.insert(out.end(), fileInfoBytes.begin(), fileInfoBytes.end());
    out.insert(out.end(), clientBytes.begin(), clientBytes.end());
    out.insert(out.end(), futureExpansionData_.begin(), futureExpansionData_.end());
    // The total leaves out itself and the verifier, as decode() expects.
    QSDataWriter::appendUnsignedLong(out, static_cast<std::uint32_t>(total));
    out.insert(out.end(), kVerifier.begin(), kVerifier.end());
    dataRepresentation_ = std::move(out);
    return *dataRepresentation_;
}

// Like the two setters below, drops the cached bytes; otherwise the next toData() would still
// return the old trailer.
void TAPartialFileHeader::setFileInfo(std::shared_ptr<TAFileInfo> fileInfo) {
    fileInfo_ = std::move(fileInfo);
    dataRepresentation_.reset();
}

void TAPartialFileHeader::setClientData(TAPartialFileClientData clientData) {
    clientData_ = std::move(clientData);
    dataRepresentation_.reset();
}

void TAPartialFileHeader::setFutureExpansionData(Bytes data) {
    futureExpansionData_ = std::move(data);
    dataRepresentation_.reset();
}
