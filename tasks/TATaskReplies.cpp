/*
 * Builds the control messages the task engine sends by itself and finds the request an incoming
 * message concerns. The builders return a new message as the base type, with its fields already
 * set, so callers need no concrete message class.
 */
#include "tasks/TATaskReplies.h"

#include <chrono>

#include "protocol/TAControlMessages.h"
#include "protocol/TARequestIdContainerMessage.h"

namespace {

// T must offer setContainedRequestId(). The id set here names the request spoken about, not the
// message's own id.
template <typename T>
std::shared_ptr<TAMessage> about(std::uint16_t rid) {
    auto message = std::make_shared<T>();
    message->setContainedRequestId(rid);
    return message;
}

}  // namespace

namespace TATaskReplies {

std::shared_ptr<TAMessage> genericSuccess() { return std::make_shared<SC_GENERIC_SUCCESS_MSG>(); }

std::shared_ptr<TAMessage> cancelRequest(std::uint16_t rid) { return about<G_CANCEL_REQUEST_MSG>(rid); }

std::shared_ptr<TAMessage> failRequest(std::uint16_t rid, const std::string& errorString) {
    auto message = std::make_shared<G_FAIL_REQUEST_MSG>();
    message->setContainedRequestId(rid);
    message->setErrorString(errorString);
    return message;
}

std::shared_ptr<TAMessage> didCancelRequest(std::uint16_t rid) { return about<G_DID_CANCEL_REQUEST_MSG>(rid); }

std::shared_ptr<TAMessage> ping(std::int64_t sentMilliseconds) {
    auto message = std::make_shared<G_PING_MSG>();
    message->setTimestamp1(TADate{std::chrono::milliseconds(sentMilliseconds)});
    return message;
}

// The cast tells the two cases apart by class, not by type number: a cancel with its own id 9
// about request 4 routes to 4.
std::uint16_t routingRequestId(const TAMessage& message) {
    if (auto container = dynamic_cast<const TARequestIdContainerMessage*>(&message))
        return container->containedRequestId();
    return message.requestId();
}

}  // namespace TATaskReplies
