// The process's list of open connections and the only maker of
// connections: it gives each one its remote command, a unique display name
// and one of six colours, announces changes of the list, drops a
// connection when it ends, and answers the look-ups of the windows and of
// shortcut handling.
//
// Ownership: the manager holds the open connections (std::shared_ptr);
// look-ups hand out shared references. The shared manager lives for the
// process. Threads: any; the list and the colour counter are guarded by
// connectionsLock_; notifications are posted outside the lock on the
// calling thread (a connection's end arrives on the main thread).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/QSUniqueStringBroker.h"
#include "session/TAConnection.h"

class TAShortcut;

// Default centre, object null: around every addition and removal.
inline constexpr const char* TAConnectionListWillChangeNotification = "TAConnectionListWillChangeNotification";
inline constexpr const char* TAConnectionListDidChangeNotification = "TAConnectionListDidChangeNotification";

class TAConnectionManager {
public:
    static constexpr std::size_t kColorCount = 6;
    static constexpr std::size_t kInitialCapacity = 16;
    // The host name of a shortcut that means "the development build at the
    // other end of the debug pipes". Only in debug-server mode does it match
    // the first open connection; otherwise it is a host name like any other.
    static constexpr const char* kDebugHostname = "tamo-debug-server";

    // The shared manager also frees the display names of connections that
    // end without it (TAConnection::setDisplayNameReleaser).
    static TAConnectionManager& sharedManager();

    // Registers for TAConnectionWillExitNotification on the default centre.
    TAConnectionManager();
    ~TAConnectionManager();
    TAConnectionManager(const TAConnectionManager&) = delete;
    TAConnectionManager& operator=(const TAConnectionManager&) = delete;

    // The palette, as plain RGB (components above 1 count as 1; entries 2 to
    // 4 are darkened by half).
    static const std::array<TAConnectionColor, kColorCount>& connectionColors();
    static TAConnectionColor colorForConnection(const TAConnection& connection);

    // A new registered connection with the shortcut, the command "/bin/sh",
    // a unique display name (the Bonjour name, else the host name, else
    // "error") and the next colour.
    std::shared_ptr<TAConnection> newConnectionWithShortcut(const std::shared_ptr<TAShortcut>& shortcut);

    // Lists a connection made elsewhere (on descriptors, already named and
    // coloured), announcing the change as a new one does; listed once.
    void registerConnection(const std::shared_ptr<TAConnection>& connection);

    // Look-ups; nullptr when nothing matches.
    std::shared_ptr<TAConnection> connectionWithId(std::int32_t uniqueId) const;
    std::shared_ptr<TAConnection> getConnectionById(std::int32_t uniqueId) const { return connectionWithId(uniqueId); }
    static constexpr int kDefaultSSHPort = 22;
    std::shared_ptr<TAConnection> connectionWithHostname(const std::string& hostname) const {
        return connectionWithHostname(hostname, kDefaultSSHPort, std::nullopt);
    }
    // Port: a shortcut without one matches 0 and 22; otherwise it must be equal.
    std::shared_ptr<TAConnection> connectionWithHostname(const std::string& hostname, int port,
                                                         const std::optional<std::string>& user) const;
    // By Bonjour name for a Bonjour shortcut, else by host name; by user
    // when the shortcut names one; and by port (none means 22; a Bonjour
    // shortcut without one matches any).
    std::shared_ptr<TAConnection> connectionMatchingShortcut(const TAShortcut& shortcut) const;
    std::shared_ptr<TAConnection> connectionNamed(const std::string& name) const;

    // The task host the connections made from now on give their task
    // lists: the application's, with its shell services, handed in by the
    // application's services object; nullptr, the headless one.
    void setTaskHost(std::shared_ptr<const TATaskHost> host);
    std::shared_ptr<const TATaskHost> taskHost() const;

    // The first connected connection of the application's windows, front
    // to back (the shell installs the walk; none: nullptr).
    using WindowConnectionsProvider = std::function<std::vector<std::shared_ptr<TAConnection>>()>;
    void setWindowConnectionsProvider(WindowConnectionsProvider provider);
    std::shared_ptr<TAConnection> frontmostConnection() const;

    std::size_t connectionCount() const;
    // nullptr past the end.
    std::shared_ptr<TAConnection> connectionAtIndex(std::size_t index) const;
    // The same object; nothing when it is not in the list.
    std::optional<std::size_t> indexOfConnection(const TAConnection* connection) const;
    std::vector<std::shared_ptr<TAConnection>> connections() const;

    void unregisterConnectionName(const std::string& name);
    // The counter modulo 6; the counter then moves on.
    int getNextColorIndex();

    // A connection ended: it leaves the list.
    void connectionWillExit(const QSNotification& notification);

private:
    mutable std::mutex connectionsLock_;
    std::vector<std::shared_ptr<TAConnection>> connections_;  // guarded by connectionsLock_, in order of creation
    int nextColorIndex_ = 0;                                  // guarded by connectionsLock_
    QSUniqueStringBroker connectionNameBroker_;               // its own lock
    mutable std::mutex providerLock_;
    WindowConnectionsProvider windowConnections_;             // guarded by providerLock_
    std::shared_ptr<const TATaskHost> taskHost_;              // guarded by providerLock_
};
