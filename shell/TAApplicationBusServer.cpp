/*
 * Answers D-Bus calls by passing them to handlers the application supplies. Two adaptors, children
 * of the server object, receive the calls: quit and open are queued to run after the caller has
 * its answer, connection states are answered directly, and script commands get a delayed reply
 * once the command reports its result. Incoming D-Bus values are first turned into property-list
 * values. A launch can either take the service name with registerOnBus or pass its arguments to
 * the instance that already holds it.
 */
#include "shell/TAApplicationBusServer.h"

#include <string_view>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QThread>
#include <QTimer>

#include "foundation/VarendalLogger.h"
#include "session/TAConnectionManager.h"
#include "session/TAScriptCommand.h"

// Qt's class information needs a literal, while handOverToRunningInstance calls by the constant;
// if the two drifted apart, the call would ask for an interface the object does not export.
static_assert(std::string_view(TAApplicationBusApplicationInterface) == "com.orrowfell.Tamo.Application",
              "the adaptor's interface name is written out for Qt's class information");
static_assert(std::string_view(TAApplicationBusScriptingInterface) == "com.orrowfell.Tamo.Scripting",
              "the adaptor's interface name is written out for Qt's class information");

namespace {

// How often a name another program holds is asked for again.
constexpr unsigned long kNameRetryMs = 100;

// A call's value as a script command reads it: texts, numbers, truth
// values and lists of them; anything else is left out.
std::optional<PlistValue> plistFromVariant(const QVariant& value) {
    QVariant v = value;
    // A value sent as a D-Bus variant comes wrapped; one layer is taken off so that the switch
    // below sees the type inside.
    if (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    // Containers Qt has no ready type for arrive still marshalled. An array is read out as a list
    // of strings; a structure or map stays as it is and falls to the default case.
    if (v.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = v.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::ArrayType) {
            QStringList list;
            argument >> list;
            v = list;
        }
    }
    switch (v.metaType().id()) {
    case QMetaType::QString:
        return PlistValue(v.toString().toStdString());
    case QMetaType::Bool:
        return PlistValue(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // All integer widths end as one signed 64-bit number, so a script command has a single
        // integer type to handle.
        return PlistValue(std::int64_t(v.toLongLong()));
    case QMetaType::Double:
        return PlistValue(v.toDouble());
    case QMetaType::QStringList: {
        PlistArray array;
        for (const auto& item : v.toStringList()) array.push_back(PlistValue(item.toStdString()));
        return PlistValue(std::move(array));
    }
    default:
        return std::nullopt;
    }
}

// An entry whose value cannot be converted is dropped with its key, so a command sees it as not
// given. For example, a text, a number and a nested map give a dictionary of two entries.
PlistDictionary plistFromVariantMap(const QVariantMap& map) {
    PlistDictionary dictionary;
    for (auto it = map.begin(); it != map.end(); ++it)
        if (auto value = plistFromVariant(it.value())) dictionary[it.key().toStdString()] = std::move(*value);
    return dictionary;
}

}  // namespace

TAApplicationBusServer::TAApplicationBusServer(Handlers handlers, QDBusConnection bus)
    : handlers_(std::move(handlers)), bus_(std::move(bus)) {
    // Both types must be known to Qt D-Bus before ConnectionStates can be exported and its reply
    // marshalled.
    qDBusRegisterMetaType<TAConnectionStateEntry>();
    qDBusRegisterMetaType<TAConnectionStateList>();
    // Neither adaptor is stored: the server, as parent, deletes them, and registerObject exports
    // them by finding them among its children.
    new TAApplicationBusAdaptor(this);
    new TAScriptingBusAdaptor(this);
}

TAApplicationBusServer::~TAApplicationBusServer() { unregisterFromBus(); }

void TAApplicationBusServer::unregisterFromBus() {
    // Makes a second call harmless, as when a quit has already given the name up and the
    // destructor calls again.
    if (!registered_) return;
    registered_ = false;
    // The name goes before the object, the reverse of registering, so no caller can reach the name
    // and find nothing behind it.
    bus_.unregisterService(TAApplicationBusService);
    bus_.unregisterObject(TAApplicationBusPath);
}

bool TAApplicationBusServer::registerOnBus(std::chrono::milliseconds waitForName) {
    if (!bus_.isConnected()) {
        VLOG_ALWAYS("No session bus: Tamo takes no commands over D-Bus.");
        return false;
    }
    // Exported before the name is taken, so that a program that sees the name appear can call at
    // once.
    if (!bus_.registerObject(TAApplicationBusPath, this)) return false;
    const auto deadline = std::chrono::steady_clock::now() + waitForName;
    // The name is tried before the clock is read, so a wait of 0 still makes one attempt. With 250
    // ms and quick attempts, tries fall at about 0, 100, 200 and 300 ms, so the wait can overrun
    // by one interval. The thread sleeps in between and serves no events.
    while (!bus_.registerService(TAApplicationBusService)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            VLOG_ALWAYS("Another program holds %@ on the session bus.", std::string(TAApplicationBusService));
            bus_.unregisterObject(TAApplicationBusPath);
            return false;
        }
        QThread::msleep(kNameRetryMs);
    }
    registered_ = true;
    return true;
}

bool TAApplicationBusServer::handOverToRunningInstance(const QStringList& arguments, QDBusConnection bus) {
    // A failed query yields false from value(), and so counts as no running instance.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(TAApplicationBusService).value()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(TAApplicationBusService, TAApplicationBusPath,
                                                      TAApplicationBusApplicationInterface, "Open");
    call << arguments;
    // Blocks until the reply or a timeout. The other side queues the opening and answers first, so
    // a reply means the arguments were accepted, not that anything has opened yet.
    const QDBusMessage reply = bus.call(call);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void TAApplicationBusServer::quit() {
    if (handlers_.quit) handlers_.quit();
}

void TAApplicationBusServer::open(const QStringList& arguments) {
    if (handlers_.open) handlers_.open(arguments);
}

void TAApplicationBusServer::runScriptCommand(const std::shared_ptr<TAScriptCommand>& command) {
    // Tells Qt to send no reply when the slot returns, so the adaptor's return value is ignored.
    // Qt gives the call's context to the adaptor's parent, which is why this works here and not in
    // the adaptor.
    setDelayedReply(true);
    // The context ends with the slot, so the message and connection are copied now and kept by the
    // callback, which may run long afterwards.
    QDBusMessage call = message();
    QDBusConnection bus = connection();
    command->executeCommand(
        [call, bus](const TAScriptCommand& answered, std::optional<bool> result) mutable {
            if (answered.scriptErrorNumber() != 0) {
                // The caller gets the number and the text in one string: error 12 with the text
                // "No file" becomes "12 No file".
                const std::string text = std::to_string(answered.scriptErrorNumber()) + " " +
                                         answered.scriptErrorString().value_or("");
                bus.send(call.createErrorReply(TAApplicationBusScriptError, QString::fromStdString(text)));
                return;
            }
            // A command without a result gets an empty reply, which still ends the caller's wait.
            bus.send(result ? call.createReply(QVariant(*result)) : call.createReply());
        },
        handlers_.opener);
}

TAApplicationBusAdaptor::TAApplicationBusAdaptor(TAApplicationBusServer* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

void TAApplicationBusAdaptor::Quit() {
    // The caller is answered before a quit dialog may run its own loop.
    QTimer::singleShot(0, service_, [service = service_] { service->quit(); });
}

void TAApplicationBusAdaptor::Open(const QStringList& argumentsOrPaths) {
    // The arguments are copied into the queued call because the reference ends with this slot.
    // With service_ as context, Qt drops the call if the server is destroyed first.
    QTimer::singleShot(0, service_, [service = service_, argumentsOrPaths] { service->open(argumentsOrPaths); });
}

TAConnectionStateList TAApplicationBusAdaptor::ConnectionStates() {
    TAConnectionStateList states;
    for (const auto& connection : TAConnectionManager::sharedManager().connections())
        states.append({QString::fromStdString(connection->name()), int(connection->connectionState())});
    return states;
}

QDBusArgument& operator<<(QDBusArgument& argument, const TAConnectionStateEntry& entry) {
    argument.beginStructure();
    // The order of the fields is the wire format, a string and then an integer; the reading
    // operator below must follow the same order.
    argument << entry.name << entry.state;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TAConnectionStateEntry& entry) {
    argument.beginStructure();
    argument >> entry.name >> entry.state;
    argument.endStructure();
    return argument;
}

TAScriptingBusAdaptor::TAScriptingBusAdaptor(TAApplicationBusServer* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

void TAScriptingBusAdaptor::GetURL(const QString& url) {
    std::optional<PlistValue> parameter;
    // An empty text is passed on as no parameter at all, so the command can tell that nothing was
    // given.
    if (!url.isEmpty()) parameter = PlistValue(url.toStdString());
    service_->runScriptCommand(std::make_shared<TAGetURLScriptCommand>(parameter, PlistDictionary{}));
}

bool TAScriptingBusAdaptor::DoShortcut(const QString& shortcutFilePath) {
    std::optional<PlistValue> parameter;
    if (!shortcutFilePath.isEmpty()) parameter = PlistValue(shortcutFilePath.toStdString());
    service_->runScriptCommand(std::make_shared<TADoShortcutScriptCommand>(parameter, PlistDictionary{}));
    return false;  // the delayed reply answers
}

bool TAScriptingBusAdaptor::Upload(const QDBusVariant& directParameter, const QVariantMap& arguments) {
    // A direct parameter of an unsupported type becomes no parameter, while an empty text stays an
    // empty text, unlike in GetURL and DoShortcut.
    service_->runScriptCommand(std::make_shared<TAUploadScriptCommand>(plistFromVariant(directParameter.variant()),
                                                                       plistFromVariantMap(arguments)));
    return false;
}

bool TAScriptingBusAdaptor::Download(const QDBusVariant& directParameter, const QVariantMap& arguments) {
    service_->runScriptCommand(std::make_shared<TADownloadScriptCommand>(plistFromVariant(directParameter.variant()),
                                                                         plistFromVariantMap(arguments)));
    return false;
}
