/*
 * Walks a tree depth first and hands each item to a visitor, whose answer steers the walk.
 * walkTree() checks the path and starts a TreeWalker; run() deals with the root, and walkFolder()
 * calls itself for each folder it enters. A WalkEntry borrows the open folder, its path and the
 * name from the walker and reads its status on demand, so it must not be kept after the visit.
 * treeTotals() is one such visitor, adding up what it is shown.
 */
#include "platform/files/TreeWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/files/FileOperations.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/MountInfo.h"
#include "platform/files/UniqueHandle.h"

namespace tamo::files {

namespace {

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;
// A link answers with its own status, and looking at an automount point does not mount it.
constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

std::string joinPath(const std::string& folder, std::string_view name) {
    std::string p;
    p.reserve(folder.size() + 1 + name.size());
    p = folder;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

}  // namespace

// Serves a single run: the mount table and the result belong to that walk, and run() moves the
// result out. The visitor and the options are held by reference and must outlive it.
class TreeWalker {
public:
    TreeWalker(const std::function<WalkAction(const WalkEntry&)>& visit, const WalkOptions& options)
        : visit_(visit), options_(options) {}

    FilesResult run(const std::string& root) {
        struct statx stx;
        // The root's status is read at once, unlike that of other entries: a missing root must
        // fail before the visitor is called, and its device is what later folders are compared
        // with.
        if (::statx(AT_FDCWD, root.c_str(), kStatxFlags, kStatxMask, &stx) != 0)
            return failed(errno, "Cannot look at ", root);
        static const std::string kNoFolder;
        WalkEntry entry;
        entry.folderFd = AT_FDCWD;
        entry.folderPath = &kNoFolder;
        entry.name = root;
        entry.status_ = ItemStatus::fromStatx(stx);
        entry.statusRead_ = true;
        rootDevice_ = entry.status_.device;
        const std::string sidecar = sidecarPath(root);
        struct stat sst;
        if (!sidecar.empty() && ::lstat(sidecar.c_str(), &sst) == 0) {
            entry.hasSidecar = true;
            entry.forkLength = readSidecarContents(root).forkLength;
        }
        if (cancelled()) return cancelResult();
        const WalkAction action = visit_(entry);
        // For the root, stop and skipChildren come to the same thing: nothing more to visit, and
        // success.
        if (action != WalkAction::proceed || !entry.isDirectory()) return FilesResult::success();
        UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) return unreadable(errno, root);
        // The returned bool is not needed here, as result_ already tells a failure from a stop by
        // the visitor.
        walkFolder(std::move(fd), root, 1);
        return std::move(result_);
    }

private:
    bool cancelled() const { return options_.cancelled && options_.cancelled->load(std::memory_order_relaxed); }
    static FilesResult cancelResult() { return FilesResult::failure(kUserCanceledErr, "Walk cancelled"); }

    FilesResult failed(int err, const char* what, const std::string& path) {
        if (options_.failedPath) *options_.failedPath = path;
        return FilesResult::fromErrno(err, what + path);
    }

    // Yields success when such folders are to be skipped, so callers test the result to choose
    // between going on and giving up.
    FilesResult unreadable(int err, const std::string& path) {
        if (options_.skipUnreadableFolders) return FilesResult::success();
        return failed(err, "Cannot read folder ", path);
    }

    // A folder on another device than the root: a kernel file system there
    // is not entered.
    bool isPseudoMount(std::uint64_t device) {
        if (device == rootDevice_) return false;
        // The mount table is read once, when the first folder on another device turns up; a walk
        // that stays on one device never reads it. If reading fails the map stays empty, and such
        // folders are entered like ordinary ones.
        if (!mounts_) {
            mounts_.emplace();
            std::vector<MountEntry> entries;
            if (readMountInfo(entries))
                for (const auto& m : entries)
                    (*mounts_)[(std::uint64_t(m.major) << 32) | m.minor] = isPseudoFileSystem(m.fsType);
        }
        const auto it = mounts_->find(device);
        return it != mounts_->end() && it->second;
    }

    // Returns false when the walk is over (stopped, cancelled or failed).
    bool walkFolder(UniqueFd fd, const std::string& folderPath, int depth) {
        const int dirFd = fd.get();
        // fdopendir takes the descriptor; reading the names first keeps one
        // descriptor per level however wide the folder is.
        UniqueDir dir(::fdopendir(dirFd));
        if (!dir) {
            result_ = unreadable(errno, folderPath);
            return result_.ok();
        }
        // The directory stream owns the descriptor from here, and without the release it would be
        // closed twice. dirFd stays usable because `dir` lives until this folder and all below it
        // are done.
        fd.release();
        std::vector<std::string> names;
        std::vector<unsigned char> types;
        bool anySidecar = false;
        errno = 0;
        while (dirent* e = ::readdir(dir.get())) {
            const std::string_view name = e->d_name;
            if (name != "." && name != "..") {
                anySidecar = anySidecar || isSidecarName(name);
                names.emplace_back(name);
                types.push_back(e->d_type);
            }
            // readdir returns null both at the end and on an error; only errno tells them apart,
            // so it is cleared before each call.
            errno = 0;
        }
        if (errno != 0) {
            result_ = unreadable(errno, folderPath);
            return result_.ok();
        }
        // Holds views into `names`, which must not grow or change after this. It is filled only
        // when a sidecar name was seen, which spares most folders the hashing.
        std::unordered_set<std::string_view> present;
        if (anySidecar) present.insert(names.begin(), names.end());

        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            if (cancelled()) {
                result_ = cancelResult();
                return false;
            }
            // A sidecar beside its item is part of that item.
            if (anySidecar && isSidecarName(name) && present.count(std::string_view(name).substr(2)) &&
                isAppleDoubleFileAt(dirFd, name))
                continue;
            WalkEntry entry;
            entry.folderFd = dirFd;
            entry.folderPath = &folderPath;
            entry.name = name;
            entry.depth = depth;
            // Lets isDirectory() answer without a statx where the file system gives entry types.
            entry.entryType_ = types[i];
            if (anySidecar && present.count("._" + name)) {
                entry.hasSidecar = true;
                entry.forkLength = readSidecarContents(joinPath(folderPath, name)).forkLength;
            }
            const WalkAction action = visit_(entry);
            if (action == WalkAction::stop) return false;
            if (action == WalkAction::skipChildren || !entry.isDirectory()) continue;
            // isDirectory() may have answered from the entry type alone, so this can be the first
            // real look at the item.
            if (entry.statusError() == ENOENT) continue;  // gone since the folder was read
            if (entry.statusError() != 0) {
                result_ = failed(entry.statusError(), "Cannot look at ", joinPath(folderPath, name));
                return false;
            }
            // Checked after the visit: the mount point itself is shown to the visitor, only its
            // contents are left out.
            if (isPseudoMount(entry.status().device)) continue;
            // Opened relative to the parent's descriptor, and with O_NOFOLLOW, so a folder
            // replaced by a link since it was read is not followed.
            UniqueFd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const std::string childPath = joinPath(folderPath, name);
            if (child.get() < 0) {
                if (errno == ENOENT) continue;
                result_ = unreadable(errno, childPath);
                if (!result_) return false;
                continue;
            }
            // A false from any depth passes straight up and ends the whole walk.
            if (!walkFolder(std::move(child), childPath, depth + 1)) return false;
        }
        return true;
    }

    const std::function<WalkAction(const WalkEntry&)>& visit_;
    const WalkOptions& options_;
    std::uint64_t rootDevice_ = 0;
    // Unset means not read yet, while an empty map means the table was read without result.
    std::optional<std::map<std::uint64_t, bool>> mounts_;  // device → kernel file system
    FilesResult result_;
};

const ItemStatus& WalkEntry::status() const {
    if (!statusRead_) {
        // Set before the attempt, so a failure is remembered too and an entry costs at most one
        // statx.
        statusRead_ = true;
        struct statx stx;
        if (::statx(folderFd, std::string(name).c_str(), kStatxFlags, kStatxMask, &stx) == 0)
            status_ = ItemStatus::fromStatx(stx);
        else
            statusError_ = errno;
    }
    return status_;
}

int WalkEntry::statusError() const {
    (void)status();
    return statusError_;
}

// Once the status has been read it outranks the entry type, so after a failed statx even an entry
// listed as a folder answers false.
bool WalkEntry::isDirectory() const {
    if (!statusRead_ && entryType_ != DT_UNKNOWN) return entryType_ == DT_DIR;
    return status().isDirectory();
}

std::string WalkEntry::path() const {
    if (depth == 0) return std::string(name);
    return joinPath(*folderPath, name);
}

// A file with 1000 bytes of data and a 200-byte fork counts 1200.
std::uint64_t WalkEntry::size() const { return isDirectory() ? 0 : status().size + forkLength; }

FilesResult walkTree(const std::string& root, const std::function<WalkAction(const WalkEntry&)>& visit,
                     const WalkOptions& options) {
    if (!CheckedPath::acceptable(root)) return pathHoldsNul();
    return TreeWalker(visit, options).run(root);
}

// A folder holding files of 10 and 20 bytes without forks gives 3 items, 1 folder and 30 bytes.
// After a failure the totals cover only what was visited before it.
FilesResult treeTotals(const std::string& root, TreeTotals& totals, const WalkOptions& options) {
    totals = {};
    FilesResult failure;
    auto r = walkTree(
        root,
        [&](const WalkEntry& e) {
            // Asked first, because an unreadable status is all zeros and would be counted as an
            // empty item.
            if (const int err = e.statusError(); err != 0) {
                if (err == ENOENT) return WalkAction::skipChildren;  // gone since its folder was read
                if (options.failedPath) *options.failedPath = e.path();
                failure = FilesResult::fromErrno(err, "Cannot look at " + e.path());
                return WalkAction::stop;
            }
            ++totals.items;
            if (e.isDirectory()) ++totals.folders;
            totals.bytes += e.size();
            return WalkAction::proceed;
        },
        options);
    // Stopping counts as success for walkTree(), so an error met in the visitor comes back through
    // `failure`; a failure of the walk itself goes first.
    return r ? failure : r;
}

}  // namespace tamo::files
