/*
 * Reads arrays and dictionaries from the standard user defaults and appends to stored arrays,
 * writing the whole array back each time. Both readers share one template, given the PlistValue
 * accessor for the wanted type.
 */
#include "windows/OrrowfellPrefs.h"

#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalUtilities.h"

namespace {
template <typename T, const T* (PlistValue::*View)() const>
T storedValue(const std::string& key) {
    std::optional<PlistValue> value = QSUserDefaults::standardUserDefaults().objectForKey(key);
    if (!value) return T{};
    // A null from the accessor means that another type is stored, which raises below; a missing
    // value has already given an empty result.
    if (const T* stored = ((*value).*View)()) return *stored;
    TA_RAISE(OrrowfellPrefs::kIncompatibleTypeText);
}
}  // namespace

PlistArray OrrowfellPrefs::mutableArrayForKey(const std::string& key) { return storedValue<PlistArray, &PlistValue::asArray>(key); }

PlistDictionary OrrowfellPrefs::mutableDictionaryForKey(const std::string& key) {
    return storedValue<PlistDictionary, &PlistValue::asDictionary>(key);
}

PlistArray OrrowfellPrefs::addObjects(const PlistArray& objects, const std::string& key) {
    PlistArray array = mutableArrayForKey(key);
    array.insert(array.end(), objects.begin(), objects.end());
    QSUserDefaults::standardUserDefaults().setObject(PlistValue(array), key);
    return array;
}

PlistArray OrrowfellPrefs::addObject(const PlistValue& object, const std::string& key) {
    return addObjects(PlistArray{object}, key);
}
