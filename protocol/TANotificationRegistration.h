// Receipt notifications: when a connection's receive-message task has
// handled an unsolicited message, it posts "<type>TAMessageReceiptNotification"
// (e.g. "5000TAMessageReceiptNotification") on the connection's own
// notification centre, with the message as the notification's object.
// Observers are called on the posting thread (the connection's reading
// thread); those that touch windows move to the main thread themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/QSNotificationCenter.h"
#include "protocol/TAMessage.h"

inline constexpr const char* TAMessageReceiptNotification = "TAMessageReceiptNotification";

// The notification name for a type id.
std::string TAMessageReceiptNotificationName(std::int16_t type);

// Registers `observer` on `connectionCentre` (the centre of `connection`)
// for receipts of `type` from any sender; `handler` gets the message. The
// observer leaves that centre altogether when the connection announces its
// end (qs_bug3293160RemoveObserversFromNotificationCenter(connection, &centre)).
// Remove it earlier with centre.removeObserver(observer).
QSNotificationCenter::Token observeMessageType(const void* observer, std::int16_t type, const void* connection,
                                               QSNotificationCenter& connectionCentre,
                                               std::function<void(const TAMessage&)> handler);

// Posts the receipt of `message` (named after its type) on the centre.
void postMessageReceiptNotification(QSNotificationCenter& connectionCentre, const TAMessage& message);
