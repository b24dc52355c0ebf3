// The protocol's writers: the forms TADataCursor reads, appended big-endian
// to a growable buffer. Fixed-width integers come from QSDataWriter.
//
// A field too long for its length prefix is a programming error: the writer
// raises TAInternalInconsistencyException with kTAInvalidEncodingReason
// before appending anything of that field.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "foundation/QSBytes.h"
#include "foundation/QSDataCursor.h"
#include "protocol/TADataCursor.h"

inline constexpr const char* kTAInvalidEncodingReason =
    "The application generated invalid data which cannot be encoded according to the protocol.";

// Largest payloads of the length-prefixed forms: what their prefixes hold.
inline constexpr std::size_t kTAMaxSmallDataLength = 0xFF;
inline constexpr std::size_t kTAMaxDataLength = 0xFFFF;

// A date rounded to the wire's milliseconds, halves away from zero.
TADate TADateFromTimePoint(std::chrono::system_clock::time_point date);
// The same from seconds since 1970 (as the peer's date objects hold them).
TADate TADateFromSecondsSince1970(double seconds);

namespace TADataWriter {
using namespace QSDataWriter;

inline void appendTAStreamId(Bytes& d, std::uint8_t v) { appendUnsignedChar(d, v); }
inline void appendTAMessageTypeId(Bytes& d, std::int16_t v) { appendShort(d, v); }
inline void appendTARequestId(Bytes& d, std::uint16_t v) { appendUnsignedShort(d, v); }
inline void appendTAMessagePayloadLength(Bytes& d, std::uint16_t v) { appendUnsignedShort(d, v); }
inline void appendTAChunkOptions(Bytes& d, std::uint8_t v) { appendUnsignedChar(d, v); }
inline void appendTAServerConnectionId(Bytes& d, std::uint16_t v) { appendUnsignedShort(d, v); }
inline void appendTAClientTaskId(Bytes& d, std::int16_t v) { appendShort(d, v); }
inline void appendTAResponseId(Bytes& d, std::uint16_t v) { appendUnsignedShort(d, v); }
inline void appendTAPrivateChatId(Bytes& d, std::uint16_t v) { appendUnsignedShort(d, v); }
inline void appendTARankId(Bytes& d, std::uint8_t v) { appendUnsignedChar(d, v); }
inline void appendTAUserIconId(Bytes& d, std::uint8_t v) { appendUnsignedChar(d, v); }
inline void appendTAErrorCode(Bytes& d, std::uint16_t v) { appendUnsignedShort(d, v); }

// Length-prefixed data; nil and empty are both a zero length.
void appendTASmallData(Bytes& d, std::span<const std::uint8_t> bytes);
void appendTAData(Bytes& d, std::span<const std::uint8_t> bytes);
// No check beyond the 32-bit length itself.
void appendTABigData(Bytes& d, std::span<const std::uint8_t> bytes);

// Strings as their UTF-8 bytes in the matching data form.
void appendTASmallString(Bytes& d, std::string_view s);
void appendTAString(Bytes& d, std::string_view s);
void appendTABigString(Bytes& d, std::string_view s);

// Milliseconds since 1970; a nil date is 0.
void appendTADate(Bytes& d, std::optional<TADate> date);

// 0 to 255 as 01 and one byte; anything larger as 08 and eight bytes.
void appendTAVariableInt(Bytes& d, std::uint64_t value);
}  // namespace TADataWriter
