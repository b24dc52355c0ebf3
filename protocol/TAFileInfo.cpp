/*
 * Collects the metadata of one local item and converts it to and from a length-prefixed binary
 * record. From disk, infoWithFile makes the object and initWithFile fills it in order: path, name,
 * stat fields, read access, then either the link fields or the type, catalog and package fields.
 * toData and fromCursor handle the fields in one fixed sequence steered by the options word, so a
 * change to one needs the same change in the other. Equality compares encoded records and so rests
 * on toData. An unreadable item or record comes back as null, while toData lets its exceptions
 * through.
 */
#include "protocol/TAFileInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "foundation/PlistValue.h"
#include "foundation/QSDataCursor.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSFormat.h"
#include "foundation/QSPropertyListSerialization.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/ItemMetadata.h"
#include "protocol/TABaseFileInfoDisk.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAFileHandle.h"
#include "protocol/TAFileItem.h"
#include "protocol/TAFunctions.h"
#include "protocol/TASerializer.h"
#include "protocol/TAServerFileManager.h"

using namespace TADataWriter;

namespace {

// Largest Info.plist read for a package icon: far above any real one, and a
// bound on what a hostile package can make us read.
constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

// Gives up on the record being decoded. fromCursor catches the exception and answers null, so the
// reason does not reach its caller.
[[noreturn]] void invalid(const char* why) {
    throw TADataCursorInvalidDataException(std::string("Invalid data. (") + why + ")");
}

// A text must be present and pass the path check, which refuses a NUL byte. Comments are held to
// this just as link targets and icon texts are, and one bad text rejects the whole record.
std::string readText(std::optional<std::string> s, const char* field) {
    if (!s || !tamo::files::CheckedPath::acceptable(*s)) invalid(field);
    return *s;
}

// Owner and group names for items read one after another, mostly of one
// owner (a transfer's): a name looked up in the last second serves them, so
// a renamed account shows within a second, as it does in the next listing.
constexpr auto kAccountNamesLifetime = std::chrono::seconds(1);

// The table is shared by all threads, so the lock is held over the lookups and the copying into
// info as well as over the clearing.
void setAccountNames(TABaseFileInfo& info, uid_t uid, gid_t gid) {
    static std::mutex lock;
    static TAAccountNames names;                           // guarded by lock
    static std::chrono::steady_clock::time_point filledSince;  // guarded by lock
    std::lock_guard guard(lock);
    const auto now = std::chrono::steady_clock::now();
    // The second runs from the last clearing, not from the last use. With a table cleared at 0.0
    // s, a call at 0.9 s still uses it and a call at 1.1 s empties it first, so steady use cannot
    // keep an old name alive.
    if (now - filledSince > kAccountNamesLifetime) {
        names.clear();
        filledSince = now;
    }
    info.setOwner(names.userName(uid));
    info.setGroup(names.groupName(gid));
}

// stat follows links, so a link to a folder counts as one. A missing or unreachable item answers
// false.
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows links like isFolder: a link to a regular file passes, a folder or a missing item does
// not.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Answers nothing for a file that is missing, exclusively locked, unreadable or over the limit.
// The caller cannot tell these apart and treats them all as no file here.
std::optional<Bytes> readSmallFile(const std::string& path) {
    auto handle = TAFileHandle::openAtPath(path, TAFileHandle::Mode::Reading);
    if (!handle) return std::nullopt;
    try {
        // Asking for one byte more than the limit tells a file that just fits from one that is too
        // long: 1048576 bytes are accepted, while a read that yields 1048577 is refused without
        // learning the real size.
        Bytes data = handle->readDataOfLength(kMaxInfoPlistBytes + 1);
        if (data.size() > kMaxInfoPlistBytes) return std::nullopt;
        return data;
    } catch (const TAException&) {
        return std::nullopt;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// From a local item

bool TAFileInfo::initWithFile(const std::string& givenPath, bool traverseLink) {
    // An empty path is tested separately from the path check, before anything touches the disk.
    if (givenPath.empty() || !tamo::files::CheckedPath::acceptable(givenPath)) return false;
    std::string path = givenPath;
    if (traverseLink) {
        std::string resolved;
        // Zero means the path was resolved. From here on the record describes the item the path
        // led to, so its name is the target's name and not the alias's.
        if (QSFileManager::resolveAllAliasesInPath(givenPath, resolved) != 0) return false;
        path = resolved;
    }
    // Kept for later use: serializer opens this path, and the locking form of infoWithFile tests
    // it.
    resolvedLocalPath_ = path;
    std::string name = lastPathComponent(TAServerFileManager::standardizePath(path));
    if (!isValidUTF8(name)) {
        VLOG_DEBUG("Skipping an item whose name is not valid UTF-8: no record can carry it");
        return false;
    }
    setFileName(name);
    // One look at the item serves every reader below: a transfer of many
    // small files spends its time here, not in their data.
    tamo::files::ItemMetadata item(path);
    // Owner and group are left out because setAccountNames fills them from its table further down.
    // The node type is left out too.
    if (!TAReadStatFields(*this, TAField::all & ~(TAField::nodeType | TAField::owner | TAField::group), item))
        return false;
    const tamo::files::ItemStatus& status = item.status();
    // The mode alone answers for most items, with the attribute list read below anyway.
    const int wanted = status.isDirectory() ? (R_OK | X_OK) : R_OK;
    // A folder must be both readable and searchable, a file just readable. The costlier check by
    // path runs when the mode leaves doubt. A symbolic link skips both, since its record needs the
    // link itself and not access to what it points to.
    if (!status.isSymbolicLink() && !item.modeSurelyGrants(wanted) &&
        !TAServerFileManager::checkReadAccessForPath(path, status.mode))
        return false;
    // What is neither file, folder nor link is a pipe, socket or device. The flag is taken from
    // the mode here because the record has no place for it.
    isSpecialFile_ = !status.isRegularFile() && !status.isDirectory() && !status.isSymbolicLink();
    setAccountNames(*this, status.uid, status.gid);
    if (isSymbolicLink()) {
        setUnresolvedSymlinkFields(TAField::all, path);
        readSymlinkTargetFromPath(path);
        // The date is cleared as well as its field bit because toData writes the modification date
        // without asking the mask. Dropping the bit alone would still send the link's date.
        setModificationDate(std::nullopt);
        setDoesNotHaveField(TAField::modificationDate);
        setDataForkLength(0);
        totalStreamLength_ = 0;
    } else {
        // The stat pass left the node type out, so the package tests below wait until both of
        // these readers have run over all fields.
        if (!TAReadLaunchServicesFields(*this, TAField::all, item)) return false;
        if (!TAReadCatalogInfoFields(*this, TAField::all, item)) return false;
        if (isPackage() && TAServerFileManager::packageIsPartialPackage(path)) setIsPartialPackage();
        if (isPackage()) determineIconFileForPackage(path);
    }
    // The stream length of a file is the sum of its forks: 1000 data bytes and 286 resource bytes
    // give 1286. Containers and links have no stream, so theirs is set to 0 whatever the readers
    // found. With neither fork known, the length keeps its initial 0.
    if (isContainer() || isSymbolicLink()) {
        totalStreamLength_ = 0;
    } else if (hasField(TAField::dataForkLength) || hasField(TAField::resourceForkLength)) {
        totalStreamLength_ = dataForkLength() + resourceForkLength();
    }
    return true;
}

// A failed initWithFile may have set some fields already, so the object is dropped and null
// returned in its place.
std::shared_ptr<TAFileInfo> TAFileInfo::infoWithFile(const std::string& path, bool traverseLink) {
    auto info = std::make_shared<TAFileInfo>();
    if (!info->initWithFile(path, traverseLink)) return nullptr;
    return info;
}

// The handle is a temporary, closed as soon as the test is done. It shows that a shared lock could
// be had at this moment and holds nothing for the transfer that follows. Containers and links are
// not tested, since they have no stream to open.
std::shared_ptr<TAFileInfo> TAFileInfo::infoWithFile(const std::string& path, bool traverseLink, bool) {
    auto info = infoWithFile(path, traverseLink);
    if (!info) return nullptr;
    if (!info->isContainer() && !info->isSymbolicLink() &&
        !TAFileHandle::qs_advisoryLockedFileHandleForReadingAtPath(info->resolvedLocalPath()))
        return nullptr;
    return info;
}

// Works on the package behind any symbolic links. The three layouts are tried in order, and the
// first Info.plist that can be read settles the matter: if it names no icon, or the icon is not
// found, later layouts are not tried.
void TAFileInfo::determineIconFileForPackage(const std::string& path) {
    std::string package = TAServerFileManager::resolveSymlinksInPath(path);
    if (!isFolder(package)) {
        VLOG_DEBUG("Package %@ is not a bundle!", package);
        return;
    }
    // Where bundles keep their Info.plist and their resources.
    struct Layout {
        const char* infoPlist;
        const char* resources;
    } layouts[] = {{"Contents/Info.plist", "Contents/Resources"}, {"Resources/Info.plist", "Resources"},
                   {"Info.plist", ""}};
    for (const auto& layout : layouts) {
        auto data = readSmallFile(package + "/" + layout.infoPlist);
        // Only an unreadable file moves on to the next layout. One that was read but does not
        // parse ends the search at the test for the icon name below.
        if (!data) continue;
        auto plist = readPropertyList(*data);
        const PlistValue* value = plist ? plist->objectForKey("CFBundleIconFile") : nullptr;
        const std::string* iconFile = value ? value->asString() : nullptr;
        if (!iconFile || iconFile->empty()) return;
        // The name is stored before the icon is looked for, so a record can carry an icon file
        // without an icon path.
        packageIconFile_ = *iconFile;
        // The icon is a resource of the package: a plain name, never a path out of it.
        if (!TAServerFileManager::isSafeItemName(*iconFile)) return;
        std::string resources = std::string(layout.resources);
        std::vector<std::string> names{*iconFile};
        // A name without a dot is tried with the extension first: AppIcon gives AppIcon.icns, then
        // AppIcon. A name with a dot is tried as it stands.
        if (iconFile->find('.') == std::string::npos) names.insert(names.begin(), *iconFile + ".icns");
        // Both names are tried in one folder before the next: Contents/Resources/AppIcon.icns,
        // Contents/Resources/AppIcon, then Contents/Resources/English.lproj/AppIcon.icns. The
        // first regular file wins, and its path is kept relative to the package.
        for (const char* sub : {"", "/English.lproj", "/en.lproj", "/Base.lproj"}) {
            for (const auto& name : names) {
                std::string relative = resources + sub;
                relative += relative.empty() ? name : "/" + name;
                if (isRegularFile(package + "/" + relative)) {
                    packageIconPath_ = relative;
                    return;
                }
            }
        }
        return;
    }
}

// ---------------------------------------------------------------------------
// Records

std::uint16_t TAFileInfo::populatedOptions() const {
    // The icon bits depend on the strings being non-empty, as the base mask knows nothing of them.
    // A data fork length and an icon file alone give 0x0800 | 0x0020 = 0x0820.
    std::uint16_t options = TAFileInfoOptionsForBaseFields(populatedFields());
    if (hasPackageIconFile()) options |= TAFileInfoOptionPackageIconFile;
    if (hasPackageIconPath()) options |= TAFileInfoOptionPackageIconPath;
    return options;
}

// Node type, name, stream length and modification date are written in every record. The rest
// follow the options word and appear when their bit is set, in the order fromCursor reads them.
Bytes TAFileInfo::toData() const {
    Bytes d;
    appendUnsignedChar(d, nodeType());
    appendTASmallString(d, fileName());
    appendTAVariableInt(d, totalStreamLength_);
    appendTADate(d, modificationDate());
    std::uint16_t options = populatedOptions();
    appendUnsignedShort(d, options);
    if (options & TAFileInfoOptionMacType) appendOSType(d, macType());
    if (options & TAFileInfoOptionMacCreator) appendOSType(d, macCreator());
    if (options & TAFileInfoOptionComments) appendTAString(d, comments());
    if (options & TAFileInfoOptionCreationDate) appendTADate(d, creationDate());
    if (options & TAFileInfoOptionDataForkLength) appendTAVariableInt(d, dataForkLength());
    if (options & TAFileInfoOptionResourceForkLength) appendTAVariableInt(d, resourceForkLength());
    if (options & TAFileInfoOptionFinderFlags) appendUnsignedLong(d, finderFlags());
    if (options & TAFileInfoOptionLocked) appendUnsignedChar(d, locked() ? 1 : 0);
    if (options & TAFileInfoOptionPerms) appendUnsignedShort(d, permissions());
    if (options & TAFileInfoOptionSymlinkTarget) appendTAString(d, symlinkTarget());
    if (options & TAFileInfoOptionPackageIconFile) appendTAString(d, packageIconFile_);
    if (options & TAFileInfoOptionPackageIconPath) appendTAString(d, packageIconPath_);
    Bytes out;
    out.reserve(d.size() + 4);
    // The body is built first because its size is known only at the end. The prefix counts the
    // body without itself: a body of 40 bytes gives a prefix of 40 and 44 bytes in all.
    appendUnsignedLong(out, static_cast<std::uint32_t>(d.size()));
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

std::shared_ptr<TAFileInfo> TAFileInfo::fromCursor(TADataCursor& c) {
    try {
        std::uint32_t length = c.readTAUInt4();
        // Checked before the end is worked out, so that end lies within the cursor's data.
        if (length > c.bytesRemaining()) invalid("record longer than its data");
        const std::size_t end = c.position() + length;
        auto info = std::make_shared<TAFileInfo>();
        info->setNodeType(c.readTAUInt1());
        std::string name = c.readTASmallStringNonNull();
        // The receiving side makes an item of this name: it must be one name.
        if (!TAServerFileManager::isSafeItemName(name)) invalid("the name is not one item name");
        info->setFileName(std::move(name));
        info->totalStreamLength_ = c.readTAVariableInt();
        info->setModificationDate(c.readTADate());
        std::uint16_t options = c.readTAUInt2();
        if (options & TAFileInfoOptionMacType) info->setMacType(c.readOSType());
        if (options & TAFileInfoOptionMacCreator) info->setMacCreator(c.readOSType());
        if (options & TAFileInfoOptionComments) info->setComments(readText(c.readTAString(), "comment"));
        if (options & TAFileInfoOptionCreationDate) info->setCreationDate(c.readTADate());
        if (options & TAFileInfoOptionDataForkLength) info->setDataForkLength(c.readTAVariableInt());
        if (options & TAFileInfoOptionResourceForkLength) info->setResourceForkLength(c.readTAVariableInt());
        if (options & TAFileInfoOptionFinderFlags) info->setFinderFlags(c.readTAUInt4());
        if (options & TAFileInfoOptionLocked) info->setLocked(c.readTAUInt1() != 0);
        if (options & TAFileInfoOptionPerms) info->setPermissions(c.readTAUInt2());
        if (options & TAFileInfoOptionSymlinkTarget) info->setSymlinkTarget(readText(c.readTAString(), "target"));
        if (options & TAFileInfoOptionPackageIconFile) info->packageIconFile_ = readText(c.readTAString(), "icon");
        if (options & TAFileInfoOptionPackageIconPath) info->packageIconPath_ = readText(c.readTAString(), "icon");
        // The cursor spans more than this record, so a field may have been read from the bytes
        // after it. The check must also come before the subtraction below, which is unsigned and
        // would wrap around.
        if (c.position() > end) TA_RAISE("The data is invalid; length mismatch.");
        // What the known fields leave over is kept, and reading it puts the cursor at the record's
        // end. With a length of 40 and 34 bytes of fields, 6 bytes are kept.
        info->futureExpansionData_ = c.readDataOfLength(end - c.position());
        return info;
    } catch (const TAException&) {
        // The cursor is not moved back to where the record began, so a caller cannot take its
        // position for the start of the next record.
        return nullptr;
    }
}

// Reads one record from the front of the data. Bytes after it are neither read nor reported.
std::shared_ptr<TAFileInfo> TAFileInfo::fromData(std::span<const std::uint8_t> data) {
    TADataCursor cursor(data);
    return fromCursor(cursor);
}

// ---------------------------------------------------------------------------
// The rest

std::shared_ptr<TASerializer> TAFileInfo::serializer() {
    if (isContainer() || isSymbolicLink() || resolvedLocalPath_.empty()) return nullptr;
    // The path is used when the serializer is first made. Setting another local path later does
    // not change the one already kept. If none could be made, the next call tries again.
    if (!serializer_) serializer_ = TASerializer::serializerWithPath(resolvedLocalPath_, 0);
    return serializer_;
}

std::shared_ptr<TAFileItem> TAFileInfo::toFileItem() const { return TAFileItem::itemWithBaseFileInfo(*this); }

// Fields that are not encoded, such as the local path and a received reserved tail, play no part.
// A record that cannot be encoded equals nothing, not even itself.
bool TAFileInfo::isEqualToFileInfo(const TAFileInfo& other) const {
    try {
        return toData() == other.toData();
    } catch (const TAException&) {
        return false;
    }
}

std::string TAFileInfo::description() const {
    return qsFormat("{%@ %p: %@ (%@), %llu stream bytes}", std::string("TAFileInfo"), static_cast<const void*>(this),
                    fileName(), TANodeTypeName(nodeType()), static_cast<unsigned long long>(totalStreamLength_));
}

std::string TAFileInfo::longDescription() const {
    // Shows a dash for a field that is not populated. The text argument is built before the test,
    // so the getters run for absent fields too.
    auto field = [&](std::uint32_t bit, const std::string& text) { return hasField(bit) ? text : std::string("--"); };
    auto date = [](const std::optional<TADate>& d) {
        return d ? std::to_string(d->time_since_epoch().count()) + " ms" : std::string("--");
    };
    std::string out = qsFormat("{ %@ (%p) :", std::string("TAFileInfo"), static_cast<const void*>(this));
    // These first four lines ask no field bit, matching the part of the record that is written
    // without an option.
    out += "\n     nodeType: " + TANodeTypeName(nodeType());
    out += "\n     fileName: " + fileName();
    out += "\n     totalStreamLength: " + std::to_string(totalStreamLength_);
    out += "\n     modificationDate: " + date(modificationDate());
    out += "\n     macType: " + field(TAField::macType, TAServerFileManager::OSTypeToString(macType()));
    out += "\n     macCreator: " + field(TAField::macCreator, TAServerFileManager::OSTypeToString(macCreator()));
    out += "\n     comments: " + field(TAField::comments, comments());
    out += "\n     creationDate: " + field(TAField::creationDate, date(creationDate()));
    out += "\n     dataForkLength: " + field(TAField::dataForkLength, std::to_string(dataForkLength()));
    out += "\n     resourceForkLength: " + field(TAField::resourceForkLength, std::to_string(resourceForkLength()));
    out += "\n     finderFlags: " + field(TAField::finderFlags, qsFormat("0x%08x", finderFlags()));
    out += "\n     locked: " + field(TAField::locked, locked() ? "YES" : "NO");
    out += "\n     perms: " + field(TAField::perms, qsFormat("%o", permissions()));
    out += "\n     symlinkTarget: " + field(TAField::symlinkTarget, symlinkTarget());
    out += "\n     packageIconFile: " + (hasPackageIconFile() ? packageIconFile_ : std::string("--"));
    out += "\n     packageIconPath: " + (hasPackageIconPath() ? packageIconPath_ : std::string("--"));
    out += "\n     resolvedLocalPath: " + (resolvedLocalPath_.empty() ? std::string("--") : resolvedLocalPath_);
    out += qsFormat("\n     serializer: %p\n}", static_cast<const void*>(serializer_.get()));
    return out;
}
