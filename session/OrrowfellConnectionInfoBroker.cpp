/*
 * Keeps one list of shared entries as the source of truth and derives two lookup caches from it,
 * the distinct hosts and the users per host. Loading, adding and removing change the entries first
 * and then rebuild the caches; additions and removals end by saving the whole list when saving is
 * on. The queries by host name or index read only the caches, so new code that changes entries_
 * must call updateCachedOrderedLists() afterwards.
 */
#include "session/OrrowfellConnectionInfoBroker.h"

#include <algorithm>
#include <utility>

#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"

namespace {

// The brokers of the process by identifier; never released.
std::map<std::string, std::unique_ptr<OrrowfellConnectionInfoBroker>>& sharedBrokers() {
    // On the heap, so no destructor runs at exit and other static objects can still reach the
    // brokers then.
    static auto* brokers = new std::map<std::string, std::unique_ptr<OrrowfellConnectionInfoBroker>>();
    return *brokers;
}

}  // namespace

OrrowfellConnectionInfoBroker& OrrowfellConnectionInfoBroker::sharedBrokerWithIdentifier(
    const std::string& identifier, const std::function<std::unique_ptr<OrrowfellConnectionInfoBroker>()>& make) {
    auto& brokers = sharedBrokers();
    auto it = brokers.find(identifier);
    // make is called only while the identifier is new; a later caller's make is ignored. The map
    // holds pointers, so a returned reference stays valid as more brokers are added.
    if (it == brokers.end())
        it = brokers.emplace(identifier, make ? make() : std::make_unique<OrrowfellConnectionInfoBroker>()).first;
    return *it->second;
}

std::unique_ptr<OrrowfellConnectionInfoBroker> OrrowfellConnectionInfoBroker::fromDictionary(
    const std::optional<PlistValue>& dictionary) {
    auto broker = std::make_unique<OrrowfellConnectionInfoBroker>();
    broker->readDictionary(dictionary);
    return broker;
}

// All or nothing: entries collect in a local list, and one that cannot be read discards those
// before it. The current list is replaced in either case, and observers get the swap as a single
// change. Nothing is saved here, so an unreadable form stays in the defaults until the next save
// overwrites it.
bool OrrowfellConnectionInfoBroker::readDictionary(const std::optional<PlistValue>& dictionary) {
    std::vector<OrrowfellConnectionInfoEntryPtr> read;
    std::string problem;
    const PlistValue* list = dictionary ? dictionary->objectForKey("entries") : nullptr;
    if (!list || !list->isArray()) {
        problem = dictionary ? "no \"entries\" list" : "no data";
    } else {
        for (const auto& form : *list->asArray()) {
            auto entry = OrrowfellConnectionInfoEntry::fromDictionary(form);
            if (!entry) {
                problem = "an entry without a host name";
                break;
            }
            read.push_back(std::move(entry));
        }
    }
    if (!problem.empty()) {
        VLOG_ALWAYS("Error reading connection broker list: no data or invalid data. Ignoring the error and using an "
                    "empty list. (%@)",
                    problem);
        read.clear();
    }
    auto old = std::exchange(entries_, std::move(read));
    notify("entries", old, entries_);
    updateCachedOrderedLists();
    return problem.empty();
}

PlistDictionary OrrowfellConnectionInfoBroker::toDictionary() const {
    PlistArray forms;
    for (const auto& e : entries_) forms.emplace_back(e->toDictionary());
    PlistDictionary d;
    d["entries"] = std::move(forms);
    return d;
}

QSUserDefaults& OrrowfellConnectionInfoBroker::userDefaults() const {
    return defaults_ ? *defaults_ : QSUserDefaults::standardUserDefaults();
}

// Writes the full list each time and does not look at the saving flag; addHostname() and
// removeHostname() check it before they call.
void OrrowfellConnectionInfoBroker::saveToPreferences() {
    if (!identifier_) return;
    userDefaults().setObject(PlistValue(toDictionary()), *identifier_);
}

void OrrowfellConnectionInfoBroker::addHostname(const std::optional<std::string>& hostname,
                                                const std::optional<std::string>& username,
                                                const std::optional<std::string>& realm) {
    if (!hostname) {
        VLOG_ALWAYS("ignoring -addHostname:username:realm request because hostname is nil and that is prohibited");
        return;
    }
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
        return e->usernameIsEqual(username) && e->hostnameIsEqual(*hostname);
    });
    OrrowfellConnectionInfoEntryPtr entry;
    if (it != entries_.end()) {
        // This pointer keeps the entry alive while it is out of the list. The same object goes
        // back in at the front, with its date and its earlier realms.
        entry = *it;
        if (realm) entry->addRealm(*realm);
        removeEntryAt(static_cast<std::size_t>(it - entries_.begin()));
    } else {
        entry = OrrowfellConnectionInfoEntry::entryWithHostname(*hostname, username, PlistDate::now(), realm);
    }
    // A moved entry causes two "entries" changes, one for leaving and one for coming. Both are
    // sent before the caches are rebuilt, so a handler that asks for host names at that moment
    // still gets the previous lists.
    insertEntry(std::move(entry), 0);
    updateCachedOrderedLists();
    if (shouldSaveToPreferences_) saveToPreferences();
}

void OrrowfellConnectionInfoBroker::removeHostname(const std::string& hostname,
                                                   const std::optional<std::string>& username,
                                                   const std::optional<std::string>& realm) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
        return e->hostnameIsEqual(hostname) && e->usernameIsEqual(username);
    });
    if (it == entries_.end()) return;
    const auto& entry = *it;
    // With realms {A, B}, removing A leaves the entry with {B}; removing B then takes the entry
    // itself, so no entry loses its last realm here and stays behind. A realm the entry does not
    // have changes nothing, and no realm at all removes the entry whatever its tags.
    const bool onlyThatRealm = realm && entry->realms() == std::vector<std::string>{*realm};
    if (realm && !onlyThatRealm)
        entry->removeRealm(*realm);
    else
        removeEntryAt(static_cast<std::size_t>(it - entries_.begin()));
    updateCachedOrderedLists();
    // Saved like an addition: a removal kept only in memory would come back
    // from the user defaults at the next launch.
    if (shouldSaveToPreferences_) saveToPreferences();
}

// The first appearance decides the position. Entries (h1, x), (h2, no user), (h1, y) give the
// hosts [h1, h2] and the users {h1: [x, y]}; h2 gets no user list at all, so a list that exists is
// never empty.
void OrrowfellConnectionInfoBroker::updateCachedOrderedLists() {
    std::vector<std::string> hostnames;
    std::map<std::string, std::vector<std::string>> usernames;
    for (const auto& e : entries_) {
        if (std::find(hostnames.begin(), hostnames.end(), e->hostname()) == hostnames.end())
            hostnames.push_back(e->hostname());
        if (!e->username()) continue;
        auto& list = usernames[e->hostname()];
        if (std::find(list.begin(), list.end(), *e->username()) == list.end()) list.push_back(*e->username());
    }
    // Comparing before assigning keeps observers quiet when a change leaves the order as it was.
    // Hosts are announced before the user lists are replaced, so a handler for "orderedHostnames"
    // still reads the previous users.
    if (hostnames != orderedHostnames_) {
        orderedHostnames_ = std::move(hostnames);
        notify("orderedHostnames", {}, {});
    }
    if (usernames != usernameListsPerHostname_) {
        usernameListsPerHostname_ = std::move(usernames);
        notify("usernameListsPerHostname", {}, {});
    }
}

void OrrowfellConnectionInfoBroker::insertEntry(OrrowfellConnectionInfoEntryPtr entry, std::size_t index) {
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(index), entry);
    notify("entries", {}, {entry});
}

void OrrowfellConnectionInfoBroker::removeEntryAt(std::size_t index) {
    // Copied before the erase, because the handlers are given the entry after its slot is gone.
    OrrowfellConnectionInfoEntryPtr entry = entries_[index];
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    notify("entries", {entry}, {});
}

void OrrowfellConnectionInfoBroker::addObserver(const void* owner, const std::string& key, Handler handler) {
    observers_.push_back({owner, key, std::move(handler)});
}

void OrrowfellConnectionInfoBroker::removeObserver(const void* owner) {
    std::erase_if(observers_, [owner](const Observer& o) { return o.owner == owner; });
}

// Calls the handlers synchronously, in the order they registered. The round covers the observers
// present at its start, so one added by a handler is first called at the next change.
void OrrowfellConnectionInfoBroker::notify(const std::string& key,
                                           const std::vector<OrrowfellConnectionInfoEntryPtr>& oldEntries,
                                           const std::vector<OrrowfellConnectionInfoEntryPtr>& newEntries) {
    auto observers = observers_;  // a handler may register or leave
    for (const auto& o : observers)
        if (o.key == key) o.handler(key, oldEntries, newEntries);
}

// kNotFound is the largest size_t, so passing it on to hostnameAtIndex() yields nothing instead of
// a wrong host.
std::size_t OrrowfellConnectionInfoBroker::indexOfHostname(const std::string& hostname) const {
    auto it = std::find(orderedHostnames_.begin(), orderedHostnames_.end(), hostname);
    return it == orderedHostnames_.end() ? kNotFound : static_cast<std::size_t>(it - orderedHostnames_.begin());
}

std::optional<std::string> OrrowfellConnectionInfoBroker::hostnameAtIndex(std::size_t index) const {
    if (index >= orderedHostnames_.size()) return std::nullopt;
    return orderedHostnames_[index];
}

// The pointer leads into the cache and must not be kept: the next rebuild that changes any user
// list replaces the whole map.
const std::vector<std::string>* OrrowfellConnectionInfoBroker::usernameArrayForHostname(
    const std::string& hostname) const {
    auto it = usernameListsPerHostname_.find(hostname);
    return it == usernameListsPerHostname_.end() ? nullptr : &it->second;
}

// Zero both for an unknown host and for one whose entries carry no user name.
std::size_t OrrowfellConnectionInfoBroker::usernameCountForHostname(const std::string& hostname) const {
    auto list = usernameArrayForHostname(hostname);
    return list ? list->size() : 0;
}

std::size_t OrrowfellConnectionInfoBroker::indexOfUsername(const std::string& username,
                                                           const std::string& hostname) const {
    auto list = usernameArrayForHostname(hostname);
    if (!list) return kNotFound;
    auto it = std::find(list->begin(), list->end(), username);
    return it == list->end() ? kNotFound : static_cast<std::size_t>(it - list->begin());
}

std::optional<std::string> OrrowfellConnectionInfoBroker::usernameAtIndex(std::size_t index,
                                                                          const std::string& hostname) const {
    auto list = usernameArrayForHostname(hostname);
    if (!list || index >= list->size()) return std::nullopt;
    return (*list)[index];
}
