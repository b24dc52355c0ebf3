// One look at one item: its status and the Mac metadata it carries, each
// read at most once and only when asked, with as few system calls as the
// store's rules allow. Listings read every entry of large folders; the
// single-value readers of MacMetadataStore.h are built on the same class,
// so both give the same values and the same errors.
//
// What a full read costs: one statx; one llistxattr naming the attributes
// present; one lgetxattr per attribute asked for that is there (an absent
// one reads as absent without a call, where the item's mode shows that the
// call could not have been refused); where the folder gave the item's type
// and only the Finder information is asked, one lgetxattr and nothing else; the sidecar "._<name>" opened once,
// and only when it is there. Whether it is there comes from the folder's
// entries when the caller has read them (FolderSidecars), else from trying
// to open it. With the item's folder open, the status and, where the
// kernel has the calls for it, the attributes are read relative to the
// folder (statx, getxattrat and listxattrat in place of the path calls).
//
// An ItemMetadata is a snapshot for one use of an item (one entry of one
// listing): it never rereads. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/files/FilesResult.h"
#include "platform/files/MacMetadataStore.h"

struct statx;

namespace tamo::files {

// One extended attribute of the item itself (a link is not followed) into
// `out`: 0, or the errno (ENODATA when it is absent, E2BIG past
// kMaxAttributeValueSize).
int readAttributeValue(const std::string& path, const char* name, std::vector<std::uint8_t>& out);

// The items of one folder that have a sidecar beside them, from the
// folder's entry names as a listing has just read them.
class FolderSidecars {
public:
    // `entryNames`: every entry of the folder ("." and ".." may be left out).
    explicit FolderSidecars(std::span<const std::string> entryNames);

    // "._<itemName>" is among the folder's entries.
    bool hasSidecar(std::string_view itemName) const;
    bool empty() const { return itemNames_.empty(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> itemNames_;
};

// What statx tells of an item itself (a final link not followed).
struct ItemStatus {
    std::uint32_t mode = 0;  // the whole st_mode, file type included
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;  // 512-byte units
    std::uint64_t device = 0;  // major << 32 | minor
    std::uint64_t inode = 0;
    // Milliseconds since 1970.
    std::int64_t modificationMs = 0;
    std::int64_t changeMs = 0;
    std::int64_t accessMs = 0;
    std::optional<std::int64_t> birthMs;  // where the file system keeps it

    bool isDirectory() const;
    bool isSymbolicLink() const;
    bool isRegularFile() const;

    // The fields from a statx made with STATX_BASIC_STATS | STATX_BTIME: the
    // one reading of a status, for ItemMetadata and the tree walk alike.
    static ItemStatus fromStatx(const struct statx& stx);
};

class ItemMetadata {
public:
    // `sidecars`, when given, must list the folder that holds `path`; it is
    // not copied and must outlive this object. `folderFd`, when given, is
    // that folder open (O_PATH will do) and must stay open as long: the
    // status, and the attributes where the kernel allows, are read relative
    // to it, with no walk of the path.
    explicit ItemMetadata(std::string path, const FolderSidecars* sidecars = nullptr, int folderFd = -1);

    const std::string& path() const { return path_; }

    // The item's file type (the S_IFMT bits of a mode) as the entry of its
    // folder gave it, before any status is read. Until the status is read,
    // the readers that need only the type (finderInfo) then read no status,
    // and read each attribute with one call, since nothing tells whether the
    // item's mode lets a missing attribute go unread.
    void setFileType(std::uint32_t fileType);

    // A missing item is -43 here and in every reader below.
    FilesResult readStatus();
    // The type alone: as given by setFileType, else from readStatus(). After
    // it, status().isDirectory() and isSymbolicLink() hold; the other fields
    // only after readStatus().
    FilesResult readType();
    // Valid after readStatus() succeeded.
    const ItemStatus& status() const { return status_; }

    // The values of MacMetadataStore.h: absent values read as zeros, "",
    // empty, false, 0.
    FilesResult finderInfo(FinderInfo& info);
    FilesResult comment(std::string& comment);
    FilesResult storedCreationDate(std::optional<std::int64_t>& msSince1970);
    // The stored creation date, else the birth time, else the modification time.
    FilesResult creationDate(std::int64_t& msSince1970);
    FilesResult locked(bool& locked);
    FilesResult resourceForkLength(std::uint64_t& length);

    // The item's mode alone grants this process `accessMode` (R_OK, W_OK,
    // X_OK together): true only where nothing else can change the answer
    // (no access-control list, for all but the owner). False does not mean
    // refused: privileges and lists are left to access(2).
    bool modeSurelyGrants(int accessMode);

private:
    static constexpr int kStatusNotRead = -1;
    enum class Attribute : std::uint8_t { finderInfo, comment, creationDate, locked };
    enum class ListState : std::uint8_t { notRead, listed, unsupported, failed };
    enum class Where : std::uint8_t { attribute, sidecar };
    using ByteVector = std::vector<std::uint8_t>;

    void listAttributes();
    // 0, or the errno lgetxattr gives (ENODATA for an absent attribute).
    int readAttribute(Attribute attribute, ByteVector& out);
    // The attribute, falling back to the sidecar's entry where it is absent
    // or the file system takes no user attributes.
    FilesResult readValue(Attribute attribute, std::optional<ByteVector>& value, Where& where);
    const SidecarContents& sidecar();
    // Reading a user attribute of this item cannot be refused for want of
    // permission: the mode alone grants read access to this process.
    bool modeGrantsRead() const;
    bool modeGrants(int accessMode) const;

    std::string path_;
    const FolderSidecars* sidecars_;
    int folderFd_;
    std::string nameInFolder_;  // the last component, read relative to folderFd_; empty without one
    ItemStatus status_;
    int statusErrno_ = kStatusNotRead;  // 0 once read
    bool typeGiven_ = false;            // status_.mode holds the type alone until read
    ListState listState_ = ListState::notRead;
    std::uint8_t presentAttributes_ = 0;  // one bit per Attribute
    bool hasAccessControlList_ = false;
    std::optional<SidecarContents> sidecar_;
    // Values already read, with their result.
    std::optional<std::pair<FilesResult, FinderInfo>> finderInfo_;
};

}  // namespace tamo::files
