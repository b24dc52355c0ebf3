#include "foundation/QSAtomicWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/QSSystemAdditions.h"
#include "foundation/QSTemporaryItems.h"

namespace {

int macError(int e) {
    switch (e) {
    case ENOENT: return -43;
    case EACCES:
    case EPERM: return -5000;
    case ENOSPC:
    case EDQUOT: return -34;
    case EROFS: return -44;
    case ENAMETOOLONG: return -37;
    case ENOTDIR: return -120;
    case EISDIR: return -48;
    default: return -36;
    }
}

QSAtomicWriteResult failure(int e, const std::string& what) {
    return {macError(e), what + ": " + std::strerror(e), e};
}

}  // namespace

QSAtomicWriteResult writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, int mode) {
    if (path.empty() || path.find('\0') != std::string::npos) return {-37, "invalid path", EINVAL};
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return {-37, "invalid path " + path, EINVAL};

    // Dot-named, so a folder listing does not show it while it is written.
    auto temp = createUniqueFileInFolder(folder, "." + name + ".", ".tmp", mode);
    if (!temp) return {temp.code, "cannot write " + path + ": " + temp.message, temp.errnum};
    // The exclusive create applied the umask; keep it.
    if (!qsWriteFully(temp.fd, bytes)) {
        int e = errno;
        close(temp.fd);
        unlink(temp.path.c_str());
        return failure(e, "cannot write " + path);
    }
    int syncFailed = fsync(temp.fd) != 0 ? errno : 0;
    int closeFailed = close(temp.fd) != 0 ? errno : 0;
    if (syncFailed || closeFailed) {
        int e = syncFailed ? syncFailed : closeFailed;
        unlink(temp.path.c_str());
        return failure(e, "cannot write " + path);
    }
    if (rename(temp.path.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(temp.path.c_str());
        return failure(e, "cannot replace " + path);
    }
    return {};
}
