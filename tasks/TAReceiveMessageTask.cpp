#include "tasks/TAReceiveMessageTask.h"

#include <exception>

#include "foundation/VarendalLogger.h"
#include "protocol/TANotificationRegistration.h"
#include "tasks/TATaskReplies.h"

void TAReceiveMessageTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    log("Received message of type %d (%@)", message->type(), message->className());
    setMessage(message);
    // An owner that cannot take its reply fails (telling the peer when the
    // peer asked); this task and the reader go on.
    if (auto list = baseTaskList()) (void)deliverToOwner(message, *list);
    complete();
}

void TAReceiveMessageTask::setMessage(const std::shared_ptr<TAMessage>& message) {
    message_ = message;
    descriptor()->setName(qsFormat("Receive %@", message->className()));
}

void TAReceiveMessageTask::complete() {
    TATask::complete();
    if (!message_) return;
    if (auto centre = notificationCenter()) postMessageReceiptNotification(*centre, *message_);
}
