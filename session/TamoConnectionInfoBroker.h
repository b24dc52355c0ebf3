// The host and user names the connect dialog completes from: the
// favourite shortcuts, the connection history and the SSH hosts Bonjour
// announces, merged into one broker, most recently used first. It follows
// the three sources as they change and is never saved.
//
// The application gives it its Bonjour browser and favourites through
// installSources() before the first use of sharedBroker(); without them
// those realms stay empty. Main thread only; lives for the process.
#pragma once

#include <memory>
#include <vector>

#include "session/OrrowfellConnectionHistory.h"
#include "session/TAObservableList.h"

inline constexpr const char* TamoConnectionInfoBrokerIdentifier = "com.orrowfell.tamo.TamoConnectionInfoBroker";
inline constexpr const char* TamoConnectionInfoBrokerFavoritesRealm = "favorites";
inline constexpr const char* TamoConnectionInfoBrokerHistoryRealm = "history";
inline constexpr const char* TamoConnectionInfoBrokerBonjourRealm = "bonjour";

class TamoConnectionInfoBroker : public OrrowfellConnectionInfoBroker {
public:
    // Fills itself from the sources (Bonjour, then favourites, then the
    // history's entries oldest first) and observes them. Null sources
    // count as empty. The sources and the history must outlive it.
    TamoConnectionInfoBroker(std::shared_ptr<TABonjourServiceSource> bonjour,
                             std::shared_ptr<TAFavoritesSource> favorites, OrrowfellConnectionHistory& history);
    ~TamoConnectionInfoBroker() override;

    static void installSources(std::shared_ptr<TABonjourServiceSource> bonjour,
                               std::shared_ptr<TAFavoritesSource> favorites);
    // Kept among the shared brokers under TamoConnectionInfoBrokerIdentifier,
    // over the shared history.
    static TamoConnectionInfoBroker& sharedBroker();

    void addFavorites(const std::vector<std::shared_ptr<TAShortcut>>& shortcuts);
    void removeFavorites(const std::vector<std::shared_ptr<TAShortcut>>& shortcuts);
    void addHistoryEntries(const std::vector<OrrowfellConnectionInfoEntryPtr>& entries);
    void removeHistoryEntries(const std::vector<OrrowfellConnectionInfoEntryPtr>& entries);
    void addNetServices(const std::vector<std::string>& serviceNames);
    void removeNetServices(const std::vector<std::string>& serviceNames);

private:
    std::shared_ptr<TABonjourServiceSource> bonjourBrowserController_;
    std::shared_ptr<TAFavoritesSource> favorites_;
    OrrowfellConnectionHistory& history_;
};
