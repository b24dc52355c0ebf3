/*
 * Loads one serialized message into the task's send buffer and queues the task for sending;
 * setMessage has to run before start, which queues whatever was prepared.
 */
#include "tasks/TASendMessageTask.h"

void TASendMessageTask::setMessage(const std::shared_ptr<TAMessage>& message) {
    log("Preparing to send message of type %d (%@)", message->type(), message->className());
    setPriority(message->priority());
    // Serialized once here, so later changes to the message are not sent.
    const Bytes payload = message->serialize();
    setSendBuffer(payload);
    setOutgoingMessageType(message->type());
    setRequestId(message->requestId());
    descriptor()->setName(message->humanReadableName().value_or(qsFormat("Send %@", message->className())));
    if (auto details = message->humanReadableDetails()) descriptor()->setDetails(*details);
}

void TASendMessageTask::start() {
    TATask::start();
    baseTaskList()->addMultiplexer(shared_from_this());
}

void TASendMessageTask::sendCompleted() {
    TATask::sendCompleted();
    complete();
}
