#include "foundation/QSTemporaryItems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "foundation/QSSystemAdditions.h"
#include "platform/files/CheckedPath.h"

namespace {

// Random names collide only when someone guesses them; a few tries settle it.
constexpr int kMaxCreateAttempts = 64;
// 12 characters of 32 symbols: 60 bits, plenty for a private folder.
constexpr int kRandomNameLength = 12;

using tamo::files::FilesResult;
using tamo::files::UniqueFd;

FilesResult refused(const std::string& what) {
    return FilesResult::failure(tamo::files::kAfpAccessDenied, what, EPERM);
}

std::string randomName() {
    static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    unsigned char raw[kRandomNameLength];
    const std::size_t got = qsFillRandomBytes(raw, sizeof raw);
    if (got < sizeof raw) {
        // getrandom unavailable: arc4random-quality is not needed here, only
        // unpredictability against casual guessing, and O_EXCL keeps it safe.
        for (std::size_t i = got; i < sizeof raw; ++i)
            raw[i] = static_cast<unsigned char>(std::rand() ^ getpid() ^ (i * 131));
    }
    std::string out;
    for (unsigned char c : raw) out += kAlphabet[c % 32];
    return out;
}

// Makes `path` a folder of ours with mode 0700, or says why it cannot be.
FilesResult ensurePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return FilesResult::fromErrno(errno, "cannot create " + path);
    // Opened without following a link, so the checks below look at the
    // folder itself and fchmod cannot be steered elsewhere.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP || errno == ENOTDIR) return refused(path + " is not a folder of its own");
        return FilesResult::fromErrno(errno, "cannot open " + path);
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return FilesResult::fromErrno(errno, "cannot examine " + path);
    if (!S_ISDIR(st.st_mode)) return refused(path + " is not a folder");
    if (st.st_uid != geteuid()) return refused(path + " belongs to another user");
    if ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0)
        return FilesResult::fromErrno(errno, "cannot make " + path + " private");
    return FilesResult::success();
}

// A new file (opened into `fd`) or folder (`fd` null) in `folder`.
FilesResult createIn(const std::string& folder, const std::string& prefix, const std::string& extension, int mode,
                     std::string& path, UniqueFd* fd) {
    using tamo::files::CheckedPath;
    if (!CheckedPath::acceptable(folder) || !CheckedPath::acceptable(prefix) || !CheckedPath::acceptable(extension) ||
        prefix.find('/') != std::string::npos || extension.find('/') != std::string::npos)
        return FilesResult::failure(tamo::files::kBdNamErr, "invalid name for a temporary item", EINVAL);
    int lastErrno = EEXIST;
    for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
        std::string candidate = folder + "/" + prefix + randomName() + extension;
        if (!fd) {
            if (mkdir(candidate.c_str(), static_cast<mode_t>(mode)) == 0) {
                path = std::move(candidate);
                return FilesResult::success();
            }
        } else {
            UniqueFd made(open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               static_cast<mode_t>(mode)));
            if (made) {
                path = std::move(candidate);
                *fd = std::move(made);
                return FilesResult::success();
            }
        }
        lastErrno = errno;
        if (lastErrno != EEXIST && lastErrno != EINTR) break;
    }
    return FilesResult::fromErrno(lastErrno, "cannot create a temporary item in " + folder);
}

}  // namespace

FilesResult temporaryItemsFolder(std::string& folder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        std::string base(runtime);
        struct stat st {};
        // The runtime folder belongs to the session; when there is none (a
        // plain SSH login, a CI job) the /tmp folder serves instead.
        if (stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ensurePrivateFolder(base + "/tamo")) {
            folder = base + "/tamo";
            return FilesResult::success();
        }
    }
    const std::string fallback = "/tmp/tamo-" + std::to_string(geteuid());
    auto r = ensurePrivateFolder(fallback);
    if (r) folder = fallback;
    return r;
}

FilesResult createTemporaryFile(std::string& path, UniqueFd& fd, const std::string& prefix,
                                const std::string& extension) {
    std::string folder;
    if (auto r = temporaryItemsFolder(folder); !r) return r;
    return createIn(folder, prefix, extension, 0600, path, &fd);
}

FilesResult createUniqueFileInFolder(const std::string& folder, std::string& path, UniqueFd& fd,
                                     const std::string& prefix, const std::string& extension, int mode) {
    return createIn(folder, prefix, extension, mode, path, &fd);
}

FilesResult createTemporaryFolder(std::string& path, const std::string& prefix) {
    std::string folder;
    if (auto r = temporaryItemsFolder(folder); !r) return r;
    return createIn(folder, prefix, "", 0700, path, nullptr);
}
