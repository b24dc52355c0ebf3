#include "protocol/TAUnknownMessage.h"

#include "protocol/TAMessageClassRegistry.h"

bool TAUnknownMessage::deserialize(std::span<const std::uint8_t>, std::int16_t type) {
    setType(type);
    return true;
}

TA_REGISTER_MESSAGE_CLASS(TAUnknownMessage);
