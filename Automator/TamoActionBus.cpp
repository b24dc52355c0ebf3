#include "Automator/TamoActionBus.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <climits>
#include <cstdlib>

#include "session/TAApplicationBus.h"

namespace {

// The answer comes when the transfer has ended, however long that takes:
// libdbus takes the largest timeout as no timeout at all. A lost
// application still ends the wait (the bus answers for it).
constexpr int kReplyTimeoutMs = INT_MAX;

// "<number> <text>" as the application's script errors read.
void parseScriptError(const std::string& text, TamoScriptOutcome& outcome) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const long long number = std::strtoll(begin, &end, 10);
    if (end == begin || (*end != ' ' && *end != '\0')) {
        outcome.errorMessage = text;
        return;
    }
    outcome.errorNumber = number;
    outcome.errorMessage = *end == ' ' ? std::string(end + 1) : std::string();
}

}  // namespace

TamoScriptOutcome openShortcutThroughApplication(const std::string& shortcutPath) {
    TamoScriptOutcome outcome;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        outcome.errorMessage = bus.lastError().message().toStdString();
        return outcome;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(TAApplicationBusService, TAApplicationBusPath,
                                                       TAApplicationBusScriptingInterface, "DoShortcut");
    call << QString::fromStdString(shortcutPath);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        const auto arguments = reply.arguments();
        outcome.result = !arguments.isEmpty() && arguments.first().typeId() == QMetaType::Bool &&
                         arguments.first().toBool();
        return outcome;
    }
    if (reply.errorName() == QLatin1String(TAApplicationBusScriptError))
        parseScriptError(reply.errorMessage().toStdString(), outcome);
    else
        outcome.errorMessage = reply.errorMessage().toStdString();
    return outcome;
}
