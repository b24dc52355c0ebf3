#include "protocol/TANotificationRegistration.h"

#include "foundation/QSBug3293160Workaround.h"
#include "foundation/QSFormat.h"

std::string TAMessageReceiptNotificationName(std::int16_t type) {
    return qsFormat("%d%@", type, TAMessageReceiptNotification);
}

QSNotificationCenter::Token observeMessageType(const void* observer, std::int16_t type, const void* connection,
                                               QSNotificationCenter& connectionCentre,
                                               std::function<void(const TAMessage&)> handler) {
    auto token = connectionCentre.addObserver(
        observer, TAMessageReceiptNotificationName(type), nullptr,
        [handler = std::move(handler)](const QSNotification& n) {
            if (n.object) handler(*static_cast<const TAMessage*>(n.object));
        });
    // When the connection announces its end, leave its centre altogether:
    // the receipt registrations match any sender, so removing only those
    // whose sender is the connection would leave them behind.
    connectionCentre.addObserver(observer, QSBug3293160RemoveSelfAsObserverNotification, connection,
                                 [&connectionCentre, observer](const QSNotification&) {
                                     connectionCentre.removeObserver(observer);
                                 });
    return token;
}

void postMessageReceiptNotification(QSNotificationCenter& connectionCentre, const TAMessage& message) {
    connectionCentre.postNotificationName(TAMessageReceiptNotificationName(message.type()), &message);
}
