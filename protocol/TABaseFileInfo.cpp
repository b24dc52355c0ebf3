/*
 * Keeps the in-memory half of a file record: each setter stores a value and raises its bit in the
 * mask, and copying goes by that mask alone. The yes/no questions about an item's kind look at the
 * stored values without the mask, so a fresh record, whose node type is 0, already counts as a
 * directory. Type and creator codes therefore have to be filled in before asking about disks,
 * aliases or partial items.
 */
#include "protocol/TABaseFileInfo.h"

#include <algorithm>
#include <array>

#include "foundation/VarendalLogger.h"

namespace {

// Alias type codes whose alias points at a container.
constexpr std::array<std::uint32_t, 7> kFolderLikeAliasTypes = {
    fourCC("cddr"), fourCC("drop"), fourCC("fdrp"), fourCC("flpy"), fourCC("hdsk"), fourCC("srvr"), fourCC("trsh"),
};

}  // namespace

// The result is a plain base record even when called on a subclass, whose additional state is left
// behind. Fields without a bit keep their defaults in the copy.
std::unique_ptr<TABaseFileInfo> TABaseFileInfo::copyBaseFileInfo() const {
    auto copy = std::make_unique<TABaseFileInfo>();
    copy->copyPopulatedFields(*this);
    return copy;
}

// Fields missing from the source keep whatever value and bit this record had, so this merges
// rather than replaces. A new field needs a line here, or copies lose it silently.
void TABaseFileInfo::copyPopulatedFields(const TABaseFileInfo& s) {
    if (s.hasField(TAField::fileName)) setFileName(s.fileName());
    if (s.hasField(TAField::nodeType)) setNodeType(s.nodeType());
    if (s.hasField(TAField::macCreator)) setMacCreator(s.macCreator());
    if (s.hasField(TAField::macType)) setMacType(s.macType());
    if (s.hasField(TAField::alias)) setAlias(s.alias());
    if (s.hasField(TAField::symlink)) setSymlink(s.symlink());
    if (s.hasField(TAField::invisible)) setInvisible(s.invisible());
    if (s.hasField(TAField::dataForkLength)) setDataForkLength(s.dataForkLength());
    if (s.hasField(TAField::resourceForkLength)) setResourceForkLength(s.resourceForkLength());
    if (s.hasField(TAField::locked)) setLocked(s.locked());
    if (s.hasField(TAField::creationDate)) setCreationDate(s.creationDate());
    if (s.hasField(TAField::modificationDate)) setModificationDate(s.modificationDate());
    if (s.hasField(TAField::finderFlags)) setFinderFlags(s.finderFlags());
    if (s.hasField(TAField::owner)) setOwner(s.owner());
    if (s.hasField(TAField::group)) setGroup(s.group());
    if (s.hasField(TAField::perms)) setPermissions(s.permissions());
    if (s.hasField(TAField::comments)) setComments(s.comments());
    if (s.hasField(TAField::symlinkTarget)) setSymlinkTarget(s.symlinkTarget());
    if (s.hasField(TAField::aliasTarget)) setAliasTarget(s.aliasTarget());
}

void TABaseFileInfo::setFileName(std::string name) {
    fileName_ = std::move(name);
    populatedFields_ |= TAField::fileName;
}
void TABaseFileInfo::setNodeType(std::uint8_t type) {
    nodeType_ = type;
    populatedFields_ |= TAField::nodeType;
}
void TABaseFileInfo::setDataForkLength(std::uint64_t length) {
    dataForkLength_ = length;
    populatedFields_ |= TAField::dataForkLength;
}
void TABaseFileInfo::setResourceForkLength(std::uint64_t length) {
    resourceForkLength_ = length;
    populatedFields_ |= TAField::resourceForkLength;
}
// An absent date still raises the bit, so a populated date can be empty; check the value as well
// as the mask.
void TABaseFileInfo::setCreationDate(std::optional<TADate> date) {
    creationDate_ = date;
    populatedFields_ |= TAField::creationDate;
}
void TABaseFileInfo::setModificationDate(std::optional<TADate> date) {
    modificationDate_ = date;
    populatedFields_ |= TAField::modificationDate;
}
void TABaseFileInfo::setMacType(std::uint32_t type) {
    macType_ = type;
    populatedFields_ |= TAField::macType;
}
void TABaseFileInfo::setMacCreator(std::uint32_t creator) {
    macCreator_ = creator;
    populatedFields_ |= TAField::macCreator;
}
void TABaseFileInfo::setComments(std::string comments) {
    comments_ = std::move(comments);
    populatedFields_ |= TAField::comments;
}
void TABaseFileInfo::setLocked(bool locked) {
    locked_ = locked;
    populatedFields_ |= TAField::locked;
}
void TABaseFileInfo::setAlias(bool alias) {
    alias_ = alias;
    populatedFields_ |= TAField::alias;
}
void TABaseFileInfo::setSymlink(bool symlink) {
    symlink_ = symlink;
    populatedFields_ |= TAField::symlink;
}
void TABaseFileInfo::setFinderFlags(std::uint32_t flags) {
    finderFlags_ = flags;
    populatedFields_ |= TAField::finderFlags;
}
void TABaseFileInfo::setOwner(std::string owner) {
    owner_ = std::move(owner);
    populatedFields_ |= TAField::owner;
}
void TABaseFileInfo::setGroup(std::string group) {
    group_ = std::move(group);
    populatedFields_ |= TAField::group;
}
void TABaseFileInfo::setSymlinkTarget(std::string target) {
    symlinkTarget_ = std::move(target);
    populatedFields_ |= TAField::symlinkTarget;
}
void TABaseFileInfo::setAliasTarget(std::string target) {
    aliasTarget_ = std::move(target);
    populatedFields_ |= TAField::aliasTarget;
}
// The mask drops the file-type bits of a stat mode: 0100644 is stored as 0644. Set-ID and sticky
// bits survive here.
void TABaseFileInfo::setPermissions(std::uint32_t perms) {
    perms_ = std::uint16_t(perms & 0x0FFF);
    populatedFields_ |= TAField::perms;
}
void TABaseFileInfo::setInvisible(bool invisible) {
    invisible_ = invisible;
    populatedFields_ |= TAField::invisible;
}

// A broken alias target leaves no mark on a plain record, neither value nor bit.
void TABaseFileInfo::setIsInvalidAliasOrSymbolicLink(bool) {
    VLOG_DEBUG("WARNING: bogus code executed. It will be ignored.");
}

bool TABaseFileInfo::isDisk() const { return nodeType_ == TANodeTypeFile && macType_ == fourCC("hdsk"); }

bool TABaseFileInfo::isLogicalContainerOrMacAliasToOne() const {
    if (isLogicalContainer()) return true;
    return alias_ && std::find(kFolderLikeAliasTypes.begin(), kFolderLikeAliasTypes.end(), macType_) !=
                         kFolderLikeAliasTypes.end();
}

// Both codes must match; the node type is not consulted.
bool TABaseFileInfo::isPartialFile() const { return macType_ == fourCC("TApf") && macCreator_ == fourCC("Tamo"); }

bool TABaseFileInfo::isPartialPackage() const {
    return isPackage() && macType_ == fourCC("APPL") && macCreator_ == fourCC("TApp");
}

// Leaves the node type alone, so isPartialPackage() answers true only once the record is also a
// package.
void TABaseFileInfo::setIsPartialPackage() {
    setMacType(fourCC("APPL"));
    setMacCreator(fourCC("TApp"));
}

std::string TABaseFileInfo::permissionsString() const {
    std::string s = " ";
    const char letters[3] = {'r', 'w', 'x'};
    // Bit 8 is the owner's read bit, and the letter index repeats every three bits: 0640 gives "
    // rw-r-----". Bits above 8 are not shown, so 04755 reads like 0755.
    for (int bit = 8; bit >= 0; --bit) s += (perms_ & (1u << bit)) ? letters[(8 - bit) % 3] : '-';
    return s;
}

// Needs the type code set first and does not check the alias flag. With any other code the node
// type and its bit stay as they were. A file typed 'hdsk' becomes a directory here, after which
// isDisk() is false.
void TABaseFileInfo::setNodeTypeFromAliasTypes() {
    if (std::find(kFolderLikeAliasTypes.begin(), kFolderLikeAliasTypes.end(), macType_) != kFolderLikeAliasTypes.end())
        setNodeType(TANodeTypeDirectory);
}
