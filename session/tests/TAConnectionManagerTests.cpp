/*
 * Checks how the connection list names, colours, finds and drops its connections. A shortcut goes
 * into newConnectionWithShortcut, and the connection that comes back is looked up by name, id,
 * index, host or another shortcut. Fixture tests get a manager of their own, so names and colours
 * start afresh; the shared manager's test has to empty the list itself. A connection leaves when
 * the will-exit notification names it as sender, either posted by the test or following from a
 * final state once the main run loop has run. The notification centre and debug-server mode belong
 * to the whole process, so tests undo what they change there.
 */
#include "session/TAConnectionManager.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "session/TAShortcut.h"

namespace {

// Arguments left out stay unset in the shortcut, which is not the same as a default value: the
// lookups below tell an unset port from an explicit 22.
std::shared_ptr<TAShortcut> shortcut(const std::optional<std::string>& host, const std::optional<std::string>& user = {},
                                     std::optional<int> port = {}, const std::optional<std::string>& bonjour = {}) {
    auto s = TAShortcut::shortcut();
    s->setHostname(host);
    s->setUsername(user);
    s->setPort(port);
    s->setRendezvousName(bonjour);
    return s;
}

// Each test's manager; its connections leave it as the application's would,
// through the will-exit notification.
struct Registry : ::testing::Test {
    TAConnectionManager manager;
    std::vector<std::string> posted;
    // The observers are registered with no particular sender and capture this, so they must be
    // removed before the fixture goes.
    Registry() {
        for (const char* name : {TAConnectionListWillChangeNotification, TAConnectionListDidChangeNotification})
            QSNotificationCenter::defaultCenter().addObserver(
                this, name, nullptr, [this](const QSNotification& n) { posted.push_back(n.name); });
    }
    // Recording stops first, so the exits below add nothing to posted. The manager is still alive
    // here, since members are destroyed after this body, and can react to each exit.
    ~Registry() override {
        QSNotificationCenter::defaultCenter().removeObserver(this);
        for (const auto& c : manager.connections()) exit(c);
    }
    // The sender pointer is what tells the manager which connection leaves. Within the fixture
    // this name hides the C library's exit.
    static void exit(const std::shared_ptr<TAConnection>& c) {
        QSNotificationCenter::defaultCenter().postNotificationName(TAConnectionWillExitNotification, c.get());
    }
};

TEST_F(Registry, NamesAreUniqueAndFreedAgain) {
    struct Case {
        std::shared_ptr<TAShortcut> shortcut;
        const char* name;
    };
    // Order matters, as every connection stays listed: the third "h" becomes "h (3)" because "h"
    // and "h (2)" are taken. A Bonjour name wins over the host "x", and a missing host and a null
    // shortcut share the base name "error".
    const Case cases[] = {
        {shortcut("h"), "h"},
        {shortcut("h", "other"), "h (2)"},
        {shortcut("x", {}, {}, std::string("Studio")), "Studio"},
        {shortcut(std::nullopt), "error"},
        {nullptr, "error (2)"},
        {shortcut("h"), "h (3)"},
    };
    std::vector<std::shared_ptr<TAConnection>> made;
    for (const auto& c : cases) {
        made.push_back(manager.newConnectionWithShortcut(c.shortcut));
        EXPECT_EQ(made.back()->name(), c.name);
        EXPECT_EQ(made.back()->command(), "/bin/sh");
    }
    EXPECT_EQ(manager.connectionCount(), 6u);
    EXPECT_EQ(manager.connectionNamed("h (2)"), made[1]);
    EXPECT_EQ(manager.connectionWithId(made[2]->uniqueId()), made[2]);
    EXPECT_EQ(manager.getConnectionById(made[2]->uniqueId()), made[2]);
    EXPECT_EQ(manager.connectionAtIndex(5), made[5]);
    // With six connections the last index is 5; one past it gives null.
    EXPECT_EQ(manager.connectionAtIndex(6), nullptr);
    EXPECT_EQ(manager.indexOfConnection(made[3].get()), 3u);

    // Drops what the six additions posted, so the comparison below sees one removal alone: one
    // will-change, then one did-change.
    posted.clear();
    exit(made[1]);
    EXPECT_EQ(posted, (std::vector<std::string>{TAConnectionListWillChangeNotification,
                                                TAConnectionListDidChangeNotification}));
    EXPECT_EQ(manager.connectionNamed("h (2)"), nullptr);
    // made still owns the removed connection, so its pointer stays valid for this lookup.
    EXPECT_FALSE(manager.indexOfConnection(made[1].get()));
    EXPECT_EQ(manager.connectionCount(), 5u);
}

TEST(SharedRegistry, AConnectionThatGoesAwayFreesItsName) {
    auto& manager = TAConnectionManager::sharedManager();
    auto first = manager.newConnectionWithShortcut(shortcut("solo"));
    EXPECT_EQ(first->name(), "solo");
    QSNotificationCenter::defaultCenter().postNotificationName(TAConnectionWillExitNotification, first.get());
    first.reset();
    // Needs every earlier user of the shared manager to have emptied it. Were the name still
    // taken, the second connection would be "solo (2)".
    EXPECT_EQ(manager.connectionCount(), 0u);
    auto second = manager.newConnectionWithShortcut(shortcut("solo"));
    EXPECT_EQ(second->name(), "solo");
    QSNotificationCenter::defaultCenter().postNotificationName(TAConnectionWillExitNotification, second.get());
}

TEST_F(Registry, ColoursCycleThroughThePalette) {
    const TAConnectionColor expected[] = {
        {26 / 255.0, 92 / 255.0, 174 / 255.0}, {176 / 255.0, 41 / 255.0, 40 / 255.0},
        {0.0, 0.5, 0.0},                       {109 / 255.0, 48.5 / 255.0, 11 / 255.0},
        {0.5, 0.0, 0.5},                       {46 / 255.0, 171 / 255.0, 181 / 255.0},
    };
    // Seven connections for six colours: the last, i = 6, wraps round to index 0.
    for (int i = 0; i < 7; ++i) {
        auto c = manager.newConnectionWithShortcut(shortcut("h"));
        EXPECT_EQ(c->colorIndex(), i % 6);
        const auto& want = expected[i % 6];
        EXPECT_NEAR(c->color().red, want.red, 1e-9) << i;
        EXPECT_NEAR(c->color().green, want.green, 1e-9) << i;
        EXPECT_NEAR(c->color().blue, want.blue, 1e-9) << i;
        EXPECT_EQ(TAConnectionManager::colorForConnection(*c), c->color());
    }
}

TEST_F(Registry, FindsConnectionsByHostPortAndUser) {
    auto plain = manager.newConnectionWithShortcut(shortcut("h", "alice"));
    auto custom = manager.newConnectionWithShortcut(shortcut("h", "bob", 2222));
    auto explicit22 = manager.newConnectionWithShortcut(shortcut("k", {}, 22));
    struct Case {
        const char* host;
        int port;
        std::optional<std::string> user;
        std::shared_ptr<TAConnection> expected;
    };
    // An absent user matches whoever is logged in, a given one must be equal. Port 22 finds both
    // an unset port and an explicit 22, while 0 finds only an unset one: "h" with 0 gives plain,
    // but "k" with 0 gives nothing. Host names are compared with case.
    const Case cases[] = {
        {"h", 22, {}, plain},        {"h", 0, {}, plain},          {"h", 2222, {}, custom},
        {"h", 2222, "alice", nullptr}, {"h", 22, "bob", nullptr},  {"h", 2222, "bob", custom},
        {"h", 23, {}, nullptr},      {"k", 22, {}, explicit22},    {"k", 0, {}, nullptr},
        {"H", 22, {}, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager.connectionWithHostname(c.host, c.port, c.user), c.expected)
            << c.host << ":" << c.port << " " << c.user.value_or("-");
    EXPECT_EQ(manager.connectionWithHostname("h"), plain);
}

TEST_F(Registry, MatchesShortcutsByBonjourNameOrHostAndUser) {
    auto alice = manager.newConnectionWithShortcut(shortcut("h", "alice"));
    auto studio = manager.newConnectionWithShortcut(shortcut("studio.local", "carol", {}, std::string("Studio")));
    auto custom = manager.newConnectionWithShortcut(shortcut("h", "dave", 2222));
    struct Case {
        std::shared_ptr<TAShortcut> shortcut;
        std::shared_ptr<TAConnection> expected;
    };
    // A Bonjour name in the shortcut decides in place of the host, and there is no falling back:
    // "Nope" finds nothing although "h" is connected. The port has to agree in both ways of
    // matching.
    const Case cases[] = {
        {shortcut("h"), alice},
        {shortcut("h", "alice"), alice},
        {shortcut("h", "bob"), nullptr},
        {shortcut("h", {}, 22), alice},         // no port is 22
        {shortcut("h", "alice", 2222), nullptr},  // another server on the same host
        {shortcut("h", {}, 2222), custom},
        {shortcut("other.local", {}, {}, std::string("Studio")), studio},
        {shortcut("other.local", {}, 5022, std::string("Studio")), nullptr},
        {shortcut("studio.local"), studio},      // a plain shortcut goes by host name, whatever the connection's Bonjour name
        {shortcut("h", {}, {}, std::string("Nope")), nullptr},
        {shortcut(std::nullopt), nullptr},
        // Outside debug-server mode the debug host name is just a host name.
        {shortcut(TAConnectionManager::kDebugHostname), nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(manager.connectionMatchingShortcut(*c.shortcut), c.expected);
}

TEST_F(Registry, TheDebugHostNameAnswersTheFirstConnectionOnlyInDebugServerMode) {
    auto first = manager.newConnectionWithShortcut(shortcut("h"));
    // The mode outlives a single test, so one left on elsewhere would make the next check
    // meaningless.
    ASSERT_FALSE(TAConnection::debugServerMode());
    EXPECT_EQ(manager.connectionMatchingShortcut(*shortcut(TAConnectionManager::kDebugHostname)), nullptr);
    TAConnection::initialize({"Tamo", "-debugServerMode"});
    // The mode is the whole process's: every later connection would speak
    // on our standard input and output.
    struct Restore {
        // As a destructor this also runs when the test is left early, and before the fixture's own
        // teardown.
        ~Restore() { TAConnection::initialize({"Tamo"}); }
    } restore;
    // The connection's host is "h", so it is found by being first, not by name.
    EXPECT_EQ(manager.connectionMatchingShortcut(*shortcut(TAConnectionManager::kDebugHostname)), first);
}

TEST_F(Registry, FrontmostIsTheFirstConnectedConnectionOfTheWindows) {
    auto a = manager.newConnectionWithShortcut(shortcut("a"));
    auto b = manager.newConnectionWithShortcut(shortcut("b"));
    EXPECT_EQ(manager.frontmostConnection(), nullptr);
    // The null entry stands for a window without a connection and must be skipped. The provider is
    // set once, yet the answers below change, so states are read at each call.
    manager.setWindowConnectionsProvider([&] { return std::vector<std::shared_ptr<TAConnection>>{a, nullptr, b}; });
    EXPECT_EQ(manager.frontmostConnection(), nullptr);  // neither is connected
    // a comes first in the window order but is not connected, so b is chosen; once both are
    // connected, the order decides.
    b->setState(TAConnectionState::Connected);
    EXPECT_EQ(manager.frontmostConnection(), b);
    a->setState(TAConnectionState::Connected);
    EXPECT_EQ(manager.frontmostConnection(), a);
}

TEST_F(Registry, AConnectionThatEndsLeavesTheList) {
    QSMainThread::markCurrentThreadAsMain();
    auto failing = manager.newConnectionWithShortcut(shortcut("a"));
    auto staying = manager.newConnectionWithShortcut(shortcut("b"));
    // The test posts no will-exit itself: reaching this final state has to bring it about. The
    // second connection shows that only the ended one is removed.
    failing->setState(TAConnectionState::UnableToConnect);
    // The end is told on the main thread.
    QSRunLoop::shared().runPending();
    EXPECT_EQ(manager.connections(), std::vector<std::shared_ptr<TAConnection>>{staying});
}

}  // namespace
