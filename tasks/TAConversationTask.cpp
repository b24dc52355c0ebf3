/*
 * Sends the newest outgoing message as a request and records the replies that come back. A message
 * must be added before start(), which serializes it, starts the base task, obtains a request
 * identifier and then joins the list's multiplexers. Each reply is stored, shown to the delegate
 * and passed to the base class.
 */
#include "tasks/TAConversationTask.h"

#include "foundation/VarendalUtilities.h"

void TAConversationTask::addOutgoingMessage(const std::shared_ptr<TAMessage>& message) {
    outgoingMessages_.push_back(message);
}

std::shared_ptr<TAMessage> TAConversationTask::lastOutgoingMessage() const {
    return outgoingMessages_.empty() ? nullptr : outgoingMessages_.back();
}

std::shared_ptr<TAMessage> TAConversationTask::lastIncomingMessage() const {
    return incomingMessages_.empty() ? nullptr : incomingMessages_.back();
}

std::shared_ptr<TAMessage> TAConversationTask::firstOutgoingMessage() const {
    // Unlike the last-message getters, which answer null on an empty list, the first-message
    // getters require a message to exist.
    TA_ASSERT(!outgoingMessages_.empty());
    return outgoingMessages_.front();
}

std::shared_ptr<TAMessage> TAConversationTask::firstIncomingMessage() const {
    TA_ASSERT(!incomingMessages_.empty());
    return incomingMessages_.front();
}

void TAConversationTask::start() {
    auto message = lastOutgoingMessage();
    if (!message) TA_RAISE("nil message in -start (programming errror)");
    const Bytes payload = message->serialize();
    setSendBuffer(payload);
    setOutgoingMessageType(message->type());
    TATask::start();
    auto list = baseTaskList();
    // Without an identifier replies could not be matched to this task, so it fails before it joins
    // the multiplexers.
    if (!list->registerRequestId(std::static_pointer_cast<TATask>(shared_from_this()))) {
        failWithString("%@", TARequestResponseTask::kNoFreeRequestIdText);
        return;
    }
    registerAsDemultiplexer();
    list->addMultiplexer(shared_from_this());
}

void TAConversationTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    log("Received message of type %d (%@)", message->type(), message->className());
    // Stored first, so a delegate asking for lastIncomingMessage() gets this reply.
    incomingMessages_.push_back(message);
    if (delegate_) delegate_->conversationTask(*this, message);
    TATask::messageReceived(message);
}
