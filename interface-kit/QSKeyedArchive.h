// The platform's keyed-archive form ("NSKeyedArchiver"): a binary property
// list whose "$objects" array holds every object once, objects referring to
// each other by UID, each object naming its class through a "$class" UID
// to a class record ("$classname", "$classes"). "$top" maps the root key to
// the root object; index 0 of "$objects" is "$null".
//
// Only what the kit archives is offered: objects with coder keys, strings,
// booleans, reals and arrays of objects.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"
#include "foundation/QSBytes.h"
#include "foundation/QSException.h"

// Raised while reading an archive that does not hold what the reader expects.
TA_DECLARE_EXCEPTION(QSKeyedArchiveException, TAException);

class QSKeyedArchiver {
public:
    // The "$null" object, what a nil value encodes as.
    static constexpr PlistUID kNull{0};

    // Adds a string object and answers its reference.
    PlistUID encodeString(const std::string& s);
    // Adds an object of `classes` (the class first, then its superclasses);
    // `fields` holds its coder keys, with references where objects go.
    PlistUID encodeObject(const std::vector<std::string>& classes, PlistDictionary fields);
    // An NSArray-family object over already encoded members.
    PlistUID encodeArray(const std::vector<PlistUID>& members, bool mutableArray = true);
    // The archive with `root` under "$top"'s "root", in binary form.
    Bytes finish(PlistUID root);

private:
    PlistUID add(PlistValue v);
    PlistArray objects_{PlistValue("$null")};
    std::map<std::string, PlistUID> classes_;  // class name → its class record
    std::map<std::string, PlistUID> strings_;  // strings are written once
};

class QSKeyedUnarchiver {
public:
    // Raises QSKeyedArchiveException when the data is no keyed archive.
    explicit QSKeyedUnarchiver(const Bytes& data);

    PlistUID root() const { return root_; }
    // The object's coder keys; raises unless it is an object of that class.
    const PlistDictionary& object(PlistUID ref, const std::string& className) const;
    // The class name of a referenced object; raises on a broken reference.
    std::string className(PlistUID ref) const;
    // Readings of one coder key; a missing key reads as empty (or false, 0).
    std::optional<std::string> string(const PlistDictionary& object, const std::string& key) const;
    bool boolean(const PlistDictionary& object, const std::string& key) const;
    double real(const PlistDictionary& object, const std::string& key) const;
    std::optional<PlistUID> reference(const PlistDictionary& object, const std::string& key) const;
    // The members of a referenced NSArray-family object.
    std::vector<PlistUID> array(PlistUID ref) const;

private:
    const PlistValue& at(PlistUID ref) const;
    PlistValue archive_;
    const PlistArray* objects_ = nullptr;  // inside archive_
    PlistUID root_;
};
