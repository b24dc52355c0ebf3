// What the windows need of a connection: its state and the texts they show
// of it, its colour, shortcut and caches, its task list, and the calls that
// start and end it. The windows hold a connection through this interface;
// the session, SSH and I/O side of the connection (TAConnection, which
// implements it) stays out of their sight.
//
// Threads: as TAConnection says of each member; the windows call them on
// the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tasks/TATaskConnection.h"

class TAConnection;
class TAConnectGUI;
class TAFilesCacheBase;
class TAIconCacheBase;
class TAShortcut;
class TATask;
class TATaskList;

enum class TAConnectionState : int {
    Ready = 0,
    Connecting = 1,
    UnableToConnect = 2,
    Connected = 3,
    DisconnectRequested = 4,
    Disconnecting = 5,
    Disconnected = 6,
};

// Own centre, main thread, after every state change.
inline constexpr const char* TAConnectionStateChangedNotification = "TAConnectionStateChangedNotification";
// Own centre, on the thread that set the progress text.
inline constexpr const char* TAConnectionProgressChangedNotification = "TAConnectionProgressChangedNotification";
// Own centre, then the default centre, main thread, on state 3.
inline constexpr const char* TAConnectionConnectedNotification = "TAConnectionConnectedNotification";
// (TAConnectionWillExitNotification, tasks/TATaskConnection.h: own centre,
// then the default centre, main thread, on states 2 and 6.)
// Default centre: performShortcut made a task. Object: the TAShortcut*;
// userInfo {TAConnectionTaskKey: shared_ptr<TATask>}.
inline constexpr const char* TAConnectionTaskCreatedForShortcutNotification =
    "TAConnectionTaskCreatedForShortcutNotification";
inline constexpr const char* TAConnectionTaskKey = "task";
// The object of every other connection notification is the TAConnection*
// (as const void*).

// A connection's colour, as the registry's palette gives it (the
// application turns it into its own colour type).
struct TAConnectionColor {
    double red = 0, green = 0, blue = 0;
    bool operator==(const TAConnectionColor&) const = default;
};

// An object that follows a connection's life; addObserver registers every
// one of these on the connection's centre. They run on the thread the
// notification is posted on (see above).
class TAConnectionObserver {
public:
    virtual ~TAConnectionObserver() = default;
    virtual void tamoConnectionStateChanged(TAConnection& connection) { (void)connection; }
    virtual void tamoConnectionProgressChanged(TAConnection& connection) { (void)connection; }
    virtual void tamoConnectionConnected(TAConnection& connection) { (void)connection; }
    virtual void tamoConnectionWillExit(TAConnection& connection) { (void)connection; }
};

class TAWindowConnection : public TATaskConnection {
public:
    // ---- Life ----
    // Starts connecting (once).
    virtual void connect() = 0;
    // Asks the connection to end.
    virtual void disconnect() = 0;
    virtual TAConnectionState connectionState() const = 0;
    bool isConnected() const { return connectionState() == TAConnectionState::Connected; }
    virtual void setState(TAConnectionState state) = 0;
    // A task given this connection and started once the connection is live.
    virtual void addPreconnectTask(const std::shared_ptr<TATask>& task) = 0;
    // The connect dialog that answers the connection's questions.
    virtual void setGUI(std::shared_ptr<TAConnectGUI> gui) = 0;

    // ---- Notifications ----
    // The observer must be removed before it goes away.
    virtual void addObserver(TAConnectionObserver* observer) = 0;
    virtual void removeObserver(TAConnectionObserver* observer) = 0;

    // ---- What the windows show ----
    virtual std::string progressString() const = 0;
    virtual std::string errorMessage() const = 0;
    virtual void setErrorMessage(const std::string& message) = 0;
    virtual TAConnectionColor color() const = 0;
    virtual int colorIndex() const = 0;
    virtual int authType() const = 0;
    // The shortcut the connection was made from.
    virtual std::shared_ptr<TAShortcut> shortcut() const = 0;
    virtual std::optional<std::string> pathToHome() const = 0;
    virtual std::optional<std::string> pathToRoot() const = 0;
    virtual std::int32_t remoteMacOSXVersion() const = 0;

    // ---- What the windows keep on it ----
    virtual const std::shared_ptr<TATaskList>& clientTaskList() const = 0;
    virtual std::shared_ptr<TAFilesCacheBase> filesCache() const = 0;
    virtual std::shared_ptr<TAIconCacheBase> iconCache() const = 0;
};
