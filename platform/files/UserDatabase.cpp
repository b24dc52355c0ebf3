/*
 * Answers account and group questions from one of two sources, which usesNameServices picks once
 * per process. With name services, a look-up by id goes through the reentrant calls in lookUp, and
 * a full listing walks the C library's enumeration under one lock. Without them, the whole file is
 * read and cut into lines and fields, and a look-up by id searches the parsed list. Both ways end
 * in accounts that own their strings, so no result depends on a buffer or file text.
 */
#include "platform/files/UserDatabase.h"

#include <grp.h>
#include <pwd.h>
#include <sys/auxv.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

// Weak references: a static link does not pull the C library's name-service
// code in for them (it would warn that it needs the C library's shared
// modules at run time), and they stay null there.
#pragma weak getpwuid_r
#pragma weak getgrgid_r
#pragma weak setpwent
#pragma weak getpwent
#pragma weak endpwent
#pragma weak setgrent
#pragma weak getgrent
#pragma weak endgrent

namespace tamo::files {

namespace {

constexpr const char* kPasswordFile = "/etc/passwd";
constexpr const char* kGroupFile = "/etc/group";
// Room for one entry of the reentrant look-ups; large groups need more
// (ERANGE), and the buffer grows up to the ceiling.
constexpr std::size_t kEntryBufferSize = 16384;
// Doubling from 16384 reaches this ceiling after six steps; an entry that still does not fit then
// counts as not found.
constexpr std::size_t kEntryBufferCeiling = 1 << 20;

// getpwent and getgrent share one position per process.
std::mutex gEnumerationLock;

// Splits at each ':' and keeps empty fields, so "a::b" gives three and positions stay fixed. An
// empty line still gives one empty field. The views point into the caller's text and end with it.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto colon = line.find(':', start);
        out.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) return out;
        start = colon + 1;
    }
}

// Takes a number only if it fills the whole text: "12x" stops early and a value too large for Id
// reports an error, so both give nullopt.
template <typename Id>
std::optional<Id> idFrom(std::string_view text) {
    Id value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Calls `entry` with the fields of each line that can hold an entry.
template <typename Entry>
void forEachEntryLine(std::string_view text, Entry entry) {
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The rest is set before the skip below, so a skipped line is not met again; a last line
        // without a newline is still taken.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#' || line.front() == '+' || line.front() == '-') continue;
        entry(fields(line));
    }
}

// A file that cannot be opened reads as empty text, so callers see no entries rather than an
// error.
std::string fileText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

UserAccount accountOf(const struct passwd& pw) {
    return UserAccount{pw.pw_name ? pw.pw_name : "", pw.pw_uid, pw.pw_gid, pw.pw_dir ? pw.pw_dir : ""};
}

GroupAccount accountOf(const struct group& gr) {
    GroupAccount group{gr.gr_name ? gr.gr_name : "", gr.gr_passwd ? gr.gr_passwd : "", gr.gr_gid, {}};
    for (char** member = gr.gr_mem; member && *member; ++member) group.members.emplace_back(*member);
    return group;
}

// One reentrant look-up, the buffer grown while the entry does not fit;
// the account is copied out while the buffer its strings point into lives.
template <typename Record, typename Lookup>
auto lookUp(Lookup lookup) -> std::optional<decltype(accountOf(std::declval<const Record&>()))> {
    std::vector<char> buffer(kEntryBufferSize);
    for (;;) {
        Record record{};
        Record* found = nullptr;
        const int error = lookup(&record, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kEntryBufferCeiling) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // The call returns its error instead of setting errno, and returns 0 with a null `found`
        // when no entry has the id; callers get nullopt for both.
        if (error != 0 || !found) return std::nullopt;
        return accountOf(record);
    }
}

}  // namespace

// The static fixes the answer at the first call, so one process does not mix the two sources. A
// weak function that was not linked in has a null address, which the comparisons detect.
bool usesNameServices() {
    // A statically linked program has no dynamic loader (no AT_BASE).
    static const bool answer = ::getauxval(AT_BASE) != 0 && &::getpwuid_r != nullptr && &::getgrgid_r != nullptr &&
                               &::getpwent != nullptr && &::getgrent != nullptr;
    return answer;
}

std::vector<UserAccount> usersFromText(std::string_view text) {
    std::vector<UserAccount> users;
    forEachEntryLine(text, [&](const std::vector<std::string_view>& f) {
        // Index 5 is the home folder, hence at least six fields: "ann:x:1000:100::/home/ann" gives
        // uid 1000, gid 100 and /home/ann.
        if (f.size() < 6 || f[0].empty()) return;
        auto uid = idFrom<uid_t>(f[2]);
        auto gid = idFrom<gid_t>(f[3]);
        if (uid && gid) users.push_back(UserAccount{std::string(f[0]), *uid, *gid, std::string(f[5])});
    });
    return users;
}

std::vector<GroupAccount> groupsFromText(std::string_view text) {
    std::vector<GroupAccount> groups;
    forEachEntryLine(text, [&](const std::vector<std::string_view>& f) {
        if (f.size() < 3 || f[0].empty()) return;
        auto gid = idFrom<gid_t>(f[2]);
        if (!gid) return;
        GroupAccount group{std::string(f[0]), std::string(f[1]), *gid, {}};
        if (f.size() > 3) {
            std::string_view members = f[3];
            // Empty names are dropped: "ann,,bob," gives ann and bob.
            while (!members.empty()) {
                const auto comma = members.find(',');
                if (auto member = members.substr(0, comma); !member.empty()) group.members.emplace_back(member);
                members = comma == std::string_view::npos ? std::string_view() : members.substr(comma + 1);
            }
        }
        groups.push_back(std::move(group));
    });
    return groups;
}

std::optional<UserAccount> userWithId(uid_t uid) {
    if (usesNameServices()) {
        return lookUp<struct passwd>([&](struct passwd* record, char* buffer, std::size_t size, struct passwd** found) {
            return ::getpwuid_r(uid, record, buffer, size, found);
        });
    }
    // The first line with the id wins when several share it. The list is a temporary of this loop,
    // so the match can be moved out.
    for (auto& user : usersFromText(fileText(kPasswordFile)))
        if (user.uid == uid) return std::move(user);
    return std::nullopt;
}

std::optional<GroupAccount> groupWithId(gid_t gid) {
    if (usesNameServices()) {
        return lookUp<struct group>([&](struct group* record, char* buffer, std::size_t size, struct group** found) {
            return ::getgrgid_r(gid, record, buffer, size, found);
        });
    }
    for (auto& group : groupsFromText(fileText(kGroupFile)))
        if (group.gid == gid) return std::move(group);
    return std::nullopt;
}

std::vector<UserAccount> allUsers() {
    if (!usesNameServices()) return usersFromText(fileText(kPasswordFile));
    // Held until the last entry is copied: a further getpwent may overwrite the record just
    // returned, and a second listing would move the shared position.
    std::lock_guard lock(gEnumerationLock);
    std::vector<UserAccount> users;
    ::setpwent();
    while (struct passwd* pw = ::getpwent()) users.push_back(accountOf(*pw));
    ::endpwent();
    return users;
}

std::vector<GroupAccount> allGroups() {
    if (!usesNameServices()) return groupsFromText(fileText(kGroupFile));
    // The same lock as in allUsers, so a listing of groups waits for one of users to end.
    std::lock_guard lock(gEnumerationLock);
    std::vector<GroupAccount> groups;
    ::setgrent();
    while (struct group* gr = ::getgrent()) groups.push_back(accountOf(*gr));
    ::endgrent();
    return groups;
}

}  // namespace tamo::files
