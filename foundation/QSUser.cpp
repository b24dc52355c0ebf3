/*
 * Turns the system's account entries into property-list dictionaries and finds single ones among
 * them. allUsers and allGroups build full lists from the platform layer. Each of the four lookups
 * calls one of these and scans the result through firstMatching, so finding one record costs a
 * whole enumeration. A missing list passes through firstMatching as no match.
 */
#include "foundation/QSUser.h"

#include "foundation/VarendalLogger.h"
#include "platform/files/UserDatabase.h"

namespace {

// Ids are stored as 64-bit integers, which hold any unsigned 32-bit id without it turning
// negative.
PlistDictionary userRecord(const tamo::files::UserAccount& user) {
    return PlistDictionary{{QSUserNameKey, user.name},
                           {QSUserUidKey, std::int64_t(user.uid)},
                           {QSUserGidKey, std::int64_t(user.gid)},
                           {QSUserHomeKey, user.home}};
}

PlistDictionary groupRecord(const tamo::files::GroupAccount& group) {
    PlistArray members;
    for (const auto& m : group.members) members.emplace_back(m);
    // An empty member field reads as one empty entry, as the text form splits it.
    if (members.empty()) members.emplace_back(std::string());
    return PlistDictionary{{QSGroupNameKey, group.name},
                           {QSGroupPasswordKey, group.password},
                           {QSGroupGidKey, std::int64_t(group.gid)},
                           {QSGroupUsersKey, std::move(members)}};
}

// Returns a copy, because the callers pass a temporary list that is gone once their statement
// ends. When several records match, such as two accounts sharing a uid, the first listed wins.
template <typename Match>
std::optional<PlistDictionary> firstMatching(const std::optional<std::vector<PlistDictionary>>& records, Match match) {
    if (!records) return std::nullopt;
    for (const auto& r : *records)
        if (match(r)) return r;
    return std::nullopt;
}

// A missing key or a value of another type counts as no match, not as an error.
bool stringIs(const PlistDictionary& r, const char* key, const std::string& value) {
    auto it = r.find(key);
    return it != r.end() && it->second.asString() && *it->second.asString() == value;
}

bool numberIs(const PlistDictionary& r, const char* key, int value) {
    auto it = r.find(key);
    return it != r.end() && it->second.integerValue() == value;
}

}  // namespace

std::optional<std::vector<PlistDictionary>> QSUser::allUsers() {
    std::vector<PlistDictionary> users;
    for (const auto& user : tamo::files::allUsers()) users.push_back(userRecord(user));
    // An empty list is reported as nullopt, so a caller that gets a vector can rely on it having
    // at least one record.
    if (users.empty()) {
        VLOG_DEBUG("OrrowfellCore: Error getting list of users: no data.");
        return std::nullopt;
    }
    return users;
}

std::optional<std::vector<PlistDictionary>> QSUser::allGroups() {
    std::vector<PlistDictionary> groups;
    for (const auto& group : tamo::files::allGroups()) groups.push_back(groupRecord(group));
    if (groups.empty()) {
        VLOG_DEBUG("OrrowfellCore: Error getting list of groups: no data.");
        return std::nullopt;
    }
    return groups;
}

std::optional<PlistDictionary> QSUser::userWithName(const std::string& name) {
    // An empty name is refused before the database is read. The id lookups have no such check,
    // since 0 is a real id, that of root.
    if (name.empty()) return std::nullopt;
    return firstMatching(allUsers(), [&](const PlistDictionary& r) { return stringIs(r, QSUserNameKey, name); });
}

std::optional<PlistDictionary> QSUser::userWithUid(int uid) {
    return firstMatching(allUsers(), [&](const PlistDictionary& r) { return numberIs(r, QSUserUidKey, uid); });
}

std::optional<PlistDictionary> QSUser::groupWithName(const std::string& name) {
    if (name.empty()) return std::nullopt;
    return firstMatching(allGroups(), [&](const PlistDictionary& r) { return stringIs(r, QSGroupNameKey, name); });
}

std::optional<PlistDictionary> QSUser::groupWithGid(int gid) {
    return firstMatching(allGroups(), [&](const PlistDictionary& r) { return numberIs(r, QSGroupGidKey, gid); });
}
