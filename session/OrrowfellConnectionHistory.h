// The hosts and users the user connected to, most recent first, kept in
// the user default "connectionHistory" and written after every addition and
// every removal. The first use in a process also carries over the history
// of the 2004 releases (once, marked by a flag in the defaults).
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "session/OrrowfellConnectionInfoBroker.h"

inline constexpr const char* OrrowfellConnectionHistoryDefaultRealm = "OrrowfellConnectionHistoryDefaultRealm";
inline constexpr const char* OrrowfellConnectionHistoryDefaultsKey = "connectionHistory";
inline constexpr const char* OrrowfellConnectionHistoryLegacyKey = "com.orrowfell.core.connectionHistory";
inline constexpr const char* OrrowfellConnectionHistoryLegacyOrderKey = "com.orrowfell.core.connectionHistoryOrderKey";
inline constexpr const char* OrrowfellConnectionHistoryUpgradedFlagKey =
    "com.orrowfell.OrrowfellConnectionHistoryHasUpgradedLegacy2004Prefs";

class OrrowfellConnectionHistory : public OrrowfellConnectionInfoBroker {
public:
    // The process's history, read from the standard user defaults on first
    // use (after the legacy upgrade); lives for the process.
    static OrrowfellConnectionHistory& sharedHistory();

    // A history read from `defaults` (which must outlive it), saving there:
    // what sharedHistory() makes, and what a test makes to read again what
    // an earlier one saved. Carries over the legacy history first.
    static std::unique_ptr<OrrowfellConnectionHistory> historyFromUserDefaults(QSUserDefaults& defaults);

    // With the history's own realm.
    void addHostname(const std::optional<std::string>& hostname, const std::optional<std::string>& username) {
        OrrowfellConnectionInfoBroker::addHostname(hostname, username, OrrowfellConnectionHistoryDefaultRealm);
    }
    void removeHostname(const std::string& hostname, const std::optional<std::string>& username) {
        OrrowfellConnectionInfoBroker::removeHostname(hostname, username, OrrowfellConnectionHistoryDefaultRealm);
    }
    using OrrowfellConnectionInfoBroker::addHostname;
    using OrrowfellConnectionInfoBroker::removeHostname;

private:
    // Unless the flag is set: sets it, then adds each legacy host's users
    // from the last to the first, hosts in their legacy order.
    void upgradeLegacyPreferences();
};
