#include "protocol/TAFileItemMessages.h"

#include "foundation/QSFormat.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAMessageClassRegistry.h"
#include "protocol/TAMessageFields.h"

TA_REGISTER_MESSAGE_CLASS(SC_FILE_INFO_MSG);
TA_REGISTER_MESSAGE_CLASS(SC_ADVISORY_FILE_ADDED_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_SET_FILE_INFO_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_SET_IN_PROGRESS_FILE_INFO_MSG);

namespace {
// The payload of the added advisory and of the set request: the path, then
// the item's record with all its present fields; empty when there is no record.
Bytes pathThenRecord(const std::string& path, const std::shared_ptr<TAFileItem>& item) {
    if (!item) return {};
    auto record = item->asData();
    if (!record) return {};
    Bytes payload;
    TADataWriter::appendTAString(payload, path);
    payload.insert(payload.end(), record->begin(), record->end());
    return payload;
}
}  // namespace

bool SC_FILE_INFO_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t type) {
    if (type != kType) return false;
    fileItem_ = TAFileItem::fromData(payload);
    return fileItem_ != nullptr;
}

Bytes SC_ADVISORY_FILE_ADDED_MSG::serialize() const {
    return pathThenRecord(path_, fileItem_);
}

bool SC_ADVISORY_FILE_ADDED_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        path_ = TAMessageFields::readUnboundedPath(c);
        fileItem_ = TAFileItem::fromCursor(c);
        if (!fileItem_) throw TADataCursorInvalidDataException("Invalid data. (file item record)");
    });
}

std::string SC_ADVISORY_FILE_ADDED_MSG::description() const {
    return qsFormat("{%@ @ %p:\n     path: %@\n     fileItem: %@}", className(), static_cast<const void*>(this),
                    path_, fileItem_ ? fileItem_->description() : std::string("(null)"));
}

Bytes CS_SET_FILE_INFO_MSG::serialize() const {
    return pathThenRecord(path_, fileItem_);
}

bool CS_SET_FILE_INFO_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        path_ = TAMessageFields::readPath(c);
        fileItem_ = TAFileItem::fromCursor(c);
    });
}
