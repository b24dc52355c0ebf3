/*
 * Loads a message into the multiplexer first and only then queues it, giving the task list shared
 * ownership.
 */
#include "protocol/TAMessageMultiplexer.h"

#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"

void TAMessageMultiplexer::sendMessage(const TAMessage& message) {
    setPriority(message.priority());
    setRequestId(message.requestId());
    setOutgoingMessageType(message.type());
    setSendBuffer(message.serialize());
    auto self = weak_from_this().lock();
    if (!self) raiseInternalInconsistency("TAMessageMultiplexer must be owned by a shared_ptr", __FILE__, __LINE__);
    auto list = taskList();
    if (!list) {
        VLOG_DEBUG("WARNING: message of type %d not sent: its task list has gone", message.type());
        return;
    }
    // Comes last because, once queued, the identifiers may be read by the draining thread without
    // a lock.
    list->addMultiplexer(self);
}
