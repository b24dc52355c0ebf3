/*
 * Gives a sender the next piece of an item's stream, read from the partial file or pulled from a
 * serializer. One offset counts the bytes served from both, so the stream limit holds across the
 * switch. The partial file is asked for its header offset before lock_ is taken; once the lock is
 * held, the provider checks that it still has the same file. The setters let the writer's thread
 * change the source between two pulls.
 */
#include "protocol/TAPartialFileDataProvider.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "foundation/VarendalUtilities.h"
#include "protocol/TAFileHandle.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TASerializer.h"

TAPartialFileDataProvider::TAPartialFileDataProvider() = default;
TAPartialFileDataProvider::~TAPartialFileDataProvider() = default;

std::optional<Bytes> TAPartialFileDataProvider::provideDataOfLength(std::uint32_t n) {
    // Ask the partial file first, with no lock of ours held (lock order).
    std::shared_ptr<TAPartialFile> file = partialFile();
    std::uint64_t headerOffset = 0;
    std::string path;
    if (file) {
        headerOffset = file->headerOffset();
        bool needsHandle;
        {
            std::lock_guard guard(lock_);
            needsHandle = !fileHandle_;
        }
        // The path is needed just for opening, so later pulls with an open handle skip the
        // question.
        if (needsHandle) path = file->localPath();
    }

    std::optional<Bytes> piece;
    {
        std::unique_lock guard(lock_);
        if (stopped_) return std::nullopt;
        if (busy_) {
            return std::nullopt;
        } else if (partialFile_) {
            if (partialFile_ != file) return std::nullopt;  // switched meanwhile: ask again
            // The trailer starts at the header offset, so reading past it would serve trailer
            // bytes as stream. With a limit of 1000, a header offset of 700 and 600 bytes served,
            // a request for 300 gets at most 100.
            const std::uint64_t end = limit_ ? std::min(*limit_, headerOffset) : headerOffset;
            const std::uint64_t c = currentOffset_;
            if (c < end) {
                // Opened at the first byte to serve, as the file need not exist while the header
                // offset is 0.
                if (!fileHandle_ && !path.empty())
                    fileHandle_ = TAFileHandle::qs_advisoryLockedFileHandleForReadingAtPath(path);
                if (!fileHandle_) throw TAFileHandleOperationException(qsFormat("Could not open '%@' for reading.", path));
                Bytes bytes(static_cast<std::size_t>(std::min<std::uint64_t>(n, end - c)));
                ssize_t got;
                do {
                    got = ::pread(fileHandle_->fileDescriptor(), bytes.data(), bytes.size(), static_cast<off_t>(c));
                } while (got < 0 && errno == EINTR);
                // Bytes below the header offset should be on disk, so an end of file here is an
                // error; a short read is fine and the next pull goes on from there.
                if (got <= 0) throw TAFileHandleOperationException(qsFormat("Could not read '%@'.", path));
                bytes.resize(static_cast<std::size_t>(got));
                currentOffset_ += bytes.size();
                return bytes;
            }
            // At the end of what is on disk: the writer may still add more.
            return std::nullopt;
        } else if (serializer_) {
            std::uint32_t want = n;
            if (limit_) {
                if (currentOffset_ >= *limit_) return std::nullopt;
                want = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, *limit_ - currentOffset_));
            }
            // The serializer gets no offset from here and must already stand at currentOffset_
            // when it is set.
            piece = serializer_->provideDataOfLength(want);
            if (piece) currentOffset_ += piece->size();
            return piece;
        } else {
            guard.unlock();
            TA_RAISE("bad programmer!");
        }
    }
    return std::nullopt;
}

std::uint64_t TAPartialFileDataProvider::currentOffset() const {
    std::lock_guard guard(lock_);
    return currentOffset_;
}

void TAPartialFileDataProvider::setStartingOffset(std::uint64_t offset) {
    std::lock_guard guard(lock_);
    startingOffset_ = offset;
    currentOffset_ = offset;
}

void TAPartialFileDataProvider::setStreamLimit(std::optional<std::uint64_t> limit) {
    std::lock_guard guard(lock_);
    limit_ = limit;
}

std::uint64_t TAPartialFileDataProvider::streamFormatLength() const {
    auto file = partialFile();
    if (!file) return 0;
    return file->partialFileHeader().fileInfo()->totalStreamLength();
}

// The copy keeps the file alive for the caller even if the provider switches or stops right after.
std::shared_ptr<TAPartialFile> TAPartialFileDataProvider::partialFile() const {
    std::lock_guard guard(lock_);
    return partialFile_;
}

void TAPartialFileDataProvider::setPartialFile(std::shared_ptr<TAPartialFile> file) {
    std::shared_ptr<TAPartialFile> old;
    std::lock_guard guard(lock_);
    old = std::exchange(partialFile_, std::move(file));
    // `old` may be the last owner; it is released after the lock (declared first).
}

// With an empty handle the next read opens the file by its path again.
void TAPartialFileDataProvider::setFileHandle(std::unique_ptr<TAFileHandle> handle) {
    std::lock_guard guard(lock_);
    fileHandle_ = std::move(handle);
}

// Has no effect while a partial file is set, since that is looked at first. The switch therefore
// also needs setPartialFile(nullptr), and clearing the file before a serializer is there makes a
// pull raise unless the provider is busy.
void TAPartialFileDataProvider::setSerializer(std::shared_ptr<TASerializer> serializer) {
    std::lock_guard guard(lock_);
    serializer_ = std::move(serializer);
}

void TAPartialFileDataProvider::setBusy(bool busy) {
    std::lock_guard guard(lock_);
    busy_ = busy;
}

bool TAPartialFileDataProvider::isStopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

void TAPartialFileDataProvider::stop() {
    // Declared before the guard so that they are released after the unlock: a last reference
    // destroys the partial file, which writes its buffered bytes, and that must not happen under
    // lock_.
    std::shared_ptr<TAPartialFile> old;
    std::shared_ptr<TASerializer> oldSerializer;
    std::lock_guard guard(lock_);
    stopped_ = true;
    old = std::move(partialFile_);
    oldSerializer = std::move(serializer_);
    fileHandle_.reset();
}
