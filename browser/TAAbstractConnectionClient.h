// The base of every object that lives for one connection: its listing
// cache, the Get Info view, the connection-bound view controllers. It keeps
// the connection and a copy of its display name (kept when the connection
// goes, so messages can still name the Mac), listens on the connection's
// own notification centre, and turns its will-exit and state-changed
// notifications into three hooks for subclasses.
//
// Main thread only: the connection posts both notifications there. The
// connection is held strongly until it announces that it will exit.
#pragma once

#include <memory>
#include <string>

#include <QObject>

#include "session/TAConnection.h"

class TAAbstractConnectionClient : public QObject {
    Q_OBJECT
public:
    // Installs the connection without sending connectionChanged.
    explicit TAAbstractConnectionClient(std::shared_ptr<TAConnection> connection, QObject* parent = nullptr);
    ~TAAbstractConnectionClient() override;

    const std::shared_ptr<TAConnection>& connection() const { return connection_; }
    const std::string& connectionName() const { return connectionName_; }

    // Does nothing for the connection already set. Otherwise leaves the old
    // connection's centre, takes the new one (and a copy of its name; nil
    // keeps the old name), observes it, and with the flag tells the
    // subclass through connectionChanged.
    void setConnection(std::shared_ptr<TAConnection> connection) {
        setConnection(std::move(connection), true);
    }
    void setConnection(std::shared_ptr<TAConnection> connection, bool sendingSubclassesConnectionChangedMessage);

protected:
    // The connection is about to exit; it is still set while this runs.
    virtual void connectionClosed() {}
    // A state change while bound: the connection's new state.
    virtual void connectionStateChanged(TAConnectionState state) { (void)state; }
    // Another connection (or none) was installed.
    virtual void connectionChanged() {}

private:
    void privateConnectionWillExit();
    void privateConnectionStateChanged();
    void stopObserving();

    std::shared_ptr<TAConnection> connection_;
    std::string connectionName_;
};
