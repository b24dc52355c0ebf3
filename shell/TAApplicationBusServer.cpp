#include "shell/TAApplicationBusServer.h"

#include <string_view>

#include <QTimer>

#include "foundation/VarendalLogger.h"

static_assert(std::string_view(TAApplicationBusApplicationInterface) == "com.orrowfell.Tamo.Application",
              "the adaptor's interface name is written out for Qt's class information");

TAApplicationBusServer::TAApplicationBusServer(std::function<void()> quit, QDBusConnection bus)
    : quit_(std::move(quit)), bus_(std::move(bus)) {
    new TAApplicationBusAdaptor(this);
}

TAApplicationBusServer::~TAApplicationBusServer() {
    if (!registered_) return;
    bus_.unregisterService(TAApplicationBusService);
    bus_.unregisterObject(TAApplicationBusPath);
}

bool TAApplicationBusServer::registerOnBus() {
    if (!bus_.isConnected()) {
        VLOG_ALWAYS("No session bus: Tamo takes no commands over D-Bus.");
        return false;
    }
    if (!bus_.registerObject(TAApplicationBusPath, this)) return false;
    if (!bus_.registerService(TAApplicationBusService)) {
        VLOG_ALWAYS("Another program holds %@ on the session bus.", std::string(TAApplicationBusService));
        bus_.unregisterObject(TAApplicationBusPath);
        return false;
    }
    registered_ = true;
    return true;
}

void TAApplicationBusServer::quit() {
    if (quit_) quit_();
}

TAApplicationBusAdaptor::TAApplicationBusAdaptor(TAApplicationBusServer* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

void TAApplicationBusAdaptor::Quit() {
    // The caller is answered before a quit dialog may run its own loop.
    QTimer::singleShot(0, service_, [service = service_] { service->quit(); });
}
