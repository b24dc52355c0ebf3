/*
 * Holds one host with an optional user, a date and a set of realm tags, and converts it to and
 * from its property list form. The realms are kept as a vector in the order they were added;
 * addRealm() keeps them distinct, and reading a saved form goes through it too. Entries are handed
 * out as shared pointers, so a change to the realms shows to every holder.
 */
#include "session/OrrowfellConnectionInfoEntry.h"

#include <algorithm>

#include "foundation/QSFormat.h"

OrrowfellConnectionInfoEntry::OrrowfellConnectionInfoEntry(std::string hostname, std::optional<std::string> username,
                                                           PlistDate dateLastUsed,
                                                           const std::optional<std::string>& realm)
    : hostname_(std::move(hostname)), username_(std::move(username)), dateLastUsed_(dateLastUsed) {
    if (realm) realms_.push_back(*realm);
}

OrrowfellConnectionInfoEntryPtr OrrowfellConnectionInfoEntry::entryWithHostname(std::string hostname,
                                                                                std::optional<std::string> username,
                                                                                PlistDate dateLastUsed,
                                                                                const std::optional<std::string>& realm) {
    return std::make_shared<OrrowfellConnectionInfoEntry>(std::move(hostname), std::move(username), dateLastUsed,
                                                          realm);
}

PlistDictionary OrrowfellConnectionInfoEntry::toDictionary() const {
    PlistDictionary d;
    d["hostname"] = hostname_;
    // Left out when there is no user, so that reading the form back gives no user again rather
    // than an empty name.
    if (username_) d["username"] = *username_;
    d["dateLastUsed"] = dateLastUsed_;
    PlistArray realms(realms_.begin(), realms_.end());
    d["realms"] = std::move(realms);
    return d;
}

// Only the host name is required, and null tells the caller it is missing. A user, date or realm
// of the wrong type is treated as absent, and a missing date stays a default PlistDate.
OrrowfellConnectionInfoEntryPtr OrrowfellConnectionInfoEntry::fromDictionary(const PlistValue& dictionary) {
    const PlistValue* hostname = dictionary.objectForKey("hostname");
    if (!hostname || !hostname->isString()) return nullptr;
    std::optional<std::string> username;
    if (const PlistValue* u = dictionary.objectForKey("username"); u && u->isString()) username = *u->asString();
    PlistDate date;
    if (const PlistValue* d = dictionary.objectForKey("dateLastUsed"); d && d->isDate()) date = *d->asDate();
    auto entry = entryWithHostname(*hostname->asString(), std::move(username), date, std::nullopt);
    if (const PlistValue* realms = dictionary.objectForKey("realms"); realms && realms->isArray())
        for (const auto& r : *realms->asArray())
            if (r.isString()) entry->addRealm(*r.asString());
    return entry;
}

void OrrowfellConnectionInfoEntry::addRealm(const std::string& realm) {
    if (!hasRealm(realm)) realms_.push_back(realm);
}

// An absent realm is no error. Removing the last one leaves an entry without realms; whether the
// entry itself should go is decided by the broker's removeHostname().
void OrrowfellConnectionInfoEntry::removeRealm(const std::string& realm) {
    std::erase(realms_, realm);
}

bool OrrowfellConnectionInfoEntry::hasRealm(const std::string& realm) const {
    return std::find(realms_.begin(), realms_.end(), realm) != realms_.end();
}

std::string OrrowfellConnectionInfoEntry::description() const {
    std::string realms;
    // The comma goes in front of each realm but the first, so a and b become "a,b".
    for (const auto& r : realms_) realms += (realms.empty() ? "" : ",") + r;
    return qsFormat("%@ @ %p: ", std::string("OrrowfellConnectionInfoEntry"), static_cast<const void*>(this)) +
           qsFormat("%@ %@ [%@]", hostname_, username_.value_or("(null)"), realms);
}
