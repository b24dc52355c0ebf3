#include "tasks/TATaskReplies.h"

#include "protocol/TADataWriter.h"
#include "protocol/TAMessageClassRegistry.h"
#include "protocol/TARequestIdContainerMessage.h"

namespace {

// A message whose payload is already encoded, for a class this program
// does not carry.
class EncodedMessage final : public TAMessage {
public:
    EncodedMessage(std::int16_t type, Bytes payload) : TAMessage(type), payload_(std::move(payload)) {}
    Bytes serialize() const override { return payload_; }

private:
    Bytes payload_;
};

// An instance of the registered class, filled by decoding the payload, so
// it carries its class's own behaviour (priority, tests such as
// isFailureMessage()).
std::shared_ptr<TAMessage> make(const char* className, std::int16_t type, Bytes payload) {
    if (const auto* cls = TAMessageClassRegistry::shared().classNamed(className)) {
        auto message = cls->make();
        if (message && message->initWithType(type, payload)) return message;
    }
    return std::make_shared<EncodedMessage>(type, std::move(payload));
}

Bytes requestIdPayload(std::uint16_t rid) {
    Bytes payload;
    TADataWriter::appendTARequestId(payload, rid);
    return payload;
}

}  // namespace

namespace TATaskReplies {

std::shared_ptr<TAMessage> genericSuccess() { return make("SC_GENERIC_SUCCESS_MSG", kGenericSuccessType, {}); }

std::shared_ptr<TAMessage> cancelRequest(std::uint16_t rid) {
    return make("G_CANCEL_REQUEST_MSG", kCancelRequestType, requestIdPayload(rid));
}

std::shared_ptr<TAMessage> failRequest(std::uint16_t rid, const std::string& errorString) {
    Bytes payload = requestIdPayload(rid);
    TADataWriter::appendTAString(payload, errorString);
    return make("G_FAIL_REQUEST_MSG", kFailRequestType, std::move(payload));
}

std::shared_ptr<TAMessage> didCancelRequest(std::uint16_t rid) {
    return make("G_DID_CANCEL_REQUEST_MSG", kDidCancelRequestType, requestIdPayload(rid));
}

std::shared_ptr<TAMessage> ping(std::int64_t sentMilliseconds) {
    Bytes payload;
    TADataWriter::appendLongLong(payload, sentMilliseconds);
    TADataWriter::appendLongLong(payload, 0);
    return make("G_PING_MSG", kPingType, std::move(payload));
}

std::uint16_t routingRequestId(const TAMessage& message) {
    if (auto container = dynamic_cast<const TARequestIdContainerMessage*>(&message))
        return container->containedRequestId();
    return message.requestId();
}

}  // namespace TATaskReplies
