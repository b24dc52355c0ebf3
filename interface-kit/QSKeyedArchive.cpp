/*
 * Writes object graphs as one flat table and reads them back by index. On the writing side each
 * encode call appends to the table and answers an index, so members are encoded before the object
 * that refers to them, and finish() comes last with the root's reference. On the reading side the
 * constructor checks the outer form once, and each later step from a reference to its object goes
 * through at(), which checks the range. A reference has meaning only in the archive it came from.
 */
#include "interface-kit/QSKeyedArchive.h"

#include "foundation/QSPropertyListSerialization.h"

// The table starts with "$null" at index 0, so the first object added makes the size 2 and gets
// reference 1.
PlistUID QSKeyedArchiver::add(PlistValue v) {
    objects_.push_back(std::move(v));
    return PlistUID{objects_.size() - 1};
}

// Equal strings share one entry: encoding the same text twice answers the same reference and adds
// nothing the second time.
PlistUID QSKeyedArchiver::encodeString(const std::string& s) {
    auto it = strings_.find(s);
    if (it != strings_.end()) return it->second;
    return strings_[s] = add(PlistValue(s));
}

PlistUID QSKeyedArchiver::encodeObject(const std::vector<std::string>& classes, PlistDictionary fields) {
    // `classes` must not be empty. The class record is looked up by this first name alone, so a
    // later call with the same name but other superclasses reuses the chain written first.
    const std::string& name = classes.front();
    auto it = classes_.find(name);
    PlistUID classRef;
    if (it != classes_.end()) {
        classRef = it->second;
    } else {
        PlistArray chain(classes.begin(), classes.end());
        classRef = classes_[name] = add(PlistDictionary{{"$classname", name}, {"$classes", chain}});
    }
    // Set last, so it replaces any "$class" the caller put among the fields.
    fields["$class"] = classRef;
    return add(std::move(fields));
}

PlistUID QSKeyedArchiver::encodeArray(const std::vector<PlistUID>& members, bool mutableArray) {
    PlistArray refs(members.begin(), members.end());
    // The most derived class must come first, because encodeObject() takes the front as
    // "$classname". A mutable array's chain is therefore NSMutableArray, NSArray, NSObject.
    std::vector<std::string> classes = {"NSArray", "NSObject"};
    if (mutableArray) classes.insert(classes.begin(), "NSMutableArray");
    return encodeObject(classes, {{"NS.objects", refs}});
}

Bytes QSKeyedArchiver::finish(PlistUID root) {
    PlistDictionary archive{{"$archiver", "NSKeyedArchiver"},
                            {"$version", 100000},
                            {"$top", PlistDictionary{{"root", root}}},
                            {"$objects", objects_}};
    return writeBinaryPropertyList(archive);
}

QSKeyedUnarchiver::QSKeyedUnarchiver(const Bytes& data) {
    std::string error;
    auto plist = readPropertyList(data, &error);
    if (!plist) throw QSKeyedArchiveException("not a property list: " + error);
    // Moved into the member before any lookup, because the pointers taken below, objects_ among
    // them, point into archive_.
    archive_ = std::move(*plist);
    const PlistValue* archiver = archive_.objectForKey("$archiver");
    const PlistValue* objects = archive_.objectForKey("$objects");
    const PlistValue* top = archive_.objectForKey("$top");
    const PlistValue* root = top ? top->objectForKey("root") : nullptr;
    // The root is checked to be a reference, but not to be in range; at() does that when the root
    // is first read.
    if (!archiver || archiver->asString() == nullptr || *archiver->asString() != "NSKeyedArchiver" || !objects ||
        !objects->isArray() || !root || !root->isUID())
        throw QSKeyedArchiveException("not a keyed archive");
    objects_ = objects->asArray();
    root_ = *root->asUID();
}

const PlistValue& QSKeyedUnarchiver::at(PlistUID ref) const {
    // With 5 objects, reference 4 is the last that passes and 5 raises.
    if (ref.value >= objects_->size()) throw QSKeyedArchiveException("a reference leads outside the archive");
    return (*objects_)[ref.value];
}

// Takes two steps: from the object through "$class" to its class record, then to that record's
// "$classname". Both references are range-checked by at().
std::string QSKeyedUnarchiver::className(PlistUID ref) const {
    const PlistValue* classRef = at(ref).objectForKey("$class");
    if (!classRef || !classRef->isUID()) throw QSKeyedArchiveException("an object has no class");
    const PlistValue* name = at(*classRef->asUID()).objectForKey("$classname");
    if (!name || !name->isString()) throw QSKeyedArchiveException("a class record has no name");
    return *name->asString();
}

const PlistDictionary& QSKeyedUnarchiver::object(PlistUID ref, const std::string& expected) const {
    std::string name = className(ref);
    // The name must match exactly. The superclasses in "$classes" are not consulted, so an object
    // of a subclass is refused.
    if (name != expected) throw QSKeyedArchiveException("found " + name + " where " + expected + " belongs");
    return *at(ref).asDictionary();
}

// A missing key and a reference to "$null" both read as nothing, while a value that is no
// reference raises. string() builds on this and so treats a nil string like a missing one.
std::optional<PlistUID> QSKeyedUnarchiver::reference(const PlistDictionary& object, const std::string& key) const {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (!it->second.isUID()) throw QSKeyedArchiveException("the key " + key + " holds no reference");
    if (it->second.asUID()->value == 0) return std::nullopt;  // "$null"
    return *it->second.asUID();
}

std::optional<std::string> QSKeyedUnarchiver::string(const PlistDictionary& object, const std::string& key) const {
    auto ref = reference(object, key);
    if (!ref) return std::nullopt;
    const std::string* s = at(*ref).asString();
    if (!s) throw QSKeyedArchiveException("the key " + key + " holds no string");
    return *s;
}

bool QSKeyedUnarchiver::boolean(const PlistDictionary& object, const std::string& key) const {
    auto it = object.find(key);
    return it != object.end() && it->second.boolValue();
}

double QSKeyedUnarchiver::real(const PlistDictionary& object, const std::string& key) const {
    auto it = object.find(key);
    // A value that has no real reading gives 0 here, where reference() and string() would raise.
    return it != object.end() ? it->second.realValue().value_or(0) : 0;
}

std::vector<PlistUID> QSKeyedUnarchiver::array(PlistUID ref) const {
    std::string name = className(ref);
    // Two names are accepted, so this cannot go through object(), which compares with a single
    // one.
    if (name != "NSArray" && name != "NSMutableArray") throw QSKeyedArchiveException("found " + name + " for an array");
    const PlistValue* members = at(ref).objectForKey("NS.objects");
    if (!members || !members->isArray()) throw QSKeyedArchiveException("an array without members");
    std::vector<PlistUID> out;
    for (const auto& m : *members->asArray()) {
        if (!m.isUID()) throw QSKeyedArchiveException("an array member is no reference");
        // Members are answered as references in stored order, not resolved; each is range-checked
        // only when it is read.
        out.push_back(*m.asUID());
    }
    return out;
}
