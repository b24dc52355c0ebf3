/*
 * Binds an object to one connection at a time. setConnection is where connection and observers are
 * swapped together; the constructor, the will-exit handler and outside callers all go through it.
 * When the connection exits, the subclass hears connectionClosed first, then connectionChanged
 * from the swap to no connection.
 */
#include "browser/TAAbstractConnectionClient.h"

#include "foundation/QSNotificationCenter.h"
#include "interface-kit/QSWindowRegistry.h"

TAAbstractConnectionClient::TAAbstractConnectionClient(std::shared_ptr<TAConnection> connection, QObject* parent)
    : QObject(parent) {
    // The flag is false because a virtual call made from a base constructor would not reach the
    // subclass's connectionChanged.
    if (connection) setConnection(std::move(connection), false);
}

TAAbstractConnectionClient::~TAAbstractConnectionClient() {
    QSNotificationCenter::defaultCenter().removeObserver(this);
    stopObserving();
    connection_.reset();
}

void TAAbstractConnectionClient::stopObserving() {
    if (connection_) connection_->notificationCenter().removeObserver(this);
}

void TAAbstractConnectionClient::setConnection(std::shared_ptr<TAConnection> connection,
                                               bool sendingSubclassesConnectionChangedMessage) {
    if (connection == connection_) return;
    // Must come before the assignment: stopObserving finds the old centre through connection_, and
    // later the old observers would stay registered.
    stopObserving();
    connection_ = std::move(connection);
    if (connection_) {
        connectionName_ = connection_->name();
        auto& centre = connection_->notificationCenter();
        centre.addObserver(this, TAConnectionWillExitNotification, nullptr,
                           [this](const QSNotification&) { privateConnectionWillExit(); });
        centre.addObserver(this, TAConnectionStateChangedNotification, nullptr,
                           [this](const QSNotification&) { privateConnectionStateChanged(); });
    }
    if (sendingSubclassesConnectionChangedMessage) connectionChanged();
}

void TAAbstractConnectionClient::privateConnectionWillExit() {
    // We may hold the last reference, and the connection is still posting.
    if (connection_) qsReleaseAtEndOfEvent(connection_);
    connectionClosed();
    setConnection(nullptr);
}

void TAAbstractConnectionClient::privateConnectionStateChanged() {
    if (connection_) connectionStateChanged(connection_->connectionState());
}
