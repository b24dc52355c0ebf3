/*
 * Gathers an incoming stream into a resumable file: stream bytes first, then a trailer describing
 * the transfer, which each write moves along behind the new bytes. Received data collects in a
 * memory buffer and goes to disk from the writer's thread or through a write-behind queue; a
 * stream that ends before its first flush never becomes a partial file. A writer has to be claimed
 * before data is accepted, and once the stream is complete a deserializer turns it into the final
 * item. Offsets, the queued byte count, the queue's error and the file reference are shared
 * between threads under lock_.
 */
#include "protocol/TAPartialFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "foundation/QSSystemAdditions.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/PathNames.h"
#include "protocol/TADeserializer.h"
#include "protocol/TAFileHandle.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFileDataProvider.h"
#include "protocol/TAPartialFileManager.h"
#include "protocol/TASerializer.h"
#include "protocol/TAWriteBehindQueue.h"

namespace {

// The shared advisory lock every transfer handle holds; false only when
// another process holds the file exclusively.
bool takeSharedLock(int fd, bool& locked) {
    // LOCK_NB makes a conflicting exclusive lock fail at once with EWOULDBLOCK, so a transfer is
    // refused rather than stalled.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        locked = true;
        return true;
    }
    locked = false;
    return errno != EWOULDBLOCK;  // a file system without locks gives a plain handle
}

// Stores the code most significant byte first, whatever the host's order: 0x01020304 becomes the
// bytes 01 02 03 04. isUnreadablePartialFile() reads the marks back with readBE32(), so the two
// must keep the same order.
void putCode(tamo::files::FinderInfo& info, std::size_t offset, std::uint32_t code) {
    info[offset] = std::uint8_t(code >> 24);
    info[offset + 1] = std::uint8_t(code >> 16);
    info[offset + 2] = std::uint8_t(code >> 8);
    info[offset + 3] = std::uint8_t(code);
}

}  // namespace

// Without a destination the parent folder of the path is used. That lookup can come back empty,
// which is why both factories test destination_ before going on. The one extra reserved byte
// matches writeData(), which lets the buffer fill to its capacity and flushes only beyond it.
TAPartialFile::TAPartialFile(std::string path, std::shared_ptr<TADestinationFolder> destination)
    : path_(std::move(path)), destination_(std::move(destination)) {
    if (!destination_) destination_ = TADestinationFolder::forParentOf(path_);
    writeBuffer_.reserve(kWriteBufferCapacity + 1);
}

// Returns the object already registered for this path if there is one, so two objects do not write
// the same file; the destination argument is then ignored. Otherwise the file is opened and its
// trailer read, and null means that either step failed.
std::shared_ptr<TAPartialFile> TAPartialFile::withFileOnDisk(const std::string& path,
                                                             std::shared_ptr<TADestinationFolder> destination) {
    if (auto existing = TAPartialFileManager::sharedManager().partialFileWithLocalPath(path)) return existing;
    std::shared_ptr<TAPartialFile> file(new TAPartialFile(path, std::move(destination)));
    if (!file->destination_ || !file->loadFromDisk()) return nullptr;
    TAPartialFileManager::sharedManager().addPartialFile(file);
    // Set only after registration, so an object dropped because loading failed does not try to
    // unregister itself in its destructor.
    file->registered_ = true;
    return file;
}

// Starts a new transfer without touching the disk: the file appears at suggestedPath with the
// first flush, or not at all if the whole stream fits in the buffer. Null means that the file info
// gave no header or that no destination folder was found.
std::shared_ptr<TAPartialFile> TAPartialFile::withFileInfo(std::shared_ptr<TAFileInfo> fileInfo,
                                                           std::optional<TAPartialFileClientData> clientData,
                                                           const std::string& suggestedPath,
                                                           std::shared_ptr<TADestinationFolder> destination) {
    auto header = TAPartialFileHeader::withFileInfo(std::move(fileInfo), std::move(clientData));
    if (!header) return nullptr;
    std::shared_ptr<TAPartialFile> file(new TAPartialFile(suggestedPath, std::move(destination)));
    if (!file->destination_) return nullptr;
    file->header_ = std::move(header);
    TAPartialFileManager::sharedManager().addPartialFile(file);
    file->registered_ = true;
    return file;
}

// Buffered bytes are saved only if a file is open; a stream that never reached the disk leaves
// nothing behind. Queued blocks hold a shared reference to this object, so it cannot be destroyed
// while one is still waiting to run.
TAPartialFile::~TAPartialFile() {
    VLOG_DEBUG("partial file %p being dealloc'd", static_cast<const void*>(this));
    if (registered_) TAPartialFileManager::sharedManager().removePartialFile(this);
    if (fileHandle_ && !writeBuffer_.empty()) {
        try {
            // rewriteHeader() throws on a failed write or an earlier background failure, and an
            // exception leaving a destructor would end the program.
            rewriteHeader();
        } catch (const std::exception& e) {
            VLOG_ALWAYS("Could not write the last received bytes of '%@': %@", localPath(), e.what());
        }
    }
}

// Fills the object from an existing partial file. Members are assigned only after the trailer has
// been read, and until release() the UniqueFd closes the descriptor on every early return.
bool TAPartialFile::loadFromDisk() {
    auto ref = TAFSRef::withPath(path_);
    if (!ref) return false;
    tamo::files::UniqueFd fd;
    if (!destination_->openFile(path_, O_RDWR, fd)) return false;
    bool locked = false;
    if (!takeSharedLock(fd.get(), locked)) return false;
    std::uint64_t offset = 0;
    // The offset reported here is where the trailer starts, which is also the number of stream
    // bytes on disk. The next write begins there and replaces the old trailer.
    auto header = TAPartialFileHeader::withPartialFileHandle(fd.get(), lastPathComponent(path_), &offset);
    if (!header) return false;
    header_ = std::move(header);
    fileHandle_ = std::make_unique<TAFileHandle>(fd.release(), locked);
    std::lock_guard guard(lock_);
    ref_ = std::move(*ref);
    headerOffset_ = offset;
    return true;
}

// Tries the unnamed way first, so the file gets its name only once it is marked and has its
// trailer. An empty reason after that attempt means the way is not available here, and the file is
// created by name instead; a reason that was set is final. Success leaves fileHandle_ and ref_
// set, and failure throws.
void TAPartialFile::createLocalFileAtPath(const std::string& path) {
    VLOG_DEBUG("createLocalFileAtPath: %@:", path);
    std::string reason;
    struct stat st {};
    auto existing = destination_->statItem(path, st);
    tamo::files::UniqueFd fd;
    TADestinationFolder::PinnedItem pinned;
    if (existing) {
        reason = "An existing file is in the way.";
    } else if (createUnnamedPartialFile(path, reason)) {
        return;
    } else if (!reason.empty()) {
        // Refused for a reason of its own: reported below.
    } else if (auto created = destination_->createFile(path, true, fd, &pinned); !created) {
        reason = created.message;
    } else {
        tamo::files::FinderInfo info{};
        putCode(info, tamo::files::kFinderInfoTypeOffset, kPartialFileType);
        putCode(info, tamo::files::kFinderInfoCreatorOffset, kPartialFileCreator);
        bool locked = false;
        if (!takeSharedLock(fd.get(), locked)) {
            reason = "Unable to set file handle.";
        } else if (auto marked = tamo::files::writeFinderInfo(pinned.path(), info); !marked) {
            reason = qsFormat("could not set file attrs: %@", path);
        } else {
            // Reopened through the descriptor just made rather than by path, so ref_ refers to
            // this very file even if the name has since been moved or replaced.
            std::string self = "/proc/self/fd/" + std::to_string(fd.get());
            TAFSRef ref = TAFSRef::adoptingDescriptor(::open(self.c_str(), O_PATH | O_CLOEXEC));
            if (!ref.isValid()) {
                reason = qsFormat("Failed to create local file %@; cannot make FSRef", path);
            } else {
                // The descriptor is handed over only after the last step that can refuse. The
                // return also skips the removal below, which is meant for files that did not get
                // this far.
                fileHandle_ = std::make_unique<TAFileHandle>(fd.release(), locked);
                std::lock_guard guard(lock_);
                ref_ = std::move(ref);
                return;
            }
        }
        // Nothing half-made stays behind: the next flush tries again.
        (void)destination_->removeFile(path);
        (void)tamo::files::removeResourceFork(path);
    }
    VLOG_DEBUG("createLocalFileAtPath (%@) failed: %@", path, reason);
    throw TAPartialFileException(qsFormat("Unable to create the partial file '%@': %@", path, reason));
}

// Makes a marked partial file that is complete before its name shows up. False with an empty
// reason asks the caller to use the named way; false with a reason is a refusal.
bool TAPartialFile::createUnnamed(const TADestinationFolder& destination, const std::string& path,
                                  const TAPartialFileHeader* header, tamo::files::UniqueFd& fd,
                                  TADestinationFolder::PinnedItem& pinned, std::string& reason) {
    const auto markAndTrail = [header](int made, std::string& why) {
        tamo::files::FinderInfo info{};
        putCode(info, tamo::files::kFinderInfoTypeOffset, kPartialFileType);
        putCode(info, tamo::files::kFinderInfoCreatorOffset, kPartialFileCreator);
        if (tamo::files::forceSidecarStore() ||
            ::fsetxattr(made, tamo::files::kFinderInfoAttribute, info.data(), info.size(), 0) != 0)
            return false;  // the marks would go to a sidecar, which needs the name
        if (header) {
            const Bytes& trailer = header->toData();
            // No stream bytes exist yet, so the trailer goes at offset 0, and the file can already
            // be read as a partial file holding zero bytes when it is linked.
            if (!qsPwriteFully(made, trailer, 0)) {
                why = std::strerror(errno);
                return false;
            }
            (void)TAPartialFileHeader::writeTrailerCopy(made, 0, &trailer);
        }
        return true;
    };
    const auto result = createAndLinkUnnamed(destination, path, true, markAndTrail, fd, pinned, reason);
    // Covers a name taken between the caller's own check and the link.
    if (result == UnnamedResult::nameTaken) reason = "An existing file is in the way.";
    return result == UnnamedResult::linked;
}

// Creates a file without a name in the target folder, lets fill complete it, then links it under
// the wanted name. On any result but linked, fd stays untouched and the unnamed file vanishes when
// its descriptor closes, so there is nothing to clean up.
TAPartialFile::UnnamedResult TAPartialFile::createAndLinkUnnamed(const TADestinationFolder& destination,
                                                                 const std::string& path, bool createMissingFolders,
                                                                 const UnnamedFill& fill, tamo::files::UniqueFd& fd,
                                                                 TADestinationFolder::PinnedItem& pinned,
                                                                 std::string& reason) {
    if (auto r = destination.pin(path, pinned, createMissingFolders); !r) {
        reason = r.message;
        return UnnamedResult::refused;
    }
    // Opened in the pinned parent itself because a hard link cannot cross file systems. A file
    // system that does not support O_TMPFILE fails here, which leads to the named way.
    tamo::files::UniqueFd made(::openat(pinned.parent.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (made.get() < 0) return UnnamedResult::namedWay;
    if (!fill(made.get(), reason)) return reason.empty() ? UnnamedResult::namedWay : UnnamedResult::refused;
    const std::string self = "/proc/self/fd/" + std::to_string(made.get());
    // AT_SYMLINK_FOLLOW makes the link go to the open file behind the /proc entry instead of to
    // that symbolic link. linkat() never replaces an existing name; it fails with EEXIST.
    if (::linkat(AT_FDCWD, self.c_str(), pinned.parent.get(), pinned.name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        // Kept before logging, which could change errno.
        const int err = errno;
        VLOG_DEBUG("Cannot link '%@': %@", path, std::strerror(err));
        // Only a taken name is a refusal; otherwise (no /proc in a confined
        // server, say) the named way is tried.
        return err == EEXIST ? UnnamedResult::nameTaken : UnnamedResult::namedWay;
    }
    fd = std::move(made);
    return UnnamedResult::linked;
}

// True only for a regular file that carries the partial-file marks but whose trailer cannot be
// read. A file that cannot be opened, or has no marks, gives false. O_NONBLOCK keeps the open from
// hanging on a FIFO, and O_NOFOLLOW refuses a symbolic link as the last component.
bool TAPartialFile::isUnreadablePartialFile(const std::string& path) {
    tamo::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    tamo::files::FinderInfo marks{};
    // Type and creator take four bytes each, so fewer than eight, or -1 for a missing attribute,
    // is not enough to judge by.
    if (::fgetxattr(fd.get(), tamo::files::kFinderInfoAttribute, marks.data(), marks.size()) < 8) {
        // Where the marks live in the sidecar.
        if (!tamo::files::readFinderInfo(path, marks)) return false;
    }
    if (tamo::files::readBE32(marks.data()) != kPartialFileType ||
        tamo::files::readBE32(marks.data() + 4) != kPartialFileCreator)
        return false;
    return !TAPartialFileHeader::withPartialFileHandle(fd.get(), lastPathComponent(path), nullptr);
}

// Adds to createUnnamed() what a live transfer needs, the lock, the handle and the reference.
// Since the file already has its name by then, a failure in these steps must unlink it again, or
// the next attempt would find it in the way.
bool TAPartialFile::createUnnamedPartialFile(const std::string& path, std::string& reason) {
    // With stream bytes already counted, a fresh file with its trailer at 0 would not match the
    // offset.
    if (headerOffset() != 0) return false;  // only a new, empty partial file is made this way
    TADestinationFolder::PinnedItem pinned;
    tamo::files::UniqueFd fd;
    if (!createUnnamed(*destination_, path, &*header_, fd, pinned, reason)) return false;
    bool locked = false;
    if (!takeSharedLock(fd.get(), locked)) {
        (void)::unlinkat(pinned.parent.get(), pinned.name.c_str(), 0);
        reason = "Unable to set file handle.";
        return false;
    }
    // By its new name: the unnamed file's own descriptor still names no folder entry.
    TAFSRef ref = TAFSRef::adoptingDescriptor(
        ::openat(pinned.parent.get(), pinned.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!ref.isValid()) {
        (void)::unlinkat(pinned.parent.get(), pinned.name.c_str(), 0);
        reason = "cannot make FSRef";
        return false;
    }
    fileHandle_ = std::make_unique<TAFileHandle>(fd.release(), locked);
    std::lock_guard guard(lock_);
    ref_ = std::move(ref);
    return true;
}

// A claim succeeds if nobody holds the file or the same writer asks again; another writer is
// refused. Null drops the claim whoever holds it, unlike removeCurrentWriter(), which works only
// for the holder.
bool TAPartialFile::setCurrentWriter(const void* writer) {
    std::lock_guard guard(lock_);
    if (writer == nullptr) {
        currentWriter_ = nullptr;
        return true;
    }
    if (currentWriter_ != nullptr && currentWriter_ != writer) return false;
    currentWriter_ = writer;
    return true;
}

bool TAPartialFile::removeCurrentWriter(const void* writer) {
    std::lock_guard guard(lock_);
    if (currentWriter_ != writer) return false;
    currentWriter_ = nullptr;
    return true;
}

const void* TAPartialFile::currentWriter() const {
    std::lock_guard guard(lock_);
    return currentWriter_;
}

// Waits until the old queue's bytes are written, so blocks from two queues can never write at the
// same header offset.
void TAPartialFile::setWriteBehindQueue(std::shared_ptr<TAWriteBehindQueue> queue, BehindObserver observer) {
    waitForWritesBehind();
    writeBehind_ = std::move(queue);
    behindObserver_ = std::move(observer);
}

// Takes stream bytes in order and returns true only when this call made the file appear on disk.
// It throws if no writer has claimed the file or an earlier queued write failed.
bool TAPartialFile::writeData(std::span<const std::uint8_t> bytes) {
    if (currentWriter() == nullptr) {
        VLOG_DEBUG("no writer error, debug here.");
        throw TAPartialFileException(qsFormat("No task has claimed '%@' for writing.", localPath()));
    }
    throwIfWriteBehindFailed();
    writeBuffer_.insert(writeBuffer_.end(), bytes.begin(), bytes.end());
    // A buffer filled exactly to capacity stays in memory; one byte more sends all of it out.
    if (writeBuffer_.size() > kWriteBufferCapacity) return writeBehind_ ? writeBufferBehind() : flushWriteBuffer();
    return false;
}

// Does nothing for an empty buffer, whereas rewriteHeader() writes the trailer, and creates the
// file, even then.
bool TAPartialFile::flushWriteBuffer() {
    if (writeBuffer_.empty()) return false;
    return rewriteHeader();
}

// Hands the full buffer to the queue and starts a new one, so the writer can go on receiving.
bool TAPartialFile::writeBufferBehind() {
    // The file is made here, on the writer's thread, which tells whoever
    // watches that it appeared; its bytes follow on the queue's thread.
    bool created = false;
    if (!fileHandle_) {
        createLocalFileAtPath(localPath());
        created = true;
    }
    auto bytes = std::make_shared<Bytes>(std::move(writeBuffer_));
    writeBuffer_ = Bytes();
    writeBuffer_.reserve(kWriteBufferCapacity + 1);
    {
        // Counted before the block is queued: it may run at once, and subtracting first would wrap
        // the unsigned count.
        std::lock_guard guard(lock_);
        bytesBehind_ += bytes->size();
    }
    const std::size_t size = bytes->size();
    // The observer hears +size now and -size when the block is finished, so its sum is what still
    // waits. With an observer set, enqueue() is told not to wait for room.
    if (behindObserver_) behindObserver_(std::int64_t(size));
    writeBehind_->enqueue(
        [self = shared_from_this(), bytes, observer = behindObserver_] {
            std::string failure;
            bool skipped = false;
            {
                std::lock_guard guard(self->lock_);
                // After a failed write the header offset no longer meets
                // these bytes' place in the stream: they are not written.
                skipped = !self->writeBehindError_.empty();
            }
            if (!skipped) {
                try {
                    (void)self->writeAtHeaderOffset(*bytes);
                } catch (const std::exception& e) {
                    failure = TAException::messageOf(e);
                    if (failure.empty()) failure = "Unable to write to the partial file.";
                }
            }
            {
                // Subtracted for failed and skipped blocks too, or waitForWritesBehind() would
                // never return. Only the first failure is kept, as later ones are merely skipped.
                std::lock_guard guard(self->lock_);
                self->bytesBehind_ -= bytes->size();
                if (!failure.empty() && self->writeBehindError_.empty()) self->writeBehindError_ = failure;
            }
            self->writesBehindDone_.notify_all();
            if (observer) observer(-std::int64_t(bytes->size()));
        },
        size, /*waitForRoom=*/!behindObserver_);
    return created;
}

// Must not be called from a queued block: its own bytes are subtracted only at its end, so it
// would wait for itself. That is why the block calls writeAtHeaderOffset() and not
// rewriteHeader().
void TAPartialFile::waitForWritesBehind() const {
    std::unique_lock guard(lock_);
    writesBehindDone_.wait(guard, [&] { return bytesBehind_ == 0; });
}

// Brings a failure from the queue's thread to the caller's. The error is not reset here, so every
// later check throws as well.
void TAPartialFile::throwIfWriteBehindFailed() const {
    std::lock_guard guard(lock_);
    if (!writeBehindError_.empty()) throw TAPartialFileException(writeBehindError_);
}

// Queued bytes come earlier in the stream than the buffer, so they must land first. The buffer is
// cleared only after a successful write; if that throws, the bytes are still there.
bool TAPartialFile::rewriteHeader() {
    waitForWritesBehind();
    throwIfWriteBehindFailed();
    const bool created = writeAtHeaderOffset(writeBuffer_);
    writeBuffer_.clear();
    return created;
}

// Writes bytes over the old trailer and puts the trailer after them. With the offset at 1000, 300
// bytes and an 80-byte trailer, 380 bytes go to 1000, the new offset is 1300 and the file ends at
// 1380; a file that was 1400 long is cut to that.
bool TAPartialFile::writeAtHeaderOffset(const Bytes& bytes) {
    bool created = false;
    if (!fileHandle_) {
        createLocalFileAtPath(localPath());
        created = true;
    }
    const int fd = fileHandle_->fileDescriptor();
    const std::uint64_t offset = headerOffset();
    const Bytes& trailer = header_->toData();
    // The copy names bytes already on disk before the write that could be cut.
    if (created) (void)TAPartialFileHeader::writeTrailerCopy(fd, offset, &trailer);
    // Stream bytes and trailer in one write, so the file ends in a whole
    // trailer again as soon as the write returns.
    Bytes out;
    out.reserve(bytes.size() + trailer.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), trailer.begin(), trailer.end());
    if (!qsPwriteFully(fd, out, offset)) {
        // Saved because the recovery calls below overwrite errno.
        const int err = errno;
        // Put the old trailer back so the bytes already on disk stay resumable.
        (void)qsPwriteFully(fd, trailer, offset);
        (void)::ftruncate(fd, static_cast<off_t>(offset + trailer.size()));
        throw TAPartialFileException(
            qsFormat("Unable to write to the partial file '%@': %@", localPath(), std::strerror(err)));
    }
    const std::uint64_t newOffset = offset + bytes.size();
    const std::uint64_t end = newOffset + trailer.size();
    struct stat st {};
    // A trailer read from disk may have been longer than the one written now.
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > end) {
        if (::ftruncate(fd, static_cast<off_t>(end)) != 0)
            throw TAPartialFileException(qsFormat("Unable to write to the partial file '%@'.", localPath()));
    }
    (void)TAPartialFileHeader::writeTrailerCopy(fd, newOffset, &trailer);
    // Only now, with the bytes and the trailer after them on disk.
    setHeaderOffset(newOffset);
    return created;
}

// Queued blocks write through fileHandle_, so it may go only after they are done. Bytes still in
// the buffer are not written here.
void TAPartialFile::close() {
    waitForWritesBehind();
    fileHandle_.reset();
}

// Adds the three places a byte can be: 1000 on disk, 200 queued and 50 buffered make 1250.
std::uint64_t TAPartialFile::bytesReceived() const {
    std::lock_guard guard(lock_);
    return headerOffset_ + bytesBehind_ + writeBuffer_.size();
}

std::uint64_t TAPartialFile::bytesRemaining() const {
    const std::uint64_t total = header_->fileInfo()->totalStreamLength();
    const std::uint64_t received = bytesReceived();
    // Clamped because the subtraction is unsigned: 120 received of 100 gives 0, not a huge number.
    return received >= total ? 0 : total - received;
}

bool TAPartialFile::isDeserializable() const {
    return bytesRemaining() == 0 && bytesReceived() >= header_->fileInfo()->totalStreamLength();
}

// Ends a transfer in one of three ways: incomplete, with the bytes saved for resuming; failed,
// with the deserializer's message; or completed, with the path of the final item. Write errors are
// thrown instead.
TAPartialFileCompletion TAPartialFile::closeAndDeserializeIfComplete() {
    // Queued writes are settled first, so the completeness test below counts only bytes that
    // really arrived on disk or are still buffered.
    waitForWritesBehind();
    throwIfWriteBehindFailed();
    TAPartialFileCompletion result;
    if (!isDeserializable()) {
        VLOG_DEBUG("File is not deserializable: %@", localPath());
        // What arrived goes to disk with its trailer now, however little it
        // is: a later transfer resumes from it.
        if (!writeBuffer_.empty() || !isOnDisk()) rewriteHeader();
        result.status = TAPartialFileCompletionStatus::incomplete;
        return result;
    }
    std::shared_ptr<TADeserializer> deserializer;
    if (isOnDisk()) {
        // Flushed before closing: without a handle, a flush would try to create the file again and
        // find it in its own way.
        flushWriteBuffer();
        close();
        deserializer = TASerializer::deserializerWithPath(localPath());
    } else {
        // Never reached the disk as a partial file: written directly.
        close();
        deserializer = std::make_shared<TADeserializer>(writeBuffer_, header_->fileInfo(), localPath());
        deserializer->setNameKnownFree(nameKnownFree_);
    }
    deserializer->setDestination(destination_);
    if (deserializeWithDeserializer(*deserializer) != 0) {
        result.status = TAPartialFileCompletionStatus::failed;
        result.errorMessage = deserializer->errorMessage();
        // The object stays registered and keeps its buffer and reference, since only success
        // clears them.
        return result;
    }
    writeBuffer_.clear();
    {
        std::lock_guard guard(lock_);
        // From here isOnDisk() is false and localPath() falls back to path_.
        ref_ = TAFSRef();  // the path now names the final item, not a partial file
    }
    if (registered_) {
        TAPartialFileManager::sharedManager().removePartialFile(this);
        // Keeps the destructor from unregistering a second time.
        registered_ = false;
    }
    result.status = TAPartialFileCompletionStatus::completed;
    result.outputPath = deserializer->outputPath();
    result.warnings = deserializer->warnings();
    return result;
}

// Holds the data providers busy while the item is produced, then moves them to the finished item
// or, on a nonzero code, stops them. The handle is released before the deserializer runs.
int TAPartialFile::deserializeWithDeserializer(TADeserializer& deserializer) {
    VLOG_DEBUG("%@ deserializeWithDeserializer", description());
    waitForWritesBehind();
    fileHandle_.reset();
    setDataProvidersBusy(true);
    deserializer.setShouldRenameWhenDone(false);
    deserializer.setShouldWriteFinderComments(true);
    const int code = deserializer.run();
    if (code != 0)
        stopDataProviders();
    else
        switchDataProviders(deserializer.outputPath());
    return code;
}

// The list keeps only weak references, so a provider's lifetime is its user's affair and expired
// entries are skipped wherever the list is walked.
std::shared_ptr<TAPartialFileDataProvider> TAPartialFile::newDataProvider() {
    auto provider = std::make_shared<TAPartialFileDataProvider>();
    provider->setPartialFile(shared_from_this());
    std::lock_guard guard(lock_);
    providers_.push_back(provider);
    return provider;
}

void TAPartialFile::unregisterDataProvider(const std::shared_ptr<TAPartialFileDataProvider>& provider) {
    // Also drops entries whose provider is already gone.
    auto self = shared_from_this();  // the provider may hold the last other reference
    provider->stop();
    std::lock_guard guard(lock_);
    std::erase_if(providers_, [&](const auto& weak) {
        auto live = weak.lock();
        return !live || live == provider;
    });
}

void TAPartialFile::setDataProvidersBusy(bool busy) {
    std::lock_guard guard(lock_);
    for (auto& weak : providers_)
        if (auto provider = weak.lock()) provider->setBusy(busy);
}

// Lets each provider continue from its current offset, now reading the finished item through a
// serializer. The serializer is set before busy is lifted, so a provider does not resume without a
// source; one that gets no serializer is stopped.
void TAPartialFile::switchDataProviders(const std::string& path) {
    // setPartialFile(nullptr) may release the last outside reference, and the object must outlive
    // the loop and the held lock.
    auto self = shared_from_this();
    std::lock_guard guard(lock_);
    for (auto& weak : providers_) {
        auto provider = weak.lock();
        if (!provider) continue;
        if (auto serializer = TASerializer::serializerWithPath(path, provider->currentOffset())) {
            provider->setSerializer(std::move(serializer));
            provider->setPartialFile(nullptr);
            provider->setBusy(false);
        } else {
            VLOG_DEBUG("TAPartialFile could not make serializer for his little buddy TAPartialFileDataProvider. Stopping.");
            provider->stop();
        }
    }
}

void TAPartialFile::stopDataProviders() {
    auto self = shared_from_this();
    std::lock_guard guard(lock_);
    for (auto& weak : providers_)
        if (auto provider = weak.lock()) provider->stop();
    providers_.clear();
}

// Asks the reference first, so a file moved during the transfer is reported where it is now.
// Before creation, and after completion, path_ answers.
std::string TAPartialFile::localPath() const {
    std::lock_guard guard(lock_);
    if (auto current = ref_.path()) return *current;
    return path_;
}

std::uint64_t TAPartialFile::headerOffset() const {
    std::lock_guard guard(lock_);
    return headerOffset_;
}

void TAPartialFile::setHeaderOffset(std::uint64_t offset) {
    std::lock_guard guard(lock_);
    headerOffset_ = offset;
}

// Depends on the reference and not on the handle, so it stays true after close().
bool TAPartialFile::isOnDisk() const {
    std::lock_guard guard(lock_);
    return ref_.isValid();
}

std::string TAPartialFile::description() const {
    return qsFormat("{%@ @ %p: localPath: %@}", "TAPartialFile", static_cast<const void*>(this), localPath());
}
