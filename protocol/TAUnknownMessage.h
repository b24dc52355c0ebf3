// The class of every received type id the receiving side does not know:
// decodes any payload (and keeps none of it), so the request it belongs to
// can still be answered or dropped by its routing.
#pragma once

#include "protocol/TAMessage.h"

class TAUnknownMessage : public TAMessage {
public:
    // No type of its own: it keeps the type it arrived with.
    static constexpr std::int16_t kType = 0;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;
    std::optional<std::string> humanReadableName() const override { return "Unknown message"; }
    std::optional<std::string> humanReadableDetails() const override {
        return "This version of Tamo does not understand this type of message.";
    }
};
