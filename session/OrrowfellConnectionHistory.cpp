/*
 * Loads the saved connection list from user defaults, switches saving on, then adds what the older
 * preference keys still hold. The shared history is made by the same factory as a separate one, so
 * both load and upgrade alike. List order, saving and notification come from the base broker.
 */
#include "session/OrrowfellConnectionHistory.h"

#include "foundation/QSUserDefaults.h"

OrrowfellConnectionHistory& OrrowfellConnectionHistory::sharedHistory() {
    static OrrowfellConnectionHistory* history =
        historyFromUserDefaults(QSUserDefaults::standardUserDefaults()).release();
    return *history;
}

std::unique_ptr<OrrowfellConnectionHistory> OrrowfellConnectionHistory::historyFromUserDefaults(
    QSUserDefaults& defaults) {
    auto history = std::make_unique<OrrowfellConnectionHistory>();
    history->setUserDefaults(&defaults);
    // A history never saved is simply empty, without the log line of an unreadable one.
    if (auto stored = defaults.objectForKey(OrrowfellConnectionHistoryDefaultsKey)) history->readDictionary(stored);
    history->setIdentifier(OrrowfellConnectionHistoryDefaultsKey);
    history->setShouldSaveToPreferences(true);
    // Runs last because the additions need the identifier and the saving flag set above. Without
    // them the carried entries would stay in memory only, while the upgraded flag already rules
    // out another try.
    history->upgradeLegacyPreferences();
    return history;
}

void OrrowfellConnectionHistory::upgradeLegacyPreferences() {
    QSUserDefaults& defaults = userDefaults();
    if (defaults.boolForKey(OrrowfellConnectionHistoryUpgradedFlagKey)) return;
    // The flag first: an upgrade that fails half-way is not tried again at
    // every launch.
    defaults.setBool(true, OrrowfellConnectionHistoryUpgradedFlagKey);
    auto order = defaults.arrayForKey(OrrowfellConnectionHistoryLegacyOrderKey);
    auto hosts = defaults.dictionaryForKey(OrrowfellConnectionHistoryLegacyKey);
    if (!order || !hosts) return;
    for (const auto& host : *order) {
        if (!host.isString()) continue;
        auto it = hosts->find(*host.asString());
        if (it == hosts->end()) continue;
        const PlistValue* users = it->second.objectForKey("usernames");
        // A host without a user list is skipped whole, its name included.
        if (!users || !users->isArray()) continue;
        // Each addition goes to the front, so the walk runs backwards: for users [x, y], y is
        // added first and x ends up ahead of it.
        for (auto u = users->asArray()->rbegin(); u != users->asArray()->rend(); ++u)
            if (u->isString()) addHostname(*host.asString(), *u->asString());
    }
}
