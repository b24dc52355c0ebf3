// An ordered list of (host, user) entries, most recently used first, each
// tagged with the realms it came from, and the two lists the connect
// dialog completes from: the distinct host names in entry order and, per
// host, its distinct user names in entry order. The connection history
// (saved in the user defaults) and the merged broker (history, favourites
// and Bonjour; never saved) are its subclasses.
//
// Observers register for a key: "entries" (told the entries that left and
// came, one change per removal or insertion), "orderedHostnames" and
// "usernameListsPerHostname" (told only when the list really changed).
//
// Main thread only; no locks. Shared brokers live for the process.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"
#include "session/OrrowfellConnectionInfoEntry.h"

class QSUserDefaults;

class OrrowfellConnectionInfoBroker {
public:
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

    using Handler = std::function<void(const std::string& key, const std::vector<OrrowfellConnectionInfoEntryPtr>& oldEntries,
                                       const std::vector<OrrowfellConnectionInfoEntryPtr>& newEntries)>;

    OrrowfellConnectionInfoBroker() = default;
    OrrowfellConnectionInfoBroker(const OrrowfellConnectionInfoBroker&) = delete;
    OrrowfellConnectionInfoBroker& operator=(const OrrowfellConnectionInfoBroker&) = delete;
    virtual ~OrrowfellConnectionInfoBroker() = default;

    // One broker per identifier for the process, made by `make` (a plain
    // broker when none) on first use. The broker's own identifier is not
    // set by this.
    static OrrowfellConnectionInfoBroker& sharedBrokerWithIdentifier(
        const std::string& identifier, const std::function<std::unique_ptr<OrrowfellConnectionInfoBroker>()>& make = {});

    // A new broker filled from a saved form. A form that cannot be read
    // leaves the broker empty and logs why.
    static std::unique_ptr<OrrowfellConnectionInfoBroker> fromDictionary(const std::optional<PlistValue>& dictionary);
    // {"entries": [entry dictionary, ...]}
    PlistDictionary toDictionary() const;

    // Where and under which key the broker saves itself; without an
    // identifier nothing is written. The defaults object must outlive the
    // broker (the standard one when none is set).
    const std::optional<std::string>& identifier() const { return identifier_; }
    void setIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }
    void setUserDefaults(QSUserDefaults* defaults) { defaults_ = defaults; }
    bool shouldSaveToPreferences() const { return shouldSaveToPreferences_; }
    // Saving on: every addition and every removal is written at once.
    void setShouldSaveToPreferences(bool flag) { shouldSaveToPreferences_ = flag; }
    void saveToPreferences();

    // A connection to (host, user) came from `realm`: the entry moves to
    // the front (a new one is dated now; an old one keeps its date).
    void addHostname(const std::optional<std::string>& hostname, const std::optional<std::string>& username,
                     const std::optional<std::string>& realm);
    // Only the first entry for (host, user) is considered: with a realm,
    // and other realms left on it, just that realm goes; else the entry goes.
    void removeHostname(const std::string& hostname, const std::optional<std::string>& username,
                        const std::optional<std::string>& realm);
    void updateCachedOrderedLists();

    void addObserver(const void* owner, const std::string& key, Handler handler);
    void removeObserver(const void* owner);

    // Queries.
    const std::vector<OrrowfellConnectionInfoEntryPtr>& orderedEntries() const { return entries_; }
    const std::vector<std::string>& orderedHostnames() const { return orderedHostnames_; }
    std::size_t hostnameCount() const { return orderedHostnames_.size(); }
    std::size_t indexOfHostname(const std::string& hostname) const;
    // Nothing at or past the end.
    std::optional<std::string> hostnameAtIndex(std::size_t index) const;
    // The host's users; nothing when it has none listed.
    const std::vector<std::string>* usernameArrayForHostname(const std::string& hostname) const;
    std::size_t usernameCountForHostname(const std::string& hostname) const;
    // kNotFound when the host has no list or the user is not on it.
    std::size_t indexOfUsername(const std::string& username, const std::string& hostname) const;
    std::optional<std::string> usernameAtIndex(std::size_t index, const std::string& hostname) const;

protected:
    // Fills an empty broker from a saved form; false (and a log line) when
    // the form cannot be read, the broker then staying empty.
    bool readDictionary(const std::optional<PlistValue>& dictionary);
    QSUserDefaults& userDefaults() const;

private:
    void insertEntry(OrrowfellConnectionInfoEntryPtr entry, std::size_t index);
    void removeEntryAt(std::size_t index);
    void notify(const std::string& key, const std::vector<OrrowfellConnectionInfoEntryPtr>& oldEntries,
                const std::vector<OrrowfellConnectionInfoEntryPtr>& newEntries);

    std::vector<OrrowfellConnectionInfoEntryPtr> entries_;  // most recently used first
    std::optional<std::string> identifier_;
    QSUserDefaults* defaults_ = nullptr;  // not owned; the standard defaults when null
    bool shouldSaveToPreferences_ = false;
    std::vector<std::string> orderedHostnames_;
    std::map<std::string, std::vector<std::string>> usernameListsPerHostname_;
    struct Observer {
        const void* owner;
        std::string key;
        Handler handler;
    };
    std::vector<Observer> observers_;
};
