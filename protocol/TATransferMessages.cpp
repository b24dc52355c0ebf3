#include "protocol/TATransferMessages.h"

#include "protocol/TADataWriter.h"
#include "protocol/TAMessageClassRegistry.h"
#include "protocol/TAMessageFields.h"

using namespace TADataWriter;

TA_REGISTER_MESSAGE_CLASS(G_REQUEST_RESUME_MANIFEST_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_START_UPLOAD_MSG);
TA_REGISTER_MESSAGE_CLASS(G_REQUEST_TRANSFER_STREAM_MSG);
TA_REGISTER_MESSAGE_CLASS(G_TRANSFER_SIZE_MSG);
TA_REGISTER_MESSAGE_CLASS(SC_COLLIDING_FOLDERS_PROMPT_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_GUI_CALLOUT_EVENT_MSG);

Bytes G_REQUEST_RESUME_MANIFEST_MSG::serialize() const {
    Bytes payload;
    if (!TAMessageFields::appendPathList(payload, paths_)) return {};
    return payload;
}

bool G_REQUEST_RESUME_MANIFEST_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) { paths_ = TAMessageFields::readPathList(c); });
}

Bytes G_REQUEST_TRANSFER_STREAM_MSG::serialize() const {
    if (paths_.size() > TAMessageFields::kMaxPathListCount) return {};
    Bytes payload;
    appendUnsignedChar(payload, options_);
    appendUnsignedShort(payload, static_cast<std::uint16_t>(paths_.size()));
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        appendTAString(payload, paths_[i]);
        appendTAVariableInt(payload, i < offsets_.size() ? offsets_[i] : 0);
    }
    return payload;
}

bool G_REQUEST_TRANSFER_STREAM_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    paths_.clear();
    offsets_.clear();
    return decodeWith(payload, [&](TADataCursor& c) {
        options_ = static_cast<std::uint8_t>(c.readTASInt1());
        std::uint16_t count = c.readTAUInt2();
        for (std::uint16_t i = 0; i < count; ++i) {
            auto path = TAMessageFields::readPath(c);
            auto offset = c.readTAVariableInt();
            paths_.push_back(std::move(path));
            offsets_.push_back(offset);
        }
    });
}

Bytes G_TRANSFER_SIZE_MSG::serialize() const {
    Bytes payload;
    appendTAVariableInt(payload, transferSize_);
    return payload;
}

bool G_TRANSFER_SIZE_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) { transferSize_ = c.readTAVariableInt(); });
}

Bytes SC_COLLIDING_FOLDERS_PROMPT_MSG::serialize() const {
    Bytes payload;
    if (!TAMessageFields::appendPathList(payload, paths_)) return {};
    return payload;
}

bool SC_COLLIDING_FOLDERS_PROMPT_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) { paths_ = TAMessageFields::readPathList(c); });
}

Bytes CS_GUI_CALLOUT_EVENT_MSG::serialize() const {
    Bytes payload;
    appendLong(payload, eventCode_);
    return payload;
}

bool CS_GUI_CALLOUT_EVENT_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        eventCode_ = c.readTASInt4();
        if (eventCode_ == 0) throw TADataCursorInvalidDataException("illegitimate event code");
    });
}
