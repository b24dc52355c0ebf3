/*
 * Keeps the list of open connections, gives new ones a display name and a colour, and looks them
 * up by id, host, shortcut, name or position. A connection joins through newConnectionWithShortcut
 * or registerConnection and leaves when its TAConnectionWillExitNotification reaches
 * connectionWillExit. Changes to the list are bracketed by a will-change and a did-change
 * notification, posted with connectionsLock_ released so that observers can query the list.
 * connectionsLock_ guards the list and the colour counter; providerLock_ guards the window
 * provider and the task host.
 */
#include "session/TAConnectionManager.h"

#include <algorithm>

#include "foundation/QSNotificationCenter.h"
#include "session/TAShortcut.h"

namespace {

constexpr double kDarkenedLevel = 0.5;  // how far entries 2 to 4 are blended towards black

// The colour of the platform's component rules: above 1 counts as 1,
// below 0 as 0.
double clampComponent(double c) { return std::clamp(c, 0.0, 1.0); }

TAConnectionColor makeColor(double red, double green, double blue, bool darkened) {
    // Clamping comes before darkening, and the order matters for components given above 1: 128.0
    // becomes 1.0 and then 0.5 when darkened, whereas scaling first would give 64 and clamp back
    // to full brightness.
    const double keep = darkened ? 1.0 - kDarkenedLevel : 1.0;
    return {clampComponent(red) * keep, clampComponent(green) * keep, clampComponent(blue) * keep};
}

// A shortcut's text property; an empty text counts as none.
std::optional<std::string> nonEmpty(const std::optional<std::string>& s) {
    if (!s || s->empty()) return std::nullopt;
    return s;
}

}  // namespace

TAConnectionManager& TAConnectionManager::sharedManager() {
    // Built on the first call and deliberately reached through a pointer that is not deleted at
    // exit: the releaser below keeps m, and a connection that goes away late in shutdown may still
    // call it.
    static TAConnectionManager* manager = [] {
        auto* m = new TAConnectionManager();
        TAConnection::setDisplayNameReleaser([m](const std::string& name) { m->unregisterConnectionName(name); });
        return m;
    }();
    return *manager;
}

TAConnectionManager::TAConnectionManager() {
    connections_.reserve(kInitialCapacity);
    connectionNameBroker_.setSuffixFormat(" (%@)");
    QSNotificationCenter::defaultCenter().addObserver(this, TAConnectionWillExitNotification, nullptr,
                                                      [this](const QSNotification& n) { connectionWillExit(n); });
}

// The callback registered in the constructor captures this, so the registration must not outlive
// the object.
TAConnectionManager::~TAConnectionManager() { QSNotificationCenter::defaultCenter().removeObserver(this); }

const std::array<TAConnectionColor, TAConnectionManager::kColorCount>& TAConnectionManager::connectionColors() {
    static const std::array<TAConnectionColor, kColorCount> colors = {
        makeColor(26 / 255.0, 92 / 255.0, 174 / 255.0, false),
        makeColor(176 / 255.0, 41 / 255.0, 40 / 255.0, false),
        makeColor(0.0, 128.0, 0.0, true),
        makeColor(218 / 255.0, 97 / 255.0, 22 / 255.0, true),
        makeColor(128.0, 0.0, 128.0, true),
        makeColor(46 / 255.0, 171 / 255.0, 181 / 255.0, false),
    };
    return colors;
}

TAConnectionColor TAConnectionManager::colorForConnection(const TAConnection& connection) {
    const int index = connection.colorIndex();
    // The modulo keeps the lookup inside the table for whatever index was set: kColorCount gives
    // entry 0 again, and a negative index turns into a large unsigned number that still lands on
    // an entry.
    return connectionColors()[static_cast<std::size_t>(index) % kColorCount];
}

// Makes and lists a connection but does not start it; the caller still has to call connect(). The
// display name is built on the shortcut's rendezvous name, else its hostname, else "error", also
// when there is no shortcut.
std::shared_ptr<TAConnection> TAConnectionManager::newConnectionWithShortcut(
    const std::shared_ptr<TAShortcut>& shortcut) {
    auto connection = TAConnection::make(taskHost());
    connection->setShortcut(shortcut);
    connection->setCommand(TAConnection::kDefaultCommand);
    std::string base = "error";
    if (shortcut) {
        if (auto b = nonEmpty(shortcut->rendezvousName()))
            base = *b;
        else if (auto h = nonEmpty(shortcut->hostname()))
            base = *h;
    }
    connection->setName(connectionNameBroker_.uniqueStringBasedOn(base));
    connection->setColorIndex(getNextColorIndex());
    // Must follow setColorIndex, because colorForConnection reads the index back from the
    // connection.
    connection->setColor(colorForConnection(*connection));

    auto& center = QSNotificationCenter::defaultCenter();
    center.postNotificationName(TAConnectionListWillChangeNotification, nullptr);
    {
        std::lock_guard lock(connectionsLock_);
        connections_.push_back(connection);
    }
    center.postNotificationName(TAConnectionListDidChangeNotification, nullptr);
    return connection;
}

void TAConnectionManager::registerConnection(const std::shared_ptr<TAConnection>& connection) {
    // Null and already listed connections are ignored without notifications. Unlike
    // newConnectionWithShortcut, this leaves the connection's name and colour as they are.
    if (!connection || indexOfConnection(connection.get())) return;
    auto& center = QSNotificationCenter::defaultCenter();
    center.postNotificationName(TAConnectionListWillChangeNotification, nullptr);
    {
        std::lock_guard lock(connectionsLock_);
        connections_.push_back(connection);
    }
    center.postNotificationName(TAConnectionListDidChangeNotification, nullptr);
}

std::shared_ptr<TAConnection> TAConnectionManager::connectionWithId(std::int32_t uniqueId) const {
    std::lock_guard lock(connectionsLock_);
    for (const auto& c : connections_)
        if (c->uniqueId() == uniqueId) return c;
    return nullptr;
}

std::shared_ptr<TAConnection> TAConnectionManager::connectionWithHostname(const std::string& hostname, int port,
                                                                          const std::optional<std::string>& user) const {
    // The connection's accessors take its propertiesLock_ while this lock is held, so code holding
    // a connection's propertiesLock_ must not call into the manager.
    std::lock_guard lock(connectionsLock_);
    for (const auto& c : connections_) {
        auto s = c->shortcut();
        if (!s || s->hostname() != hostname) continue;
        auto shortcutPort = s->port();
        // A shortcut without a port matches a request for 0 or 22 only. One with a port needs the
        // exact number, so a request for 0 does not find a shortcut that says 22.
        const bool portMatches = shortcutPort ? *shortcutPort == port : (port == 0 || port == 22);
        if (!portMatches) continue;
        if (user && s->username() != user) continue;
        return c;
    }
    return nullptr;
}

std::shared_ptr<TAConnection> TAConnectionManager::connectionMatchingShortcut(const TAShortcut& shortcut) const {
    const bool bonjour = shortcut.isRendezvousShortcut();
    auto key = nonEmpty(bonjour ? shortcut.rendezvousName() : shortcut.hostname());
    // Without this return an absent key would equal the absent name of some other connection in
    // the loop below and match it.
    if (!key) return nullptr;
    auto user = nonEmpty(shortcut.username());
    std::lock_guard lock(connectionsLock_);
    // Outside debug-server mode the debug name is an ordinary host name:
    // answering the first connection for it would run a shortcut's transfer
    // on an unrelated machine.
    if (*key == kDebugHostname && TAConnection::debugServerMode())
        return connections_.empty() ? nullptr : connections_.front();
    // The port takes part: host:2222 and host:22 may be two servers. A
    // Bonjour service names its own port, so a Bonjour shortcut without
    // one matches whatever port its connection resolved.
    const std::optional<int> port = bonjour ? shortcut.port() : shortcut.port().value_or(kDefaultSSHPort);
    for (const auto& c : connections_) {
        auto s = c->shortcut();
        if (!s) continue;
        if ((bonjour ? nonEmpty(s->rendezvousName()) : nonEmpty(s->hostname())) != key) continue;
        if (user && s->username() != user) continue;
        // A connection without a port counts as kDefaultSSHPort, so a shortcut for port 2222
        // passes it over. An absent user or port in the search matches any.
        if (port && s->port().value_or(kDefaultSSHPort) != *port) continue;
        return c;
    }
    return nullptr;
}

std::shared_ptr<TAConnection> TAConnectionManager::connectionNamed(const std::string& name) const {
    std::lock_guard lock(connectionsLock_);
    for (const auto& c : connections_)
        if (c->name() == name) return c;
    return nullptr;
}

void TAConnectionManager::setWindowConnectionsProvider(WindowConnectionsProvider provider) {
    std::lock_guard lock(providerLock_);
    windowConnections_ = std::move(provider);
}

std::shared_ptr<TAConnection> TAConnectionManager::frontmostConnection() const {
    WindowConnectionsProvider provider;
    {
        std::lock_guard lock(providerLock_);
        // Copied so that the provider runs with the lock released and may itself call members that
        // take providerLock_.
        provider = windowConnections_;
    }
    if (!provider) return nullptr;
    // The first live connection in the provider's order wins; windows whose connection is still
    // connecting or has ended are skipped.
    for (const auto& c : provider())
        if (c && c->connectionState() == TAConnectionState::Connected) return c;
    return nullptr;
}

std::size_t TAConnectionManager::connectionCount() const {
    std::lock_guard lock(connectionsLock_);
    return connections_.size();
}

std::shared_ptr<TAConnection> TAConnectionManager::connectionAtIndex(std::size_t index) const {
    std::lock_guard lock(connectionsLock_);
    // An index past the end gives null, so a caller stepping through by index copes with a list
    // that shrinks meanwhile.
    return index < connections_.size() ? connections_[index] : nullptr;
}

std::optional<std::size_t> TAConnectionManager::indexOfConnection(const TAConnection* connection) const {
    std::lock_guard lock(connectionsLock_);
    for (std::size_t i = 0; i < connections_.size(); ++i)
        if (connections_[i].get() == connection) return i;
    return std::nullopt;
}

std::vector<std::shared_ptr<TAConnection>> TAConnectionManager::connections() const {
    std::lock_guard lock(connectionsLock_);
    // The caller gets a snapshot: its pointers keep the connections alive, and later changes to
    // the list do not show in it.
    return connections_;
}

void TAConnectionManager::unregisterConnectionName(const std::string& name) {
    connectionNameBroker_.unregisterString(name);
}

int TAConnectionManager::getNextColorIndex() {
    std::lock_guard lock(connectionsLock_);
    const int index = nextColorIndex_;
    // Colours go round in turn, whether or not earlier connections are still open: after the last
    // index, kColorCount - 1, comes 0.
    nextColorIndex_ = (nextColorIndex_ + 1) % static_cast<int>(kColorCount);
    return index;
}

void TAConnectionManager::connectionWillExit(const QSNotification& notification) {
    auto& center = QSNotificationCenter::defaultCenter();
    center.postNotificationName(TAConnectionListWillChangeNotification, nullptr);
    std::shared_ptr<TAConnection> leaving;  // released outside the lock: it may free its name through us
    {
        std::lock_guard lock(connectionsLock_);
        // Matched by address alone. If the connection is not listed, nothing is erased, but both
        // notifications still go out.
        auto it = std::find_if(connections_.begin(), connections_.end(),
                               [&](const auto& c) { return c.get() == notification.object; });
        if (it != connections_.end()) {
            leaving = *it;
            connections_.erase(it);
        }
    }
    // leaving is still in scope here, so the connection exists until the observers called by this
    // post have returned.
    center.postNotificationName(TAConnectionListDidChangeNotification, nullptr);
}

void TAConnectionManager::setTaskHost(std::shared_ptr<const TATaskHost> host) {
    std::lock_guard l(providerLock_);
    // newConnectionWithShortcut reads the host when it makes a connection, so a change here is
    // passed only to connections made afterwards.
    taskHost_ = std::move(host);
}

std::shared_ptr<const TATaskHost> TAConnectionManager::taskHost() const {
    std::lock_guard l(providerLock_);
    return taskHost_;
}
