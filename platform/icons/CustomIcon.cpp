/*
 * Fetches the raw 'icns' bytes of an item's icon, from a resource fork or from a plain icon file,
 * and leaves decoding to others. For a fork, readCustomIconFamily checks the length, loads the
 * whole fork and hands it to findResource, which goes from header to map, type list, reference
 * list and data. Both readers clear their output first and refuse sources over kMaxIconSourceBytes
 * before reading them.
 */
#include "platform/icons/CustomIcon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/FileOperations.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/UniqueHandle.h"
#include "platform/icons/IconFamily.h"

namespace tamo::icons {

namespace {

constexpr std::int16_t kResNotFound = -192;
constexpr std::size_t kForkHeaderSize = 16;
constexpr std::size_t kMapHeaderSize = 28;  // header copy, handle, file ref, attributes, two list offsets
constexpr std::size_t kTypeEntrySize = 8;
constexpr std::size_t kReferenceEntrySize = 12;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

// [offset, offset + length) lies inside a span of `size` bytes.
bool inside(std::size_t offset, std::size_t length, std::size_t size) {
    // Subtracting after the first test keeps a sum from wrapping: with size 100, offset 90 and
    // length 0xFFFFFFFF, the length is compared with 10 and refused.
    return offset <= size && length <= size - offset;
}

}  // namespace

// On success `data` is a view into `fork` and must not outlive those bytes; on false it is left as
// it was.
bool findResource(std::span<const std::uint8_t> fork, std::uint32_t type, std::int16_t id,
                  std::span<const std::uint8_t>& data) {
    if (fork.size() < kForkHeaderSize) return false;
    const std::size_t dataOffset = be32(fork.data());
    const std::size_t mapOffset = be32(fork.data() + 4);
    const std::size_t dataLength = be32(fork.data() + 8);
    const std::size_t mapLength = be32(fork.data() + 12);
    if (!inside(dataOffset, dataLength, fork.size()) || !inside(mapOffset, mapLength, fork.size()) ||
        mapLength < kMapHeaderSize)
        return false;
    const auto map = fork.subspan(mapOffset, mapLength);
    const auto resources = fork.subspan(dataOffset, dataLength);
    const std::size_t typeList = be16(map.data() + 24);
    if (!inside(typeList, 2, map.size())) return false;
    // Counts are stored less one: a stored 2 means three types, and 0xFFFF, which is minus one,
    // means none.
    const std::size_t types = std::size_t(be16(map.data() + typeList)) + 1;
    if (be16(map.data() + typeList) == 0xFFFF) return false;  // an empty map
    for (std::size_t t = 0; t < types; ++t) {
        const std::size_t entry = typeList + 2 + t * kTypeEntrySize;
        if (!inside(entry, kTypeEntrySize, map.size())) return false;
        if (be32(map.data() + entry) != type) continue;
        const std::size_t count = std::size_t(be16(map.data() + entry + 4)) + 1;
        // The reference list's offset counts from the type list, not from the start of the map.
        const std::size_t references = typeList + be16(map.data() + entry + 6);
        for (std::size_t r = 0; r < count; ++r) {
            const std::size_t ref = references + r * kReferenceEntrySize;
            if (!inside(ref, kReferenceEntrySize, map.size())) return false;
            // IDs are signed: the stored 0xBFB9 has to become -16455 before it can match.
            if (std::int16_t(be16(map.data() + ref)) != id) continue;
            // The top byte holds the resource's attributes; the low three bytes are the offset
            // into the data area, where a four-byte length precedes the data itself.
            const std::size_t at = be32(map.data() + ref + 4) & 0x00FFFFFF;
            if (!inside(at, 4, resources.size())) return false;
            const std::size_t length = be32(resources.data() + at);
            if (!inside(at + 4, length, resources.size())) return false;
            data = resources.subspan(at + 4, length);
            return true;
        }
        return false;
    }
    return false;
}

files::FilesResult readCustomIconFamily(const std::string& path, bool isFolder, std::vector<std::uint8_t>& icns) {
    icns.clear();
    const std::string holder = isFolder ? path + "/" + kFolderIconFileName : path;
    std::uint64_t length = 0;
    if (auto r = files::resourceForkLength(holder, length); !r) return r;
    // An empty or oversized fork gets the same -192 as one without the resource, so callers see a
    // single answer for "no icon".
    if (length == 0 || length > kMaxIconSourceBytes)
        return files::FilesResult::failure(kResNotFound, "No icon in the fork of " + holder);
    std::vector<std::uint8_t> fork;
    if (auto r = files::readResourceFork(holder, 0, std::size_t(length), fork); !r) return r;
    std::span<const std::uint8_t> data;
    if (!findResource(fork, fourCharCode("icns"), kCustomIconResourceID, data))
        return files::FilesResult::failure(kResNotFound, "No icon in the fork of " + holder);
    icns.assign(data.begin(), data.end());
    return files::FilesResult::success();
}

files::FilesResult readIconFile(const std::string& path, std::vector<std::uint8_t>& icns) {
    icns.clear();
    // c_str() would end the path at an embedded NUL and so open a different file.
    if (!files::CheckedPath::acceptable(path)) return files::pathHoldsNul();
    files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return files::FilesResult::fromErrno(errno, "Cannot open " + path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return files::FilesResult::fromErrno(errno, "Cannot look at " + path);
    if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > kMaxIconSourceBytes)
        return files::FilesResult::failure(files::kParamErr, path + " is no icon file");
    icns.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    // read may return fewer bytes than asked for or be interrupted, hence the loop; the size taken
    // from fstat stays the limit even if the file grows.
    while (done < icns.size()) {
        const ssize_t n = ::read(fd.get(), icns.data() + done, icns.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return files::FilesResult::fromErrno(errno, "Cannot read " + path);
        if (n == 0) break;
        done += std::size_t(n);
    }
    // If the file shrank meanwhile, the loop ended early; this drops the unfilled tail.
    icns.resize(done);
    return files::FilesResult::success();
}

}  // namespace tamo::icons
