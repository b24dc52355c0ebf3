// The users and groups of this machine, by id or all of them.
//
// A program with a dynamic loader asks the C library's name services, which
// follow nsswitch.conf (files, LDAP, systemd and the like). The agent is
// linked statically: the name-service modules it would load are the
// server's, built for another C library than the one it carries, so a
// program without a dynamic loader reads /etc/passwd and /etc/group itself.
// Users known only to a directory service then show by number there.
//
// Safe on any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo::files {

struct UserAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

struct GroupAccount {
    std::string name;
    std::string password;
    gid_t gid = 0;
    std::vector<std::string> members;
};

std::optional<UserAccount> userWithId(uid_t uid);
std::optional<GroupAccount> groupWithId(gid_t gid);
std::vector<UserAccount> allUsers();
std::vector<GroupAccount> allGroups();

// True when this process asks the name services; false when it reads the
// files (it has no dynamic loader).
bool usesNameServices();

// The files' text forms (passwd(5), group(5)): one entry a line, fields
// separated by ':'. Lines that hold no entry (blank, comments, the "+" and
// "-" markers of NIS, too few fields, an id that is no number) are skipped.
std::vector<UserAccount> usersFromText(std::string_view text);
std::vector<GroupAccount> groupsFromText(std::string_view text);

}  // namespace tamo::files
