/*
 * Moves file item records between payload bytes and messages. The field reader turns an
 * undecodable record into an exception, which fails the whole decode, while the file information
 * reply reports the same failure through its return value.
 */
#include "protocol/TAFileItemMessages.h"

#include "foundation/QSFormat.h"

namespace TAField {

FileItemRecord::Value FileItemRecord::read(TADataCursor& c) {
    auto item = TAFileItem::fromCursor(c);
    if (!item) throw TADataCursorInvalidDataException("Invalid data. (file item record)");
    return item;
}

bool FileItemRecord::write(Bytes& out, const Value& item) {
    // Nothing is appended unless a record exists, so `out` is unchanged on false.
    auto record = item ? item->asData() : std::nullopt;
    if (!record) return false;
    out.insert(out.end(), record->begin(), record->end());
    return true;
}

}  // namespace TAField

bool SC_FILE_INFO_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t type) {
    // A wrong type leaves the earlier item in place; a failed decode below replaces it with null.
    if (type != kType) return false;
    fileItem_ = TAFileItem::fromData(payload);
    return fileItem_ != nullptr;
}

std::string SC_ADVISORY_FILE_ADDED_MSG::description() const {
    return qsFormat("{%@ @ %p:\n     path: %@\n     fileItem: %@}", className(), static_cast<const void*>(this),
                    path_, fileItem_ ? fileItem_->description() : std::string("(null)"));
}
