#include "tasks/TAReceiveMessageTask.h"

#include <exception>

#include "foundation/VarendalLogger.h"
#include "protocol/TANotificationRegistration.h"
#include "tasks/TATaskReplies.h"

void TAReceiveMessageTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    log("Received message of type %d (%@)", message->type(), message->className());
    setMessage(message);
    const auto rid = TATaskReplies::routingRequestId(*message);
    auto list = baseTaskList();
    if (rid != 0 && list) {
        if (auto owner = list->taskWithRequestId(rid); owner && owner.get() != this) {
            try {
                owner->messageReceived(message);
            } catch (const std::exception& e) {
                // The owner could not take its reply: it fails (telling the
                // peer when the peer asked); this task and the reader go on.
                VLOG_DEBUG("Exception caught in message processing: %@", e.what());
                owner->failWithString("%@", e.what());
            }
        }
    }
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
