/*
 * Exercises a settings store that lays values saved in one property list file per domain over
 * registered fallbacks held in memory. A lookup finds the saved value first and then the
 * registered one, and a change is written to the file and announced through the notification
 * center. Several stores may share a file, so the tests open fresh instances to see what really
 * reached the disk. Stores are pointed at temporary folders, and the last test puts the
 * process-wide store back afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <any>
#include <filesystem>
#include <thread>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSPropertyListSerialization.h"
#include "foundation/QSUserDefaults.h"
#include "testing/PythonOracle.h"
#include "testing/TempDir.h"

namespace {

using tamo::testing::TempDir;

TEST(QSUserDefaults, RegisteredDefaultsStoredValuesAndTypes) {
    TempDir tmp;
    QSUserDefaults d("test.types", tmp / "cfg/Tamo");
    d.registerDefaults({{"maxSimultaneousTransfers", 2}, {"showInvisibleFiles", false}, {"name", "x"}});
    EXPECT_EQ(d.integerForKey("maxSimultaneousTransfers"), 2);
    EXPECT_FALSE(std::filesystem::exists(d.filePath()));  // registering stores nothing

    ASSERT_TRUE(d.setInteger(5, "maxSimultaneousTransfers"));
    // Stored as text on purpose: boolForKey below must read "YES" as true, just as stringForKey
    // must give the integer 5 as "5".
    ASSERT_TRUE(d.setObject("YES", "showInvisibleFiles"));
    ASSERT_TRUE(d.setObject(PlistArray{"a"}, "list"));
    EXPECT_EQ(d.integerForKey("maxSimultaneousTransfers"), 5);
    EXPECT_TRUE(d.boolForKey("showInvisibleFiles"));
    EXPECT_EQ(d.stringForKey("maxSimultaneousTransfers"), "5");
    EXPECT_EQ(d.arrayForKey("list"), PlistArray{"a"});
    // "name" holds a string, and asking for it as an array gives nothing rather than a converted
    // value.
    EXPECT_FALSE(d.arrayForKey("name"));
    EXPECT_FALSE(d.objectForKey("missing"));
    // The full view joins both layers: three registered keys plus "list" make 4. The saved layer
    // has 3, as "name" was only registered.
    EXPECT_EQ(d.dictionaryRepresentation().size(), 4u);
    EXPECT_EQ(d.persistentDomain().size(), 3u);

    // Removing a stored value uncovers the registered one.
    ASSERT_TRUE(d.removeObjectForKey("maxSimultaneousTransfers"));
    EXPECT_EQ(d.integerForKey("maxSimultaneousTransfers"), 2);

    // Stored as a private binary property list, one file per domain.
    struct stat st {};
    ASSERT_EQ(stat(d.filePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The path is the given folder plus the domain and ".plist". The test never made cfg/Tamo, so
    // the first write had to create it.
    Bytes file = tamo::testing::readFileBytes(tmp / "cfg/Tamo/test.types.plist");
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "bplist00");

    // A value the format cannot hold is refused and changes nothing.
    EXPECT_FALSE(d.setObject(std::string("\xFF"), "name"));
    // The registered "x" still shows through, so the refused write left no saved value over it.
    EXPECT_EQ(d.stringForKey("name"), "x");
}

TEST(QSUserDefaults, ChangesAreAnnounced) {
    TempDir tmp;
    QSUserDefaults d("test.notify", tmp.path());
    std::vector<std::string> keys;
    int owner = 0;
    // The address of owner serves as the key for removal, and passing &d limits the notes to this
    // store.
    QSNotificationCenter::defaultCenter().addObserver(&owner, QSUserDefaultsDidChangeNotification, &d,
                                                      [&](const QSNotification& n) {
                                                          keys.push_back(std::any_cast<std::string>(n.userInfo.at("key")));
                                                      });
    ASSERT_TRUE(d.setBool(true, "a"));
    ASSERT_TRUE(d.removeObjectForKey("a"));
    ASSERT_TRUE(d.removeObjectForKey("never set"));  // nothing changed, nothing announced
    // The center outlives this test and the callback refers to the local keys, so the observer has
    // to go before they do.
    QSNotificationCenter::defaultCenter().removeObserver(&owner);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "a"}));
}

TEST(QSUserDefaults, AnotherProcessReadsAndWritesTheSameDomain) {
    TAMO_REQUIRE_PYTHON(python);
    TempDir tmp;
    QSUserDefaults d("test.shared", tmp.path());
    ASSERT_TRUE(d.setObject(PlistDictionary{{"host", "example.org"}, {"port", 2222}}, "lastConnection"));
    ASSERT_TRUE(d.setBool(true, "debugLoggingEnabled"));

    // Another program reads our file and adds a key of its own.
    const char* script = R"PY(
import plistlib, sys
p = sys.argv[1]
with open(p, "rb") as f:
    d = plistlib.load(f)
assert d["lastConnection"] == {"host": "example.org", "port": 2222}, d
assert d["debugLoggingEnabled"] is True, d
d["fromPython"] = "hello"
with open(p + ".new", "wb") as f:
    plistlib.dump(d, f, fmt=plistlib.FMT_BINARY)
import os
os.replace(p + ".new", p)
)PY";
    // A failed assert makes Python exit with a non-zero status, so 0 means that both values were
    // read as written and the new file was put in place.
    ASSERT_EQ(tamo::testing::runPython(python, script, {d.filePath()}), 0);

    // Its key is seen after synchronize, and survives our next change.
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(d.stringForKey("fromPython"), "hello");
    // A second store on the same file, used to change it without telling d.
    QSUserDefaults other("test.shared", tmp.path());
    ASSERT_TRUE(other.setInteger(7, "fromOther"));
    // There is no synchronize before this write. It must merge with what the file holds now,
    // because writing only what d last read would lose "fromOther".
    ASSERT_TRUE(d.setInteger(1, "mine"));
    // Checked through a new store, so nothing d remembers can hide a key missing from the file.
    QSUserDefaults fresh("test.shared", tmp.path());
    EXPECT_EQ(fresh.stringForKey("fromPython"), "hello");
    EXPECT_EQ(fresh.integerForKey("fromOther"), 7);
    EXPECT_EQ(fresh.integerForKey("mine"), 1);
    // lastConnection, debugLoggingEnabled, fromPython, fromOther and mine make 5.
    EXPECT_EQ(d.persistentDomainForName("test.shared")->size(), 5u);
    // A domain name becomes part of a file name, so one that would lead out of the folder gets no
    // answer.
    EXPECT_FALSE(d.persistentDomainForName("../escape"));
}

TEST(QSUserDefaults, DamagedFileIsKeptAsideNotOverwritten) {
    TempDir tmp;
    // The text begins with the right eight bytes, so a look at the header alone would not reveal
    // the damage.
    tmp.writeFile("test.damaged.plist", std::string("bplist00 this is not a property list at all......."));
    QSUserDefaults d("test.damaged", tmp.path());
    // An unreadable file acts as an empty domain, and the store stays usable for the write that
    // follows.
    EXPECT_FALSE(d.objectForKey("anything"));
    ASSERT_TRUE(d.setBool(true, "fresh"));
    int asides = 0;
    // The name of the kept copy goes on after ".corrupt-", so the folder is searched by prefix.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
        if (e.path().filename().string().rfind("test.damaged.plist.corrupt-", 0) == 0) {
            ++asides;
            EXPECT_EQ(tamo::testing::readFileString(e.path()), "bplist00 this is not a property list at all.......");
        }
    EXPECT_EQ(asides, 1);
    EXPECT_TRUE(QSUserDefaults("test.damaged", tmp.path()).boolForKey("fresh"));
}

TEST(QSUserDefaults, ConcurrentWritersLoseNoKey) {
    TempDir tmp;
    QSUserDefaults d("test.threads", tmp.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, t] {
            // Keys run from "k0-0" to "k3-24" and no two threads share one. The result is dropped
            // because a failed write would show in the final count.
            for (int i = 0; i < 25; ++i) (void)d.setInteger(i, "k" + std::to_string(t) + "-" + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    // Four threads with 25 keys each give 100. A write based on an outdated copy of the file would
    // drop another thread's key and lower the count.
    EXPECT_EQ(QSUserDefaults("test.threads", tmp.path()).persistentDomain().size(), 100u);
}

TEST(QSUserDefaults, StandardDefaultsLiveInTheConfigurationFolder) {
    // Has to come before the store is reconfigured below, while the application's own domain is
    // still in use.
    EXPECT_EQ(QSUserDefaults::standardUserDefaults().domain(), QSUserDefaults::kApplicationIdentifier);
    EXPECT_NE(QSUserDefaults::configurationFolder().find("/Tamo"), std::string::npos);
    TempDir tmp;
    QSUserDefaults::configureStandardUserDefaults("test.standard", tmp.path());
    ASSERT_TRUE(QSUserDefaults::standardUserDefaults().setBool(true, "k"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "test.standard.plist"));
    // The standard store is shared by the whole process. Without this step, later tests would go
    // on using the test domain.
    QSUserDefaults::configureStandardUserDefaults(QSUserDefaults::kApplicationIdentifier);
}

}  // namespace
