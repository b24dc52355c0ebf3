/*
 * Keeps an in-memory graph of objects grouped by entity name, with lookup by attribute value and
 * numbered relationships. An entity is registered first; inserting an object then gives it its
 * entity description and a weak link to the context, and without that description attribute writes
 * and relationship access raise. The static creation and fetch functions use the default context
 * when passed null and go through the context's insert and fetch calls. Adding to or removing from
 * a relationship asks for the context again to post a notice before and after the set changes, and
 * adjusts the members' sequence numbers.
 */
#include "foundation/VarendalManagedObject.h"

#include <algorithm>

#include "foundation/QSFormat.h"
#include "foundation/QSUnicodeFolding.h"
#include "foundation/VarendalUtilities.h"

namespace {

bool valuesMatch(const std::optional<PlistValue>& stored, const std::optional<PlistValue>& wanted) {
    // Two missing values match and a missing one does not match a present one, so a search for nil
    // finds the objects that lack the attribute.
    if (!stored || !wanted) return !stored && !wanted;
    if (stored->isString() && wanted->isString())
        return qs_isEqualIgnoringCaseAndDiacritics(*stored->asString(), *wanted->asString());
    // Numbers of mixed kind compare as doubles, so integer 1 matches real 1.0. Two integers go to
    // PlistValue's own equality below instead, because a double cannot tell 9007199254740992 from
    // 9007199254740993.
    if (stored->isNumber() && wanted->isNumber() && !(stored->isInteger() && wanted->isInteger()))
        return stored->doubleValue() == wanted->doubleValue();
    return *stored == *wanted;
}

// Strings order by their raw characters here, with case counting, unlike in valuesMatch: "Zebra"
// comes before "apple". Values of different kinds, such as a string and a number, tie at 0.
int threeWay(const PlistValue& a, const PlistValue& b) {
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (a.isString() && b.isString()) return sign(*a.asString(), *b.asString());
    if (a.isInteger() && b.isInteger() && a.integerValue() && b.integerValue())
        return sign(*a.integerValue(), *b.integerValue());
    if (a.isNumber() && b.isNumber()) return sign(a.doubleValue(), b.doubleValue());
    if (a.isDate() && b.isDate()) return sign(a.asDate()->secondsSince2001, b.asDate()->secondsSince2001);
    if (a.isBoolean() && b.isBoolean()) return sign(a.boolValue(), b.boolValue());
    return 0;
}

std::shared_ptr<QSManagedObjectContext>& defaultContextSlot() {
    static std::shared_ptr<QSManagedObjectContext> context;
    return context;
}

std::shared_ptr<QSManagedObjectContext> contextOrDefault(const std::shared_ptr<QSManagedObjectContext>& context) {
    return context ? context : QSManagedObjectContext::defaultContext();
}

}  // namespace

bool qs_isEqualIgnoringCaseAndDiacritics(const std::string& a, const std::string& b) {
    return qs_foldedCaseAndDiacritics(a) == qs_foldedCaseAndDiacritics(b);
}

// ---- context

std::shared_ptr<QSManagedObjectContext> QSManagedObjectContext::defaultContext() {
    auto& slot = defaultContextSlot();
    if (!slot) slot = std::make_shared<QSManagedObjectContext>();
    return slot;
}

QSManagedObjectContext::~QSManagedObjectContext() {
    // The sets are cleared directly, so tearing down a context posts no relationship notices and
    // renumbers nothing.
    for (auto& [name, entity] : entities_)
        for (auto& object : entity.objects) object->relationships_.clear();
}

void QSManagedObjectContext::registerEntity(QSEntityDescription entity, Factory factory) {
    // Copied out before the description is moved into the slot. Registering a name again replaces
    // the description and factory but keeps the objects, whose entity_ pointers then see the new
    // description at the same address.
    std::string name = entity.name;
    auto& slot = entities_[name];
    slot.description = std::move(entity);
    slot.factory = std::move(factory);
}

const QSEntityDescription* QSManagedObjectContext::entityNamed(const std::string& name) const {
    auto it = entities_.find(name);
    return it == entities_.end() ? nullptr : &it->second.description;
}

VarendalManagedObjectPtr QSManagedObjectContext::insertNewObjectForEntityForName(const std::string& name) {
    auto it = entities_.find(name);
    // An entity registered with an empty factory gives nullptr too, as does a factory that returns
    // null; in both cases nothing is inserted.
    if (it == entities_.end() || !it->second.factory) return nullptr;
    VarendalManagedObjectPtr object = it->second.factory();
    if (!object) return nullptr;
    // Points into a std::map node, which stays put while other entities are registered, so the
    // pointer holds for as long as the context lives.
    object->entity_ = &it->second.description;
    // The link is empty when the context is not owned by a std::shared_ptr; managedObjectContext()
    // then gives null and relationship changes post nothing.
    object->context_ = weak_from_this();
    it->second.objects.push_back(object);
    return object;
}

void QSManagedObjectContext::deleteObject(const VarendalManagedObjectPtr& object) {
    if (!object || !object->entity_) return;
    auto it = entities_.find(object->entity_->name);
    if (it == entities_.end()) return;
    auto& objects = it->second.objects;
    objects.erase(std::remove(objects.begin(), objects.end(), object), objects.end());
    // Members of other objects' relationships go with it, as the store's
    // nullify rule would have it.
    for (auto& [entityName, entity] : entities_)
        for (auto& other : entity.objects)
            for (auto& [key, members] : other->relationships_) members.erase(object);
    // A caller may still hold the object, so it lets go of its members here. Its attributes and
    // entity_ stay, which keeps description() and valueForKey() working after the deletion.
    object->relationships_.clear();
    object->context_.reset();
}

std::optional<std::vector<VarendalManagedObjectPtr>> QSManagedObjectContext::objectsOfEntity(
    const std::string& name) const {
    auto it = entities_.find(name);
    if (it == entities_.end()) return std::nullopt;
    // Hands out a copy of the list, so a caller can insert or delete objects while walking it. A
    // registered entity without objects gives an empty list, not nullopt.
    return it->second.objects;
}

// ---- objects

std::optional<PlistValue> VarendalManagedObject::valueForKey(const std::string& key) const {
    // Unlike the setter, a key the entity does not have reads as nil here and does not raise.
    auto it = attributes_.find(key);
    if (it == attributes_.end()) return std::nullopt;
    return it->second;
}

void VarendalManagedObject::setValueForKey(std::optional<PlistValue> value, const std::string& key) {
    // An object has no entity until a context inserts it, so setting a value before that raises as
    // well.
    if (!entity_ || !entity_->attributes.contains(key))
        TA_RAISE("%@ has no attribute \"%@\"", description(), key);
    if (value)
        attributes_[key] = std::move(*value);
    else
        attributes_.erase(key);
}

std::set<VarendalManagedObjectPtr>& VarendalManagedObject::mutableRelationship(const std::string& key) {
    if (!entity_ || !entity_->toManyRelationships.contains(key))
        TA_RAISE("%@ has no relationship \"%@\"", description(), key);
    // The first access to a key creates its empty set. The reference stays valid when sets for
    // other keys are added, as std::map does not move its nodes.
    return relationships_[key];
}

const std::set<VarendalManagedObjectPtr>& VarendalManagedObject::relationship(const std::string& key) const {
    // Const is cast away because a first read may insert the empty set. The result is the live
    // set, not a copy, so it changes with later additions and removals.
    return const_cast<VarendalManagedObject*>(this)->mutableRelationship(key);
}

std::optional<std::string> VarendalManagedObject::defaultComparisonKey() const {
    if (!entity_) return std::nullopt;
    if (entity_->attributes.contains(VarendalSequenceNumberKey)) return VarendalSequenceNumberKey;
    if (entity_->attributes.contains(VarendalNameKey)) return VarendalNameKey;
    return std::nullopt;
}

int VarendalManagedObject::compare(const VarendalManagedObject& other) const {
    // The key comes from this object's entity and is used for both sides; if the other object's
    // entity lacks it, that side reads as nil.
    auto key = defaultComparisonKey();
    if (!key) return 0;
    auto mine = valueForKey(*key);
    auto theirs = other.valueForKey(*key);
    if (!mine && !theirs) return 0;
    if (!mine) return -1;
    if (!theirs) return 1;
    return threeWay(*mine, *theirs);
}

void VarendalManagedObject::addObjectToQuasiOrderedRelationship(const VarendalManagedObjectPtr& object,
                                                                const std::string& key) {
    auto& members = mutableRelationship(key);
    // Checked before anything changes, so a refused addition leaves both the number and the set as
    // they were.
    if (members.contains(object)) TA_RAISE("Illegal attempt to double-add %@", object->description());
    // The size before insertion is the next free number: with members 0, 1 and 2 the new one gets
    // 3. The number is stored on the object itself, so adding it to another such relationship
    // overwrites it.
    object->setValueForKey(PlistValue(static_cast<std::int64_t>(members.size())), VarendalSequenceNumberKey);
    std::map<std::string, std::any> info{{"key", key},
                                         {"kind", std::string("union")},
                                         {"objects", std::vector<VarendalManagedObjectPtr>{object}}};
    // Holding the shared pointer keeps the context, and with it the notification centre, alive
    // from the first notice to the second.
    auto context = managedObjectContext();
    if (context) context->notificationCenter().postNotificationName(VarendalRelationshipWillChangeNotification, this, info);
    members.insert(object);
    if (context) context->notificationCenter().postNotificationName(VarendalRelationshipDidChangeNotification, this, info);
}

void VarendalManagedObject::removeObjectFromQuasiOrderedRelationship(const VarendalManagedObjectPtr& object,
                                                                     const std::string& key) {
    auto& members = mutableRelationship(key);
    std::map<std::string, std::any> info{{"key", key},
                                         {"kind", std::string("minus")},
                                         {"objects", std::vector<VarendalManagedObjectPtr>{object}}};
    auto context = managedObjectContext();
    if (context) context->notificationCenter().postNotificationName(VarendalRelationshipWillChangeNotification, this, info);
    // The removed object keeps its own sequence number, which the loop below needs as its point of
    // comparison.
    const bool wasMember = members.erase(object) > 0;
    if (context) context->notificationCenter().postNotificationName(VarendalRelationshipDidChangeNotification, this, info);
    // Closing the gap for an object that was never a member would renumber
    // the others wrongly.
    if (!wasMember) return;
    // Taking 1 out of 0, 1, 2, 3 leaves 0 alone and turns 2 into 1 and 3 into 2. The set is
    // ordered by pointer, so changing numbers during the walk does not disturb it.
    for (const auto& member : members) member->decrementSequenceNumberIfGreaterThanSequenceNumberOf(*object);
}

void VarendalManagedObject::decrementSequenceNumberIfGreaterThanSequenceNumberOf(const VarendalManagedObject& other) {
    auto mine = valueForKey(VarendalSequenceNumberKey);
    auto theirs = other.valueForKey(VarendalSequenceNumberKey);
    // Without a number on both sides there is nothing to compare, and this object is left
    // unchanged.
    if (!mine || !theirs) return;
    if (mine->longLongValue() > theirs->longLongValue())
        setValueForKey(PlistValue(mine->longLongValue() - 1), VarendalSequenceNumberKey);
}

std::string VarendalManagedObject::description() const {
    std::string entityName = entity_ ? entity_->name : "VarendalManagedObject";
    // Reads the attribute map directly and needs no entity, so the raise messages can describe an
    // object that was never inserted.
    auto it = attributes_.find(VarendalNameKey);
    if (it != attributes_.end() && it->second.isString()) return entityName + " \"" + *it->second.asString() + "\"";
    return qsFormat("%@ %p", entityName, static_cast<const void*>(this));
}

VarendalManagedObjectPtr VarendalManagedObject::newInstanceWithValues(
    const std::string& entityName, const std::vector<std::optional<PlistValue>>& values,
    const std::vector<std::string>& keys, const std::shared_ptr<QSManagedObjectContext>& context) {
    auto object = contextOrDefault(context)->insertNewObjectForEntityForName(entityName);
    if (!object) return nullptr;
    // Insertion comes first because setValueForKey needs the entity. Values and keys pair up by
    // position, and extras in the longer list are ignored.
    for (std::size_t i = 0; i < values.size() && i < keys.size(); ++i) object->setValueForKey(values[i], keys[i]);
    return object;
}

VarendalManagedObjectPtr VarendalManagedObject::newInstanceWithValue(
    const std::string& entityName, std::optional<PlistValue> value, const std::string& key,
    const std::shared_ptr<QSManagedObjectContext>& context) {
    return newInstanceWithValues(entityName, {std::move(value)}, {key}, context);
}

std::vector<VarendalManagedObjectPtr> VarendalManagedObject::allInstances(
    const std::string& entityName, const std::shared_ptr<QSManagedObjectContext>& context) {
    return instancesWithValue(entityName, std::nullopt, std::nullopt, context);
}

std::vector<VarendalManagedObjectPtr> VarendalManagedObject::instancesWithValue(
    const std::string& entityName, const std::optional<PlistValue>& value, const std::optional<std::string>& keyPath,
    const std::shared_ptr<QSManagedObjectContext>& context) {
    auto objects = contextOrDefault(context)->objectsOfEntity(entityName);
    if (!objects) return {};
    // Without a key path the value is not looked at, which is what allInstances relies on.
    if (!keyPath) return *objects;
    std::vector<VarendalManagedObjectPtr> out;
    // The key path is looked up whole as one attribute name; a dot in it does not lead to another
    // object.
    for (const auto& object : *objects)
        if (valuesMatch(object->valueForKey(*keyPath), value)) out.push_back(object);
    return out;
}

VarendalManagedObjectPtr VarendalManagedObject::instanceWithName(const std::string& entityName, const std::string& name,
                                                                 bool create,
                                                                 const std::shared_ptr<QSManagedObjectContext>& context) {
    // Matching ignores case and diacritics, so asking for "cafe" returns an existing "Café" even
    // when create is set.
    auto found = instancesWithValue(entityName, PlistValue(name), std::string(VarendalNameKey), context);
    if (!found.empty()) return found.front();
    if (!create) return nullptr;
    return newInstanceWithValue(entityName, PlistValue(name), VarendalNameKey, context);
}

VarendalManagedObjectPtr VarendalManagedObject::instanceWithUniqueNameBasedOn(
    const std::string& entityName, const std::string& name, const std::shared_ptr<QSManagedObjectContext>& context) {
    std::string candidate = name;
    // Each candidate is built from the original name, not the last attempt. With "List" and "list
    // 2" present, "List" and "List 2" are both taken and the result is "List 3". An unknown entity
    // ends the loop at once, and the creation below then returns nullptr.
    for (int n = 2; instanceWithName(entityName, candidate, false, context); ++n) candidate = qsFormat("%@ %d", name, n);
    return newInstanceWithValue(entityName, PlistValue(candidate), VarendalNameKey, context);
}
