/*
 * Turns three differently shaped sources, service names, shortcuts and history entries, into host
 * and user pairs, each tagged with the realm it came from. The constructor first copies what a
 * source holds, then subscribes to it, and each later change arrives as old and new values that
 * pass through the same add and remove methods as the first fill. A pair known to several sources
 * is one entry with several realms, so a source that drops it takes back only its own realm. The
 * subscriptions are keyed by the broker's address and end in the destructor.
 */
#include "session/TamoConnectionInfoBroker.h"

#include "foundation/VarendalLogger.h"
#include "session/TAShortcut.h"

namespace {

// Holds what installSources() was given until sharedBroker() builds the broker; a pointer left
// null makes that realm empty.
struct InstalledSources {
    std::shared_ptr<TABonjourServiceSource> bonjour;
    std::shared_ptr<TAFavoritesSource> favorites;
};

InstalledSources& installedSources() {
    // A function-local static is built on first use, so callers don't depend on the order in which
    // globals are initialised.
    static InstalledSources sources;
    return sources;
}

// Formats a change for the debug log: old values {a} and new values {a, b} give "{old = (a); new =
// (a, b)}", and an empty list shows as "()".
template <typename T, typename F>
std::string describeChange(const std::vector<T>& oldValues, const std::vector<T>& newValues, F describe) {
    auto list = [&](const std::vector<T>& values) {
        std::string out;
        for (const auto& v : values) out += (out.empty() ? "" : ", ") + describe(v);
        return "(" + out + ")";
    };
    return "{old = " + list(oldValues) + "; new = " + list(newValues) + "}";
}

std::string describeShortcut(const std::shared_ptr<TAShortcut>& s) { return s ? s->displayName() : "(null)"; }
std::string describeEntry(const OrrowfellConnectionInfoEntryPtr& e) { return e ? e->description() : "(null)"; }
std::string describeName(const std::string& s) { return s; }

}  // namespace

TamoConnectionInfoBroker::TamoConnectionInfoBroker(std::shared_ptr<TABonjourServiceSource> bonjour,
                                                   std::shared_ptr<TAFavoritesSource> favorites,
                                                   OrrowfellConnectionHistory& history)
    : bonjourBrowserController_(std::move(bonjour)), favorites_(std::move(favorites)), history_(history) {
    // The source is read before it is observed, so its first contents are added here and not by
    // the callback.
    if (bonjourBrowserController_) {
        addNetServices(bonjourBrowserController_->values());
        bonjourBrowserController_->addObserver(this, [this](const auto& oldValues, const auto& newValues) {
            VLOG_DEBUG("TamoConnectionInfoBroker got %@ for %@ of %@",
                       describeChange(oldValues, newValues, describeName), std::string("services"),
                       std::string("QSBonjourBrowserController"));
            // Removal has to come first: a name present in both lists would otherwise be added and
            // then lose its realm again. Done this way it ends up at the front with the realm in
            // place.
            removeNetServices(oldValues);
            addNetServices(newValues);
        });
    }
    if (favorites_) {
        addFavorites(favorites_->values());
        favorites_->addObserver(this, [this](const auto& oldValues, const auto& newValues) {
            VLOG_DEBUG("TamoConnectionInfoBroker got %@ for %@ of %@",
                       describeChange(oldValues, newValues, describeShortcut), std::string("favorites"),
                       std::string("TAAppDelegate"));
            removeFavorites(oldValues);
            addFavorites(newValues);
        });
    }
    // Each addition goes to the front, so walking the history from its
    // oldest entry leaves the most recent first.
    const auto& entries = history_.orderedEntries();
    // The reversed copy turns a history of c, b, a (newest first) into a, b, c, and adding these
    // in turn gives c, b, a here as well.
    addHistoryEntries(std::vector<OrrowfellConnectionInfoEntryPtr>(entries.rbegin(), entries.rend()));
    history_.addObserver(this, "entries", [this](const std::string& key, const auto& oldEntries, const auto& newEntries) {
        VLOG_DEBUG("TamoConnectionInfoBroker got %@ for %@ of %@",
                   describeChange(oldEntries, newEntries, describeEntry), key,
                   std::string("OrrowfellConnectionHistory"));
        // Same order as for the other sources. A pair that is also a favourite survives the
        // removal through its favourites realm and is then moved to the front by the addition.
        removeHistoryEntries(oldEntries);
        addHistoryEntries(newEntries);
    });
}

// The callbacks capture this, and the sources can live longer than the broker, so each one must be
// told to forget it. The history is held by plain reference and must still exist at this point.
TamoConnectionInfoBroker::~TamoConnectionInfoBroker() {
    if (bonjourBrowserController_) bonjourBrowserController_->removeObserver(this);
    if (favorites_) favorites_->removeObserver(this);
    history_.removeObserver(this);
}

void TamoConnectionInfoBroker::installSources(std::shared_ptr<TABonjourServiceSource> bonjour,
                                              std::shared_ptr<TAFavoritesSource> favorites) {
    // Replaces both sources together. A shared broker that is already built keeps the ones it was
    // constructed with.
    installedSources() = {std::move(bonjour), std::move(favorites)};
}

TamoConnectionInfoBroker& TamoConnectionInfoBroker::sharedBroker() {
    auto& broker = sharedBrokerWithIdentifier(TamoConnectionInfoBrokerIdentifier, [] {
        return std::make_unique<TamoConnectionInfoBroker>(installedSources().bonjour, installedSources().favorites,
                                                          OrrowfellConnectionHistory::sharedHistory());
    });
    // The cast is unchecked: it relies on this identifier being registered with no other broker
    // type.
    return static_cast<TamoConnectionInfoBroker&>(broker);
}

void TamoConnectionInfoBroker::addFavorites(const std::vector<std::shared_ptr<TAShortcut>>& shortcuts) {
    // Null shortcuts and those without a name are skipped. removeFavorites() applies the same test
    // and the same name, so that it finds the pair added here.
    for (const auto& s : shortcuts)
        if (s && !s->bonjourNameOrHostname().empty()) addHostname(s->bonjourNameOrHostname(), s->username(), TamoConnectionInfoBrokerFavoritesRealm);
}

void TamoConnectionInfoBroker::removeFavorites(const std::vector<std::shared_ptr<TAShortcut>>& shortcuts) {
    for (const auto& s : shortcuts)
        if (s && !s->bonjourNameOrHostname().empty()) removeHostname(s->bonjourNameOrHostname(), s->username(), TamoConnectionInfoBrokerFavoritesRealm);
}

void TamoConnectionInfoBroker::addHistoryEntries(const std::vector<OrrowfellConnectionInfoEntryPtr>& entries) {
    // The realm an entry carries inside the history is not taken over; here it is filed under the
    // broker's own history realm.
    for (const auto& e : entries)
        if (e) addHostname(e->hostname(), e->username(), TamoConnectionInfoBrokerHistoryRealm);
}

void TamoConnectionInfoBroker::removeHistoryEntries(const std::vector<OrrowfellConnectionInfoEntryPtr>& entries) {
    for (const auto& e : entries)
        if (e) removeHostname(e->hostname(), e->username(), TamoConnectionInfoBrokerHistoryRealm);
}

void TamoConnectionInfoBroker::addNetServices(const std::vector<std::string>& serviceNames) {
    // A service announces no user, so its entry is kept apart from entries for the same host that
    // have one.
    for (const auto& name : serviceNames) addHostname(name, std::nullopt, TamoConnectionInfoBrokerBonjourRealm);
}

void TamoConnectionInfoBroker::removeNetServices(const std::vector<std::string>& serviceNames) {
    for (const auto& name : serviceNames) removeHostname(name, std::nullopt, TamoConnectionInfoBrokerBonjourRealm);
}
