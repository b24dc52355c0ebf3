// A message about another request, whose id leads the payload: the base of
// the cancel (300), fail (301) and did-cancel (303) messages. Receivers
// route it by the contained request id rather than by its own.
// Subclasses with more fields call serialize()/deserialize() of this class
// first, or read the contained id themselves with readTARequestId().
#pragma once

#include "protocol/TAMessage.h"

class TARequestIdContainerMessage : public TAMessage {
public:
    using TAMessage::TAMessage;

    std::uint16_t containedRequestId() const { return containedRequestId_; }
    void setContainedRequestId(std::uint16_t id) { containedRequestId_ = id; }

    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::uint16_t containedRequestId_ = 0;
};
