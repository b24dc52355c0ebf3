// The application's service on the D-Bus session bus
// (TAApplicationBusService at TAApplicationBusPath, session/TAApplicationBus.h).
// The object carries one adaptor per interface: the Application interface
// (Quit, the hand-over of a second launch's arguments, the connections'
// states) and the Scripting interface (the four script commands, whose
// replies wait until the transfer a command started has ended).
//
// Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "session/TAApplicationBus.h"

class TAScriptCommand;
class TAShortcutOpener;

// One row of ConnectionStates: (display name, state).
struct TAConnectionStateEntry {
    QString name;
    int state = 0;
};
using TAConnectionStateList = QList<TAConnectionStateEntry>;
Q_DECLARE_METATYPE(TAConnectionStateEntry)
Q_DECLARE_METATYPE(TAConnectionStateList)
QDBusArgument& operator<<(QDBusArgument& argument, const TAConnectionStateEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, TAConnectionStateEntry& entry);

class TAApplicationBusServer : public QObject, public QDBusContext {
    Q_OBJECT
public:
    struct Handlers {
        // Quits as the Quit menu item does (the delegate's terminate).
        std::function<void()> quit;
        // Opens what a second launch was given (the delegate's openArguments).
        std::function<void(const QStringList&)> open;
        // Where the script commands open URLs and shortcuts.
        std::shared_ptr<TAShortcutOpener> opener;
    };

    explicit TAApplicationBusServer(Handlers handlers, QDBusConnection bus = QDBusConnection::sessionBus());
    ~TAApplicationBusServer() override;

    // The object the interfaces' adaptors are children of.
    QObject* object() { return this; }
    // Exports the object and takes the service's name; false (logged) when
    // there is no bus or another program holds the name. With a wait, a
    // name another program holds is asked for again until it lets it go or
    // the wait is over (a relaunched Tamo waits for the one that is quitting).
    bool registerOnBus(std::chrono::milliseconds waitForName = std::chrono::milliseconds(0));
    // Gives the name and the object up (before a quit ends, so that a
    // program started meanwhile can take them).
    void unregisterFromBus();
    bool isRegistered() const { return registered_; }

    // Hands the arguments to the instance that holds the name; false when
    // there is none or it did not answer.
    static bool handOverToRunningInstance(const QStringList& arguments,
                                          QDBusConnection bus = QDBusConnection::sessionBus());

    void quit();
    void open(const QStringList& arguments);
    // Runs a script command for the message being served and answers it
    // when the command does (at once, or when its transfer has ended).
    void runScriptCommand(const std::shared_ptr<TAScriptCommand>& command);

private:
    Handlers handlers_;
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
    void Open(const QStringList& argumentsOrPaths);
    // (display name, state) of every open connection, in registry order.
    TAConnectionStateList ConnectionStates();

private:
    TAApplicationBusServer* service_;
};

// com.orrowfell.Tamo.Scripting
class TAScriptingBusAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orrowfell.Tamo.Scripting")
public:
    explicit TAScriptingBusAdaptor(TAApplicationBusServer* service);

public slots:
    void GetURL(const QString& url);
    bool DoShortcut(const QString& shortcutFilePath);
    bool Upload(const QDBusVariant& directParameter, const QVariantMap& arguments);
    bool Download(const QDBusVariant& directParameter, const QVariantMap& arguments);

private:
    TAApplicationBusServer* service_;
};
