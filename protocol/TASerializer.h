// One local file as its transfer stream: the bytes of its data fork followed
// by the bytes of its resource fork, served from a start offset in pieces.
//
// The fork lengths are taken once, at preflight, and are the lengths the
// sender announces; the stream never serves more than they add up to. A
// file that grows meanwhile does not spill data-fork bytes into the fork's
// part, and one that shrinks ends in a read failure ("Could not read file.",
// TASerializerReadException) rather than a sender waiting forever.
//
// Made for one item and pulled by one thread at a time (the sending task's,
// or a partial file's data provider under its lock after the partial file
// was completed). Owns its open file; destroying it closes the file.
// TADeserializer builds on it for the error recording and the holder of the
// item's file information.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/QSBytes.h"
#include "foundation/QSException.h"
#include "protocol/TAPartialFileHeader.h"
#include "protocol/TAStreamSource.h"

class TAFileHandle;
class TAFileInfo;
class TADeserializer;

// A read of the item failed or ended before the length announced for it.
TA_DECLARE_EXCEPTION(TASerializerReadException, TAException);

class TASerializer : public TAStreamSource {
public:
    // Error codes of the serializer (the deserializer's are 101 to 117).
    static constexpr int kOutputExistsError = 2;
    static constexpr int kInputError = 3;
    static constexpr int kOutputError = 4;
    static constexpr int kNoInputPathError = 5;
    static constexpr int kWriteError = 7;
    static constexpr int kResourceForkError = 8;

    // The serializer of the item at `path` (a regular file: not a folder, a
    // symbolic link, a pipe, a socket or a device; links in the last
    // component not followed), positioned at `offset`; nullptr otherwise.
    // Its open refuses what is not a regular file by then.
    static std::shared_ptr<TASerializer> serializerWithPath(const std::string& path, std::uint64_t offset = 0);
    // The partial-file form of the deserializer for the partial file at `path`.
    static std::shared_ptr<TADeserializer> deserializerWithPath(const std::string& path);

    explicit TASerializer(std::string inputPath, std::uint64_t offset = 0);
    ~TASerializer() override;
    TASerializer(const TASerializer&) = delete;
    TASerializer& operator=(const TASerializer&) = delete;

    // Reads the file's information fresh from disk and opens it; 0 or an error code.
    virtual int preflight();
    // The same with the item's information just read by the caller, whose
    // fork lengths become the stream's: a sender announces exactly what the
    // serializer serves, and reads the item's metadata once.
    int preflightWithFileInfo(std::shared_ptr<TAFileInfo> info);
    virtual int createFileHandles();

    // At most n bytes of the stream, never more than the lengths preflight
    // found; empty at the end. A failed preflight raises
    // TAInternalInconsistencyException on the first request and answers
    // empty afterwards; a failed read raises TASerializerReadException.
    std::optional<Bytes> provideDataOfLength(std::uint32_t n) override;

    // Writes the stream from the position to the output path (created, never
    // replaced) or, without one, to standard output; 0 or an error code.
    virtual int run();

    std::uint64_t position() const { return position_; }
    // Preflights first while the length is still unknown.
    std::uint64_t streamFormatLength();
    bool isDone() { return position_ >= streamFormatLength(); }
    // Set before the first piece: the stream is read at the position.
    void setStartingOffset(std::uint64_t offset) override;
    std::uint64_t startingOffset() const { return startingOffset_; }

    void closeHandles();

    int error() const { return error_; }
    const std::string& errorMessage() const { return errorMessage_; }
    // Records a code and its text; answers the code.
    int error(int code, std::string message);

    const std::string& inputPath() const { return inputPath_; }
    const std::string& outputPath() const { return outputPath_; }
    void setOutputPath(std::string path) { outputPath_ = std::move(path); }
    // The item's information (and an empty client record) once preflighted.
    const std::optional<TAPartialFileHeader>& partialFileHeader() const { return partialFileHeader_; }

    std::string description() const;

protected:
    std::string inputPath_;
    std::string outputPath_;
    std::unique_ptr<TAFileHandle> inputHandle_;
    std::unique_ptr<TAFileHandle> outputHandle_;  // empty: standard output
    int error_ = 0;
    std::string errorMessage_;
    std::uint64_t startingOffset_ = 0;
    std::optional<TAPartialFileHeader> partialFileHeader_;
    std::uint64_t dataForkLength_ = 0;
    std::uint64_t resourceForkLength_ = 0;
    std::uint64_t streamFormatLength_ = 0;
    std::uint64_t position_ = 0;
    bool preflighted_ = false;
};
