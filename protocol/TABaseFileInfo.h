// The one model of a Mac item's metadata that the whole system shares: name,
// node type, fork lengths, dates, type and creator, comment, flags, owner,
// group, permissions and link targets, each optional, with a 32-bit mask of
// the fields present. TAFileInfo (transfers) and TAFileItem (listings)
// derive from it. It also reads an item's metadata from the local disk and
// writes it back (TABaseFileInfoDisk.cpp), through the files layer.
//
// Strings are UTF-8; nil and empty are the same. Dates are TADate
// (milliseconds since 1970), absent as std::nullopt. Records are plain
// values, filled and read by one thread at a time; nothing here locks.
//
// The Finder-flags word is four bytes in travel order: byte 0 is 0, byte 1
// is bits 8-15 of the extended Finder flags (the byte an Intel Mac sends:
// kExtendedFlagsAreInvalid, kExtendedFlagHasCustomBadge, ...), bytes 2 and 3
// the 16-bit Finder flags, most significant first. Reader and writer use the
// same byte.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/QSBytes.h"
#include "protocol/TADataCursor.h"

// What an item is; the values travel on the wire.
enum TANodeType : std::uint8_t {
    TANodeTypeDirectory = 0,
    TANodeTypeFile = 1,  // with type 'hdsk': a volume
    TANodeTypeMacFile = 2,
    TANodeTypeMacPackage = 3,
    TANodeTypeTAPartialFile = 4,
    TANodeTypeInvalidAlias = 5,
    TANodeTypeSymbolicLink = 6,
    TANodeTypeInvalidSymbolicLink = 7,
};

// Bits of the populated-field mask; the same values select fields for the
// disk readers and the writer.
namespace TAField {
inline constexpr std::uint32_t fileName = 0x80000000;
inline constexpr std::uint32_t nodeType = 0x40000000;
inline constexpr std::uint32_t macCreator = 0x20000000;
inline constexpr std::uint32_t macType = 0x10000000;
inline constexpr std::uint32_t alias = 0x08000000;
inline constexpr std::uint32_t symlink = 0x04000000;
inline constexpr std::uint32_t invisible = 0x02000000;
inline constexpr std::uint32_t dataForkLength = 0x01000000;
inline constexpr std::uint32_t resourceForkLength = 0x00800000;
inline constexpr std::uint32_t locked = 0x00400000;
inline constexpr std::uint32_t creationDate = 0x00200000;
inline constexpr std::uint32_t modificationDate = 0x00100000;
inline constexpr std::uint32_t finderFlags = 0x00080000;
inline constexpr std::uint32_t owner = 0x00040000;
inline constexpr std::uint32_t group = 0x00020000;
inline constexpr std::uint32_t perms = 0x00010000;
inline constexpr std::uint32_t comments = 0x00008000;
inline constexpr std::uint32_t symlinkTarget = 0x00004000;
inline constexpr std::uint32_t aliasTarget = 0x00002000;
inline constexpr std::uint32_t all = 0xFFFFFFFF;
}  // namespace TAField

class TABaseFileInfo {
public:
    // Permission bits a received record never sets on disk (set-user-ID,
    // set-group-ID): what a peer sends never makes a program run as someone else.
    static constexpr std::uint32_t kSetIDBits = 06000;

    TABaseFileInfo() = default;
    virtual ~TABaseFileInfo() = default;
    TABaseFileInfo(const TABaseFileInfo&) = default;
    TABaseFileInfo& operator=(const TABaseFileInfo&) = default;

    // A new plain record with every populated field of this one.
    std::unique_ptr<TABaseFileInfo> copyBaseFileInfo() const;
    // Passes every populated field of `source` to this record's setters, so
    // a subclass's setters see each one.
    void copyPopulatedFields(const TABaseFileInfo& source);

    std::uint32_t populatedFields() const { return populatedFields_; }
    // True when every bit of `mask` is populated.
    bool hasField(std::uint32_t mask) const { return (populatedFields_ & mask) == mask; }
    // Clears the bits and leaves the values.
    void setDoesNotHaveField(std::uint32_t mask) { populatedFields_ &= ~mask; }

    // Getters answer the stored value whether or not its bit is set; each
    // setter stores its value and sets its bit.
    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string name);
    std::uint8_t nodeType() const { return nodeType_; }
    void setNodeType(std::uint8_t type);
    std::uint64_t dataForkLength() const { return dataForkLength_; }
    void setDataForkLength(std::uint64_t length);
    std::uint64_t resourceForkLength() const { return resourceForkLength_; }
    void setResourceForkLength(std::uint64_t length);
    const std::optional<TADate>& creationDate() const { return creationDate_; }
    void setCreationDate(std::optional<TADate> date);
    const std::optional<TADate>& modificationDate() const { return modificationDate_; }
    void setModificationDate(std::optional<TADate> date);
    std::uint32_t macType() const { return macType_; }
    void setMacType(std::uint32_t type);
    std::uint32_t macCreator() const { return macCreator_; }
    void setMacCreator(std::uint32_t creator);
    const std::string& comments() const { return comments_; }
    void setComments(std::string comments);
    bool locked() const { return locked_; }
    virtual void setLocked(bool locked);
    bool alias() const { return alias_; }
    virtual void setAlias(bool alias);
    bool symlink() const { return symlink_; }
    virtual void setSymlink(bool symlink);
    std::uint32_t finderFlags() const { return finderFlags_; }
    virtual void setFinderFlags(std::uint32_t flags);
    const std::string& owner() const { return owner_; }
    void setOwner(std::string owner);
    const std::string& group() const { return group_; }
    void setGroup(std::string group);
    const std::string& symlinkTarget() const { return symlinkTarget_; }
    void setSymlinkTarget(std::string target);
    const std::string& aliasTarget() const { return aliasTarget_; }
    void setAliasTarget(std::string target);
    std::uint16_t permissions() const { return perms_; }
    // Keeps the low 12 bits.
    void setPermissions(std::uint32_t perms);
    bool invisible() const { return invisible_; }
    void setInvisible(bool invisible);

    // The 16-bit Finder flags inside the Finder-flags word.
    std::uint16_t finderFlags16() const { return std::uint16_t(finderFlags_ & 0xFFFF); }

    // Hook for TAFileItem, which records a broken target; here it only logs.
    virtual void setIsInvalidAliasOrSymbolicLink(bool invalid);

    bool isDirectory() const { return nodeType_ == TANodeTypeDirectory; }
    bool isFile() const { return nodeType_ == TANodeTypeFile; }
    bool isMacFile() const { return nodeType_ == TANodeTypeMacFile; }
    bool isPackage() const { return nodeType_ == TANodeTypeMacPackage; }
    bool isSymbolicLink() const { return symlink_; }
    bool isDisk() const;
    bool isContainer() const { return isDirectory() || isPackage(); }
    bool isLogicalContainer() const { return isDirectory() || isDisk(); }
    bool isLogicalContainerOrMacAliasToOne() const;
    bool isPartialFile() const;
    bool isPartialPackage() const;
    void setIsPartialPackage();
    // " rwxr-xr-x" for 0755: a blank, then owner, group and others.
    std::string permissionsString() const;

    // ---- the local disk (TABaseFileInfoDisk.cpp) ----
    // Owner, group, permissions, modification date, data fork length,
    // symbolic-link flag and node type from lstat.
    bool readStatFields(std::uint32_t fields, const std::string& path);
    // Node type and invisibility of a link without looking at its target.
    void setUnresolvedSymlinkFields(std::uint32_t fields, const std::string& path);
    // Node type, alias flag, invisibility, type and creator: what the Mac's
    // Launch Services answered, from our package, invisibility and alias
    // rules and the Finder information.
    bool readLaunchServicesFields(std::uint32_t fields, const std::string& path);
    // Folder node type for the folder-like alias type codes.
    void setNodeTypeFromAliasTypes();
    // Fork lengths, Finder-flags word, locked flag, creation and
    // modification dates, and the comment; a final link is followed.
    bool readCatalogInfoFields(std::uint32_t fields, const std::string& path);
    // Type and creator of a package from its "Contents/PkgInfo".
    bool readPkgInfoTypeCreatorFromPath(const std::string& path);
    bool readAliasOrSymlinkTargetFromPath(const std::string& path);
    void readSymlinkTargetFromPath(const std::string& path);
    bool readAliasTargetFromPath(const std::string& path);
    // Writes the requested, populated metadata onto the item; the lock last.
    bool writeFields(std::uint32_t fields, const std::string& path) const;
    // The fields of this record that a regular file holds, written through
    // `fd`, a file this process has just made and that no name leads to yet
    // (so it has no metadata of its own, nor a sidecar). In two steps: the
    // Mac metadata (Finder information, creation date, comment, lock)
    // before the data, so that a disk refusing it costs no data write; the
    // modification date and the permissions after it, since writing the
    // data would move the date. False at the first refusal; the caller then
    // writes the item the usual way.
    bool writeMetadataToNewFile(int fd) const;
    bool writeDateAndModeToNewFile(int fd) const;

private:
    std::uint32_t populatedFields_ = 0;
    std::uint8_t nodeType_ = 0;
    std::string fileName_;
    std::uint64_t dataForkLength_ = 0;
    std::uint64_t resourceForkLength_ = 0;
    std::optional<TADate> creationDate_;
    std::optional<TADate> modificationDate_;
    std::uint32_t macType_ = 0;
    std::uint32_t macCreator_ = 0;
    std::string comments_;
    bool locked_ = false;
    bool alias_ = false;
    bool symlink_ = false;
    std::uint32_t finderFlags_ = 0;
    std::string owner_;
    std::string group_;
    std::string symlinkTarget_;
    std::string aliasTarget_;
    std::uint16_t perms_ = 0;
    bool invisible_ = false;
};
