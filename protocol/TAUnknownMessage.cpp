/*
 * Succeeds without reading the payload, so damaged content cannot fail the decode.
 */
#include "protocol/TAUnknownMessage.h"

bool TAUnknownMessage::deserialize(std::span<const std::uint8_t>, std::int16_t type) {
    setType(type);
    return true;
}
