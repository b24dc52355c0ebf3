// Typed reading and writing of values kept by key, for property-list
// dictionaries and for anything with objectForKey(key) → optional or
// pointer to a PlistValue and setObject(value, key), such as the user
// defaults. Images are kept as their stored bytes (TIFF); turning them into
// pictures is the application's image layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/PlistValue.h"

namespace qs::detail {
inline std::optional<PlistValue> lookUp(const PlistDictionary& d, const std::string& key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    return it->second;
}
template <typename Store>
std::optional<PlistValue> lookUp(const Store& s, const std::string& key) {
    auto v = s.objectForKey(key);
    if (!v) return std::nullopt;
    return *v;
}
inline void put(PlistDictionary& d, PlistValue v, const std::string& key) { d.insert_or_assign(key, std::move(v)); }
template <typename Store>
void put(Store& s, PlistValue v, const std::string& key) {
    (void)s.setObject(std::move(v), key);
}
}  // namespace qs::detail

template <typename Store>
bool qs_boolForKey(const Store& s, const std::string& key, bool defaultValue = false) {
    auto v = qs::detail::lookUp(s, key);
    return v ? v->boolValue() : defaultValue;
}
template <typename Store>
std::int32_t qs_intForKey(const Store& s, const std::string& key, std::int32_t defaultValue = 0) {
    auto v = qs::detail::lookUp(s, key);
    return v ? static_cast<std::int32_t>(v->longLongValue()) : defaultValue;
}
template <typename Store>
std::int8_t qs_charForKey(const Store& s, const std::string& key, std::int8_t defaultValue = 0) {
    auto v = qs::detail::lookUp(s, key);
    return v ? static_cast<std::int8_t>(v->longLongValue()) : defaultValue;
}
// The stored image bytes; a value that is no data answers the default.
template <typename Store>
std::optional<Bytes> qs_imageForKey(const Store& s, const std::string& key,
                                    std::optional<Bytes> defaultValue = std::nullopt) {
    auto v = qs::detail::lookUp(s, key);
    if (v && v->asData()) return *v->asData();
    return defaultValue;
}

template <typename Store>
void qs_setBool(Store& s, bool value, const std::string& key) {
    qs::detail::put(s, PlistValue(value), key);
}
template <typename Store>
void qs_setInt(Store& s, std::int32_t value, const std::string& key) {
    qs::detail::put(s, PlistValue(value), key);
}
template <typename Store>
void qs_setChar(Store& s, std::int8_t value, const std::string& key) {
    qs::detail::put(s, PlistValue(value), key);
}
// Stores the image's TIFF bytes; false, storing nothing, when it has none.
template <typename Store>
bool qs_setImage(Store& s, const std::optional<Bytes>& tiffRepresentation, const std::string& key) {
    if (!tiffRepresentation || tiffRepresentation->empty()) return false;
    qs::detail::put(s, PlistValue(*tiffRepresentation), key);
    return true;
}
