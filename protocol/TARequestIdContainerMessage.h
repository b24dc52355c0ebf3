// A message about another request, whose id leads the payload: the base of
// the cancel (300), fail (301) and did-cancel (303) messages. Receivers
// route it by the contained request id rather than by its own.
// Subclasses with more fields list fields() of this class first.
#pragma once

#include "protocol/TAMessageFields.h"

class TARequestIdContainerMessage : public TADeclaredMessage<TARequestIdContainerMessage> {
public:
    explicit TARequestIdContainerMessage(std::int16_t type) : TADeclaredMessage(type) {}

    std::uint16_t containedRequestId() const { return containedRequestId_; }
    void setContainedRequestId(std::uint16_t id) { containedRequestId_ = id; }

    static constexpr auto fields() {
        return std::tuple{field<TAField::UInt16>(&TARequestIdContainerMessage::containedRequestId_, "containedRequestId")};
    }

private:
    std::uint16_t containedRequestId_ = 0;
};
