#include "protocol/SC_TAMO_HELLO_MSG.h"

#include "foundation/VarendalLogger.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAMessageClassRegistry.h"
#include "protocol/TAMessageFields.h"
#include "protocol/TAServerFileManager.h"

TA_REGISTER_MESSAGE_CLASS(SC_TAMO_HELLO_MSG);

Bytes SC_TAMO_HELLO_MSG::serialize() const {
    auto home = TAServerFileManager::clientPathForPath(TAServerFileManager::homeFolder());
    auto root = TAServerFileManager::clientPathForPath("/");
    if (!home || !root) {
        VLOG_DEBUG("SC_TAMO_HELLO_MSG cannot name the home and root folders to the client");
        return {};
    }
    Bytes payload;
    TADataWriter::appendTAString(payload, *home);
    TADataWriter::appendTAString(payload, *root);
    TADataWriter::appendLong(payload, kSystemVersion);
    return payload;
}

bool SC_TAMO_HELLO_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        pathToHome_ = TAMessageFields::readPath(c);
        pathToRoot_ = TAMessageFields::readPath(c);
        macOSXVersion_ = c.readTASInt4();
    });
}
