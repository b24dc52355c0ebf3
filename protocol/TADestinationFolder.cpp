#include "protocol/TADestinationFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/QSFormat.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/CheckedPath.h"

namespace {

// Items the peer sends stay private while they arrive (and after a cut):
// the item's own permissions arrive with its metadata once it is complete.
constexpr mode_t kNewFileMode = 0600;
constexpr mode_t kNewFolderMode = 0700;
// A folder made only to reach an item gets no information of its own later.
constexpr mode_t kMissingFolderMode = 0777;

TADestinationFolder::Result failure(int errnum, const std::string& what, std::string_view path) {
    return tamo::files::FilesResult::fromErrno(errnum, qsFormat("%@ '%@'", what, std::string(path)));
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::shared_ptr<TADestinationFolder> TADestinationFolder::withPath(const std::string& path) {
    if (path.empty() || !tamo::files::CheckedPath::acceptable(path)) return nullptr;
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::shared_ptr<TADestinationFolder>(new TADestinationFolder(withoutTrailingSlashes(path), fd));
}

std::shared_ptr<TADestinationFolder> TADestinationFolder::forParentOf(const std::string& path) {
    // The nearest folder above the item that exists: the folders still
    // missing below it are then made through the guarded walk.
    std::string p = withoutTrailingSlashes(path);
    for (;;) {
        auto slash = p.rfind('/');
        if (slash == std::string::npos) return withPath(".");
        p = slash == 0 ? "/" : p.substr(0, slash);
        if (auto folder = withPath(p)) return folder;
        if (p == "/") return nullptr;
    }
}

std::optional<std::vector<std::string>> TADestinationFolder::relativeComponents(std::string_view fullPath) const {
    if (!tamo::files::CheckedPath::acceptable(fullPath)) return std::nullopt;
    std::string_view rest;
    if (path_ == "/") {
        if (fullPath.empty() || fullPath[0] != '/') return std::nullopt;
        rest = fullPath.substr(1);
    } else {
        if (fullPath.size() <= path_.size() + 1 || fullPath.substr(0, path_.size()) != path_ ||
            fullPath[path_.size()] != '/')
            return std::nullopt;
        rest = fullPath.substr(path_.size() + 1);
    }
    std::vector<std::string> components;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty()) continue;  // "a//b" or a trailing slash
        if (!isSafePathComponent(part)) return std::nullopt;
        components.emplace_back(part);
    }
    if (components.empty()) return std::nullopt;
    return components;
}

TADestinationFolder::Result TADestinationFolder::refused(std::string_view fullPath) const {
    return tamo::files::FilesResult::failure(
        tamo::files::kBdNamErr,
        qsFormat("Refusing the path '%@': it does not lie inside '%@' or names an unsafe item.", std::string(fullPath),
                 path_));
}

TADestinationFolder::Result TADestinationFolder::openParent(std::string_view fullPath, bool createMissing,
                                                           tamo::files::UniqueFd& parent, std::string& name) const {
    auto components = relativeComponents(fullPath);
    if (!components) return refused(fullPath);
    // The walk starts at the root's own descriptor; a copy of it is made only
    // for an item directly inside the root.
    tamo::files::UniqueFd current;
    const auto at = [&] { return current.get() >= 0 ? current.get() : fd_.get(); };
    for (std::size_t i = 0; i + 1 < components->size(); ++i) {
        const std::string& part = (*components)[i];
        // O_DIRECTORY with O_NOFOLLOW opens a folder or nothing: a link or a
        // file in the way answers ENOTDIR (or ELOOP), refused, never followed.
        int next = ::openat(at(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && createMissing) {
            if (::mkdirat(at(), part.c_str(), kMissingFolderMode) != 0 && errno != EEXIST)
                return failure(errno, "Cannot create the folder", fullPath);
            next = ::openat(at(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) return failure(errno, "Cannot open a folder of", fullPath);
        current.reset(next);
    }
    if (current.get() < 0) {
        current.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
        if (current.get() < 0) return failure(errno, "Cannot open the folder", path_);
    }
    name = components->back();
    parent = std::move(current);
    return {};
}

std::string TADestinationFolder::PinnedItem::path() const {
    return "/proc/self/fd/" + std::to_string(parent.get()) + "/" + name;
}

namespace {

void keepPinned(TADestinationFolder::PinnedItem* pinned, tamo::files::UniqueFd& parent, std::string& name) {
    if (!pinned) return;
    pinned->parent = std::move(parent);
    pinned->name = std::move(name);
}

}  // namespace

TADestinationFolder::Result TADestinationFolder::pin(std::string_view fullPath, PinnedItem& item,
                                                    bool createMissingFolders) const {
    tamo::files::UniqueFd parent;
    std::string name;
    if (auto r = openParent(fullPath, createMissingFolders, parent, name); !r) return r;
    keepPinned(&item, parent, name);
    return {};
}

TADestinationFolder::Result TADestinationFolder::createFile(std::string_view fullPath, bool createMissingFolders,
                                                           tamo::files::UniqueFd& fd, PinnedItem* pinned) const {
    tamo::files::UniqueFd parent;
    std::string name;
    if (auto r = openParent(fullPath, createMissingFolders, parent, name); !r) return r;
    int f = ::openat(parent.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (f < 0) return failure(errno, "Cannot create the file", fullPath);
    fd.reset(f);
    keepPinned(pinned, parent, name);
    return {};
}

TADestinationFolder::Result TADestinationFolder::openFile(std::string_view fullPath, int flags, tamo::files::UniqueFd& fd,
                                                         PinnedItem* pinned) const {
    tamo::files::UniqueFd parent;
    std::string name;
    if (auto r = openParent(fullPath, false, parent, name); !r) return r;
    int f = ::openat(parent.get(), name.c_str(), (flags & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) return failure(errno, "Cannot open the file", fullPath);
    tamo::files::UniqueFd opened(f);
    struct stat st {};
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) return failure(EISDIR, "Not a plain file", fullPath);
    // O_NONBLOCK only kept a FIFO in the way from blocking the open.
    ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) & ~O_NONBLOCK);
    fd = std::move(opened);
    keepPinned(pinned, parent, name);
    return {};
}

TADestinationFolder::Result TADestinationFolder::makeDirectory(std::string_view fullPath, PinnedItem* pinned) const {
    tamo::files::UniqueFd parent;
    std::string name;
    if (auto r = openParent(fullPath, false, parent, name); !r) return r;
    if (::mkdirat(parent.get(), name.c_str(), kNewFolderMode) != 0)
        return failure(errno, "Cannot create the folder", fullPath);
    keepPinned(pinned, parent, name);
    return {};
}

TADestinationFolder::Result TADestinationFolder::makeSymbolicLink(std::string_view fullPath,
                                                                 const std::string& target) const {
    if (target.empty() || !tamo::files::CheckedPath::acceptable(target)) return refused(fullPath);
    tamo::files::UniqueFd parent;
    std::string name;
    if (auto r = openParent(fullPath, false, parent, name); !r) return r;
    if (::symlinkat(target.c_str(), parent.get(), name.c_str()) != 0)
        return failure(errno, "Cannot create the symbolic link", fullPath);
    return {};
}

TADestinationFolder::Result TADestinationFolder::removeFile(std::string_view fullPath) const {
    tamo::files::UniqueFd parent;
    std::string name;
    if (auto r = openParent(fullPath, false, parent, name); !r) return r;
    // unlinkat without AT_REMOVEDIR removes a link itself and refuses a folder.
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return failure(errno, "Cannot remove", fullPath);
    return {};
}

TADestinationFolder::Result TADestinationFolder::renameItem(std::string_view fromPath, std::string_view toPath) const {
    tamo::files::UniqueFd fromParent, toParent;
    std::string fromName, toName;
    if (auto r = openParent(fromPath, false, fromParent, fromName); !r) return r;
    if (auto r = openParent(toPath, false, toParent, toName); !r) return r;
    if (::renameat2(fromParent.get(), fromName.c_str(), toParent.get(), toName.c_str(), RENAME_NOREPLACE) != 0)
        return failure(errno, "Cannot move", fromPath);
    return {};
}

TADestinationFolder::Result TADestinationFolder::statItem(std::string_view fullPath, struct stat& st,
                                                         PinnedItem* pinned) const {
    tamo::files::UniqueFd parent;
    std::string name;
    if (auto r = openParent(fullPath, false, parent, name); !r) return r;
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failure(errno, "Cannot read the attributes of", fullPath);
    keepPinned(pinned, parent, name);
    return {};
}
