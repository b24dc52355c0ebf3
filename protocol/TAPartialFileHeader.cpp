#include "protocol/TAPartialFileHeader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "foundation/QSDataCursor.h"
#include "foundation/QSSystemAdditions.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TADataCursor.h"
#include "protocol/TAFileInfo.h"

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

}  // namespace

std::optional<TAPartialFileHeader> TAPartialFileHeader::withFileInfo(std::shared_ptr<TAFileInfo> fileInfo,
                                                                     std::optional<TAPartialFileClientData> clientData) {
    if (!fileInfo) return std::nullopt;
    TAPartialFileHeader header;
    header.fileInfo_ = std::move(fileInfo);
    header.clientData_ = clientData.value_or(TAPartialFileClientData::data());
    return header;
}

std::optional<TAPartialFileHeader> TAPartialFileHeader::withPartialFileHandle(int fd, const std::string& inputFileName,
                                                                              std::uint64_t* headerOffset) {
    try {
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        const std::uint64_t end = static_cast<std::uint64_t>(st.st_size);
        if (end < kFixedTrailerLength) return std::nullopt;

        std::uint8_t tail[kFixedTrailerLength];
        if (!qsPreadFully(fd, tail, sizeof tail, end - kFixedTrailerLength)) return std::nullopt;
        if (std::memcmp(tail + 4, kVerifier.data(), kVerifier.size()) != 0) return std::nullopt;
        const std::uint64_t total = bigEndian32(tail);
        // Two length words at least, and everything inside the file: checked
        // in 64 bits before any of it is read.
        if (total < 8 || total > kMaxTrailerLength || total > end - kFixedTrailerLength) return std::nullopt;
        const std::uint64_t offset = end - kFixedTrailerLength - total;

        Bytes records(static_cast<std::size_t>(total));
        if (!qsPreadFully(fd, records.data(), records.size(), offset)) return std::nullopt;

        const std::uint64_t fileInfoLength = bigEndian32(records.data());
        if (fileInfoLength > total - 8) return std::nullopt;
        const std::size_t fileInfoEnd = static_cast<std::size_t>(4 + fileInfoLength);
        auto fileInfo = TAFileInfo::fromData(std::span<const std::uint8_t>(records.data(), fileInfoEnd));
        if (!fileInfo) return std::nullopt;

        const std::uint64_t clientLength = bigEndian32(records.data() + fileInfoEnd);
        if (clientLength > total - fileInfoEnd - 4) return std::nullopt;
        const std::size_t clientEnd = fileInfoEnd + 4 + static_cast<std::size_t>(clientLength);
        auto clientData = TAPartialFileClientData::fromData(
            std::span<const std::uint8_t>(records.data() + fileInfoEnd, clientEnd - fileInfoEnd));
        if (!clientData) return std::nullopt;

        fileInfo->setFileName(inputFileName);
        TAPartialFileHeader header;
        header.fileInfo_ = std::move(fileInfo);
        header.clientData_ = std::move(*clientData);
        header.futureExpansionData_.assign(records.begin() + static_cast<std::ptrdiff_t>(clientEnd), records.end());
        if (headerOffset) *headerOffset = offset;
        return header;
    } catch (const std::exception&) {
        // A trailer that does not decode makes the file no partial file of ours.
        return std::nullopt;
    }
}

const Bytes& TAPartialFileHeader::toData() const {
    if (dataRepresentation_) return *dataRepresentation_;
    if (!fileInfo_) TA_RAISE("Internal bug: invalid properties for serializing TAMO_PARTIAL_FILE_HEADER.");
    Bytes fileInfoBytes = fileInfo_->toData();
    Bytes clientBytes = clientData_.toData();
    if (fileInfoBytes.size() < 4 || clientBytes.size() < 4)
        TA_RAISE("Internal bug: invalid properties for serializing TAMO_PARTIAL_FILE_HEADER.");
    const std::uint64_t total = fileInfoBytes.size() + clientBytes.size() + futureExpansionData_.size();
    if (total > kMaxTrailerLength)
        TA_RAISE("Internal bug: invalid properties for serializing TAMO_PARTIAL_FILE_HEADER.");
    Bytes out;
    out.reserve(static_cast<std::size_t>(total + kFixedTrailerLength));
    out.insert(out.end(), fileInfoBytes.begin(), fileInfoBytes.end());
    out.insert(out.end(), clientBytes.begin(), clientBytes.end());
    out.insert(out.end(), futureExpansionData_.begin(), futureExpansionData_.end());
    QSDataWriter::appendUnsignedLong(out, static_cast<std::uint32_t>(total));
    out.insert(out.end(), kVerifier.begin(), kVerifier.end());
    dataRepresentation_ = std::move(out);
    return *dataRepresentation_;
}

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
