// A small in-memory object graph for applications that keep model objects
// of their own (groups, lists): a context holds the objects of registered
// entities, each object carries attribute values and to-many relationships
// kept as unordered sets. VarendalManagedObject adds the conveniences the
// rest of the library relies on: making and fetching objects of the entity
// named after the class, unique names, and a stable order inside a to-many
// relationship through a gap-free "sequenceNumber" (0 for the first member).
//
// Nothing is stored on disk: the graph lives as long as its context.
// Contexts and their objects belong to one thread, the one that made the
// context (the main thread for the default context); nothing here locks.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"
#include "foundation/QSNotificationCenter.h"

class VarendalManagedObject;
using VarendalManagedObjectPtr = std::shared_ptr<VarendalManagedObject>;

inline constexpr const char* VarendalNameKey = "name";
inline constexpr const char* VarendalSequenceNumberKey = "sequenceNumber";

// Posted on the context's notification centre around a change of a to-many
// relationship, with the object as sender and, in the user info,
// "key" (std::string), "kind" (std::string, "union" or "minus") and
// "objects" (std::vector<VarendalManagedObjectPtr>).
inline constexpr const char* VarendalRelationshipWillChangeNotification = "VarendalRelationshipWillChangeNotification";
inline constexpr const char* VarendalRelationshipDidChangeNotification = "VarendalRelationshipDidChangeNotification";

// What an entity holds: its attribute names and its to-many relationships.
struct QSEntityDescription {
    std::string name;
    std::set<std::string> attributes;
    std::set<std::string> toManyRelationships;
};

// Owned through std::shared_ptr (its objects point back at it weakly).
class QSManagedObjectContext : public std::enable_shared_from_this<QSManagedObjectContext> {
public:
    using Factory = std::function<VarendalManagedObjectPtr()>;

    QSManagedObjectContext() = default;
    // Empties every relationship first: members point at each other, and
    // would otherwise keep each other alive.
    ~QSManagedObjectContext();
    QSManagedObjectContext(const QSManagedObjectContext&) = delete;
    QSManagedObjectContext& operator=(const QSManagedObjectContext&) = delete;

    // The context operations use when given none: one of the process's
    // own, made on first use.
    static std::shared_ptr<QSManagedObjectContext> defaultContext();

    // An entity must be registered before objects of it are made or fetched;
    // `factory` makes an empty object of the entity's class.
    void registerEntity(QSEntityDescription entity, Factory factory);
    const QSEntityDescription* entityNamed(const std::string& name) const;

    // A new object of the entity, inserted; nullptr for an unknown entity.
    VarendalManagedObjectPtr insertNewObjectForEntityForName(const std::string& name);
    void deleteObject(const VarendalManagedObjectPtr& object);
    // Every object of the entity in insertion order; nothing for an unknown
    // entity (the fetch fails).
    std::optional<std::vector<VarendalManagedObjectPtr>> objectsOfEntity(const std::string& name) const;

    QSNotificationCenter& notificationCenter() { return notificationCenter_; }

private:
    struct Entity {
        QSEntityDescription description;
        Factory factory;
        std::vector<VarendalManagedObjectPtr> objects;
    };
    std::map<std::string, Entity> entities_;
    QSNotificationCenter notificationCenter_;
};

class VarendalManagedObject : public std::enable_shared_from_this<VarendalManagedObject> {
public:
    virtual ~VarendalManagedObject() = default;

    // The entity this object belongs to, set when a context inserts it.
    const QSEntityDescription* entity() const { return entity_; }
    // The context that holds the object; null once deleted or its context gone.
    std::shared_ptr<QSManagedObjectContext> managedObjectContext() const { return context_.lock(); }

    // Attribute values; an attribute never set reads as nil. Setting a key
    // the entity does not have raises.
    std::optional<PlistValue> valueForKey(const std::string& key) const;
    void setValueForKey(std::optional<PlistValue> value, const std::string& key);

    // The members of a to-many relationship (unordered); raises for a key the
    // entity does not have.
    const std::set<VarendalManagedObjectPtr>& relationship(const std::string& key) const;

    // "sequenceNumber" when the entity has it, else "name" when it has that, else nil.
    std::optional<std::string> defaultComparisonKey() const;
    // By the default comparison key: 0 without a key or with both values
    // nil; -1 when only ours is nil; 1 when only the other's is; else the
    // values' own order.
    int compare(const VarendalManagedObject& other) const;

    // Quasi-ordered relationships: members are numbered from 0 in order of
    // addition, without gaps; sort with compare() to read them in order.
    // Adding a member twice raises "Illegal attempt to double-add %@".
    void addObjectToQuasiOrderedRelationship(const VarendalManagedObjectPtr& object, const std::string& key);
    void removeObjectFromQuasiOrderedRelationship(const VarendalManagedObjectPtr& object, const std::string& key);
    void decrementSequenceNumberIfGreaterThanSequenceNumberOf(const VarendalManagedObject& other);

    // For log lines: "<entity> <name or address>".
    std::string description() const;

    // Class operations, for the entity named `entityName` (a subclass passes
    // its class name). A null context means the default context.
    static VarendalManagedObjectPtr newInstanceWithValues(const std::string& entityName,
                                                          const std::vector<std::optional<PlistValue>>& values,
                                                          const std::vector<std::string>& keys,
                                                          const std::shared_ptr<QSManagedObjectContext>& context = nullptr);
    static VarendalManagedObjectPtr newInstanceWithValue(const std::string& entityName, std::optional<PlistValue> value,
                                                         const std::string& key,
                                                         const std::shared_ptr<QSManagedObjectContext>& context = nullptr);
    static std::vector<VarendalManagedObjectPtr> allInstances(
        const std::string& entityName, const std::shared_ptr<QSManagedObjectContext>& context = nullptr);
    // The objects whose value at the key path equals `value`; texts compare
    // without regard to case or diacritics; a nil value matches objects
    // whose value is nil. No key path: every object. Empty when the fetch fails.
    static std::vector<VarendalManagedObjectPtr> instancesWithValue(
        const std::string& entityName, const std::optional<PlistValue>& value,
        const std::optional<std::string>& keyPath, const std::shared_ptr<QSManagedObjectContext>& context = nullptr);
    // The first object whose "name" matches; else, when `create` is set, a
    // new one with that name; else nullptr.
    static VarendalManagedObjectPtr instanceWithName(const std::string& entityName, const std::string& name, bool create,
                                                     const std::shared_ptr<QSManagedObjectContext>& context = nullptr);
    // A new object named with the first free name among `name`, "name 2",
    // "name 3" and so on.
    static VarendalManagedObjectPtr instanceWithUniqueNameBasedOn(
        const std::string& entityName, const std::string& name,
        const std::shared_ptr<QSManagedObjectContext>& context = nullptr);

private:
    friend class QSManagedObjectContext;
    std::set<VarendalManagedObjectPtr>& mutableRelationship(const std::string& key);

    const QSEntityDescription* entity_ = nullptr;       // set once, by the inserting context
    std::weak_ptr<QSManagedObjectContext> context_;     // the inserting context; it owns this object
    std::map<std::string, PlistValue> attributes_;
    std::map<std::string, std::set<VarendalManagedObjectPtr>> relationships_;
};

// Text equality without regard to case or diacritics ("Café" matches
// "cafe", "Σοφία" matches "ΣΟΦΙΑ"): qs_foldedCaseAndDiacritics of both.
bool qs_isEqualIgnoringCaseAndDiacritics(const std::string& a, const std::string& b);
