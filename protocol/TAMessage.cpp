/*
 * Receives a payload into a message: the type is stored, the length checked, then the class's own
 * deserialize runs. Failures of decoding end as a false result, so callers test the return value.
 */
#include "protocol/TAMessage.h"

#include "foundation/QSFormat.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TAFunctions.h"

bool TAMessage::initWithType(std::int16_t type, std::span<const std::uint8_t> payload) {
    type_ = type;
    // A payload of exactly the limit passes: by default 131072 bytes are accepted and 131073
    // dropped.
    if (payload.size() > maxMessageLength()) {
        VLOG_DEBUG("WARNING - message of type %d exceeds maximum length; dropping.", type);
        return false;
    }
    try {
        return deserialize(payload, type);
    } catch (const std::exception& e) {
        // A decoder that let its exception escape still only fails the
        // decode: the peer's bytes must never end the reading thread.
        VLOG_DEBUG("WARNING - message of type %d could not be decoded: %@", type, e.what());
        return false;
    }
}

bool TAMessage::deserialize(std::span<const std::uint8_t> payload, std::int16_t type) {
    type_ = type;
    return payload.empty();
}

// Catches TAException alone; other exceptions pass on to the caller. Fields that `read` stored
// before failing are not rolled back.
bool TAMessage::decodeWith(std::span<const std::uint8_t> payload, const std::function<void(TADataCursor&)>& read) {
    try {
        TADataCursor cursor(payload);
        read(cursor);
        return true;
    } catch (const TAException&) {
        return false;
    }
}

// typeid on the dereferenced object gives the derived class, so subclasses need no override.
std::string TAMessage::className() const { return TAClassName(typeid(*this)); }

std::string TAMessage::description() const {
    return qsFormat("<%@ %p (type %d)>", className(), static_cast<const void*>(this), type_);
}
