// The base of small model objects stored as property lists: a uuid plus a
// dictionary of property-list values. An object turns into its dictionary
// form (the envelope below), into binary property-list data and into a
// file, and is rebuilt from any of them as an instance of the class named
// inside. Saved shortcuts are its one subclass; their files are this
// envelope.
//
// Subclasses override className() and validateInstance() and register
// themselves with QS_REGISTER_PROPERTY_LIST_OBJECT_CLASS, so reading can
// make an object of the stored class. Objects are shared
// (std::shared_ptr); one is used by one thread at a time. The class
// registry is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"
#include "foundation/QSError.h"
#include "foundation/Tessel.h"

inline constexpr const char* QSPropertyListObjectErrorDomain = "com.orrowfell.QSPropertyListObject";
inline constexpr const char* QSPropertyListObjectUUIDKey = "com.orrowfell.core.qspropertylistobject.uuid";
inline constexpr const char* QSPropertyListObjectClassNameKey = "com.orrowfell.core.qspropertylistobject.classname";
inline constexpr const char* QSPropertyListObjectPropertiesKey = "com.orrowfell.core.qspropertylistobject.properties";

class QSPropertyListObject {
public:
    // Refused validation, unreadable data, failed rebuilding, writer problems.
    static constexpr std::int64_t kErrorCode = 5102;
    // Anything failing while the dictionary form is built.
    static constexpr std::int64_t kBuildErrorCode = 5;

    using Factory = std::function<std::shared_ptr<QSPropertyListObject>()>;
    // Makes `name` known to the readers; answers true (for static registration).
    static bool registerClass(const std::string& name, Factory factory);

    // A new object: a fresh uuid, no properties.
    QSPropertyListObject();
    virtual ~QSPropertyListObject() = default;
    static std::shared_ptr<QSPropertyListObject> object();

    // The class name stored in the envelope; subclasses answer their own.
    virtual std::string className() const { return "QSPropertyListObject"; }
    // False when the object is not fit to be stored or used.
    virtual bool validateInstance() const { return true; }

    const std::string& uuid() const { return uuid_; }
    void setUuid(std::string uuid) { uuid_ = std::move(uuid); }
    const PlistDictionary& properties() const { return properties_; }
    // nullptr for a missing key.
    const PlistValue* propertyForKey(const std::string& key) const;
    // An empty value removes the key.
    void setProperty(std::optional<PlistValue> value, const std::string& key);

    // The envelope; empty with an error when validation refuses.
    std::optional<PlistDictionary> toDictionary(QSError* error = nullptr) const;
    // The envelope as binary property-list data.
    std::optional<Bytes> toData(QSError* error = nullptr) const;
    // Writes toData() to the path atomically.
    bool writeToFile(const std::string& path, QSError* error = nullptr) const;

    // Rebuilds an object of the class named in the envelope; empty with a
    // 5102 error whose failure reason says why.
    static std::shared_ptr<QSPropertyListObject> fromDictionary(const std::optional<PlistValue>& dictionary,
                                                                QSError* error = nullptr);
    // Data that is missing or no property list gives a 5102 error without user info.
    static std::shared_ptr<QSPropertyListObject> fromData(const std::optional<Bytes>& data, QSError* error = nullptr);
    // Only a plain file of at most kMaxFileBytes is read: a pipe, a device
    // or a folder under that name is no object file (reading one would wait
    // for ever or never end), and neither is anything larger.
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
    static std::shared_ptr<QSPropertyListObject> fromFile(const std::string& path, QSError* error = nullptr);
    // Each entry rebuilt in order; an entry that cannot be rebuilt raises
    // QSInvalidArgumentException.
    static std::vector<std::shared_ptr<QSPropertyListObject>> deserializeArrayOfPropertyListObjects(
        const PlistArray& array);

    // An object of the same class with the same uuid and a copy of the properties.
    std::shared_ptr<QSPropertyListObject> copy() const;
    // Same class, equal uuid and equal properties.
    bool isEqual(const QSPropertyListObject& other) const;
    std::string description() const;

private:
    std::string uuid_;
    PlistDictionary properties_;
};

#define QS_REGISTER_PROPERTY_LIST_OBJECT_CLASS(Class)                                                \
    [[maybe_unused]] static const bool Class##PropertyListObjectRegistered =                          \
        QSPropertyListObject::registerClass(#Class, []() -> std::shared_ptr<QSPropertyListObject> { \
            return std::make_shared<Class>();                                                        \
        })
