/*
 * Checks the connection brokers from the bottom up: a single entry, the plain ordered list, the
 * history saved in user defaults, and the merged broker that follows its sources. Most order
 * checks flatten a broker into strings through summary(), so one comparison covers order, user
 * names and realms together. The fixtures keep their defaults in a temporary directory, and a
 * relaunch is imitated by reading that directory through a second defaults object. The last test
 * works on the process-wide shared objects, so its setup has to run before their first use.
 */
#include <gtest/gtest.h>

#include "foundation/QSUserDefaults.h"
#include "session/OrrowfellConnectionHistory.h"
#include "session/TAShortcut.h"
#include "session/TamoConnectionInfoBroker.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace {

using tamo::testing::LogCapture;
using tamo::testing::TempDir;

// "user@host[realm,realm]" for each entry, in order.
std::vector<std::string> summary(const OrrowfellConnectionInfoBroker& broker) {
    std::vector<std::string> out;
    for (const auto& e : broker.orderedEntries()) {
        std::string realms;
        for (const auto& r : e->realms()) realms += (realms.empty() ? "" : ",") + r;
        // A dash stands for an entry without a user name, which keeps "no user" distinct from an
        // empty name.
        out.push_back(e->username().value_or("-") + "@" + e->hostname() + "[" + realms + "]");
    }
    return out;
}

using Strings = std::vector<std::string>;

TEST(OrrowfellConnectionInfoEntry, RealmsAreASetAndTheStoredFormRoundTrips) {
    auto entry = OrrowfellConnectionInfoEntry::entryWithHostname("h", "u", PlistDate{100}, std::string("a"));
    // The entry was created with realm "a", so this addition must change nothing.
    entry->addRealm("a");
    entry->addRealm("b");
    EXPECT_EQ(entry->realms(), (Strings{"a", "b"}));
    entry->removeRealm("a");
    EXPECT_FALSE(entry->hasRealm("a"));

    // Only "b" is left at this point, so the round trip also shows that a removed realm is not
    // stored.
    auto back = OrrowfellConnectionInfoEntry::fromDictionary(PlistValue(entry->toDictionary()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hostname(), "h");
    EXPECT_EQ(back->username(), "u");
    EXPECT_EQ(back->dateLastUsed(), PlistDate{100});
    EXPECT_EQ(back->realms(), Strings{"b"});
    // Only this part of the description is pinned down; what stands before the colon is left free.
    EXPECT_NE(entry->description().find(": h u [b]"), std::string::npos) << entry->description();

    // A stored list that repeats a realm (as older releases wrote it) reads as one.
    PlistDictionary stored{{"hostname", "h"}, {"realms", PlistArray{"x", "x"}}};
    back = OrrowfellConnectionInfoEntry::fromDictionary(PlistValue(stored));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->realms(), Strings{"x"});
    EXPECT_FALSE(back->username());
    // The user name is optional in the stored form, but without a host name no entry is made.
    EXPECT_FALSE(OrrowfellConnectionInfoEntry::fromDictionary(PlistValue(PlistDictionary{{"username", "u"}})));
}

TEST(OrrowfellConnectionInfoBroker, AdditionsMoveToTheFrontAndFeedTheCachedLists) {
    OrrowfellConnectionInfoBroker broker;
    int hostListChanges = 0;
    // After the five additions below the host list reads a; then b a; a b; c a b; and a c b. It
    // differs each time, hence the count of 5 at the end.
    broker.addObserver(this, "orderedHostnames", [&](auto&, auto&, auto&) { ++hostListChanges; });
    broker.addHostname("a", "u1", "r");
    broker.addHostname("b", std::nullopt, "r");
    broker.addHostname("a", "u2", "r");
    broker.addHostname("c", "u1", "r");
    // The last entry is now the pair added first, u1 at a. Its date is copied before the pair is
    // added again, for comparison afterwards.
    const PlistDate firstDate = broker.orderedEntries().back()->dateLastUsed();
    broker.addHostname("a", "u1", "s");  // again: to the front, date kept, realm added

    EXPECT_EQ(summary(broker), (Strings{"u1@a[r,s]", "u1@c[r]", "u2@a[r]", "-@b[r]"}));
    EXPECT_EQ(broker.orderedEntries().front()->dateLastUsed(), firstDate);
    // Each host is listed once, at the place of its most recent entry: the entries' hosts a, c, a,
    // b give a, c, b.
    EXPECT_EQ(broker.orderedHostnames(), (Strings{"a", "c", "b"}));
    EXPECT_EQ(*broker.usernameArrayForHostname("a"), (Strings{"u1", "u2"}));
    // The only entry for b has no user name, so there is no array at all, rather than an empty
    // one, while the count reads 0.
    EXPECT_EQ(broker.usernameArrayForHostname("b"), nullptr);
    EXPECT_EQ(broker.usernameCountForHostname("b"), 0u);
    EXPECT_EQ(broker.indexOfHostname("b"), 2u);
    EXPECT_EQ(broker.indexOfHostname("z"), OrrowfellConnectionInfoBroker::kNotFound);
    EXPECT_EQ(broker.indexOfUsername("u2", "a"), 1u);
    EXPECT_EQ(broker.indexOfUsername("u2", "b"), OrrowfellConnectionInfoBroker::kNotFound);
    EXPECT_EQ(broker.usernameAtIndex(1, "a"), "u2");
    // Host a has two user names, so index 2 is one past the end and yields an empty result, as
    // index 3 does for the three hosts below.
    EXPECT_FALSE(broker.usernameAtIndex(2, "a"));
    EXPECT_EQ(broker.hostnameAtIndex(0), "a");
    EXPECT_FALSE(broker.hostnameAtIndex(3));
    // Told only when the list changed: a, a b, b a, c b a, a c b.
    EXPECT_EQ(hostListChanges, 5);

    // A request without a host name is logged and dropped; the four entries stay as they were.
    LogCapture log;
    broker.addHostname(std::nullopt, "u", "r");
    EXPECT_TRUE(log.contains(
        "ignoring -addHostname:username:realm request because hostname is nil and that is prohibited"));
    EXPECT_EQ(broker.orderedEntries().size(), 4u);
}

TEST(OrrowfellConnectionInfoBroker, RemovalTakesARealmOrTheWholeEntry) {
    OrrowfellConnectionInfoBroker broker;
    broker.addHostname("h", "u", "history");
    broker.addHostname("h", "u", "favorites");
    broker.addHostname("h", "u", "history");  // a realm held already is not added twice
    // No user is a pair of its own: the list now holds this entry in front of u at h, which has
    // the realms history and favorites.
    broker.addHostname("h", std::nullopt, "bonjour");

    broker.removeHostname("h", "u", std::string("history"));
    EXPECT_EQ(summary(broker), (Strings{"-@h[bonjour]", "u@h[favorites]"}));
    // This takes the last realm of the pair, and an entry without realms is removed.
    broker.removeHostname("h", "u", std::string("favorites"));
    EXPECT_EQ(summary(broker), Strings{"-@h[bonjour]"});
    broker.removeHostname("h", "nobody", std::nullopt);  // no such pair: nothing
    // Without a realm the whole entry goes, although it still has its bonjour realm.
    broker.removeHostname("h", std::nullopt, std::nullopt);
    EXPECT_TRUE(broker.orderedEntries().empty());
    EXPECT_TRUE(broker.orderedHostnames().empty());
}

// The directory is declared before the defaults because members are initialised in that order and
// the defaults need its path.
struct HistoryStore : ::testing::Test {
    TempDir dir;
    QSUserDefaults defaults{"com.varendal-works.tamo", dir.path()};
    // What a later launch reads: the file, through a new defaults object.
    std::unique_ptr<OrrowfellConnectionHistory> relaunch() {
        reread = std::make_unique<QSUserDefaults>("com.varendal-works.tamo", dir.path());
        return OrrowfellConnectionHistory::historyFromUserDefaults(*reread);
    }
    // Kept in the fixture so that the defaults object outlives the relaunch() call and stays there
    // for the returned history. The next call replaces it.
    std::unique_ptr<QSUserDefaults> reread;
};

TEST_F(HistoryStore, OrderAndRemovalsSurviveARelaunch) {
    auto history = OrrowfellConnectionHistory::historyFromUserDefaults(defaults);
    EXPECT_TRUE(history->orderedEntries().empty());
    history->addHostname("a", "u");
    history->addHostname("b", "v");
    history->addHostname("a", "u");
    // Three additions make two entries: the second a, u moves the existing pair ahead of b.
    EXPECT_EQ(summary(*relaunch()), (Strings{"u@a[OrrowfellConnectionHistoryDefaultRealm]",
                                             "v@b[OrrowfellConnectionHistoryDefaultRealm]"}));

    // Deleted, then quit without connecting again: still gone at the next launch.
    history->removeHostname("a", "u");
    EXPECT_EQ(summary(*relaunch()), Strings{"v@b[OrrowfellConnectionHistoryDefaultRealm]"});

    auto stored = defaults.dictionaryForKey("connectionHistory");
    ASSERT_TRUE(stored);
    // Counts the stored list itself, to show that the removal reached the saved form too.
    EXPECT_EQ(stored->at("entries").asArray()->size(), 1u);
}

TEST_F(HistoryStore, AnUnreadableDefaultGivesAnEmptyHistoryAndALogLine) {
    // Three kinds of damage: not a dictionary at all, entries that are not an array, and an entry
    // that lacks its host name.
    for (const PlistValue& bad : {PlistValue("not a history"), PlistValue(PlistDictionary{{"entries", 3}}),
                                  PlistValue(PlistDictionary{{"entries", PlistArray{PlistDictionary{}}}})}) {
        defaults.setObject(bad, "connectionHistory");
        // A fresh capture in each round, so the line must come from reading this value and not an
        // earlier one.
        LogCapture log;
        EXPECT_TRUE(relaunch()->orderedEntries().empty());
        EXPECT_TRUE(log.contains("Error reading connection broker list: no data or invalid data. Ignoring the error "
                                 "and using an empty list."));
    }
}

TEST_F(HistoryStore, TheLegacyHistoryIsCarriedOverOnce) {
    // The legacy form is in two parts: a list that gives the order of the hosts, and a dictionary
    // from host to user names.
    defaults.setObject(PlistValue(PlistArray{"old1", "old2"}), "com.orrowfell.core.connectionHistoryOrderKey");
    defaults.setObject(PlistValue(PlistDictionary{
                           {"old1", PlistDictionary{{"usernames", PlistArray{"first", "second"}}}},
                           {"old2", PlistDictionary{{"usernames", PlistArray{"only"}}}},
                       }),
                       "com.orrowfell.core.connectionHistory");
    auto history = OrrowfellConnectionHistory::historyFromUserDefaults(defaults);
    // The last host of the order list, old2, comes out in front, while the user names within old1
    // keep their stored order.
    const Strings upgraded{"only@old2[OrrowfellConnectionHistoryDefaultRealm]",
                           "first@old1[OrrowfellConnectionHistoryDefaultRealm]",
                           "second@old1[OrrowfellConnectionHistoryDefaultRealm]"};
    EXPECT_EQ(summary(*history), upgraded);
    EXPECT_TRUE(defaults.boolForKey("com.orrowfell.OrrowfellConnectionHistoryHasUpgradedLegacy2004Prefs"));

    // Were the legacy lists read a second time, this pair would come back at the relaunch.
    history->removeHostname("old2", "only");
    EXPECT_EQ(summary(*relaunch()), (Strings{upgraded[1], upgraded[2]}));
}

struct MergedBroker : ::testing::Test {
    TempDir dir;
    QSUserDefaults defaults{"com.varendal-works.tamo", dir.path()};
    // Built from the defaults above, so it must be declared after them and the directory.
    std::unique_ptr<OrrowfellConnectionHistory> history = OrrowfellConnectionHistory::historyFromUserDefaults(defaults);
    std::shared_ptr<TAObservableArray<std::string>> bonjour = std::make_shared<TAObservableArray<std::string>>();
    std::shared_ptr<TAObservableArray<std::shared_ptr<TAShortcut>>> favorites =
        std::make_shared<TAObservableArray<std::shared_ptr<TAShortcut>>>();

    static std::shared_ptr<TAShortcut> favorite(const std::string& host, const std::optional<std::string>& user,
                                                const std::optional<std::string>& bonjourName = std::nullopt) {
        auto s = TAShortcut::shortcut();
        s->setHostname(host);
        s->setUsername(user);
        // A favourite with a Bonjour name is expected under that name, not its host name.
        s->setRendezvousName(bonjourName);
        return s;
    }
};

TEST_F(MergedBroker, MergesTheThreeSourcesAndFollowsThem) {
    // The sources are filled before the broker exists, so the first check covers the constructor's
    // fill; the changes after it go through the observers.
    bonjour->add("Mac mini");
    favorites->add(favorite("fav.example", "f"));
    favorites->add(favorite("ignored.example", "b", std::string("Studio")));
    history->addHostname("old.example", "o");
    history->addHostname("fav.example", "f");

    // Five additions give four entries, because fav.example with user f comes from both the
    // favourites and the history. The history adds it last, which puts it at the front with both
    // realms.
    TamoConnectionInfoBroker broker(bonjour, favorites, *history);
    // Bonjour, then favourites, then the history oldest first: each to the front.
    EXPECT_EQ(summary(broker), (Strings{"f@fav.example[favorites,history]", "o@old.example[history]",
                                        "b@Studio[favorites]", "-@Mac mini[bonjour]"}));

    // Forgetting a history entry that is also a favourite takes only the history realm.
    history->removeHostname("fav.example", "f");
    EXPECT_EQ(summary(broker).front(), "f@fav.example[favorites]");
    // A new connection comes first.
    history->addHostname("new.example", "n");
    EXPECT_EQ(summary(broker).front(), "n@new.example[history]");
    // Connecting again moves the pair to the front of both.
    history->addHostname("old.example", "o");
    EXPECT_EQ(summary(broker).front(), "o@old.example[history]");

    bonjour->remove("Mac mini");
    bonjour->add("iMac");
    // Index 1 is the Studio favourite. It has no other realm, so its entry disappears, while
    // fav.example keeps its place at the end; adding the remaining favourites again would have
    // brought it to the front.
    favorites->remove(favorites->values()[1]);
    EXPECT_EQ(summary(broker), (Strings{"-@iMac[bonjour]", "o@old.example[history]", "n@new.example[history]",
                                        "f@fav.example[favorites]"}));
    EXPECT_EQ(broker.orderedHostnames(), (Strings{"iMac", "old.example", "new.example", "fav.example"}));
    // The merged broker is never written.
    EXPECT_FALSE(defaults.objectForKey(TamoConnectionInfoBrokerIdentifier));
}

TEST_F(MergedBroker, WorksWithoutSourcesAndLetsThemGo) {
    history->addHostname("h", "u");
    {
        // The inner block destroys this broker while the history lives on, which puts the
        // destructor's unsubscribing to the test.
        TamoConnectionInfoBroker broker(nullptr, nullptr, *history);
        EXPECT_EQ(summary(broker), Strings{"u@h[history]"});
    }
    // Gone brokers hear nothing more.
    history->addHostname("h2", "u");
    bonjour->add("x");
    // Getting here is the result: a callback left in the history would have run on a destroyed
    // broker.
    SUCCEED();
}

TEST(SharedBrokers, TheMergedBrokerSitsOnTheSharedHistoryAndTheInstalledSources) {
    TempDir dir;
    // Must come before the standard defaults and the shared history are first used, so that they
    // work on the temporary directory.
    QSUserDefaults::configureStandardUserDefaults("com.varendal-works.tamo", dir.path());
    auto& defaults = QSUserDefaults::standardUserDefaults();
    // Already upgraded, with one entry saved by an earlier launch.
    defaults.setBool(true, OrrowfellConnectionHistoryUpgradedFlagKey);
    // A plain broker serves to produce the stored form, which spares the test from writing the
    // dictionary by hand.
    OrrowfellConnectionInfoBroker saved;
    saved.addHostname("h", "u", std::string(OrrowfellConnectionHistoryDefaultRealm));
    defaults.setObject(PlistValue(saved.toDictionary()), "connectionHistory");

    auto bonjour = std::make_shared<TAObservableArray<std::string>>();
    bonjour->add("Mac");
    // Has to precede sharedBroker(), which reads the installed sources when it builds the broker.
    // The null leaves the favourites empty.
    TamoConnectionInfoBroker::installSources(bonjour, nullptr);
    auto& broker = TamoConnectionInfoBroker::sharedBroker();
    EXPECT_EQ(&broker, &TamoConnectionInfoBroker::sharedBroker());
    EXPECT_EQ(&broker, &OrrowfellConnectionInfoBroker::sharedBrokerWithIdentifier(TamoConnectionInfoBrokerIdentifier));
    // Bonjour is added first and the history after it, so the saved pair stands in front, now
    // under the merged broker's history realm.
    EXPECT_EQ(summary(broker), (Strings{"u@h[history]", "-@Mac[bonjour]"}));

    OrrowfellConnectionHistory::sharedHistory().addHostname("n", "v");
    EXPECT_EQ(summary(broker).front(), "v@n[history]");
    // The one addition shows up in both places: at the front of the merged broker, and as the
    // second entry in the saved history.
    EXPECT_EQ(defaults.dictionaryForKey("connectionHistory")->at("entries").asArray()->size(), 2u);
}

}  // namespace
