/*
 * Turns an object's uuid and properties into a dictionary, binary data and a file, and back again.
 * Writing is layered: writeToFile calls toData, which calls toDictionary, and an error set lower
 * down is passed up unchanged. Reading runs from fromFile through fromData to fromDictionary,
 * where the stored class name picks a factory from a process-wide registry guarded by a mutex. A
 * class must therefore be registered before its objects can be read back. Failures come back as an
 * empty result with an optional QSError, except when reading an array, which throws.
 */
#include "foundation/QSPropertyListObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "foundation/QSAtomicWrite.h"
#include "foundation/QSPropertyListSerialization.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/UniqueHandle.h"

namespace {

// Shortcut files may be read by others who use them; the umask decides.
constexpr int kObjectFileMode = 0666;

struct Registry {
    std::mutex lock;
    std::map<std::string, QSPropertyListObject::Factory> factories;  // guarded by lock
};

// The whole of a plain file of at most kMaxFileBytes. Opened without
// waiting (a pipe under the name would hold the open until a writer came),
// then looked at before anything is read.
std::optional<Bytes> readObjectFile(const std::string& path) {
    const tamo::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    // The open descriptor is examined, not the path, so the file checked is the one read even if
    // the name is replaced meanwhile.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 0 || std::uint64_t(st.st_size) > QSPropertyListObject::kMaxFileBytes) return std::nullopt;
    // The size may change under us: never read past the limit.
    Bytes bytes(std::size_t(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        // The buffer starts one byte larger than the reported size, so 100 bytes go into 101 and
        // the next read, with one byte of room, returns 0 for the end. A full buffer means the
        // file grew; it then gets the limit plus one byte, enough for the check below to notice an
        // oversized file. Room is never zero, so a read of 0 can only mean the end.
        if (got == bytes.size()) bytes.resize(QSPropertyListObject::kMaxFileBytes + 1);
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += std::size_t(n);
        if (got > QSPropertyListObject::kMaxFileBytes) return std::nullopt;
    }
    bytes.resize(got);
    return bytes;
}

// Built on first use, so static registrations work whatever order the source files are initialised
// in. The base class is entered here and needs no registration of its own.
Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;  // never released: used from static registration
        made->factories["QSPropertyListObject"] = [] { return std::make_shared<QSPropertyListObject>(); };
        return made;
    }();
    return *r;
}

std::shared_ptr<QSPropertyListObject> make(const std::string& name) {
    QSPropertyListObject::Factory factory;
    {
        // The factory is copied and the lock released before it is called: the mutex is not
        // recursive, so a factory that itself used the registry would deadlock.
        auto& r = registry();
        std::lock_guard l(r.lock);
        auto it = r.factories.find(name);
        if (it == r.factories.end()) return nullptr;
        factory = it->second;
    }
    return factory();
}

void setError(QSError* error, std::int64_t code, std::optional<std::string> reason = std::nullopt) {
    if (!error) return;
    std::map<std::string, std::string> info;
    if (reason) info[QSLocalizedFailureReasonErrorKey] = *reason;
    *error = QSError(QSPropertyListObjectErrorDomain, code, std::move(info));
}

// Carries the reason of a failed check to the handler in fromDictionary. It is not a
// std::exception, so it needs its own catch clause there.
struct RebuildFailure {
    std::string reason;
};

}  // namespace

bool QSPropertyListObject::registerClass(const std::string& name, Factory factory) {
    auto& r = registry();
    std::lock_guard l(r.lock);
    // A second registration under the same name replaces the first.
    r.factories[name] = std::move(factory);
    return true;
}

QSPropertyListObject::QSPropertyListObject() : uuid_(Tessel::uuid()) {}

std::shared_ptr<QSPropertyListObject> QSPropertyListObject::object() { return std::make_shared<QSPropertyListObject>(); }

const PlistValue* QSPropertyListObject::propertyForKey(const std::string& key) const {
    auto it = properties_.find(key);
    return it == properties_.end() ? nullptr : &it->second;
}

void QSPropertyListObject::setProperty(std::optional<PlistValue> value, const std::string& key) {
    if (value)
        properties_.insert_or_assign(key, std::move(*value));
    else
        properties_.erase(key);
}

std::optional<PlistDictionary> QSPropertyListObject::toDictionary(QSError* error) const {
    if (!validateInstance()) {
        setError(error, kErrorCode);
        return std::nullopt;
    }
    try {
        return PlistDictionary{{QSPropertyListObjectUUIDKey, uuid_},
                               {QSPropertyListObjectClassNameKey, className()},
                               {QSPropertyListObjectPropertiesKey, properties_}};
    } catch (const std::exception&) {
        setError(error, kBuildErrorCode);
        return std::nullopt;
    }
}

std::optional<Bytes> QSPropertyListObject::toData(QSError* error) const {
    auto dictionary = toDictionary(error);
    if (!dictionary) return std::nullopt;
    // Only the writer's own exception becomes an error; others, such as std::bad_alloc, reach the
    // caller.
    try {
        return writeBinaryPropertyList(PlistValue(std::move(*dictionary)));
    } catch (const QSPropertyListWriteException& e) {
        setError(error, kErrorCode, e.reason());
        return std::nullopt;
    }
}

bool QSPropertyListObject::writeToFile(const std::string& path, QSError* error) const {
    auto data = toData(error);
    if (!data) return false;
    auto written = writeFileAtomically(path, *data, kObjectFileMode);
    if (!written) {
        // A failed write is reported in the POSIX domain with its errno, while failures before it
        // use this class's domain.
        if (error) *error = QSError(QSPOSIXErrorDomain, written.sysErrno, {{QSLocalizedDescriptionKey, written.message}});
        return false;
    }
    return true;
}

// The class name picks the object, then the uuid and properties are filled in, and only then is
// validateInstance asked, so a subclass's override sees the stored state. The first failed check
// throws, and the partly filled object is released.
std::shared_ptr<QSPropertyListObject> QSPropertyListObject::fromDictionary(const std::optional<PlistValue>& dictionary,
                                                                           QSError* error) {
    try {
        if (!dictionary) throw RebuildFailure{"nil data supplied; can't deserialize something out of nothing"};
        if (!dictionary->isDictionary()) throw RebuildFailure{"the property list is not a dictionary"};
        const PlistValue* name = dictionary->objectForKey(QSPropertyListObjectClassNameKey);
        // "(null)" serves only the message: a missing or non-string name skips the factory lookup.
        // A factory that returns null ends in the same failure.
        std::string className = name && name->asString() ? *name->asString() : "(null)";
        auto object = name && name->asString() ? make(className) : nullptr;
        if (!object) throw RebuildFailure{qsFormat("unable to load class %@ [it may not exist]", className)};
        const PlistValue* uuid = dictionary->objectForKey(QSPropertyListObjectUUIDKey);
        if (!uuid || !uuid->asString()) throw RebuildFailure{"the object has no uuid"};
        object->setUuid(*uuid->asString());
        const PlistValue* properties = dictionary->objectForKey(QSPropertyListObjectPropertiesKey);
        if (properties && !properties->isDictionary()) throw RebuildFailure{"the properties are not a dictionary"};
        // A missing properties entry counts as an empty dictionary; one of another type was
        // refused above.
        object->properties_ = properties ? *properties->asDictionary() : PlistDictionary{};
        if (!object->validateInstance()) throw RebuildFailure{"-validateInstance failed"};
        return object;
    } catch (const RebuildFailure& failure) {
        setError(error, kErrorCode, failure.reason);
    } catch (const std::exception& e) {
        setError(error, kErrorCode, e.what());
    }
    return nullptr;
}

std::shared_ptr<QSPropertyListObject> QSPropertyListObject::fromData(const std::optional<Bytes>& data, QSError* error) {
    auto value = data ? readPropertyList(*data) : std::nullopt;
    if (!value) {
        setError(error, kErrorCode);
        return nullptr;
    }
    return fromDictionary(value, error);
}

std::shared_ptr<QSPropertyListObject> QSPropertyListObject::fromFile(const std::string& path, QSError* error) {
    std::optional<Bytes> data;
    // An unacceptable path leaves data empty and ends in the same error as an unreadable file.
    if (!path.empty() && tamo::files::CheckedPath::acceptable(path)) data = readObjectFile(path);
    if (!data) {
        setError(error, kErrorCode);
        return nullptr;
    }
    return fromData(data, error);
}

std::vector<std::shared_ptr<QSPropertyListObject>> QSPropertyListObject::deserializeArrayOfPropertyListObjects(
    const PlistArray& array) {
    std::vector<std::shared_ptr<QSPropertyListObject>> out;
    for (const auto& entry : array) {
        QSError error;
        auto object = fromDictionary(entry, &error);
        // The first bad entry ends the whole call; objects rebuilt before it are dropped with the
        // vector.
        if (!object)
            throw QSInvalidArgumentException(qsFormat("cannot rebuild a property-list object: %@",
                                                      error.localizedFailureReason().value_or("unknown reason")));
        out.push_back(std::move(object));
    }
    return out;
}

std::shared_ptr<QSPropertyListObject> QSPropertyListObject::copy() const {
    // Made through the registry because the concrete subclass is not known here. The fresh uuid
    // from the constructor is then overwritten, and state a subclass keeps outside the uuid and
    // properties is not carried over.
    auto object = make(className());
    if (!object) object = std::make_shared<QSPropertyListObject>();
    object->uuid_ = uuid_;
    object->properties_ = properties_;
    return object;
}

bool QSPropertyListObject::isEqual(const QSPropertyListObject& other) const {
    return className() == other.className() && uuid_ == other.uuid_ && properties_ == other.properties_;
}

std::string QSPropertyListObject::description() const {
    std::string out = qsFormat("{%@ @ %p:", className(), static_cast<const void*>(this));
    out += qsFormat("\n   uuid: %@", uuid_);
    for (const auto& [key, value] : properties_) {
        if (auto data = value.asData())
            out += qsFormat("\n   %@: %@ @ %p (%d bytes)", key, "Data", static_cast<const void*>(data), data->size());
        else
            out += qsFormat("\n   %@: %@", key, value.description());
    }
    return out + "\n}";
}
