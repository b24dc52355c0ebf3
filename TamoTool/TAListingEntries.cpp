#include "TamoTool/TAListingEntries.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "platform/files/CheckedPath.h"
#include "platform/files/MacMetadataStore.h"

namespace tf = tamo::files;

namespace {

// FNV-1a over the names, each closed by a NUL (no name holds one).
constexpr std::uint64_t kDigestStart = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kDigestPrime = 0x100000001b3ULL;

std::uint64_t digestOf(std::uint64_t digest, std::string_view name) {
    for (const char c : name) digest = (digest ^ static_cast<unsigned char>(c)) * kDigestPrime;
    return digest * kDigestPrime;  // the closing NUL
}

bool isDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

// The S_IFMT bits of what an entry's d_type tells; 0 where it tells nothing.
std::uint32_t fileTypeOf(unsigned char entryType) {
    switch (entryType) {
    case DT_REG: return S_IFREG;
    case DT_DIR: return S_IFDIR;
    case DT_LNK: return S_IFLNK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    default: return 0;
    }
}

}  // namespace

std::unique_ptr<TAListingEntries> TAListingEntries::open(const std::string& folder, bool volumesOnly) {
    tf::UniqueDir dir(tf::CheckedPath::acceptable(folder) ? ::opendir(folder.c_str()) : nullptr);
    if (!dir) return nullptr;
    std::unique_ptr<TAListingEntries> entries(new TAListingEntries(folder, std::move(dir), volumesOnly));
    DIR* d = entries->dir_.get();
    // One look through the folder for its sidecars; the first entry tells
    // whether the folder holds volumes. Nothing else is kept.
    std::vector<std::string> known;
    std::vector<std::string> sidecars;
    while (const dirent* entry = ::readdir(d)) {
        const std::string_view name = entry->d_name;
        if (isDotOrDotDot(name)) continue;
        if (known.empty()) known.emplace_back(name);
        if (tf::isSidecarName(name)) sidecars.emplace_back(name);
    }
    // A "._x" with its item "x" is that item's metadata, not an entry.
    const int fd = ::dirfd(d);
    for (const auto& sidecar : sidecars) {
        struct stat st {};
        const std::string item = tf::itemNameForSidecar(sidecar);
        if (::fstatat(fd, item.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && tf::isAppleDoubleFileAt(fd, sidecar))
            entries->hiddenSidecars_.insert(sidecar);
    }
    known.insert(known.end(), std::make_move_iterator(sidecars.begin()), std::make_move_iterator(sidecars.end()));
    entries->folder_ = std::make_shared<TAListingFolder>(folder, known);
    ::rewinddir(d);
    return entries;
}

bool TAListingEntries::nextEntry(std::string& name, std::uint32_t& fileType) {
    DIR* d = dir_.get();
    while (const dirent* entry = ::readdir(d)) {
        const std::string_view found = entry->d_name;
        if (isDotOrDotDot(found)) continue;
        if (!hiddenSidecars_.empty() && tf::isSidecarName(found) && hiddenSidecars_.contains(std::string(found)))
            continue;
        if (volumesOnly_) {
            // The volumes folder lists only the folders and links that stand for volumes.
            if (found.starts_with(".")) continue;
            struct stat st {};
            if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
        }
        name.assign(found);
        fileType = fileTypeOf(entry->d_type);
        return true;
    }
    return false;
}

std::vector<std::string> TAListingEntries::readBatch(std::size_t limit, std::uint64_t& digest,
                                                     std::vector<std::uint32_t>* fileTypes) {
    std::vector<std::string> names;
    names.reserve(limit);
    if (fileTypes) {
        fileTypes->clear();
        fileTypes->reserve(limit);
    }
    digest = kDigestStart;
    std::string name;
    std::uint32_t fileType = 0;
    while (names.size() < limit && nextEntry(name, fileType)) {
        digest = digestOf(digest, name);
        names.push_back(std::move(name));
        if (fileTypes) fileTypes->push_back(fileType);
    }
    return names;
}

std::vector<std::string> TAListingEntries::nextBatch(std::vector<std::uint32_t>* fileTypes) {
    // Reading on moves the folder's position: the next reread seeks.
    rereadAt_.reset();
    Batch batch;
    batch.start = ::telldir(dir_.get());
    auto names = readBatch(kBatchEntries, batch.digest, fileTypes);
    if (names.empty()) return names;
    batch.count = names.size();
    batches_.push_back(batch);
    return names;
}

std::optional<std::vector<std::string>> TAListingEntries::rereadBatch(std::size_t batch) {
    const Batch& b = batches_.at(batch);
    // A batch read again after the one before it, as it was, starts where
    // that one ended: a seek would throw away what the folder's reading has
    // read ahead, and make the file system find its place again.
    if (rereadAt_ != batch) ::seekdir(dir_.get(), b.start);
    std::uint64_t digest = 0;
    auto names = readBatch(b.count, digest, nullptr);
    if (names.size() != b.count || digest != b.digest) {
        rereadAt_.reset();
        return std::nullopt;
    }
    rereadAt_ = batch + 1;
    return names;
}
