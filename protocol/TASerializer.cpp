/*
 * Serves one file as a stream of its data fork followed by its resource fork, and can write that
 * stream to an output file or standard output. Either preflight fixes the fork lengths and opens
 * the handles; provideDataOfLength then cuts pieces at position_, which decides the fork to read
 * and moves on by the bytes obtained. Failures before reading are recorded through error() as
 * codes, while failed reads throw, and run() turns those throws back into a code.
 */
#include "protocol/TASerializer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/QSSystemAdditions.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/MacMetadataStore.h"
#include "protocol/TADeserializer.h"
#include "protocol/TAFileHandle.h"
#include "protocol/TAFileInfo.h"

namespace {
constexpr const char* kCouldNotReadFile = "Could not read file.";
}

std::shared_ptr<TASerializer> TASerializer::serializerWithPath(const std::string& path, std::uint64_t offset) {
    if (path.empty() || !tamo::files::CheckedPath::acceptable(path)) return nullptr;
    struct stat st {};
    // lstat does not follow a link in the last component, so a symbolic link fails the
    // regular-file test even when it points to a regular file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return std::make_shared<TASerializer>(path, offset);
}

std::shared_ptr<TADeserializer> TASerializer::deserializerWithPath(const std::string& path) {
    return std::make_shared<TADeserializer>(path);
}

TASerializer::TASerializer(std::string inputPath, std::uint64_t offset)
    : inputPath_(std::move(inputPath)), startingOffset_(offset), position_(offset) {}

TASerializer::~TASerializer() = default;

std::string TASerializer::description() const { return qsFormat("<TASerializer %p: %@>", this, inputPath_); }

int TASerializer::error(int code, std::string message) {
    error_ = code;
    errorMessage_ = std::move(message);
    return code;
}

int TASerializer::preflight() {
    // Set before any check, so a failed attempt also counts: later calls to provideDataOfLength,
    // streamFormatLength or run do not repeat it until closeHandles clears the flag.
    preflighted_ = true;
    if (inputPath_.empty()) return error(kNoInputPathError, "No input path was specified. \"\".");
    struct stat st {};
    // Here lstat only proves that something exists at the path; the type is judged in
    // createFileHandles, on the descriptor actually opened.
    if (!tamo::files::CheckedPath::acceptable(inputPath_) || ::lstat(inputPath_.c_str(), &st) != 0)
        return error(kInputError, qsFormat("Unable to obtain file attributes for path (%@).", inputPath_));
    auto header = TAPartialFileHeader::withFileInfo(TAFileInfo::infoWithFile(inputPath_, false));
    if (!header) return error(kInputError, "Unable to create partial file header.");
    partialFileHeader_ = std::move(header);
    const auto& info = *partialFileHeader_->fileInfo();
    dataForkLength_ = info.dataForkLength();
    resourceForkLength_ = info.resourceForkLength();
    // For a data fork of 1000 bytes and a resource fork of 200 the stream is 1200 bytes long, and
    // the resource fork starts at position 1000.
    streamFormatLength_ = dataForkLength_ + resourceForkLength_;
    return createFileHandles();
}

int TASerializer::preflightWithFileInfo(std::shared_ptr<TAFileInfo> info) {
    preflighted_ = true;
    if (inputPath_.empty()) return error(kNoInputPathError, "No input path was specified. \"\".");
    // The lengths come from the caller's record and are not compared with the disk here; a file
    // that is now shorter shows up as a failed read in provideDataOfLength.
    auto header = TAPartialFileHeader::withFileInfo(std::move(info));
    if (!header) return error(kInputError, "Unable to create partial file header.");
    partialFileHeader_ = std::move(header);
    const auto& recorded = *partialFileHeader_->fileInfo();
    dataForkLength_ = recorded.dataForkLength();
    resourceForkLength_ = recorded.resourceForkLength();
    streamFormatLength_ = dataForkLength_ + resourceForkLength_;
    return createFileHandles();
}

int TASerializer::createFileHandles() {
    if (inputPath_.empty()) return error(kInputError, "No input specified.");
    inputHandle_ = TAFileHandle::qs_advisoryLockedFileHandleForReadingAtPath(inputPath_);
    if (!inputHandle_) return error(kInputError, qsFormat("Unable to read input file \"%@\".", inputPath_));
    // What was opened is what is served: a file swapped for a pipe or a
    // device since it was looked at has no data to serve.
    struct stat opened {};
    if (::fstat(inputHandle_->fileDescriptor(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        inputHandle_.reset();
        return error(kInputError, qsFormat("Unable to read input file \"%@\".", inputPath_));
    }
    // A resource fork that was announced but has since vanished is caught here, before an output
    // file is created.
    if (resourceForkLength_ != 0) {
        std::uint64_t length = 0;
        if (!tamo::files::resourceForkLength(inputPath_, length) || length == 0) {
            inputHandle_.reset();
            return error(kResourceForkError, qsFormat("Unable to read resource fork of \"%@\".", inputPath_));
        }
    }
    if (!outputPath_.empty()) {
        // Created exclusively: an item already there (even a link) is never replaced.
        tamo::files::UniqueFd created(
            tamo::files::CheckedPath::acceptable(outputPath_)
                ? ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)
                : (errno = EINVAL, -1));
        if (!created) {
            // Only a name already taken gives kOutputExistsError. A path that is not acceptable
            // sets EINVAL above and so ends as kOutputError, like other failed opens.
            if (errno == EEXIST) return error(kOutputExistsError, qsFormat("Output file already exists. \"%@\".", outputPath_));
            return error(kOutputError, qsFormat("Unable to write output file. \"%@\".", outputPath_));
        }
        created.reset();
        outputHandle_ = TAFileHandle::qs_advisoryLockedFileHandleForWritingAtPath(outputPath_);
        if (!outputHandle_) return error(kOutputError, "Unable to create output file handle.");
    }
    return 0;
}

std::uint64_t TASerializer::streamFormatLength() {
    // Zero can mean either unknown or an empty item, and preflighted_ tells them apart, so an
    // empty file is not preflighted on every call. After a failed preflight the answer can still
    // be 0.
    if (streamFormatLength_ == 0 && !preflighted_) preflight();
    return streamFormatLength_;
}

void TASerializer::setStartingOffset(std::uint64_t offset) {
    // No seek is needed, since each read passes its own offset taken from position_.
    startingOffset_ = offset;
    position_ = offset;
}

void TASerializer::closeHandles() {
    inputHandle_.reset();
    outputHandle_.reset();
    // The next request preflights again and takes fresh lengths from disk, while position_ stays
    // where it was.
    preflighted_ = false;
}

std::optional<Bytes> TASerializer::provideDataOfLength(std::uint32_t n) {
    if (!preflighted_ && preflight() != 0)
        TA_RAISE("Serializer preflighting failed (%@ (%@) - %@).", description(), errorMessage_, inputPath_);
    // Callers take an empty optional as the end of the stream, so asking for 0 bytes looks the
    // same as being finished.
    if (!inputHandle_ || n == 0) return std::nullopt;

    const std::uint64_t p = position_;
    Bytes piece;
    if (p < dataForkLength_) {
        // Never past the length announced: a file that grew keeps its new
        // bytes out of the stream, whose next part is the resource fork.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, dataForkLength_ - p));
        piece.resize(want);
        ssize_t got;
        do {
            got = ::pread(inputHandle_->fileDescriptor(), piece.data(), want, static_cast<off_t>(p));
        } while (got < 0 && errno == EINTR);
        // Zero means end of file, which is a failure here because p is still below the announced
        // length. A short but non-empty read is accepted, and the next call continues after it.
        if (got <= 0) {
            // The file shrank below what was announced (or the read failed).
            VLOG_DEBUG("Read of '%@' ended at %llu of %llu data bytes", inputPath_, p, dataForkLength_);
            throw TASerializerReadException(kCouldNotReadFile);
        }
        piece.resize(static_cast<std::size_t>(got));
    } else if (p < streamFormatLength_) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, streamFormatLength_ - p));
        auto result = tamo::files::readResourceFork(inputPath_, p - dataForkLength_, want, piece);
        // An empty piece counts as a failure too: returned as data, it would leave position_
        // unchanged and the caller asking forever.
        if (!result || piece.empty()) {
            VLOG_DEBUG("Read of the resource fork of '%@' failed at %llu: %@", inputPath_, p - dataForkLength_,
                       result.message);
            throw TASerializerReadException(kCouldNotReadFile);
        }
        if (piece.size() > want) piece.resize(want);
    } else {
        // A starting offset at or beyond the stream's length also lands here, giving an empty
        // stream and no error.
        return std::nullopt;
    }
    // Reached only after a successful read, so a throw leaves the position at the first byte not
    // served.
    position_ += piece.size();
    return piece;
}

int TASerializer::run() {
    if (!preflighted_) {
        if (int code = preflight(); code != 0) return code;
    }
    for (;;) {
        std::optional<Bytes> piece;
        try {
            piece = provideData();
        } catch (const TASerializerReadException& e) {
            return error(kInputError, e.what());
        }
        // The end of the stream returns the recorded code, which is 0 unless something failed
        // earlier.
        if (!piece) return error_;
        // Checked before the output is chosen: if opening the output file failed in an earlier
        // preflight, outputHandle_ is empty, and the piece would otherwise go to standard output.
        if (error_ != 0) return error_;
        int fd = outputHandle_ ? outputHandle_->fileDescriptor() : STDOUT_FILENO;
        if (!qsWriteFully(fd, *piece)) return error(kWriteError, "An error occurred while writing data.");
    }
}
