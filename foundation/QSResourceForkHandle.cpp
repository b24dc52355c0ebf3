/*
 * Keeps a process-wide table of open resource forks, keyed by reference number, and builds a
 * handle with a cursor on top of it. An entry holds just a path and a permission: no descriptor is
 * kept in it, and each read or write looks up the entry and passes its path on. A handle adds the
 * position and the length taken when it was made, and gives its number back when closed or
 * destroyed. One mutex guards the table; it is held for lookups and changes, not while fork data
 * is read or written.
 */
#include "foundation/QSResourceForkHandle.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "foundation/VarendalLogger.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/FileOperations.h"
#include "platform/files/MacMetadataStore.h"

namespace tf = tamo::files;

namespace {

struct OpenFork {
    std::string path;
    std::int8_t permission = 0;
};

// Reference numbers are positive 16-bit values, handed out in turn.
constexpr std::int16_t kFirstRefNum = 1;
constexpr std::int16_t kLastRefNum = 32767;

std::mutex gForksLock;
std::map<std::int16_t, OpenFork> gOpenForks;  // guarded by gForksLock
std::int16_t gNextRefNum = kFirstRefNum;      // guarded by gForksLock

// Returns a copy, so the caller can work on the fork after the lock is released, even if another
// thread closes the entry. Must not be called with gForksLock held, as the mutex is not recursive.
std::optional<OpenFork> forkFor(std::int16_t refNum) {
    std::lock_guard lock(gForksLock);
    auto it = gOpenForks.find(refNum);
    if (it == gOpenForks.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::unique_ptr<QSResourceForkHandle> QSResourceForkHandle::handleForReadingAtPath(const std::string& path) {
    const std::int64_t size = sizeOfResourceFork(path);
    // Missing items (-1) and empty forks (0) stop here, before a table entry is made that would
    // need closing.
    if (size <= 0) return nullptr;
    const std::int16_t refNum = openResourceForkForReading(path);
    if (refNum <= 0) return nullptr;
    std::unique_ptr<QSResourceForkHandle> handle(new QSResourceForkHandle);
    handle->forkRefNum_ = refNum;
    handle->length_ = size;
    handle->isReadOnly_ = true;
    return handle;
}

std::unique_ptr<QSResourceForkHandle> QSResourceForkHandle::handleForWritingAtPath(const std::string& path) {
    const std::int64_t size = sizeOfResourceFork(path);
    const std::int16_t refNum = openResourceForkForWriting(path);
    if (refNum <= 0) return nullptr;
    std::unique_ptr<QSResourceForkHandle> handle(new QSResourceForkHandle);
    handle->forkRefNum_ = refNum;
    handle->length_ = size;
    handle->isReadOnly_ = false;
    return handle;
}

QSResourceForkHandle::~QSResourceForkHandle() {
    // A handle closed earlier must not close again: its number may since have been given to
    // another fork.
    if (!forkHasBeenClosed_) closeResourceFork(forkRefNum_);
}

std::optional<Bytes> QSResourceForkHandle::readDataOfLength(std::uint32_t n) {
    const std::int64_t remaining = bytesRemaining();
    // With length 100 and position 90, a request for 20 becomes 10 and a successful read leaves
    // the position at 100. A position past the end gives a negative remainder, which is raised to
    // 0.
    const std::int32_t count = std::int32_t(std::max<std::int64_t>(0, std::min<std::int64_t>(n, remaining)));
    auto data = readResourceFork(forkRefNum_, position_, count);
    if (data) position_ += std::int64_t(data->size());
    return data;
}

std::optional<Bytes> QSResourceForkHandle::readDataToEndOfFork() {
    const std::int64_t remaining = std::max<std::int64_t>(0, bytesRemaining());
    return readDataOfLength(std::uint32_t(std::min<std::int64_t>(remaining, UINT32_MAX)));
}

bool QSResourceForkHandle::writeData(std::span<const std::uint8_t> data) {
    // The position moves only after success, so a failed write can be repeated at the same offset.
    if (!writeToResourceFork(forkRefNum_, position_, data)) return false;
    position_ += std::int64_t(data.size());
    return true;
}

void QSResourceForkHandle::closeFork() {
    if (closeResourceFork(forkRefNum_)) forkHasBeenClosed_ = true;
}

std::int64_t QSResourceForkHandle::sizeOfResourceFork(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a link answers 0 and not the size of its target's fork.
    if (!tf::CheckedPath::acceptable(path) || ::lstat(path.c_str(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return 0;
    std::uint64_t length = 0;
    if (!tf::resourceForkLength(path, length)) return -1;
    return std::int64_t(length);
}

std::int16_t QSResourceForkHandle::openResourceForkForReading(const std::string& path) {
    return openResourceFork(path, kReadPermission);
}

std::int16_t QSResourceForkHandle::openResourceForkForWriting(const std::string& path) {
    return openResourceFork(path, kWritePermission);
}

std::int16_t QSResourceForkHandle::openResourceFork(const std::string& path, std::int8_t permission) {
    struct stat st;
    if (!tf::CheckedPath::acceptable(path) || ::lstat(path.c_str(), &st) != 0) {
        VLOG_DEBUG("WARNING: +[QSFileManager openResourceForWithPermissionFlag:] got error converting path \"%@\" to an "
                   "FSRef.",
                   path);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        VLOG_DEBUG("WARNING: +[QSFileManager openResourceForWithPermissionFlag:] called with a directory (%@) and not a "
                   "file",
                   path);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        VLOG_DEBUG("WARNING: +[QSFileManager openResourceForWithPermissionFlag:] cannot open fork.");
        return -1;
    }
    std::lock_guard lock(gForksLock);
    // With 32767 entries no number is free, and the search below would never end.
    if (gOpenForks.size() >= std::size_t(kLastRefNum)) {
        VLOG_DEBUG("WARNING: +[QSFileManager openResourceForWithPermissionFlag:] cannot open fork.");
        return -1;
    }
    while (gOpenForks.count(gNextRefNum)) gNextRefNum = gNextRefNum == kLastRefNum ? kFirstRefNum : gNextRefNum + 1;
    const std::int16_t refNum = gNextRefNum;
    // Moving on after use keeps a closed number from being reissued at once: after 1 and 2,
    // closing 1 still gives 3 next. Past 32767 it wraps to 1, since callers take 0 or less for
    // failure.
    gNextRefNum = gNextRefNum == kLastRefNum ? kFirstRefNum : gNextRefNum + 1;
    gOpenForks[refNum] = OpenFork{path, permission};
    return refNum;
}

std::optional<Bytes> QSResourceForkHandle::readResourceFork(std::int16_t refNum, std::int64_t offset,
                                                            std::int32_t count) {
    auto fork = forkFor(refNum);
    if (!fork || offset < 0 || count < 0) return std::nullopt;
    Bytes data;
    if (!tf::readResourceFork(fork->path, std::uint64_t(offset), std::size_t(count), data)) return std::nullopt;
    // A short read counts as failure, so a caller that gets data has exactly the bytes it asked
    // for.
    if (data.size() != std::size_t(count)) {
        VLOG_DEBUG("WARNING: actualCount != requestCount in +[QSFileManager readResourceFork]. Must bail here! ");
        return std::nullopt;
    }
    return data;
}

bool QSResourceForkHandle::writeToResourceFork(std::int16_t refNum, std::int64_t offset,
                                               std::span<const std::uint8_t> data) {
    auto fork = forkFor(refNum);
    // The permission stored at opening decides; the handle's isReadOnly_ is not consulted.
    if (!fork || fork->permission != kWritePermission || offset < 0) return false;
    auto r = tf::writeResourceFork(fork->path, std::uint64_t(offset), data);
    if (!r) VLOG_DEBUG("Cannot write the resource fork of %@: %@", fork->path, r.message);
    return r.ok();
}

bool QSResourceForkHandle::closeResourceFork(std::int16_t refNum) {
    std::lock_guard lock(gForksLock);
    return gOpenForks.erase(refNum) == 1;
}
