// What tasks, the client task list and the task registry need of a
// connection. Held by std::shared_ptr; tasks keep a weak reference, since
// the connection owns the task list that owns them. The application's connection implements it; the agent has no
// connection object (its tasks carry none).
//
// Notifications the engine relies on:
// - TAConnectionCreatedNotification on the default centre once the
//   connection is made, with userInfo {"connection": TATaskConnection*};
//   the task registry starts observing the connection's task changes then.
// - TAConnectionWillExitNotification on the connection's own centre when it
//   closes; the client task list fails its remaining tasks on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class QSNotificationCenter;
class TABaseTaskList;

inline constexpr const char* TAConnectionCreatedNotification = "TAConnectionCreatedNotification";
inline constexpr const char* TAConnectionWillExitNotification = "TAConnectionWillExitNotification";
// userInfo key of TAConnectionCreatedNotification.
inline constexpr const char* TAConnectionKey = "connection";

class TATaskConnection {
public:
    virtual ~TATaskConnection() = default;
    // Process-wide number of the connection (descriptors record it).
    virtual std::int32_t uniqueId() const = 0;
    // Unique display name; the task registry files tasks under it.
    virtual std::string name() const = 0;
    // The connection's own centre: task changes, task ends, message receipts.
    virtual QSNotificationCenter& notificationCenter() = 0;
    // The connection's task list (it owns it; tasks refer to it weakly).
    virtual std::shared_ptr<TABaseTaskList> taskList() const = 0;
    // Host name of the connection's shortcut.
    virtual std::string hostname() const = 0;
    // A round trip to the agent measured by a ping, from any thread.
    virtual void noteRoundTrip(std::chrono::microseconds) {}
};
