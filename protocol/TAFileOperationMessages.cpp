#include "protocol/TAFileOperationMessages.h"

#include "foundation/QSFormat.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAMessageClassRegistry.h"
#include "protocol/TAMessageFields.h"
#include "protocol/TAServerFileManager.h"

using namespace TADataWriter;
using TAMessageFields::readPath;

TA_REGISTER_MESSAGE_CLASS(CS_REQUEST_DIRECTORY_LISTING_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_REQUEST_ICON_LIST_MSG);
TA_REGISTER_MESSAGE_CLASS(SC_ICON_LIST_MSG);
TA_REGISTER_MESSAGE_CLASS(SC_FOLDER_TRANSFER_SIZE_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_RENAME_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_DELETE_FILE_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_MOVE_FILE_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_COPY_FILE_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_GET_FILE_INFO_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_GET_IN_PROGRESS_FILE_INFO_MSG);
TA_REGISTER_MESSAGE_CLASS(SC_ADVISORY_FILE_REMOVED_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_DIR_SIZE_REQUEST_MSG);
TA_REGISTER_MESSAGE_CLASS(SC_DIR_SIZE_RESPONSE_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_NEW_FOLDER_MSG);

// --- 1200 ---------------------------------------------------------------------

Bytes CS_REQUEST_DIRECTORY_LISTING_MSG::serialize() const {
    Bytes payload;
    appendTAString(payload, path_);
    appendUnsignedLong(payload, options_);
    return payload;
}

bool CS_REQUEST_DIRECTORY_LISTING_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        path_ = readPath(c);
        options_ = c.readTAUInt4();
    });
}

// --- 1220 / 1221 --------------------------------------------------------------

Bytes CS_REQUEST_ICON_LIST_MSG::serialize() const {
    Bytes payload;
    appendLong(payload, size_);
    appendUnsignedLong(payload, static_cast<std::uint32_t>(remoteIconRefs_.size()));
    for (auto ref : remoteIconRefs_) appendUnsignedLong(payload, ref);
    return payload;
}

bool CS_REQUEST_ICON_LIST_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        size_ = c.readTASInt4();
        std::uint32_t count = c.readTAUInt4();
        // The count is the peer's: the references must be there before anything is reserved.
        if (count > c.bytesRemaining() / 4)
            throw TADataCursorInvalidDataException("Invalid data. (icon reference count exceeds the payload)");
        remoteIconRefs_.clear();
        remoteIconRefs_.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) remoteIconRefs_.push_back(c.readTAUInt4());
    });
}

Bytes SC_ICON_LIST_MSG::serialize() const {
    Bytes payload;
    appendUnsignedLong(payload, size_);
    appendUnsignedLong(payload, static_cast<std::uint32_t>(iconDictionary_.size()));
    for (const auto& [ref, data] : iconDictionary_) {
        appendUnsignedLong(payload, ref);
        appendTAData(payload, data);
    }
    VLOG_DEBUG("SC_ICON_LIST sending %d bytes for %d icons", payload.size(), iconDictionary_.size());
    return payload;
}

bool SC_ICON_LIST_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        size_ = c.readTAUInt4();
        std::uint32_t count = c.readTAUInt4();
        iconDictionary_.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t ref = c.readTAUInt4();
            iconDictionary_[ref] = c.readTAData().value_or(Bytes{});
        }
        if (iconDictionary_.size() != count)
            throw TADataCursorInvalidDataException("Invalid data. (repeated icon reference)");
    });
}

// --- 1285 -----------------------------------------------------------------------

bool SC_FOLDER_TRANSFER_SIZE_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) { folderSize_ = c.readTAVariableInt(); });
}

// --- 1346 -----------------------------------------------------------------------

Bytes CS_RENAME_MSG::serialize() const {
    Bytes payload;
    appendTAString(payload, originalPath_);
    appendTASmallString(payload, newName_);
    return payload;
}

bool CS_RENAME_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t type) {
    if (type != kType) return false;
    return decodeWith(payload, [&](TADataCursor& c) {
        originalPath_ = readPath(c);
        newName_ = c.readTASmallStringNonNull();
        if (!TAServerFileManager::isSafeItemName(newName_))
            throw TADataCursorInvalidDataException("Invalid data. (the new name is not one item name)");
    });
}

std::string CS_RENAME_MSG::description() const {
    return qsFormat("{%@ @ %p: %@ --> %@}", className(), static_cast<const void*>(this), originalPath_, newName_);
}

// --- 1360 / 1361 / 1362 ---------------------------------------------------------

Bytes CS_DELETE_FILE_MSG::serialize() const {
    Bytes payload;
    if (!paths_ || !TAMessageFields::appendPathList(payload, *paths_)) return {};
    appendUnsignedChar(payload, kickTransfers_ ? 1 : 0);
    return payload;
}

bool CS_DELETE_FILE_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        paths_ = TAMessageFields::readPathList(c);
        kickTransfers_ = c.readTAUInt1() != 0;
    });
}

Bytes CS_MOVE_FILE_MSG::serialize() const {
    Bytes payload;
    if (!TAMessageFields::appendPathList(payload, paths_)) return {};
    appendTAString(payload, destinationDir_);
    appendUnsignedChar(payload, kickTransfers_ ? 1 : 0);
    return payload;
}

bool CS_MOVE_FILE_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        paths_ = TAMessageFields::readPathList(c);
        destinationDir_ = readPath(c);
        kickTransfers_ = c.readTAUInt1() != 0;
    });
}

Bytes CS_COPY_FILE_MSG::serialize() const {
    Bytes payload;
    if (!TAMessageFields::appendPathList(payload, paths_)) return {};
    appendTAString(payload, destinationDir_);
    return payload;
}

bool CS_COPY_FILE_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        paths_ = TAMessageFields::readPathList(c);
        destinationDir_ = readPath(c);
    });
}

// --- 1380 / 1385 ----------------------------------------------------------------

Bytes CS_GET_FILE_INFO_MSG::serialize() const {
    Bytes payload;
    appendTAString(payload, path_);
    appendUnsignedLong(payload, options_);
    return payload;
}

bool CS_GET_FILE_INFO_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        path_ = readPath(c);
        options_ = c.readTAUInt4();
    });
}

// --- 1382 -----------------------------------------------------------------------

Bytes SC_ADVISORY_FILE_REMOVED_MSG::serialize() const {
    Bytes payload;
    appendTAString(payload, path_);
    return payload;
}

bool SC_ADVISORY_FILE_REMOVED_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) { path_ = TAMessageFields::readUnboundedPath(c); });
}

std::string SC_ADVISORY_FILE_REMOVED_MSG::description() const {
    return qsFormat("{%@ @ %p: path: %@}", className(), static_cast<const void*>(this), path_);
}

// --- 1386 / 1387 / 1400 ---------------------------------------------------------

Bytes CS_DIR_SIZE_REQUEST_MSG::serialize() const {
    Bytes payload;
    appendTAString(payload, path_);
    return payload;
}

bool CS_DIR_SIZE_REQUEST_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) { path_ = readPath(c); });
}

Bytes SC_DIR_SIZE_RESPONSE_MSG::serialize() const {
    Bytes payload;
    appendTAVariableInt(payload, size_);
    return payload;
}

bool SC_DIR_SIZE_RESPONSE_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) { size_ = c.readTAVariableInt(); });
}

Bytes CS_NEW_FOLDER_MSG::serialize() const {
    Bytes payload;
    appendTAString(payload, path_);
    return payload;
}

bool CS_NEW_FOLDER_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) { path_ = readPath(c); });
}
