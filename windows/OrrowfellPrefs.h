// Arrays and dictionaries kept in the standard user defaults: read as
// mutable copies, appended to and stored back. The window manager keeps its
// window lists with them.
//
// A stored value of another type raises TAInternalInconsistencyException
// "value stored in preferences is incompatible type": silently replacing it
// would lose what is there. Any thread the defaults may be used on.
#pragma once

#include <string>

#include "foundation/PlistValue.h"

class OrrowfellPrefs {
public:
    static constexpr const char* kIncompatibleTypeText = "value stored in preferences is incompatible type";

    // The stored array (a copy), empty when nothing is stored.
    static PlistArray mutableArrayForKey(const std::string& key);
    static PlistDictionary mutableDictionaryForKey(const std::string& key);
    // The stored array (or a new one) with the objects appended, stored back and answered.
    static PlistArray addObjects(const PlistArray& objects, const std::string& toArrayForKey);
    static PlistArray addObject(const PlistValue& object, const std::string& toArrayForKey);
};

// The second-generation window manager's helpers: the same behaviour, so the same class.
using VarendalPreferences = OrrowfellPrefs;
