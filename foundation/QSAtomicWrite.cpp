/*
 * Splits the target path into folder and name, has a temporary file created in that same folder,
 * and turns it into the target with one rename, which therefore stays within a directory. A step
 * that fails after the creation removes the temporary file and reports its own error, saved before
 * the cleanup calls can overwrite errno.
 */
#include "foundation/QSAtomicWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/QSSystemAdditions.h"
#include "foundation/QSTemporaryItems.h"
#include "platform/files/CheckedPath.h"

using tamo::files::FilesResult;

FilesResult writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, int mode) {
    if (path.empty() || !tamo::files::CheckedPath::acceptable(path))
        return FilesResult::failure(tamo::files::kBdNamErr, "invalid path", EINVAL);
    auto slash = path.rfind('/');
    // "notes" gives folder ".", "/notes" gives "/", and "/a/notes" gives "/a"; a path ending in a
    // slash leaves an empty name, refused below.
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return FilesResult::failure(tamo::files::kBdNamErr, "invalid path " + path, EINVAL);

    // Dot-named, so a folder listing does not show it while it is written.
    std::string temp;
    tamo::files::UniqueFd fd;
    if (auto made = createUniqueFileInFolder(folder, temp, fd, "." + name + ".", ".tmp", mode); !made)
        return FilesResult::failure(made.code, "cannot write " + path + ": " + made.message, made.sysErrno);
    // The exclusive create applied the umask; keep it.
    if (!qsWriteFully(fd.get(), bytes)) {
        int e = errno;
        fd.reset();
        unlink(temp.c_str());
        return FilesResult::fromErrno(e, "cannot write " + path);
    }
    int syncFailed = fsync(fd.get()) != 0 ? errno : 0;
    // Closed even when the flush failed. The descriptor is released first so that UniqueFd does
    // not close the same number again.
    int closeFailed = close(fd.release()) != 0 ? errno : 0;
    if (syncFailed || closeFailed) {
        unlink(temp.c_str());
        return FilesResult::fromErrno(syncFailed ? syncFailed : closeFailed, "cannot write " + path);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(temp.c_str());
        return FilesResult::fromErrno(e, "cannot replace " + path);
    }
    return FilesResult::success();
}
