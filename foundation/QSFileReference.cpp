/*
 * Builds, stores and resolves references to items on disk. A reference pairs the path text as the
 * caller gave it with an identifier blob. Questions about the item itself go through currentPath,
 * which picks by type_ between existingPathFromAlias and existingPathFromPath, so each call looks
 * at the disk afresh and two calls in a row can differ. The byte and dictionary forms carry the
 * same four fields. Reading them back checks neither the type value nor the identifier's contents;
 * both come to light only when a path is resolved.
 */
#include "foundation/QSFileReference.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "foundation/QSDataCursor.h"
#include "foundation/QSException.h"
#include "foundation/QSPropertyListSerialization.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/FileOperations.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/PathNames.h"
#include "platform/files/UniqueHandle.h"
#include "platform/files/SpecialFolders.h"

namespace tf = tamo::files;

namespace {

// Our identifier record: magic, device, inode, absolute path.
constexpr std::uint32_t kIdentifierMagic = 0x51536652;  // 'QSfR'

// Only a lone "~" or a leading "~/" is replaced; "~name/x" and a "~" further in stay as they are.
// substr(1) keeps the slash, so "~/a" becomes the home folder plus "/a".
std::string expandTilde(const std::string& path) {
    if (path == "~" || path.rfind("~/", 0) == 0) return tf::homeFolder() + path.substr(1);
    return path;
}

struct Identifier {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string path;
};

// Fields must be read in the order referenceWithPath appends them. A wrong magic, a missing path
// or a cursor exception all give an empty result, so a foreign blob counts as "no identifier" and
// not as an error.
std::optional<Identifier> decodeIdentifier(const Bytes& data) {
    try {
        QSDataCursor cursor(data);
        if (cursor.readUnsignedLong() != kIdentifierMagic) return std::nullopt;
        Identifier id;
        id.device = cursor.readUnsignedLongLong();
        id.inode = cursor.readUnsignedLongLong();
        auto path = cursor.readQSString();
        if (!path) return std::nullopt;
        id.path = *path;
        return id;
    } catch (const TAException&) {
        return std::nullopt;
    }
}

// Device and inode must both match, since inode numbers repeat across volumes. lstat keeps a
// symbolic link distinct from its target: a reference to a link matches the link itself.
bool sameItem(const std::string& path, const Identifier& id) {
    struct stat st;
    return tf::CheckedPath::acceptable(path) && ::lstat(path.c_str(), &st) == 0 &&
           std::uint64_t(st.st_dev) == id.device && std::uint64_t(st.st_ino) == id.inode;
}

}  // namespace

std::optional<QSFileReference> QSFileReference::referenceWithPath(const std::string& path) {
    const std::string expanded = expandTilde(path);
    struct stat st;
    if (!tf::CheckedPath::acceptable(expanded) || ::lstat(expanded.c_str(), &st) != 0) return std::nullopt;
    // Only the parent folder is resolved, never the last component; resolving the whole path would
    // record a link's target while st describes the link.
    const auto folder = tf::realPath(tf::parentOf(expanded));
    if (!folder) return std::nullopt;
    // The root folder already ends in a slash, so "/" and "etc" give "/etc" and not "//etc".
    const std::string absolute = *folder + (*folder == "/" ? "" : "/") + lastPathComponent(expanded);
    Bytes alias;
    QSDataWriter::appendUnsignedLong(alias, kIdentifierMagic);
    QSDataWriter::appendUnsignedLongLong(alias, std::uint64_t(st.st_dev));
    QSDataWriter::appendUnsignedLongLong(alias, std::uint64_t(st.st_ino));
    QSDataWriter::appendQSString(alias, absolute);
    QSFileReference r;
    r.privateAliasData_ = std::move(alias);
    // Keeps the caller's spelling, including a "~" or a relative path; existingPathFromPath
    // expands the tilde at each lookup. The absolute form lives only in the identifier.
    r.privatePath_ = path;
    return r;
}

QSFileReference QSFileReference::referenceWithPathOnly(const std::string& path) {
    QSFileReference r;
    r.privatePath_ = path;
    return r;
}

Bytes QSFileReference::asData() const {
    Bytes data;
    QSDataWriter::appendChar(data, type_);
    QSDataWriter::appendQSString(data, privatePath_);
    QSDataWriter::appendQSData(data, privateAliasData_);
    std::optional<Bytes> properties;
    // Properties that cannot be written as XML cost only themselves: the blob is then written as
    // absent, and type, path and identifier still reach the record.
    try {
        const std::string xml = writeXMLPropertyList(PlistValue(properties_));
        properties = Bytes(xml.begin(), xml.end());
    } catch (const TAException& e) {
        VLOG_DEBUG("-[QSFileReference asData] got error: %@", e.reason());
    }
    QSDataWriter::appendQSData(data, properties);
    return data;
}

// Reads in the order asData writes. Unreadable properties are logged and left empty while the rest
// of the reference survives; a cursor exception discards the whole record.
std::optional<QSFileReference> QSFileReference::fromData(const Bytes& data) {
    try {
        QSDataCursor cursor(data);
        QSFileReference r;
        r.type_ = cursor.readChar();
        r.privatePath_ = cursor.readQSString();
        r.privateAliasData_ = cursor.readQSData();
        if (auto properties = cursor.readQSData()) {
            std::string error;
            auto value = readPropertyList(*properties, &error);
            if (value && value->asDictionary())
                r.properties_ = *value->asDictionary();
            else
                VLOG_DEBUG("-[QSFileReference fromData:] got err: %@", error.empty() ? "not a dictionary" : error);
        }
        return r;
    } catch (const TAException&) {
        return std::nullopt;
    }
}

PlistDictionary QSFileReference::asDictionary() const {
    PlistDictionary d;
    d[QSFileRefTypeKey] = std::to_string(int(type_));
    if (privateAliasData_) d[QSFileRefAliasKey] = *privateAliasData_;
    if (privatePath_) d[QSFileRefPathKey] = *privatePath_;
    d[QSFileRefPropertiesKey] = properties_;
    return d;
}

// The type entry is the only one required. An alias, path or properties entry of the wrong kind is
// skipped as if it were absent, which leaves that field at its default.
std::optional<QSFileReference> QSFileReference::fromDictionary(const std::optional<PlistDictionary>& dictionary) {
    if (!dictionary) return std::nullopt;
    auto type = dictionary->find(QSFileRefTypeKey);
    if (type == dictionary->end()) return std::nullopt;
    QSFileReference r;
    r.type_ = std::int8_t(type->second.longLongValue());
    if (auto a = dictionary->find(QSFileRefAliasKey); a != dictionary->end() && a->second.asData())
        r.privateAliasData_ = *a->second.asData();
    if (auto p = dictionary->find(QSFileRefPathKey); p != dictionary->end() && p->second.asString())
        r.privatePath_ = *p->second.asString();
    if (auto p = dictionary->find(QSFileRefPropertiesKey); p != dictionary->end() && p->second.asDictionary())
        r.properties_ = *p->second.asDictionary();
    return r;
}

std::optional<std::string> QSFileReference::existingPathFromAlias() const {
    if (!privateAliasData_) return std::nullopt;
    auto id = decodeIdentifier(*privateAliasData_);
    if (!id) return std::nullopt;
    // The recorded path is tried first, which spares the folder scan when nothing moved. If
    // another file has taken that name, its inode differs and the scan goes on to look for the
    // original.
    if (sameItem(id->path, *id)) return id->path;
    // Renamed within its folder: the same inode under another name.
    const std::string folder = tf::parentOf(id->path);
    tf::UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) return std::nullopt;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        // The inode in the directory entry is a cheap filter that avoids an lstat per name. It is
        // not proof: for a mount point it can differ from what lstat reports, and it says nothing
        // about the device, so sameItem decides.
        if (name == "." || name == ".." || std::uint64_t(e->d_ino) != id->inode) continue;
        const std::string candidate = (folder == "/" ? "" : folder) + "/" + name;
        if (sameItem(candidate, *id)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> QSFileReference::existingPathFromPath() const {
    if (!privatePath_) return std::nullopt;
    const std::string expanded = expandTilde(*privatePath_);
    struct stat st;
    if (!tf::CheckedPath::acceptable(expanded) || ::lstat(expanded.c_str(), &st) != 0) return std::nullopt;
    return expanded;
}

// The order matters once a name is reused. If a.txt is renamed to b.txt and a new a.txt appears,
// kAliasFirst gives b.txt and kPathFirst gives the new a.txt. The two "only" types never fall
// back.
std::optional<std::string> QSFileReference::currentPath() const {
    switch (type_) {
        case kAliasFirst:
            if (auto p = existingPathFromAlias()) return p;
            return existingPathFromPath();
        case kPathFirst:
            if (auto p = existingPathFromPath()) return p;
            return existingPathFromAlias();
        case kAliasOnly:
            return existingPathFromAlias();
        case kPathOnly:
            return existingPathFromPath();
        default:
            TA_RAISE("logical failure in -[QSFileReference currentPath] : illegal type");
    }
}

std::optional<std::string> QSFileReference::path() const {
    if (auto p = currentPath()) return p;
    // The fallback is the stored text, with any "~" unexpanded, so a result from here does not
    // show that the item exists.
    if (type_ != kAliasOnly) return privatePath_;
    return std::nullopt;
}

std::string QSFileReference::name() const { return privatePath_ ? lastPathComponent(*privatePath_) : std::string(); }

// Uses the name the item has now, and is empty when it is not found. After a rename from a.txt to
// b.txt an alias-first reference gives "b.txt" here, while name() still gives "a.txt" from the
// stored path.
std::string QSFileReference::displayName() const {
    auto p = currentPath();
    return p ? lastPathComponent(*p) : std::string();
}

void QSFileReference::macType(std::uint32_t& type, std::uint32_t& creator) const {
    // Both outputs are cleared first, so a missing item or unreadable Finder information yields 0
    // for each. The one-value overloads below rely on this, as they pass uninitialized variables.
    type = creator = 0;
    tf::FinderInfo info{};
    auto p = currentPath();
    if (!p || !tf::readFinderInfo(*p, info)) return;
    type = tf::typeCodeOf(info);
    creator = tf::creatorCodeOf(info);
}

std::uint32_t QSFileReference::macType() const {
    std::uint32_t type, creator;
    macType(type, creator);
    return type;
}

std::uint32_t QSFileReference::macCreator() const {
    std::uint32_t type, creator;
    macType(type, creator);
    return creator;
}

bool QSFileReference::hasExtension(const std::string& extension, std::uint32_t type) const {
    auto p = currentPath();
    if (p && tf::pathExtension(lastPathComponent(*p)) == extension) return true;
    return macType() == type;
}

bool QSFileReference::isVisible() const {
    auto p = currentPath();
    if (!p) return false;
    const std::string last = lastPathComponent(*p);
    return !last.empty() && last.front() != '.';
}

bool QSFileReference::isReadable() const {
    // access follows links, whereas currentPath uses lstat. A dangling link therefore has a
    // current path but is not readable; isWriteable and isDirectory follow links in the same way.
    auto p = currentPath();
    return p && ::access(p->c_str(), R_OK) == 0;
}

bool QSFileReference::isWriteable() const {
    auto p = currentPath();
    return p && ::access(p->c_str(), W_OK) == 0;
}

bool QSFileReference::isDirectory() const {
    auto p = currentPath();
    struct stat st;
    return p && ::stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The pointer leads into properties_, so it must not be kept once the properties are replaced or
// the reference is gone.
const PlistValue* QSFileReference::objectForPropertyName(const std::string& name) const {
    auto it = properties_.find(name);
    return it == properties_.end() ? nullptr : &it->second;
}
