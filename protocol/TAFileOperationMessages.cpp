/*
 * Holds the field forms and message methods of the file operations that need more than a
 * declaration. Readers validate while decoding and throw on bad values, so a name or icon list
 * that breaks its rules fails the message.
 */
#include "protocol/TAFileOperationMessages.h"

#include "foundation/QSFormat.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAServerFileManager.h"

namespace TAField {

std::string ItemName::read(TADataCursor& c) {
    auto name = c.readTASmallStringNonNull();
    if (!TAServerFileManager::isSafeItemName(name))
        throw TADataCursorInvalidDataException("Invalid data. (the new name is not one item name)");
    return name;
}

IconDictionary::Value IconDictionary::read(TADataCursor& c) {
    const std::uint32_t count = c.readTAUInt4();
    Value icons;
    // Nothing is reserved from `count`, so an overstated count simply runs into the end of the
    // payload.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t ref = c.readTAUInt4();
        icons[ref] = c.readTAData().value_or(Bytes{});
    }
    // A repeated reference overwrites its map entry and leaves the map short: references 5, 7, 5
    // under count 3 give size 2 and are refused.
    if (icons.size() != count) throw TADataCursorInvalidDataException("Invalid data. (repeated icon reference)");
    return icons;
}

void IconDictionary::write(Bytes& out, const Value& icons) {
    TADataWriter::appendUnsignedLong(out, static_cast<std::uint32_t>(icons.size()));
    // The map yields references in ascending order, so equal dictionaries encode to equal bytes.
    for (const auto& [ref, data] : icons) {
        TADataWriter::appendUnsignedLong(out, ref);
        TADataWriter::appendTAData(out, data);
    }
    // The dictionary ends the payload: `out` is the whole payload by now.
    VLOG_DEBUG("SC_ICON_LIST sending %d bytes for %d icons", out.size(), icons.size());
}

}  // namespace TAField

bool CS_RENAME_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t type) {
    // Checked before any field is read, so a mismatch leaves both names as they were.
    if (type != kType) return false;
    return TADeclaredMessage::deserialize(payload, type);
}

std::string CS_RENAME_MSG::description() const {
    return qsFormat("{%@ @ %p: %@ --> %@}", className(), static_cast<const void*>(this), originalPath_, newName_);
}

std::string SC_ADVISORY_FILE_REMOVED_MSG::description() const {
    return qsFormat("{%@ @ %p: path: %@}", className(), static_cast<const void*>(this), path_);
}
