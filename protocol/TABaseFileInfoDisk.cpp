// The TABaseFileInfo members that read an item's metadata from the local
// disk and write it back, through the files layer (xattrs and sidecars).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "foundation/QSUTF8.h"
#include "foundation/QSFileManager.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/FileOperations.h"
#include "platform/files/ItemMetadata.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/PathNames.h"
#include "platform/files/UserDatabase.h"
#include "protocol/TABaseFileInfo.h"
#include "protocol/TABaseFileInfoDisk.h"
#include "protocol/TADateConverter.h"

namespace tf = tamo::files;

namespace {

// The catalog fields the reader asks for: node flags, the dates, Finder
// information and both fork sizes.
constexpr std::uint32_t kCatalogReadBitmap = 0xDBE2;
constexpr std::size_t kPkgInfoLength = 8;

bool wants(std::uint32_t fields, std::uint32_t bit) { return (fields & bit) != 0; }

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Finder information as a record gives it: its flags replace the whole
// record (type, creator and the rest start from zero), then type and
// creator go in.
void putFinderFields(const TABaseFileInfo& fileInfo, tf::FinderInfo& info, bool flags, bool type, bool creator) {
    if (flags) {
        info.fill(0);
        tf::setFinderFlags(info, std::uint16_t(fileInfo.finderFlags() & 0xFFFF));
        info[tf::kFinderInfoExtendedFlagsOffset] = std::uint8_t(fileInfo.finderFlags() >> 16);
    }
    if (type) tf::setTypeCode(info, fileInfo.macType());
    if (creator) tf::setCreatorCode(info, fileInfo.macCreator());
}

// Access and modification times as futimens and utimensat take them: the
// access time left alone, the modification time `ms` after the epoch.
void modificationTimes(std::int64_t ms, struct timespec (&times)[2]) {
    const std::int64_t seconds = floorDiv(ms, 1000);
    times[0] = {0, UTIME_OMIT};
    times[1] = {time_t(seconds), long((ms - seconds * 1000) * 1000000)};
}

}  // namespace

std::string TAUserNameForId(uid_t uid) {
    if (auto user = tamo::files::userWithId(uid)) return user->name;
    return std::to_string(uid);
}

std::string TAGroupNameForId(gid_t gid) {
    if (auto group = tamo::files::groupWithId(gid)) return group->name;
    return std::to_string(gid);
}

const std::string& TAAccountNames::userName(uid_t uid) {
    if (auto it = users_.find(uid); it != users_.end()) return it->second;
    return users_.emplace(uid, TAUserNameForId(uid)).first->second;
}

const std::string& TAAccountNames::groupName(gid_t gid) {
    if (auto it = groups_.find(gid); it != groups_.end()) return it->second;
    return groups_.emplace(gid, TAGroupNameForId(gid)).first->second;
}

void TAAccountNames::clear() {
    users_.clear();
    groups_.clear();
}

bool TABaseFileInfo::readStatFields(std::uint32_t fields, const std::string& path) {
    if (!tf::CheckedPath::acceptable(path)) return false;
    tf::ItemMetadata item(path);
    return TAReadStatFields(*this, fields, item);
}

bool TAReadStatFields(TABaseFileInfo& info, std::uint32_t fields, tf::ItemMetadata& item) {
    // The node type and the link flag need the type alone, which a listing's folder may have given.
    const bool typeAlone = (fields & ~(TAField::nodeType | TAField::symlink)) == 0;
    if (!(typeAlone ? item.readType() : item.readStatus())) {
        VLOG_DEBUG("-readStatFields:fromPath: returned error for path %@ on lstat().", item.path());
        return false;
    }
    const tf::ItemStatus& st = item.status();
    // Only folders are folders: sockets, devices and pipes are files here.
    const bool isDirectory = st.isDirectory();
    const bool isLink = st.isSymbolicLink();
    if (wants(fields, TAField::dataForkLength) && !isDirectory) info.setDataForkLength(st.size);
    if (wants(fields, TAField::modificationDate))
        info.setModificationDate(TADate(std::chrono::seconds(floorDiv(st.modificationMs, 1000))));
    if (wants(fields, TAField::symlink) && isLink) info.setSymlink(true);
    if (wants(fields, TAField::owner)) info.setOwner(TAUserNameForId(st.uid));
    if (wants(fields, TAField::group)) info.setGroup(TAGroupNameForId(st.gid));
    if (wants(fields, TAField::perms)) info.setPermissions(st.mode & 0xFFF);
    if (wants(fields, TAField::nodeType))
        info.setNodeType(isDirectory ? TANodeTypeDirectory : isLink ? TANodeTypeSymbolicLink : TANodeTypeMacFile);
    return true;
}

void TABaseFileInfo::setUnresolvedSymlinkFields(std::uint32_t fields, const std::string& path) {
    if (wants(fields, TAField::nodeType)) setNodeType(TANodeTypeSymbolicLink);
    if (wants(fields, TAField::invisible)) setInvisible(tf::isInvisibleName(lastPathComponent(path)));
}

bool TABaseFileInfo::readLaunchServicesFields(std::uint32_t fields, const std::string& path) {
    if (!tf::CheckedPath::acceptable(path)) return false;
    tf::ItemMetadata item(path);
    return TAReadLaunchServicesFields(*this, fields, item);
}

bool TAReadLaunchServicesFields(TABaseFileInfo& info, std::uint32_t fields, tf::ItemMetadata& item) {
    if (!item.readType()) return false;
    const bool isDirectory = item.status().isDirectory();
    // Launch Services answers for what a link leads to; a link that leads
    // nowhere has no answer, and keeps the node type of a symbolic link.
    struct stat target {};
    if (item.status().isSymbolicLink() && ::stat(item.path().c_str(), &target) != 0) return false;
    tf::FinderInfo finder{};
    if (!item.finderInfo(finder)) return false;
    const std::uint16_t flags = tf::finderFlagsOf(finder);
    if (wants(fields, TAField::nodeType)) {
        if (tf::isPackage(tf::lastComponent(item.path()), isDirectory, finder))
            info.setNodeType(TANodeTypeMacPackage);
        else if (isDirectory)
            info.setNodeType(TANodeTypeDirectory);
        else
            info.setNodeType(TANodeTypeMacFile);
    }
    if (wants(fields, TAField::alias)) info.setAlias((flags & tf::kFinderFlagIsAlias) != 0);
    if (wants(fields, TAField::invisible))
        info.setInvisible(tf::isInvisibleName(lastPathComponent(item.path())) || (flags & tf::kFinderFlagIsInvisible));
    if (wants(fields, TAField::macType)) info.setMacType(tf::typeCodeOf(finder));
    if (wants(fields, TAField::macCreator)) info.setMacCreator(tf::creatorCodeOf(finder));
    return true;
}

bool TABaseFileInfo::readCatalogInfoFields(std::uint32_t fields, const std::string& path) {
    if (!tf::CheckedPath::acceptable(path)) {
        VLOG_DEBUG("-readCatalogInfoFields:fromPath: returned err %d for path %@ on FSGetCatalogInfo().",
                   int(tf::kBdNamErr), path);
        return false;
    }
    tf::ItemMetadata item(path);
    return TAReadCatalogInfoFields(*this, fields, item);
}

bool TAReadCatalogInfoFields(TABaseFileInfo& record, std::uint32_t fields, tf::ItemMetadata& item) {
    tf::CatalogInfo info;
    // A final link is followed: what it leads to is described, comment too.
    std::optional<tf::ItemMetadata> target;
    auto r = tf::followFinalLink(item, target);
    tf::ItemMetadata& subject = target ? *target : item;
    if (r) r = tf::getCatalogInfo(subject, kCatalogReadBitmap, info, false);
    if (!r) {
        VLOG_DEBUG("-readCatalogInfoFields:fromPath: returned err %d for path %@ on FSGetCatalogInfo().", r.code,
                   item.path());
        return false;
    }
    const bool container = record.nodeType() == TANodeTypeDirectory || record.nodeType() == TANodeTypeMacPackage;
    if (wants(fields, TAField::dataForkLength) && !container) record.setDataForkLength(info.dataLogicalSize);
    if (wants(fields, TAField::resourceForkLength) && !container) record.setResourceForkLength(info.rsrcLogicalSize);
    if (wants(fields, TAField::finderFlags)) {
        const std::uint32_t word = (std::uint32_t(info.extFinderInfo[8]) << 16) |
                                   (std::uint32_t(info.finderInfo[8]) << 8) | info.finderInfo[9];
        record.setFinderFlags(word);
    }
    if (wants(fields, TAField::locked)) record.setLocked((info.nodeFlags & tf::kFSNodeLockedMask) != 0);
    if (wants(fields, TAField::creationDate))
        record.setCreationDate(TADateConverter::convertUTCToNSDate(info.createDate));
    if (wants(fields, TAField::modificationDate))
        record.setModificationDate(TADateConverter::convertUTCToNSDate(info.contentModDate));
    // The comment is part of what an item carries; it lives beside the catalog.
    if (wants(fields, TAField::comments)) {
        std::string comment;
        // Another program may have stored any bytes: the peer reads UTF-8.
        if (subject.comment(comment) && !comment.empty()) record.setComments(lenientUTF8(comment));
    }
    return true;
}

bool TABaseFileInfo::readPkgInfoTypeCreatorFromPath(const std::string& path) {
    if (!tf::CheckedPath::acceptable(path)) return false;
    std::ifstream in(path + "/Contents/PkgInfo", std::ios::binary);
    if (!in) return false;
    char text[kPkgInfoLength + 1];
    in.read(text, sizeof text);
    if (std::size_t(in.gcount()) != kPkgInfoLength) return false;
    auto code = [&](int at) {
        return (std::uint32_t(std::uint8_t(text[at])) << 24) | (std::uint32_t(std::uint8_t(text[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(text[at + 2])) << 8) | std::uint32_t(std::uint8_t(text[at + 3]));
    };
    setMacType(code(0));
    setMacCreator(code(4));
    return true;
}

void TABaseFileInfo::readSymlinkTargetFromPath(const std::string& path) {
    std::vector<char> buffer(4096);
    const ssize_t n = !tf::CheckedPath::acceptable(path) ? -1 : ::readlink(path.c_str(), buffer.data(), buffer.size());
    setSymlinkTarget(n < 0 ? std::string() : std::string(buffer.data(), std::size_t(n)));
}

bool TABaseFileInfo::readAliasTargetFromPath(const std::string& path) {
    std::string resolved;
    const OSErr err = QSFileManager::resolveTrailingAlias(path, resolved);
    if (err == 0) {
        if (resolved != path) setAliasTarget(resolved);
        return true;
    }
    if (err == QSFileManager::kFnfErr) {
        setIsInvalidAliasOrSymbolicLink(true);
        return true;
    }
    return false;
}

bool TABaseFileInfo::readAliasOrSymlinkTargetFromPath(const std::string& path) {
    if (symlink()) {
        readSymlinkTargetFromPath(path);
        return true;
    }
    if (alias()) return readAliasTargetFromPath(path);
    return false;
}

bool TABaseFileInfo::writeMetadataToNewFile(int fd) const {
    tf::NewFileMetadata metadata;
    if (hasField(TAField::finderFlags) || hasField(TAField::macType) || hasField(TAField::macCreator)) {
        tf::FinderInfo info{};
        putFinderFields(*this, info, hasField(TAField::finderFlags), hasField(TAField::macType),
                        hasField(TAField::macCreator));
        metadata.finderInfo = info;
    }
    if (hasField(TAField::creationDate) && creationDate())
        metadata.creationMs = creationDate()->time_since_epoch().count();
    if (hasField(TAField::comments)) metadata.comment = comments();
    metadata.locked = hasField(TAField::locked) && locked();
    return bool(tf::writeNewFileMetadata(fd, metadata));
}

bool TABaseFileInfo::writeDateAndModeToNewFile(int fd) const {
    if (hasField(TAField::modificationDate) && modificationDate()) {
        struct timespec times[2];
        modificationTimes(modificationDate()->time_since_epoch().count(), times);
        if (::futimens(fd, times) != 0) return false;
    }
    // Permissions from a peer never make a program run as someone else.
    return !hasField(TAField::perms) || ::fchmod(fd, permissions() & ~kSetIDBits & 07777) == 0;
}

bool TABaseFileInfo::writeFields(std::uint32_t fields, const std::string& path) const {
    struct stat st;
    if (!tf::CheckedPath::acceptable(path) || ::lstat(path.c_str(), &st) != 0) return false;
    auto has = [&](std::uint32_t bit) { return wants(fields, bit) && hasField(bit); };
    if (S_ISLNK(st.st_mode)) return true;
    const bool isDirectory = S_ISDIR(st.st_mode);

    // Every field that can be written is, whatever failed before it; the
    // answer says whether all were.
    bool ok = true;
    // Finder information, composed by putFinderFields.
    const bool setsFlags = has(TAField::finderFlags);
    const bool setsType = !isDirectory && has(TAField::macType);
    const bool setsCreator = !isDirectory && has(TAField::macCreator);
    if (setsFlags || setsType || setsCreator) {
        tf::FinderInfo info{};
        if (!setsFlags && !tf::readFinderInfo(path, info)) {
            VLOG_DEBUG("Unable to set file attributes at '%@'.", path);
            ok = false;
        } else {
            putFinderFields(*this, info, setsFlags, setsType, setsCreator);
            if (!tf::writeFinderInfo(path, info)) {
                VLOG_DEBUG("Could not set finder flags on %@", path);
                ok = false;
            }
        }
    }
    // The creation date is ours to keep; the modification date is the file's.
    if (has(TAField::creationDate) && creationDate()) {
        if (!tf::writeCreationDate(path, creationDate()->time_since_epoch().count())) {
            VLOG_DEBUG("Unable to set file attributes at '%@'.", path);
            ok = false;
        }
    }
    if (has(TAField::comments)) {
        if (!tf::writeComment(path, comments())) {
            VLOG_DEBUG("Unable to set file attributes at '%@'.", path);
            ok = false;
        }
    }
    if (wants(fields, TAField::modificationDate) && modificationDate()) {
        struct timespec times[2];
        modificationTimes(modificationDate()->time_since_epoch().count(), times);
        if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            VLOG_DEBUG("Unable to set file attributes at '%@'.", path);
            ok = false;
        }
    }
    // Permissions from a peer never make a program run as someone else.
    // Never through a final link: what stands at the name now is changed or nothing.
    if (has(TAField::perms)) {
        const mode_t mode = permissions() & ~kSetIDBits & 07777;
        if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
            VLOG_DEBUG("Unable to set perms at '%@'.", path);
            ok = false;
        } else if (tf::readSidecarContents(path).exists) {
            // The fork was written while the item was still private; it is
            // as readable as the item (and always by its owner).
            (void)::fchmodat(AT_FDCWD, tf::sidecarPath(path).c_str(), (mode & 0666) | 0600, AT_SYMLINK_NOFOLLOW);
        }
    }
    if (has(TAField::locked) && locked() && !tf::writeLocked(path, true)) {
        VLOG_DEBUG("could not lock path %@", path);
        ok = false;
    }
    return ok;
}
