// The trailer at the end of a partial file: what the item is (its transfer
// file information) and where it came from (the client record), written
// after the stream bytes received so far and found again from the file's end.
//
// Layout at the end of the file, integers big-endian:
//   H             received stream bytes end; the trailer starts here
//   H             UInt32 L1, then the L1 bytes of the file information record
//   H+4+L1        UInt32 L2, then the L2 bytes of the client record
//   H+8+L1+L2     E reserved bytes (none in trailers we write)
//   end-39        UInt32 T = (4+L1) + (4+L2) + E
//   end-35        the 35 bytes "Tamo Encoded File Orrowfelltrailers"
// so H = end - 39 - T, the number of stream bytes on disk.
//
// While the item arrives, the attribute "user.tamo.partialTrailer" keeps a
// copy of the last whole trailer: 8 bytes big-endian H, then the trailer.
// A write that a kill cuts can overwrite the trailer in the file, but never
// the stream bytes before the H the copy names, so the file is read through
// the copy then (from at most what is on disk). The copy goes when the item
// is finished. On a file system without user attributes there is no copy.
//
// The serializer and deserializer also use a header as a plain holder of an
// item's file information, without any file. A plain value, confined to one
// thread at a time; the file information is shared (std::shared_ptr) with
// whoever handed it in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/QSBytes.h"
#include "protocol/TAPartialFileClientData.h"

class TAFileInfo;

class TAPartialFileHeader {
public:
    static constexpr std::string_view kVerifier = "Tamo Encoded File Orrowfelltrailers";
    // The verifier and the total length in front of it.
    static constexpr std::uint64_t kFixedTrailerLength = 39;
    // The records inside never come near this (strings are at most 64 KB, the
    // client record at most 1 MB); a larger total is damage, and reading it
    // would only waste memory.
    static constexpr std::uint64_t kMaxTrailerLength = 16 * 1024 * 1024;

    static constexpr const char* kTrailerCopyAttribute = "user.tamo.partialTrailer";

    // A trailer for a new item; empty when there is no file information. No
    // client record stands for an empty one.
    static std::optional<TAPartialFileHeader> withFileInfo(std::shared_ptr<TAFileInfo> fileInfo,
                                                           std::optional<TAPartialFileClientData> clientData = {});

    // Reads the trailer of the open file `fd` (only pread and fstat are used,
    // so the descriptor's offset does not move). The item takes `inputFileName`
    // as its name: the partial file's own name on disk. `headerOffset`, when
    // given, receives where the trailer starts. Empty for any file without a
    // whole, valid trailer: too short, no verifier, lengths that do not fit
    // the file (checked in 64 bits before anything is read), records that do
    // not decode, unless its trailer copy is whole: the header offset is then
    // the copy's, or the file's length when that is less. Nothing is
    // repaired or logged.
    static std::optional<TAPartialFileHeader> withPartialFileHandle(int fd, const std::string& inputFileName,
                                                                    std::uint64_t* headerOffset = nullptr);
    // Keeps (or, with no trailer, removes) the copy on the open file `fd`;
    // false when the file system keeps none.
    static bool writeTrailerCopy(int fd, std::uint64_t headerOffset, const Bytes* trailer);

    // The encoded trailer, from the file information record to the verifier.
    // Encoded once and reused until a setter changes the trailer.
    const Bytes& toData() const;

    const std::shared_ptr<TAFileInfo>& fileInfo() const { return fileInfo_; }
    void setFileInfo(std::shared_ptr<TAFileInfo> fileInfo);
    const TAPartialFileClientData& clientData() const { return clientData_; }
    void setClientData(TAPartialFileClientData clientData);
    const Bytes& futureExpansionData() const { return futureExpansionData_; }
    void setFutureExpansionData(Bytes data);

private:
    TAPartialFileHeader() = default;
    // Decodes a whole trailer, from the first record to the verifier.
    static std::optional<TAPartialFileHeader> decode(std::span<const std::uint8_t> trailer, const std::string& name);

    std::shared_ptr<TAFileInfo> fileInfo_;
    TAPartialFileClientData clientData_;
    Bytes futureExpansionData_;
    mutable std::optional<Bytes> dataRepresentation_;
};
