/*
 * Keeps Mac metadata for Linux items: Finder information, comment, creation date and locked flag
 * in extended attributes, the resource fork in an AppleDouble sidecar. Single values are read
 * through ItemMetadata. Their path-based writers go through writeValue, which tries the attribute
 * first, brings an existing sidecar into step, and falls back to the sidecar where attributes are
 * not supported. A sidecar change loads the file, edits the Sidecar in memory and has storeSidecar
 * replace the whole file, all under gSidecarLock. Only writeResourceFork writes into a sidecar in
 * place, once the fork lies last.
 */
#include "platform/files/MacMetadataStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/files/AppleDouble.h"
#include "platform/files/ItemMetadata.h"
#include "platform/files/PathNames.h"
#include "platform/files/UniqueHandle.h"

namespace tamo::files {

namespace {

// While set, writeValue goes straight to the sidecar and writeNewFileMetadata refuses. It is read
// without gSidecarLock, hence atomic.
std::atomic<bool> gForceSidecar{false};
// Serialises read-modify-write of sidecars within the process.
std::mutex gSidecarLock;

using ByteVector = std::vector<std::uint8_t>;

bool isSymlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The file system takes no user xattr on this item.
bool isUnsupported(int err, const std::string& path) {
    // Linux answers EPERM when a user attribute is set on a symbolic link. On other items EPERM is
    // a real refusal, for example an immutable file, and must reach the caller instead of leading
    // to the sidecar.
    return err == ENOTSUP || err == EOPNOTSUPP || (err == EPERM && isSymlink(path));
}

int setAttribute(const std::string& path, const char* name, std::span<const std::uint8_t> value) {
    // The limit the reader applies too: a longer value could be stored but never read back.
    if (value.size() > kMaxAttributeValueSize) return E2BIG;
    return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

int removeAttribute(const std::string& path, const char* name) {
    if (::lremovexattr(path.c_str(), name) == 0) return 0;
    // An attribute that is already absent is the state asked for, so clearing a value twice
    // succeeds.
    return errno == ENODATA ? 0 : errno;
}

// Keeps the writers from creating a sidecar for an item that is not there. A link whose target is
// missing still counts as existing, since the link itself is the item.
FilesResult itemMustExist(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return FilesResult::fromErrno(errno, "Cannot look at " + path);
    return FilesResult::success();
}

// ---- the sidecar ---------------------------------------------------------

struct Sidecar {
    // Set only once the header has parsed; an absent sidecar leaves it false with no error.
    bool exists = false;
    std::vector<AppleDoubleEntryData> entries;  // every entry but the fork, in file order
    bool hasFork = false;
    // Nothing lies behind the fork, in the file or in the header's table, so it can grow without
    // running over another entry.
    bool forkIsLast = false;
    std::uint32_t forkOffset = 0;
    std::uint32_t forkLength = 0;
    std::size_t forkIndex = 0;  // the fork's place in the header's table

    // The pointer leads into `entries` and is good only until the vector is next changed.
    const ByteVector* entry(std::uint32_t id) const {
        for (const auto& e : entries)
            if (e.id == id) return &e.data;
        return nullptr;
    }
    // An entry that is already there keeps its place in the file; only its bytes are replaced.
    void setEntry(std::uint32_t id, ByteVector data) {
        for (auto& e : entries)
            if (e.id == id) {
                e.data = std::move(data);
                return;
            }
        AppleDoubleEntryData e;
        e.id = id;
        e.data = std::move(data);
        // Finder information first, as the Mac lays it out.
        if (id == kAppleDoubleFinderInfo)
            entries.insert(entries.begin(), std::move(e));
        else
            entries.push_back(std::move(e));
    }
    void removeEntry(std::uint32_t id) {
        // Takes out every entry with the id, so a second one in an odd file cannot surface once
        // the first is gone.
        std::erase_if(entries, [&](const AppleDoubleEntryData& e) { return e.id == id; });
    }
};

// pread may return less than asked, hence the loop. Reaching the end of the file is not an error:
// asking for 100 bytes where 40 are left gives success with `got` 40, so callers that need them
// all must compare.
FilesResult readFully(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t count, std::size_t& got) {
    got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, buffer + got, count - got, off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return FilesResult::fromErrno(errno, "Cannot read sidecar");
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    return FilesResult::success();
}

// Success means every byte was written. After an error part of them may be in the file, which is
// why storeSidecar throws its new file away.
FilesResult writeFully(int fd, std::uint64_t offset, const std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, buffer + done, count - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return FilesResult::fromErrno(errno, "Cannot write sidecar");
        }
        done += std::size_t(n);
    }
    return FilesResult::success();
}

// Opens the sidecar for reading; an absent one answers success with fd -1.
// O_NONBLOCK: a pipe under a sidecar's name must not hold up the open until
// a writer comes (the caller's fstat refuses anything but a plain file);
// for plain files it changes nothing.
FilesResult openSidecar(const std::string& sidecar, int flags, UniqueFd& fd) {
    fd.reset(::open(sidecar.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return FilesResult::success();
        // The same code as for a foreign "._" file, so writeValue leaves a link alone as well and
        // keeps the value in the attribute.
        if (errno == ELOOP) return FilesResult::failure(kDupFNErr, sidecar + " is a link, not a sidecar", ELOOP);
        return FilesResult::fromErrno(errno, "Cannot open " + sidecar);
    }
    return FilesResult::success();
}

// Reads the header and every entry but the fork. A "._" file that is not
// AppleDouble is not ours: an error, so nothing overwrites it.
FilesResult loadSidecar(int fd, const std::string& sidecar, Sidecar& out) {
    out = Sidecar{};
    struct stat st;
    if (::fstat(fd, &st) != 0) return FilesResult::fromErrno(errno, "Cannot look at " + sidecar);
    if (!S_ISREG(st.st_mode)) return FilesResult::failure(kDupFNErr, sidecar + " is not a sidecar file");
    // Room for the longest header accepted, read in one go. A smaller file fills less, and the
    // buffer is cut to what was read before it is parsed.
    ByteVector header(kAppleDoubleHeaderSize + kAppleDoubleMaxEntries * kAppleDoubleEntryDescriptorSize);
    std::size_t got = 0;
    if (auto r = readFully(fd, 0, header.data(), header.size(), got); !r) return r;
    header.resize(got);
    auto table = parseAppleDoubleHeader(header, std::uint64_t(st.st_size));
    if (!table) return FilesResult::failure(kDupFNErr, sidecar + " is not an AppleDouble file");
    out.exists = true;
    std::uint64_t lastEnd = 0;
    for (std::size_t i = 0; i < table->size(); ++i) {
        const auto& ref = (*table)[i];
        // Summed in 64 bits, because offset and length are 32-bit fields whose sum may not fit in
        // 32: 0xFFFFFFF0 + 0x20 is 0x100000010.
        lastEnd = std::max<std::uint64_t>(lastEnd, std::uint64_t(ref.offset) + ref.length);
        // Only the fork's position is noted. It may be far larger than the rest, so its bytes stay
        // in the file until a reader or storeSidecar takes them from there.
        if (ref.id == kAppleDoubleResourceFork) {
            out.hasFork = true;
            out.forkOffset = ref.offset;
            out.forkLength = ref.length;
            out.forkIndex = i;
            continue;
        }
        // The length comes from the file, so it is bounded before memory is set aside for it.
        if (ref.length > kMaxSidecarMetadataEntrySize)
            return FilesResult::failure(kIoErr, sidecar + " has an entry too large to be metadata");
        AppleDoubleEntryData e;
        e.id = ref.id;
        e.data.resize(ref.length);
        if (auto r = readFully(fd, ref.offset, e.data.data(), e.data.size(), got); !r) return r;
        // readFully reports an early end as success, so a cut-off entry shows only here.
        if (got != ref.length) return FilesResult::failure(kIoErr, sidecar + " ends early");
        out.entries.push_back(std::move(e));
    }
    // With an entry at 50 to 82 and the fork at 82 to 182, lastEnd is 182 and equals the fork's
    // end, so the fork is last. An entry reaching beyond 182, or a table row after the fork's,
    // makes this false.
    out.forkIsLast = out.hasFork && std::uint64_t(out.forkOffset) + out.forkLength == lastEnd &&
                     out.forkIndex + 1 == table->size();
    return FilesResult::success();
}

// `fd` stays open for the caller, because the fork's bytes are still to be read through it. An
// absent sidecar gives success, an empty Sidecar and fd -1.
FilesResult loadSidecarAt(const std::string& sidecar, Sidecar& out, UniqueFd& fd) {
    out = Sidecar{};
    if (auto r = openSidecar(sidecar, O_RDONLY, fd); !r) return r;
    if (fd.get() < 0) return FilesResult::success();
    return loadSidecar(fd.get(), sidecar, out);
}

bool allZero(const ByteVector& v) {
    return std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b == 0; });
}

// Writes `state` as the item's sidecar (through a temporary file renamed
// over the old one, so a reader never sees half a header), copying the fork
// bytes from `oldFd`. Removes the sidecar when it would hold nothing.
FilesResult storeSidecar(const std::string& item, const std::string& sidecar, const Sidecar& state, int oldFd,
                         bool finderInfoOnlyHere, bool keepEmptyFork) {
    // Decides whether the file is worth keeping. A fork with bytes always is; an empty one only
    // for writeResourceFork, which is about to fill it.
    bool needed = (state.hasFork && (state.forkLength > 0 || keepEmptyFork));
    for (const auto& e : state.entries) {
        if (e.id == kAppleDoubleFinderInfo) {
            // Finder information alone keeps the sidecar only when it is not all zero and no
            // attribute holds it; otherwise the file would add nothing. Any other entry is reason
            // enough.
            if (finderInfoOnlyHere && !allZero(e.data)) needed = true;
        } else {
            needed = true;
        }
    }
    if (!needed) {
        // A sidecar that never existed or is already gone is the wanted result.
        if (::unlink(sidecar.c_str()) != 0 && errno != ENOENT)
            return FilesResult::fromErrno(errno, "Cannot remove " + sidecar);
        return FilesResult::success();
    }
    std::vector<AppleDoubleEntryData> layout = state.entries;
    if (state.hasFork) {
        AppleDoubleEntryData fork;
        fork.id = kAppleDoubleResourceFork;
        // The entry carries the length but no bytes. As the last entry its data starts right after
        // what buildAppleDouble returns, and the copy loop below writes it there.
        fork.forkLength = state.forkLength;
        layout.push_back(std::move(fork));
    }
    ByteVector header = buildAppleDouble(layout);
    // Checked before a file is created, so a refusal leaves the old sidecar untouched.
    if (state.hasFork && header.size() + std::uint64_t(state.forkLength) > kMaxResourceForkEnd)
        return FilesResult::failure(kDskFulErr, sidecar + " would exceed the 4 GiB an AppleDouble file can hold");

    // The slash is kept so that "/._x" gives "/" and not an empty name. The new file must be made
    // in the sidecar's own folder, since linkat and rename do not cross file systems.
    const auto slash = sidecar.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : sidecar.substr(0, slash + 1);
    // Written unnamed where the file system allows and named only when
    // whole: straight under the sidecar's name when there is none yet, else
    // under the item's companion name and then renamed over it. That name
    // follows from the item's, so what a writer killed between the two
    // steps left is found and removed by the next write of this sidecar, or
    // by clearSidecarTemporary.
    const std::string temp = sidecarTemporaryPath(item);
    // Opened for the owner alone; the final mode is set only after the content is complete.
    UniqueFd out(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    const bool unnamed = out.get() >= 0;
    if (!unnamed) {
        const auto create = [&] { return ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); };
        out.reset(create());
        // The name may be held by what a killed writer left. One more try is made, and only if
        // that file was recognised and removed.
        if (out.get() < 0 && errno == EEXIST && clearSidecarTemporary(item)) out.reset(create());
    }
    if (out.get() < 0) return FilesResult::fromErrno(errno, "Cannot create a sidecar beside " + item);
    // True while the temporary name exists on disk and has to be removed on failure. An unnamed
    // file disappears by itself when its descriptor closes.
    bool named = !unnamed;
    auto fail = [&](FilesResult r) {
        if (named) ::unlink(temp.c_str());
        return r;
    };
    if (auto r = writeFully(out.get(), 0, header.data(), header.size()); !r) return fail(r);
    if (state.hasFork && state.forkLength > 0) {
        // A fork with bytes can only come from the old sidecar. Without it the write stops here
        // rather than leave a header that promises bytes the file does not have.
        if (oldFd < 0) return fail(FilesResult::failure(kIoErr, "Resource fork bytes of " + item + " are missing"));
        constexpr std::size_t kCopyChunk = 1 << 16;  // one read per 64 KiB keeps the buffer small
        ByteVector buffer(kCopyChunk);
        std::uint64_t done = 0;
        while (done < state.forkLength) {
            // A fork of 150000 bytes is copied as 65536, 65536 and 18928.
            std::size_t want = std::size_t(std::min<std::uint64_t>(kCopyChunk, state.forkLength - done));
            std::size_t got = 0;
            if (auto r = readFully(oldFd, state.forkOffset + done, buffer.data(), want, got); !r) return fail(r);
            // A short read means the old file ends before its own header says. Giving up leaves
            // that file in place.
            if (got != want) return fail(FilesResult::failure(kIoErr, sidecar + " ends inside its resource fork"));
            if (auto r = writeFully(out.get(), header.size() + done, buffer.data(), got); !r) return fail(r);
            done += got;
        }
    }
    struct stat st;
    mode_t mode = 0644;
    // The sidecar takes the item's read and write bits without execute, and its owner can always
    // read and write it: an item of 0755 gives 0644, one of 0400 gives 0600. A link's own mode
    // says nothing useful, so a link gets 0644. fchmod is not narrowed by the umask.
    if (::lstat(item.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) mode = (st.st_mode & 0666) | 0600;
    ::fchmod(out.get(), mode);
    if (unnamed) {
        // An O_TMPFILE file gets its name by following its /proc link. Linking by the bare
        // descriptor would need a privilege.
        const std::string self = "/proc/self/fd/" + std::to_string(out.get());
        const auto link = [&](const std::string& name) {
            return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        };
        // linkat never replaces: it places a first sidecar in one step.
        if (link(sidecar)) return FilesResult::success();
        // EEXIST means an older sidecar has to be replaced, which takes a name and a rename. On
        // other errors the unnamed file just goes away.
        if (errno != EEXIST) return FilesResult::fromErrno(errno, "Cannot place " + sidecar);
        if (!link(temp) && !(errno == EEXIST && clearSidecarTemporary(item) && link(temp)))
            return FilesResult::fromErrno(errno, "Cannot place " + sidecar);
        // From here a failed rename has to remove the temporary name too.
        named = true;
    }
    // rename swaps the files in one step: a reader that has the old sidecar open goes on reading
    // the old one whole.
    if (::rename(temp.c_str(), sidecar.c_str()) != 0) return fail(FilesResult::fromErrno(errno, "Cannot place " + sidecar));
    return FilesResult::success();
}

bool finderInfoOnlyInSidecar(const std::string& path) {
    // With sidecars forced, the attribute does not count even if one is there.
    if (gForceSidecar.load()) return true;
    ByteVector v;
    // Any failed read counts as no attribute, not just an absent one, so in doubt storeSidecar
    // keeps a non-zero copy in the sidecar.
    return readAttributeValue(path, kFinderInfoAttribute, v) != 0;
}

// Changes one sidecar entry (empty value: removes it) under the lock.
FilesResult updateSidecarEntry(const std::string& path, std::uint32_t id, std::optional<ByteVector> value) {
    const std::string sidecar = sidecarPath(path);
    if (sidecar.empty()) return FilesResult::failure(kParamErr, "No sidecar for " + path);
    // Held from load to store. Otherwise two threads changing different entries would both start
    // from the same old file, and the later rename would lose the earlier change.
    std::lock_guard lock(gSidecarLock);
    Sidecar state;
    UniqueFd fd;
    // A link or a file that is not AppleDouble ends here with kDupFNErr, before anything is
    // written.
    if (auto r = loadSidecarAt(sidecar, state, fd); !r) return r;
    // Removing what is not there rewrites nothing and creates no sidecar.
    if (!value && !state.entry(id)) return FilesResult::success();
    if (value)
        state.setEntry(id, std::move(*value));
    else
        state.removeEntry(id);
    // `fd` is still the old file, from which the fork is copied. With the last argument false, an
    // empty fork does not keep the sidecar alive.
    return storeSidecar(path, sidecar, state, fd.get(), finderInfoOnlyInSidecar(path), false);
}

// Reads one sidecar entry; absent (or no sidecar of ours) gives empty.
std::optional<ByteVector> readSidecarEntry(const std::string& path, std::uint32_t id) {
    const SidecarContents contents = readSidecarContents(path);
    if (const ByteVector* e = contents.entry(id)) return *e;
    return std::nullopt;
}

// Writes an xattr, or the sidecar entry where xattrs are refused. A sidecar
// that holds the same entry is kept in step, so an old value there never
// shows again; Finder information is repeated in the sidecar whenever one
// exists.
FilesResult writeValue(const std::string& path, const char* attribute, std::uint32_t entryId,
                       std::optional<ByteVector> attributeValue, std::optional<ByteVector> entryValue) {
    // The two values are the same datum in two encodings, one for the attribute and one for the
    // sidecar entry. An empty one means remove it there.
    if (auto r = itemMustExist(path); !r) return r;
    if (!gForceSidecar.load()) {
        int err = attributeValue ? setAttribute(path, attribute, *attributeValue) : removeAttribute(path, attribute);
        if (err == 0) {
            const std::string sidecar = sidecarPath(path);
            struct stat st;
            if (!sidecar.empty() && ::lstat(sidecar.c_str(), &st) == 0) {
                bool holdsEntry = readSidecarEntry(path, entryId).has_value();
                // A comment written beside a sidecar that holds only a fork leaves that file as it
                // is, while Finder information is added to it even if it had none.
                if (holdsEntry || (entryId == kAppleDoubleFinderInfo && entryValue)) {
                    auto r = updateSidecarEntry(path, entryId, std::move(entryValue));
                    // A foreign "._" file is left alone; the attribute holds the value.
                    if (!r && r.code != kDupFNErr) return r;
                }
            }
            return FilesResult::success();
        }
        // A value over the limit is refused outright; it does not go to the sidecar instead.
        if (err == E2BIG)
            return FilesResult::failure(kParamErr, std::string(attribute) + " of " + path + " is too long to store", err);
        // Only lack of support leads on to the sidecar. A full disk or a refused permission is
        // reported, since a sidecar entry might then differ from an attribute that still holds the
        // old value.
        if (!isUnsupported(err, path))
            return FilesResult::fromErrno(err, std::string("Cannot write ") + attribute + " of " + path);
    }
    return updateSidecarEntry(path, entryId, std::move(entryValue));
}

// Shifted as unsigned, so dates before 1970 keep their two's complement bytes: -1 gives eight
// 0xFF, and 1000 ends in 0x03 0xE8.
ByteVector be64(std::int64_t v) {
    ByteVector out(8);
    for (int i = 0; i < 8; ++i) out[std::size_t(i)] = std::uint8_t(std::uint64_t(v) >> (56 - 8 * i));
    return out;
}
void putBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

std::int32_t toAppleDoubleDate(std::int64_t msSince1970) {
    // Rounds down to whole seconds on both sides of 1970: 1500 ms gives 1, and -1500 gives -(2499
    // / 1000) = -2, where plain division would give -1. The shift to the year 2000, where
    // AppleDouble dates begin, comes after.
    std::int64_t seconds = (msSince1970 >= 0 ? msSince1970 / 1000 : -((-msSince1970 + 999) / 1000)) -
                           kSecondsFrom1970To2000;
    // The entry has 32 signed bits. A date outside them is stored as unknown instead of wrapping
    // round to a wrong one.
    if (seconds <= INT32_MIN || seconds > INT32_MAX) return kAppleDoubleUnknownDate;
    return std::int32_t(seconds);
}

}  // namespace

std::string sidecarPath(const std::string& path) {
    // "/a/b/" gives "/a/._b" and "b" gives "._b". "/", "." and ".." have no name of their own to
    // put "._" before and give an empty string, which callers must test before using it.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return {};
    return (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + "._" + name;
}

// A bare "._" is no sidecar: at least one character of the item's name must follow.
bool isSidecarName(std::string_view name) { return name.size() > 2 && name.substr(0, 2) == "._"; }

std::string sidecarTemporaryPath(const std::string& path) { return companionPath(path, ".tamo-sidecar"); }

// True only when a file was really removed, so storeSidecar repeats its attempt only if the name
// has become free.
bool clearSidecarTemporary(const std::string& path) {
    const std::string temp = sidecarTemporaryPath(path);
    struct stat st;
    // A link, folder or other special item under this name is not our writer's and is left alone.
    if (::lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Only what our writer leaves: a whole sidecar, or (where files are
    // made by name) one stopped before its first byte.
    if (st.st_size != 0 && !isAppleDoubleFileAt(AT_FDCWD, temp)) return false;
    return ::unlink(temp.c_str()) == 0;
}

// Judges by the first four bytes alone. A file with the right magic but a broken table passes
// here, while loadSidecar still refuses it.
bool isAppleDoubleFileAt(int folderFd, const std::string& name) {
    // O_NONBLOCK keeps a pipe under this name from holding up the open; the fstat below then
    // rejects it.
    UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno != ELOOP && errno != ENOENT;  // a link is an item; unreadable: assume ours
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::uint8_t magic[4];
    // A file shorter than four bytes cannot hold the magic number.
    if (::pread(fd.get(), magic, sizeof magic, 0) != ssize_t(sizeof magic)) return false;
    const std::uint32_t value = (std::uint32_t(magic[0]) << 24) | (std::uint32_t(magic[1]) << 16) |
                                (std::uint32_t(magic[2]) << 8) | magic[3];
    return value == kAppleDoubleMagic;
}

std::string itemNameForSidecar(std::string_view sidecarName) {
    return isSidecarName(sidecarName) ? std::string(sidecarName.substr(2)) : std::string();
}

// Points into this object, so the contents must outlive the use of the result.
const std::vector<std::uint8_t>* SidecarContents::entry(std::uint32_t id) const {
    for (const auto& e : entries)
        if (e.id == id) return &e.data;
    return nullptr;
}

SidecarContents readSidecarContents(const std::string& path) {
    SidecarContents contents;
    const std::string sidecar = sidecarPath(path);
    if (sidecar.empty()) return contents;
    Sidecar state;
    UniqueFd fd;
    // Any trouble, be it a foreign file, a link or a damaged header, reads as no sidecar. Readers
    // then go on with what the attributes say, while the writers load the file themselves and do
    // see the error.
    if (!loadSidecarAt(sidecar, state, fd) || !state.exists) return contents;
    contents.exists = true;
    contents.entries = std::move(state.entries);
    if (state.hasFork) contents.forkLength = state.forkLength;
    return contents;
}

// Takes effect for later calls only; nothing already stored is moved between attributes and
// sidecars.
void setForceSidecarStore(bool force) { gForceSidecar.store(force); }
bool forceSidecarStore() { return gForceSidecar.load(); }

bool itemTakesExtendedAttributes(const std::string& path) {
    if (gForceSidecar.load()) return false;
    ByteVector v;
    int err = readAttributeValue(path, kFinderInfoAttribute, v);
    // An absent attribute still shows that the file system takes them. Only the errors
    // isUnsupported knows answer false, so a missing item answers true.
    return err == 0 || err == ENODATA || !isUnsupported(err, path);
}

FilesResult readFinderInfo(const std::string& path, FinderInfo& info) {
    // A fresh ItemMetadata lives for this one call, as in the other single-value readers, so each
    // call reads the item again.
    return ItemMetadata(path).finderInfo(info);
}

FilesResult writeFinderInfo(const std::string& path, const FinderInfo& info) {
    ByteVector bytes(info.begin(), info.end());
    const bool zero = allZero(bytes);
    std::optional<ByteVector> attribute;
    // All zeros is what an absent attribute reads as, so zero information removes the attribute
    // instead of storing 32 empty bytes.
    if (!zero) attribute = bytes;
    // The sidecar keeps its copy even when zero, as the Mac's do.
    return writeValue(path, kFinderInfoAttribute, kAppleDoubleFinderInfo, attribute, bytes);
}

FilesResult readComment(const std::string& path, std::string& comment) {
    return ItemMetadata(path).comment(comment);
}

FilesResult writeComment(const std::string& path, const std::string& comment) {
    std::optional<ByteVector> value;
    // An empty comment leaves `value` unset, which removes both the attribute and the sidecar's
    // entry.
    if (!comment.empty()) value = ByteVector(comment.begin(), comment.end());
    return writeValue(path, kCommentAttribute, kAppleDoubleComment, value, value);
}

FilesResult readStoredCreationDate(const std::string& path, std::optional<std::int64_t>& msSince1970) {
    return ItemMetadata(path).storedCreationDate(msSince1970);
}

FilesResult writeCreationDate(const std::string& path, std::optional<std::int64_t> msSince1970) {
    std::optional<ByteVector> attribute;
    std::optional<ByteVector> entry;
    // Without a date both optionals stay empty, and writeValue clears the attribute and the dates
    // entry.
    if (msSince1970) {
        // The attribute keeps full milliseconds, the sidecar only whole seconds: 1500 is stored as
        // 1500 in the one and as second 1 after 1970 in the other.
        attribute = be64(*msSince1970);
        // The dates entry also carries modification, backup and access
        // dates; keep those a Mac wrote, else take them from the item.
        ByteVector dates(16);
        // Four 32-bit dates: creation at 0, modification at 4, backup at 8, access at 12. A
        // shorter entry cannot hold them all and is built anew.
        if (auto old = readSidecarEntry(path, kAppleDoubleDates); old && old->size() >= 16) {
            dates.assign(old->begin(), old->begin() + 16);
        } else {
            struct stat st;
            // Both stay unknown if the item's status cannot be read.
            std::int32_t modify = kAppleDoubleUnknownDate, access = kAppleDoubleUnknownDate;
            if (::lstat(path.c_str(), &st) == 0) {
                modify = toAppleDoubleDate(std::int64_t(st.st_mtim.tv_sec) * 1000);
                access = toAppleDoubleDate(std::int64_t(st.st_atim.tv_sec) * 1000);
            }
            putBE32(dates.data() + 4, std::uint32_t(modify));
            putBE32(dates.data() + 8, std::uint32_t(kAppleDoubleUnknownDate));
            putBE32(dates.data() + 12, std::uint32_t(access));
        }
        // Comes after both branches, because the dates taken over from an old entry include the
        // old creation date.
        putBE32(dates.data(), std::uint32_t(toAppleDoubleDate(*msSince1970)));
        entry = std::move(dates);
    }
    return writeValue(path, kCreationDateAttribute, kAppleDoubleDates, attribute, entry);
}

FilesResult readLocked(const std::string& path, bool& locked) { return ItemMetadata(path).locked(locked); }

FilesResult writeLocked(const std::string& path, bool locked) {
    std::optional<ByteVector> attribute;
    std::optional<ByteVector> entry;
    // Locked is one byte of 1 in the attribute and a big-endian flag word in the sidecar.
    // Unlocking stores no zero but removes both.
    if (locked) {
        attribute = ByteVector{1};
        entry = ByteVector(4);
        putBE32(entry->data(), kAppleDoubleFileInfoLocked);
    }
    return writeValue(path, kLockedAttribute, kAppleDoubleFileInfo, attribute, entry);
}

bool isLocked(const std::string& path) {
    bool locked = false;
    // A failed read counts as not locked. A caller that must tell the two apart uses readLocked,
    // as writeResourceFork does.
    return readLocked(path, locked) && locked;
}

FilesResult writeNewFileMetadata(int fd, const NewFileMetadata& metadata) {
    // Works on the descriptor alone, so the file needs no name yet.
    const auto set = [fd](const char* attribute, const void* value, std::size_t size) {
        return ::fsetxattr(fd, attribute, value, size, 0) == 0
                   ? FilesResult::success()
                   : FilesResult::fromErrno(errno, std::string("Cannot write ") + attribute);
    };
    // Without a path there is no sidecar name to write to, so the caller has to use the path-based
    // writers.
    if (gForceSidecar.load()) return FilesResult::failure(kParamErr, "Metadata goes to sidecars", ENOTSUP);
    // Values that would read the same when absent are not written. The calls stop at the first
    // error and leave the attributes set before it in place.
    if (metadata.finderInfo && !allZero(ByteVector(metadata.finderInfo->begin(), metadata.finderInfo->end()))) {
        if (auto r = set(kFinderInfoAttribute, metadata.finderInfo->data(), metadata.finderInfo->size()); !r) return r;
    }
    if (metadata.creationMs) {
        // The same eight bytes writeCreationDate stores.
        const ByteVector date = be64(*metadata.creationMs);
        if (auto r = set(kCreationDateAttribute, date.data(), date.size()); !r) return r;
    }
    if (!metadata.comment.empty()) {
        if (auto r = set(kCommentAttribute, metadata.comment.data(), metadata.comment.size()); !r) return r;
    }
    if (metadata.locked) {
        const std::uint8_t one = 1;
        if (auto r = set(kLockedAttribute, &one, 1); !r) return r;
    }
    return FilesResult::success();
}

FilesResult resourceForkLength(const std::string& path, std::uint64_t& length) {
    return ItemMetadata(path).resourceForkLength(length);
}

FilesResult readResourceFork(const std::string& path, std::uint64_t offset, std::size_t count, ByteVector& out) {
    // Cleared first, so every early return hands back an empty fork.
    out.clear();
    if (auto r = itemMustExist(path); !r) return r;
    const std::string sidecar = sidecarPath(path);
    if (sidecar.empty()) return FilesResult::success();
    Sidecar state;
    UniqueFd fd;
    // No readable sidecar, no fork or an offset at or past its end all read as no bytes, not as an
    // error. The offset test also keeps the subtraction below from going under zero.
    if (!loadSidecarAt(sidecar, state, fd) || !state.hasFork || offset >= state.forkLength)
        return FilesResult::success();
    // Cut to what the fork still has: length 100, offset 90 and count 50 give 10.
    std::size_t want = std::size_t(std::min<std::uint64_t>(count, state.forkLength - offset));
    out.resize(want);
    std::size_t got = 0;
    if (auto r = readFully(fd.get(), state.forkOffset + offset, out.data(), want, got); !r) return r;
    // Shorter than wanted if the file ends before the header says.
    out.resize(got);
    return FilesResult::success();
}

FilesResult writeResourceFork(const std::string& path, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (auto r = itemMustExist(path); !r) return r;
    bool locked = false;
    // Read here rather than through isLocked, so that an error stops the write instead of passing
    // for unlocked.
    if (auto r = readLocked(path, locked); !r) return r;
    if (locked) return FilesResult::failure(kFLckdErr, path + " is locked");
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return FilesResult::failure(kParamErr, "Only files have a resource fork: " + path);
    const std::string sidecar = sidecarPath(path);
    if (sidecar.empty()) return FilesResult::failure(kParamErr, "No sidecar for " + path);

    std::lock_guard lock(gSidecarLock);
    Sidecar state;
    UniqueFd fd;
    if (auto r = loadSidecarAt(sidecar, state, fd); !r) return r;
    // Taken for a first fork and for a sidecar laid out differently, such as one with an entry
    // behind the fork. The file is rewritten once, and later writes go in place.
    if (!state.hasFork || !state.forkIsLast) {
        // Lay the sidecar out with the fork last so it can grow in place.
        if (!state.entry(kAppleDoubleFinderInfo)) {
            FinderInfo info{};
            (void)readFinderInfo(path, info);
            // Gives the new sidecar its Finder information from the item; if that cannot be read,
            // zeros go in.
            state.setEntry(kAppleDoubleFinderInfo, ByteVector(info.begin(), info.end()));
        }
        state.hasFork = true;
        // The last argument keeps a fork that is still empty; without it the new sidecar could be
        // judged unneeded and removed before its first byte arrives.
        if (auto r = storeSidecar(path, sidecar, state, fd.get(), finderInfoOnlyInSidecar(path), true); !r) return r;
        // storeSidecar put a new file in place, so the old descriptor, offset and table index no
        // longer describe the sidecar.
        if (auto r = loadSidecarAt(sidecar, state, fd); !r) return r;
        if (!state.hasFork || !state.forkIsLast) return FilesResult::failure(kIoErr, "Cannot lay out " + sidecar);
    }
    if (offset + data.size() > kMaxResourceForkEnd - state.forkOffset)
        return FilesResult::failure(kDskFulErr, "A resource fork cannot reach 4 GiB: " + path);
    UniqueFd out;
    // The file was loaded read-only and is opened again for writing. An absent file is success
    // with fd -1, hence the test that follows.
    if (auto r = openSidecar(sidecar, O_RDWR, out); !r) return r;
    if (out.get() < 0) return FilesResult::failure(kIoErr, sidecar + " vanished");
    // Bytes first, length after: if the write stops in between, the header still describes a fork
    // of the old length and does not promise bytes that are missing.
    if (auto r = writeFully(out.get(), state.forkOffset + offset, data.data(), data.size()); !r) return r;
    const std::uint64_t end = offset + data.size();
    // Only growth touches the header: with length 100, 30 bytes at 90 make it 120, while 20 bytes
    // at 10 leave it alone. Writing never shortens a fork.
    if (end > state.forkLength) {
        std::uint8_t length[4];
        putBE32(length, std::uint32_t(end));
        // forkIndex finds the fork's row in the table, where just the four length bytes are
        // replaced.
        if (auto r = writeFully(out.get(), appleDoubleLengthFieldOffset(state.forkIndex), length, 4); !r) return r;
    }
    return FilesResult::success();
}

FilesResult removeResourceFork(const std::string& path) {
    if (auto r = itemMustExist(path); !r) return r;
    if (isLocked(path)) return FilesResult::failure(kFLckdErr, path + " is locked");
    const std::string sidecar = sidecarPath(path);
    if (sidecar.empty()) return FilesResult::success();
    std::lock_guard lock(gSidecarLock);
    Sidecar state;
    UniqueFd fd;
    if (auto r = loadSidecarAt(sidecar, state, fd); !r) return r;
    if (!state.hasFork) return FilesResult::success();
    // With the fork gone from the state, storeSidecar writes the other entries without it, or
    // deletes the sidecar if nothing left in it is needed.
    state.hasFork = false;
    state.forkLength = 0;
    return storeSidecar(path, sidecar, state, fd.get(), finderInfoOnlyInSidecar(path), false);
}

}  // namespace tamo::files
