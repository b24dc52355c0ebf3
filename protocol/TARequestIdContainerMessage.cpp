/*
 * Writes the contained request id as the entire payload and reads it back through decodeWith,
 * without looking at the message type passed in.
 */
#include "protocol/TARequestIdContainerMessage.h"

#include "protocol/TADataWriter.h"

Bytes TARequestIdContainerMessage::serialize() const {
    Bytes payload;
    TADataWriter::appendTARequestId(payload, containedRequestId_);
    return payload;
}

bool TARequestIdContainerMessage::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) { containedRequestId_ = c.readTARequestId(); });
}
