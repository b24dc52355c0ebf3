#include "foundation/QSTemporaryItems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "foundation/QSSystemAdditions.h"

namespace {

// Random names collide only when someone guesses them; a few tries settle it.
constexpr int kMaxCreateAttempts = 64;
// 12 characters of 32 symbols: 60 bits, plenty for a private folder.
constexpr int kRandomNameLength = 12;

int macErrorForErrno(int e) {
    switch (e) {
    case ENOENT: return -43;
    case EEXIST: return -48;
    case EACCES:
    case EPERM: return -5000;
    case ENOSPC: return -34;
    case EROFS: return -44;
    case ENAMETOOLONG: return -37;
    case ENOTDIR: return -120;
    default: return -36;
    }
}

QSTemporaryItemsResult failure(int e, const std::string& what) {
    QSTemporaryItemsResult r;
    r.code = macErrorForErrno(e);
    r.errnum = e;
    r.message = what + ": " + std::strerror(e);
    return r;
}

QSTemporaryItemsResult refused(const std::string& what) {
    QSTemporaryItemsResult r;
    r.code = -5000;
    r.errnum = EPERM;
    r.message = what;
    return r;
}

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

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
QSTemporaryItemsResult ensurePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failure(errno, "cannot create " + path);
    // Opened without following a link, so the checks below look at the
    // folder itself and fchmod cannot be steered elsewhere.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return refused(path + " is not a folder of its own");
        return failure(errno, "cannot open " + path);
    }
    struct stat st {};
    QSTemporaryItemsResult r;
    if (fstat(fd, &st) != 0) {
        r = failure(errno, "cannot examine " + path);
    } else if (!S_ISDIR(st.st_mode)) {
        r = refused(path + " is not a folder");
    } else if (st.st_uid != geteuid()) {
        r = refused(path + " belongs to another user");
    } else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        r = failure(errno, "cannot make " + path + " private");
    } else {
        r.path = path;
    }
    close(fd);
    return r;
}

QSTemporaryItemsResult createIn(const std::string& folder, const std::string& prefix, const std::string& extension,
                                bool asFolder, int mode) {
    if (hasNul(folder) || hasNul(prefix) || hasNul(extension) || prefix.find('/') != std::string::npos ||
        extension.find('/') != std::string::npos) {
        QSTemporaryItemsResult r;
        r.code = -37;
        r.errnum = EINVAL;
        r.message = "invalid name for a temporary item";
        return r;
    }
    int lastErrno = EEXIST;
    for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
        std::string path = folder + "/" + prefix + randomName() + extension;
        if (asFolder) {
            if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) {
                QSTemporaryItemsResult r;
                r.path = path;
                return r;
            }
        } else {
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
            if (fd >= 0) {
                QSTemporaryItemsResult r;
                r.path = path;
                r.fd = fd;
                return r;
            }
        }
        lastErrno = errno;
        if (lastErrno != EEXIST && lastErrno != EINTR) break;
    }
    return failure(lastErrno, "cannot create a temporary item in " + folder);
}

}  // namespace

QSTemporaryItemsResult temporaryItemsFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        std::string base(runtime);
        struct stat st {};
        // The runtime folder belongs to the session; when there is none (a
        // plain SSH login, a CI job) the /tmp folder serves instead.
        if (stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            auto r = ensurePrivateFolder(base + "/tamo");
            if (r) return r;
        }
    }
    return ensurePrivateFolder("/tmp/tamo-" + std::to_string(geteuid()));
}

QSTemporaryItemsResult createTemporaryFile(const std::string& prefix, const std::string& extension) {
    auto folder = temporaryItemsFolder();
    if (!folder) return folder;
    return createIn(folder.path, prefix, extension, false, 0600);
}

QSTemporaryItemsResult createUniqueFileInFolder(const std::string& folder, const std::string& prefix,
                                                const std::string& extension, int mode) {
    return createIn(folder, prefix, extension, false, mode);
}

QSTemporaryItemsResult createTemporaryFolder(const std::string& prefix) {
    auto folder = temporaryItemsFolder();
    if (!folder) return folder;
    return createIn(folder.path, prefix, "", true, 0700);
}
