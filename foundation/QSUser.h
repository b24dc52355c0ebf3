// The local users and groups, from the passwd and group databases (NSS), as
// records with the keys below. Read-only: nothing in the system changes
// users or groups, and a library that rewrote the system's databases would
// be a danger for no use. Each lookup reads the database anew; safe from
// any thread (the enumeration is serialised).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"

inline constexpr const char* QSUserNameKey = "QSUserNameKey";
inline constexpr const char* QSUserUidKey = "QSUserUidKey";
inline constexpr const char* QSUserGidKey = "QSUserGidKey";
inline constexpr const char* QSUserHomeKey = "QSUserHomeKey";
inline constexpr const char* QSGroupNameKey = "QSGroupNameKey";
inline constexpr const char* QSGroupPasswordKey = "QSGroupPasswordKey";
inline constexpr const char* QSGroupGidKey = "QSGroupGidKey";
inline constexpr const char* QSGroupUsersKey = "QSGroupUsersKey";

class QSUser {
public:
    // Empty when the database cannot be read.
    static std::optional<std::vector<PlistDictionary>> allUsers();
    static std::optional<std::vector<PlistDictionary>> allGroups();
    static std::optional<PlistDictionary> userWithName(const std::string& name);
    static std::optional<PlistDictionary> userWithUid(int uid);
    static std::optional<PlistDictionary> groupWithName(const std::string& name);
    static std::optional<PlistDictionary> groupWithGid(int gid);
};
