// Remembers a file so it can be found again after it was renamed: by a
// durable identifier of the item, by its path, or both, with a rule for
// which to trust first, plus caller properties. Written as a byte record or
// a dictionary and read back from either. A plain value; not shared between
// threads while it changes.
//
// Linux has no alias records: the identifier ("alias data") is our own
// record of the item's device, inode and absolute path. It finds the item at
// its path, or renamed within the folder it was in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/PlistValue.h"
#include "foundation/QSBytes.h"

inline constexpr const char* QSFileRefTypeKey = "QSFileRefType";
inline constexpr const char* QSFileRefAliasKey = "QSFileRefAlias";
inline constexpr const char* QSFileRefPathKey = "QSFileRefPath";
inline constexpr const char* QSFileRefPropertiesKey = "QSFileRefProperties";

class QSFileReference {
public:
    // Which of the two to trust.
    static constexpr std::int8_t kAliasFirst = 0;
    static constexpr std::int8_t kPathFirst = 1;
    static constexpr std::int8_t kAliasOnly = 2;
    static constexpr std::int8_t kPathOnly = 3;

    QSFileReference() = default;
    static QSFileReference reference() { return {}; }
    // Identifier and path of an existing item ("~" allowed); empty when
    // nothing is there.
    static std::optional<QSFileReference> referenceWithPath(const std::string& path);
    static QSFileReference referenceWithPathOnly(const std::string& path);
    static QSFileReference pathReferenceWithPath(const std::string& path) { return referenceWithPathOnly(path); }

    // Same type, path and identifier; properties are not compared.
    friend bool operator==(const QSFileReference& a, const QSFileReference& b) {
        return a.type_ == b.type_ && a.privatePath_ == b.privatePath_ && a.privateAliasData_ == b.privateAliasData_;
    }

    // type, path blob (UTF-8), identifier blob, properties as an XML property list blob.
    Bytes asData() const;
    // Empty for a record that ends early.
    static std::optional<QSFileReference> fromData(const Bytes& data);
    PlistDictionary asDictionary() const;
    static std::optional<QSFileReference> fromDictionary(const std::optional<PlistDictionary>& dictionary);

    // The item's present path by the type's rule; raises for another type.
    std::optional<std::string> currentPath() const;
    std::optional<std::string> existingPathFromAlias() const;
    std::optional<std::string> existingPathFromPath() const;
    // currentPath, else (unless alias-only) the stored path.
    std::optional<std::string> path() const;
    std::string name() const;
    std::string displayName() const;

    bool hasExtension(const std::string& extension, std::uint32_t macType) const;
    std::uint32_t macType() const;
    std::uint32_t macCreator() const;
    void macType(std::uint32_t& type, std::uint32_t& creator) const;
    bool isVisible() const;
    bool isReadable() const;
    bool isWriteable() const;
    bool isDirectory() const;

    const PlistValue* objectForPropertyName(const std::string& name) const;
    void setObject(PlistValue value, const std::string& name) { properties_[name] = std::move(value); }

    const std::optional<Bytes>& privateAliasData() const { return privateAliasData_; }
    void setPrivateAliasData(std::optional<Bytes> data) { privateAliasData_ = std::move(data); }
    const std::optional<std::string>& privatePath() const { return privatePath_; }
    void setPrivatePath(std::optional<std::string> path) { privatePath_ = std::move(path); }
    std::int8_t type() const { return type_; }
    void setType(std::int8_t type) { type_ = type; }
    const PlistDictionary& properties() const { return properties_; }
    void setProperties(PlistDictionary properties) { properties_ = std::move(properties); }

private:
    std::optional<Bytes> privateAliasData_;
    std::optional<std::string> privatePath_;
    std::int8_t type_ = kAliasFirst;
    PlistDictionary properties_;
};
