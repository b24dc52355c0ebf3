#include "protocol/TAFileHandle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "foundation/QSSystemAdditions.h"
#include "platform/files/CheckedPath.h"

namespace {

[[noreturn]] void raiseErrno(const char* operation) {
    throw TAFileHandleOperationException(std::string(operation) + " failed: " + std::strerror(errno));
}

// errno values with which a file system says it has no locks at all, as
// opposed to EWOULDBLOCK, the lock being held by someone else.
bool lockingUnsupported(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

}  // namespace

std::unique_ptr<TAFileHandle> TAFileHandle::openAtPath(const std::string& path, Mode mode) {
    if (path.empty() || !tamo::files::CheckedPath::acceptable(path)) return nullptr;
    int access = mode == Mode::Reading ? O_RDONLY : (mode == Mode::Writing ? O_WRONLY : O_RDWR);
    // O_NONBLOCK keeps the open itself from hanging on a FIFO; it is cleared
    // again below so reads and writes behave as on a plain handle (a plain
    // file's reads and writes never heed it).
    tamo::files::UniqueFd fd(::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return nullptr;
    // What is open tells whether it can take a lock: not a folder (which is refused).
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
    if (!S_ISREG(st.st_mode)) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    bool locked = false;
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        locked = true;
    } else if (!lockingUnsupported(errno)) {
        return nullptr;
    }
    return std::make_unique<TAFileHandle>(fd.release(), locked);
}

std::unique_ptr<TAFileHandle> TAFileHandle::qs_advisoryLockedFileHandleForReadingAtPath(const std::string& path) {
    return openAtPath(path, Mode::Reading);
}

std::unique_ptr<TAFileHandle> TAFileHandle::qs_advisoryLockedFileHandleForWritingAtPath(const std::string& path) {
    return openAtPath(path, Mode::Writing);
}

std::unique_ptr<TAFileHandle> TAFileHandle::qs_advisoryLockedFileHandleForUpdatingAtPath(const std::string& path) {
    return openAtPath(path, Mode::Updating);
}

TAFileHandle::~TAFileHandle() { closeFile(); }

void TAFileHandle::closeFile() {
    fd_.reset();
}

Bytes TAFileHandle::readDataOfLength(std::size_t n) {
    Bytes out(n);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd_.get(), out.data() + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            raiseErrno("read");
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

void TAFileHandle::writeData(std::span<const std::uint8_t> bytes) {
    if (!qsWriteFully(fd_.get(), bytes)) raiseErrno("write");
}

std::uint64_t TAFileHandle::offsetInFile() const {
    off_t o = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (o < 0) raiseErrno("lseek");
    return static_cast<std::uint64_t>(o);
}

void TAFileHandle::seekToFileOffset(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EOVERFLOW;
        raiseErrno("lseek");
    }
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) raiseErrno("lseek");
}

std::uint64_t TAFileHandle::seekToEndOfFile() {
    off_t o = ::lseek(fd_.get(), 0, SEEK_END);
    if (o < 0) raiseErrno("lseek");
    return static_cast<std::uint64_t>(o);
}

void TAFileHandle::truncateFileAtOffset(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EOVERFLOW;
        raiseErrno("ftruncate");
    }
    if (::ftruncate(fd_.get(), static_cast<off_t>(offset)) != 0) raiseErrno("ftruncate");
    seekToFileOffset(offset);
}

void TAFileHandle::synchronizeFile() {
    if (::fsync(fd_.get()) != 0) raiseErrno("fsync");
}
