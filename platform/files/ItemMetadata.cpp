#include "platform/files/ItemMetadata.h"
#include "platform/files/PathNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace tamo::files {

namespace {

// The access-control list attribute: where it exists the mode bits alone do
// not decide who may read the item.
constexpr const char* kAccessControlListAttribute = "system.posix_acl_access";
// Enough for the names of every attribute an item usually carries; a longer
// list takes a second call to learn its size.
constexpr std::size_t kAttributeListBufferSize = 1024;
// A start for reading a value; a larger one takes a second call.
constexpr std::size_t kAttributeValueBufferSize = 256;

struct AttributeName {
    const char* name;
    std::uint32_t sidecarEntry;
};
// Indexed by ItemMetadata::Attribute.
constexpr std::array<AttributeName, 4> kAttributes = {{
    {kFinderInfoAttribute, kAppleDoubleFinderInfo},
    {kCommentAttribute, kAppleDoubleComment},
    {kCreationDateAttribute, kAppleDoubleDates},
    {kLockedAttribute, kAppleDoubleFileInfo},
}};

std::int64_t msFromTimestamp(const struct statx_timestamp& t) {
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Who this process is to the file system; it never changes identity.
struct Credentials {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;

    static const Credentials& current() {
        static const Credentials credentials = [] {
            Credentials c{::geteuid(), ::getegid(), {}};
            const int count = ::getgroups(0, nullptr);
            if (count > 0) {
                c.groups.resize(std::size_t(count));
                const int got = ::getgroups(count, c.groups.data());
                c.groups.resize(got > 0 ? std::size_t(got) : 0);
            }
            return c;
        }();
        return credentials;
    }
    bool inGroup(gid_t g) const { return g == gid || std::find(groups.begin(), groups.end(), g) != groups.end(); }
};

// The attribute calls of an item, made relative to its folder's descriptor
// where the kernel has the calls for it (getxattrat and listxattrat, Linux
// 6.13): a listing then walks one name per call, not the whole path.
// Elsewhere, and for an item read on its own, the path calls.
class AttributeCalls {
public:
    // `nameInFolder`: the item's name in `folderFd`; null, or a folder of
    // -1, for the path calls alone.
    AttributeCalls(const char* path, const char* nameInFolder, int folderFd)
        : path_(path), name_(nameInFolder), folderFd_(nameInFolder ? folderFd : -1) {}

    // As lgetxattr and llistxattr.
    ssize_t get(const char* attribute, void* value, std::size_t size) const {
        if (useAtCalls()) {
            XattrArgs args{reinterpret_cast<std::uintptr_t>(value), std::uint32_t(size), 0};
            const ssize_t n =
                ::syscall(kGetxattrat, folderFd_, name_, AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof args);
            if (n >= 0 || !mayBeRefused(errno)) return n;
            const int refusal = errno;
            return afterRefusal(refusal, ::lgetxattr(path_, attribute, value, size));
        }
        return ::lgetxattr(path_, attribute, value, size);
    }
    ssize_t list(char* names, std::size_t size) const {
        if (useAtCalls()) {
            const ssize_t n = ::syscall(kListxattrat, folderFd_, name_, AT_SYMLINK_NOFOLLOW, names, size);
            if (n >= 0 || !mayBeRefused(errno)) return n;
            const int refusal = errno;
            return afterRefusal(refusal, ::llistxattr(path_, names, size));
        }
        return ::llistxattr(path_, names, size);
    }

private:
#if defined(__x86_64__) || defined(__aarch64__)
    // The same numbers on both; the C library's headers predate them.
    static constexpr long kGetxattrat = 464;
    static constexpr long kListxattrat = 465;
    static constexpr bool kAtCallsKnown = true;
#else
    static constexpr long kGetxattrat = -1;
    static constexpr long kListxattrat = -1;
    static constexpr bool kAtCallsKnown = false;
#endif
    // The kernel's struct xattr_args.
    struct XattrArgs {
        std::uint64_t value;
        std::uint32_t size;
        std::uint32_t flags;
    };
    static_assert(sizeof(XattrArgs) == 16);

    bool useAtCalls() const {
        return kAtCallsKnown && folderFd_ >= 0 && !atCallsRefused_.load(std::memory_order_relaxed);
    }
    // What an older kernel answers (ENOSYS), and a system-call filter that
    // knows only the older calls (EPERM or ENOSYS): the path call answers.
    static bool mayBeRefused(int error) { return error == ENOSYS || error == EPERM; }
    // Unless the path call refuses alike, the *at calls are not to be had:
    // the path calls answer from now on, for every item.
    static ssize_t afterRefusal(int refusal, ssize_t pathResult) {
        if (pathResult >= 0 || errno != refusal) atCallsRefused_.store(true, std::memory_order_relaxed);
        return pathResult;
    }

    static inline std::atomic<bool> atCallsRefused_{false};
    const char* path_;
    const char* name_;
    int folderFd_;
};

// The calls for an item whose name in its folder is `nameInFolder` (empty
// for the path calls alone).
AttributeCalls attributeCallsFor(const std::string& path, const std::string& nameInFolder, int folderFd) {
    return AttributeCalls(path.c_str(), nameInFolder.empty() ? nullptr : nameInFolder.c_str(), folderFd);
}

int readAttributeValue(const AttributeCalls& calls, const char* name, std::vector<std::uint8_t>& out) {
    out.resize(kAttributeValueBufferSize);
    for (;;) {
        ssize_t n = calls.get(name, out.data(), out.size());
        if (n >= 0) {
            out.resize(std::size_t(n));
            return 0;
        }
        if (errno != ERANGE) return errno;
        ssize_t needed = calls.get(name, nullptr, 0);
        if (needed < 0) return errno;
        if (std::size_t(needed) > kMaxAttributeValueSize) return E2BIG;
        out.resize(std::size_t(needed) + 1);
    }
}

}  // namespace

int readAttributeValue(const std::string& path, const char* name, std::vector<std::uint8_t>& out) {
    return readAttributeValue(AttributeCalls(path.c_str(), nullptr, -1), name, out);
}

// ---- FolderSidecars -------------------------------------------------------

FolderSidecars::FolderSidecars(std::span<const std::string> entryNames) {
    for (const auto& name : entryNames)
        if (isSidecarName(name)) itemNames_.insert(itemNameForSidecar(name));
}

bool FolderSidecars::hasSidecar(std::string_view itemName) const {
    return !itemNames_.empty() && itemNames_.find(itemName) != itemNames_.end();
}

// ---- ItemStatus -----------------------------------------------------------

bool ItemStatus::isDirectory() const { return S_ISDIR(mode); }
bool ItemStatus::isSymbolicLink() const { return S_ISLNK(mode); }
bool ItemStatus::isRegularFile() const { return S_ISREG(mode); }

// ---- ItemMetadata ---------------------------------------------------------

ItemStatus ItemStatus::fromStatx(const struct statx& stx) {
    ItemStatus status;
    status.mode = stx.stx_mode;
    status.uid = stx.stx_uid;
    status.gid = stx.stx_gid;
    status.size = stx.stx_size;
    status.blocks = stx.stx_blocks;
    status.device = (std::uint64_t(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    status.inode = stx.stx_ino;
    status.modificationMs = msFromTimestamp(stx.stx_mtime);
    status.changeMs = msFromTimestamp(stx.stx_ctime);
    status.accessMs = msFromTimestamp(stx.stx_atime);
    if (stx.stx_mask & STATX_BTIME) status.birthMs = msFromTimestamp(stx.stx_btime);
    return status;
}

ItemMetadata::ItemMetadata(std::string path, const FolderSidecars* sidecars, int folderFd)
    : path_(std::move(path)), sidecars_(sidecars), folderFd_(folderFd) {
    if (folderFd_ >= 0) nameInFolder_ = lastComponent(path_);
}

void ItemMetadata::setFileType(std::uint32_t fileType) {
    if (statusErrno_ != kStatusNotRead || (fileType & S_IFMT) == 0) return;
    status_.mode = fileType & S_IFMT;
    typeGiven_ = true;
}

FilesResult ItemMetadata::readType() {
    if (typeGiven_ && statusErrno_ == kStatusNotRead) return FilesResult::success();
    return readStatus();
}

FilesResult ItemMetadata::readStatus() {
    if (statusErrno_ == kStatusNotRead) {
        struct statx stx;
        const bool relative = !nameInFolder_.empty();
        if (::statx(relative ? folderFd_ : AT_FDCWD, relative ? nameInFolder_.c_str() : path_.c_str(),
                    AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
            statusErrno_ = errno;
        } else {
            statusErrno_ = 0;
            status_ = ItemStatus::fromStatx(stx);
        }
    }
    if (statusErrno_ != 0) return FilesResult::fromErrno(statusErrno_, "Cannot look at " + path_);
    return FilesResult::success();
}

void ItemMetadata::listAttributes() {
    if (listState_ != ListState::notRead) return;
    std::array<char, kAttributeListBufferSize> small;
    std::vector<char> large;
    char* names = small.data();
    const auto calls = attributeCallsFor(path_, nameInFolder_, folderFd_);
    ssize_t n = calls.list(small.data(), small.size());
    while (n < 0 && errno == ERANGE) {
        const ssize_t needed = calls.list(nullptr, 0);
        if (needed < 0) break;
        large.resize(std::size_t(needed) + 1);
        names = large.data();
        n = calls.list(large.data(), large.size());
    }
    if (n < 0) {
        listState_ = (errno == ENOTSUP || errno == EOPNOTSUPP) ? ListState::unsupported : ListState::failed;
        return;
    }
    listState_ = ListState::listed;
    // NUL-terminated names one after another.
    for (std::string_view rest(names, std::size_t(n)); !rest.empty();) {
        const auto end = rest.find('\0');
        const std::string_view name = rest.substr(0, end);
        for (std::size_t i = 0; i < kAttributes.size(); ++i)
            if (name == kAttributes[i].name) presentAttributes_ |= std::uint8_t(1u << i);
        if (name == kAccessControlListAttribute) hasAccessControlList_ = true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

bool ItemMetadata::modeGrantsRead() const { return modeGrants(R_OK); }

bool ItemMetadata::modeGrants(int accessMode) const {
    // The kernel's own order: the owner's bits for the owner, then an
    // access-control list if any, then the group's bits, then the others'.
    // Privileges that widen access are left to the real call.
    const auto& me = Credentials::current();
    // R_OK, W_OK and X_OK are the others' bits; the group's and the owner's
    // sit three and six places above.
    const std::uint32_t wanted = std::uint32_t(accessMode) & 07;
    if (me.uid == status_.uid) return (status_.mode & (wanted << 6)) == (wanted << 6);
    if (hasAccessControlList_) return false;
    if (me.inGroup(gid_t(status_.gid))) return (status_.mode & (wanted << 3)) == (wanted << 3);
    return (status_.mode & wanted) == wanted;
}

bool ItemMetadata::modeSurelyGrants(int accessMode) {
    if (statusErrno_ != 0) return false;
    listAttributes();
    // Without the list, an access-control list may be there unseen.
    return listState_ == ListState::listed && modeGrants(accessMode);
}

int ItemMetadata::readAttribute(Attribute attribute, ByteVector& out) {
    const auto index = std::size_t(attribute);
    const auto calls = attributeCallsFor(path_, nameInFolder_, folderFd_);
    // Only the type is known: the one call answers, where a list would take
    // a second for an attribute that is there, or for an unreadable item.
    if (statusErrno_ == kStatusNotRead && listState_ == ListState::notRead)
        return readAttributeValue(calls, kAttributes[index].name, out);
    listAttributes();
    if (listState_ == ListState::unsupported) return ENOTSUP;
    // The attribute is not there: the call would say so, unless it would
    // refuse the read first (an unreadable item), which only the call tells.
    if (listState_ == ListState::listed && !(presentAttributes_ & (1u << index)) && modeGrantsRead()) return ENODATA;
    return readAttributeValue(calls, kAttributes[index].name, out);
}

const SidecarContents& ItemMetadata::sidecar() {
    if (!sidecar_) {
        if (sidecars_ && !sidecars_->hasSidecar(lastComponent(path_)))
            sidecar_.emplace();
        else
            sidecar_ = readSidecarContents(path_);
    }
    return *sidecar_;
}

FilesResult ItemMetadata::readValue(Attribute attribute, std::optional<ByteVector>& value, Where& where) {
    value.reset();
    if (auto r = readType(); !r) return r;
    if (!forceSidecarStore()) {
        ByteVector v;
        const int err = readAttribute(attribute, v);
        if (err == 0) {
            value = std::move(v);
            where = Where::attribute;
            return FilesResult::success();
        }
        // User attributes are refused on links: there the sidecar holds them.
        const bool unsupported = err == ENOTSUP || err == EOPNOTSUPP || (err == EPERM && status_.isSymbolicLink());
        if (err != ENODATA && !unsupported)
            return FilesResult::fromErrno(err, std::string("Cannot read ") + kAttributes[std::size_t(attribute)].name +
                                                   " of " + path_);
    }
    where = Where::sidecar;
    if (const ByteVector* entry = sidecar().entry(kAttributes[std::size_t(attribute)].sidecarEntry)) value = *entry;
    return FilesResult::success();
}

FilesResult ItemMetadata::finderInfo(FinderInfo& info) {
    if (!finderInfo_) {
        FinderInfo read{};
        std::optional<ByteVector> value;
        Where where;
        auto r = readValue(Attribute::finderInfo, value, where);
        // Sidecars from a Mac may carry more after the 32 bytes; they are not ours to read.
        if (r && value) std::copy_n(value->begin(), std::min(value->size(), kFinderInfoSize), read.begin());
        finderInfo_.emplace(std::move(r), read);
    }
    info = finderInfo_->second;
    if (!finderInfo_->first) info.fill(0);
    return finderInfo_->first;
}

FilesResult ItemMetadata::comment(std::string& comment) {
    comment.clear();
    std::optional<ByteVector> value;
    Where where;
    if (auto r = readValue(Attribute::comment, value, where); !r) return r;
    if (value) comment.assign(value->begin(), value->end());
    return FilesResult::success();
}

FilesResult ItemMetadata::storedCreationDate(std::optional<std::int64_t>& msSince1970) {
    msSince1970.reset();
    std::optional<ByteVector> value;
    Where where;
    if (auto r = readValue(Attribute::creationDate, value, where); !r) return r;
    if (!value) return FilesResult::success();
    if (where == Where::attribute) {
        if (value->size() != 8) return FilesResult::failure(kIoErr, "Damaged creation date on " + path_);
        std::uint64_t v = 0;
        for (std::uint8_t b : *value) v = (v << 8) | b;
        msSince1970 = std::int64_t(v);
    } else if (value->size() >= 4) {
        const auto seconds = std::int32_t(readBE32(value->data()));
        if (seconds != kAppleDoubleUnknownDate) msSince1970 = (std::int64_t(seconds) + kSecondsFrom1970To2000) * 1000;
    }
    return FilesResult::success();
}

FilesResult ItemMetadata::creationDate(std::int64_t& msSince1970) {
    if (auto r = readStatus(); !r) return r;  // the times below
    std::optional<std::int64_t> stored;
    if (auto r = storedCreationDate(stored); !r) return r;
    msSince1970 = stored ? *stored : status_.birthMs.value_or(status_.modificationMs);
    return FilesResult::success();
}

FilesResult ItemMetadata::locked(bool& locked) {
    locked = false;
    std::optional<ByteVector> value;
    Where where;
    if (auto r = readValue(Attribute::locked, value, where); !r) return r;
    if (!value) return FilesResult::success();
    if (where == Where::attribute)
        locked = value->size() == 1 && (*value)[0] == 1;
    else
        locked = value->size() >= 4 && (readBE32(value->data()) & kAppleDoubleFileInfoLocked);
    return FilesResult::success();
}

FilesResult ItemMetadata::resourceForkLength(std::uint64_t& length) {
    length = 0;
    if (auto r = readStatus(); !r) return r;
    length = sidecar().forkLength;
    return FilesResult::success();
}

}  // namespace tamo::files
