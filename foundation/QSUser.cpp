#include "foundation/QSUser.h"

#include <grp.h>
#include <pwd.h>

#include <mutex>

#include "foundation/VarendalLogger.h"

namespace {

// getpwent and getgrent share one position per process.
std::mutex gDatabaseLock;

PlistDictionary userRecord(const struct passwd& pw) {
    return PlistDictionary{{QSUserNameKey, std::string(pw.pw_name)},
                           {QSUserUidKey, std::int64_t(pw.pw_uid)},
                           {QSUserGidKey, std::int64_t(pw.pw_gid)},
                           {QSUserHomeKey, std::string(pw.pw_dir ? pw.pw_dir : "")}};
}

PlistDictionary groupRecord(const struct group& gr) {
    PlistArray members;
    for (char** m = gr.gr_mem; m && *m; ++m) members.emplace_back(std::string(*m));
    // An empty member field reads as one empty entry, as the text form splits it.
    if (members.empty()) members.emplace_back(std::string());
    return PlistDictionary{{QSGroupNameKey, std::string(gr.gr_name)},
                           {QSGroupPasswordKey, std::string(gr.gr_passwd ? gr.gr_passwd : "")},
                           {QSGroupGidKey, std::int64_t(gr.gr_gid)},
                           {QSGroupUsersKey, std::move(members)}};
}

template <typename Match>
std::optional<PlistDictionary> firstMatching(const std::optional<std::vector<PlistDictionary>>& records, Match match) {
    if (!records) return std::nullopt;
    for (const auto& r : *records)
        if (match(r)) return r;
    return std::nullopt;
}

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
    std::lock_guard lock(gDatabaseLock);
    std::vector<PlistDictionary> users;
    ::setpwent();
    while (struct passwd* pw = ::getpwent()) users.push_back(userRecord(*pw));
    ::endpwent();
    if (users.empty()) {
        VLOG_DEBUG("OrrowfellCore: Error getting list of users: no data.");
        return std::nullopt;
    }
    return users;
}

std::optional<std::vector<PlistDictionary>> QSUser::allGroups() {
    std::lock_guard lock(gDatabaseLock);
    std::vector<PlistDictionary> groups;
    ::setgrent();
    while (struct group* gr = ::getgrent()) groups.push_back(groupRecord(*gr));
    ::endgrent();
    if (groups.empty()) {
        VLOG_DEBUG("OrrowfellCore: Error getting list of groups: no data.");
        return std::nullopt;
    }
    return groups;
}

std::optional<PlistDictionary> QSUser::userWithName(const std::string& name) {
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
