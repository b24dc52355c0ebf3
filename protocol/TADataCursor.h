// The protocol's reader: the typed identifiers, length-prefixed data and
// strings, dates and variable-length integers that every message and stored
// partial-file record is made of, on top of the foundation cursor's
// big-endian integer readers. The matching writers are in TADataWriter.h.
//
// Readers check the range before they move and leave the position where it
// was when they raise: QSRangeException when a field runs past the end,
// TADataCursorInvalidDataException when the bytes are there but not allowed.
// Message decoders catch TAException, the base of both.
// Not thread-safe: one thread at a time, like its buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/QSDataCursor.h"
#include "foundation/QSException.h"

TA_DECLARE_EXCEPTION(TADataCursorInvalidDataException, TAException);

// A date on the wire: signed milliseconds since 1970-01-01 00:00:00 UTC.
// Kept at millisecond resolution so every value a peer sends is held exactly.
using TADate = std::chrono::sys_time<std::chrono::milliseconds>;

// Paths in messages are read with this maximum: the longest path the
// protocol carries.
inline constexpr int kTAMaxPathLength = 4096;

class TADataCursor : public QSDataCursor {
public:
    using QSDataCursor::QSDataCursor;
    // A cursor over a buffer it may compact: discardReadData() removes the
    // bytes already read from the buffer's front.
    explicit TADataCursor(std::shared_ptr<Bytes> growable);

    // Fixed-width fields.
    std::int8_t readTASInt1() { return readChar(); }
    std::uint8_t readTAUInt1() { return readUnsignedChar(); }
    std::int16_t readTASInt2() { return readShort(); }
    std::uint16_t readTAUInt2() { return readUnsignedShort(); }
    std::int32_t readTASInt4() { return readLong(); }
    std::uint32_t readTAUInt4() { return readUnsignedLong(); }
    std::int64_t readTASInt8() { return readLongLong(); }
    std::uint64_t readTAUInt8() { return readUnsignedLongLong(); }

    // Typed identifiers. Only the first three occur in the protocol.
    std::uint8_t readTAStreamId() { return readUnsignedChar(); }
    std::int16_t readTAMessageTypeId() { return readShort(); }
    std::uint16_t readTARequestId() { return readUnsignedShort(); }
    std::uint16_t readTAMessagePayloadLength() { return readUnsignedShort(); }
    std::uint8_t readTAChunkOptions() { return readUnsignedChar(); }
    std::uint16_t readTAServerConnectionId() { return readUnsignedShort(); }
    std::int16_t readTAClientTaskId() { return readShort(); }
    std::uint16_t readTAResponseId() { return readUnsignedShort(); }
    std::uint16_t readTAPrivateChatId() { return readUnsignedShort(); }
    std::uint8_t readTARankId() { return readUnsignedChar(); }
    // Written unsigned, read signed, as the peer has always done.
    std::int8_t readTAUserIconId() { return readChar(); }
    std::uint8_t readTAActivityType() { return readUnsignedChar(); }
    std::uint16_t readTAErrorCode() { return readUnsignedShort(); }

    // Length-prefixed data (1-, 2- and 4-byte lengths). A zero length is nil.
    std::optional<Bytes> readTASmallData();
    std::optional<Bytes> readTAData();
    std::optional<Bytes> readTABigData();

    // UTF-8 strings in the same forms. A zero length is the empty string;
    // bytes that are not valid UTF-8 are nil.
    std::optional<std::string> readTASmallString();
    std::optional<std::string> readTAString();
    std::optional<std::string> readTABigString();

    // readTAString, refusing an empty or nil result.
    std::string readTAStringNonNull();
    std::string readTASmallStringNonNull();
    // Refuses a length above `maximum` before reading anything.
    std::optional<std::string> readTAStringWithMax(int maximum);
    // Refuses a length of 0 or above `maximum`, and bytes that are not UTF-8:
    // a path that reads as nothing must never reach the file system.
    std::string readTAStringNonNullWithMax(int maximum);

    // Milliseconds since 1970; always a date (0 is the epoch).
    TADate readTADate();

    // One length byte n (0 to 8), then the value's low n bytes big-endian.
    std::uint64_t readTAVariableInt();

    // Removes the bytes before the position from the front of the growable
    // buffer; position 0, length the buffer's new length.
    void discardReadData();

private:
    // Reads a length-prefixed field whose length has `lengthBytes` bytes.
    std::optional<Bytes> readLengthPrefixed(int lengthBytes);
    std::optional<std::string> readLengthPrefixedString(int lengthBytes);

    std::shared_ptr<Bytes> growable_;
};
