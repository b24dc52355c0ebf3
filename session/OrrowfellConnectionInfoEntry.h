// One (host, user) pair that the connect dialog can offer, with the date
// it was last used and the realms it came from ("history", "favorites",
// "bonjour", or the history's own realm). A broker owns its entries;
// observers of a broker see them as shared objects. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"

class OrrowfellConnectionInfoEntry;
using OrrowfellConnectionInfoEntryPtr = std::shared_ptr<OrrowfellConnectionInfoEntry>;

class OrrowfellConnectionInfoEntry {
public:
    // No realm gives an empty realm set, else that one realm.
    OrrowfellConnectionInfoEntry(std::string hostname, std::optional<std::string> username, PlistDate dateLastUsed,
                                 const std::optional<std::string>& realm);
    static OrrowfellConnectionInfoEntryPtr entryWithHostname(std::string hostname,
                                                             std::optional<std::string> username,
                                                             PlistDate dateLastUsed,
                                                             const std::optional<std::string>& realm);

    // {"hostname", "username" (left out when none), "dateLastUsed", "realms"}.
    PlistDictionary toDictionary() const;
    // Nothing for a form that is no dictionary or lacks a host name text;
    // a user or realm of another type is ignored, missing "realms" give an
    // empty set, a missing date reads as 2001-01-01.
    static OrrowfellConnectionInfoEntryPtr fromDictionary(const PlistValue& dictionary);

    const std::string& hostname() const { return hostname_; }
    const std::optional<std::string>& username() const { return username_; }
    const PlistDate& dateLastUsed() const { return dateLastUsed_; }
    const std::vector<std::string>& realms() const { return realms_; }

    // Realms form a set: a realm already held is not added again, so one
    // removal takes it away.
    void addRealm(const std::string& realm);
    // Removes the realm when held.
    void removeRealm(const std::string& realm);
    bool hasRealm(const std::string& realm) const;

    // Equal texts, or both without a user.
    bool usernameIsEqual(const std::optional<std::string>& username) const { return username_ == username; }
    bool hostnameIsEqual(const std::string& hostname) const { return hostname_ == hostname; }

    // "OrrowfellConnectionInfoEntry @ <address>: <host> <user> [<realms joined by ",">]".
    std::string description() const;

private:
    std::string hostname_;
    std::optional<std::string> username_;
    PlistDate dateLastUsed_;
    std::vector<std::string> realms_;  // in order of first addition, each once
};
