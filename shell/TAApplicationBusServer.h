// The application's service on the D-Bus session bus
// (TAApplicationBusService at TAApplicationBusPath, session/TAApplicationBus.h).
// The object carries one adaptor per interface; the Application interface
// answers Quit, which quits as the Quit menu item does. Further interfaces
// (scripting, the hand-over of a second launch) attach their adaptors to
// object() before register().
//
// Main thread only.
#pragma once

#include <functional>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include "session/TAApplicationBus.h"

class TAApplicationBusServer : public QObject {
    Q_OBJECT
public:
    // Quits through `quit` (the application delegate's terminate).
    TAApplicationBusServer(std::function<void()> quit, QDBusConnection bus = QDBusConnection::sessionBus());
    ~TAApplicationBusServer() override;

    // The object the interfaces' adaptors are children of.
    QObject* object() { return this; }
    // Exports the object and takes the service's name; false (logged) when
    // there is no bus or another program holds the name.
    bool registerOnBus();
    bool isRegistered() const { return registered_; }

    void quit();

private:
    std::function<void()> quit_;
    QDBusConnection bus_;
    bool registered_ = false;
};

// com.orrowfell.Tamo.Application
class TAApplicationBusAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orrowfell.Tamo.Application")
public:
    explicit TAApplicationBusAdaptor(TAApplicationBusServer* service);

public slots:
    // Answers at once; the quit (and any confirmation) follows.
    void Quit();

private:
    TAApplicationBusServer* service_;
};
