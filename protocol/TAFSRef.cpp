#include "protocol/TAFSRef.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/files/CheckedPath.h"

std::optional<TAFSRef> TAFSRef::withPath(const std::string& path) {
    if (path.empty() || !tamo::files::CheckedPath::acceptable(path)) return std::nullopt;
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return TAFSRef(fd);
}

TAFSRef TAFSRef::adoptingDescriptor(int fd) { return TAFSRef(fd); }

std::optional<std::string> TAFSRef::path() const {
    if (!fd_) return std::nullopt;
    struct stat st {};
    // A deleted item keeps its descriptor but no name; the link in /proc then
    // reads "<old path> (deleted)", which must never be taken for a path.
    if (::fstat(fd_.get(), &st) != 0 || st.st_nlink == 0) return std::nullopt;
    std::string link = "/proc/self/fd/" + std::to_string(fd_.get());
    std::string buffer(4096, '\0');
    for (;;) {
        ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    if (buffer.empty() || buffer[0] != '/') return std::nullopt;  // not a path (e.g. an anonymous inode)
    return buffer;
}
