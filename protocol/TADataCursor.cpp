/*
 * Decodes variable-size fields by reading a length first and then that many bytes. The data
 * readers share readLengthPrefixed, and the string readers pass its result through textFrom, so
 * size checks and UTF-8 checks each sit in one place. The stricter string readers wrap these and
 * turn empty, malformed or overlong text into exceptions. A refusal made here rewinds to the start
 * of the field before raising.
 */
#include "protocol/TADataCursor.h"

#include <cstring>

#include "foundation/QSFormat.h"
#include "foundation/VarendalUtilities.h"

namespace {
// The largest length byte of a variable-length integer: a 64-bit value.
constexpr std::uint8_t kMaxVariableIntBytes = 8;

std::optional<std::string> textFrom(std::optional<Bytes> bytes) {
    // No bytes means a zero length, which is valid empty text; nullopt is left to mean malformed
    // UTF-8 alone.
    if (!bytes) return std::string();
    std::string s(bytes->begin(), bytes->end());
    if (!isValidUTF8(s)) return std::nullopt;
    return s;
}
}  // namespace

// The base is initialised first, so it copies the pointer before the member takes it by move; both
// then share one buffer.
TADataCursor::TADataCursor(std::shared_ptr<Bytes> growable)
    : QSDataCursor(std::shared_ptr<const Bytes>(growable)), growable_(std::move(growable)) {}

std::optional<Bytes> TADataCursor::readLengthPrefixed(int lengthBytes) {
    const std::size_t start = position();
    std::size_t n = lengthBytes == 1 ? readUnsignedChar() : lengthBytes == 2 ? readUnsignedShort() : readUnsignedLong();
    // The length field stays consumed, so the next read starts at the following field.
    if (n == 0) return std::nullopt;
    if (n > bytesRemaining()) {
        // Raise before allocating anything the peer asked for, with the
        // position back before the length field.
        unread(position() - start);
        // Counts the length field too, because the position is now in front of it.
        require(std::size_t(lengthBytes) + n);
    }
    return readDataOfLength(n);
}

std::optional<Bytes> TADataCursor::readTASmallData() { return readLengthPrefixed(1); }
std::optional<Bytes> TADataCursor::readTAData() { return readLengthPrefixed(2); }
std::optional<Bytes> TADataCursor::readTABigData() { return readLengthPrefixed(4); }

// Malformed text returns nullopt with the whole field consumed, so a caller can skip it and read
// on.
std::optional<std::string> TADataCursor::readLengthPrefixedString(int lengthBytes) {
    return textFrom(readLengthPrefixed(lengthBytes));
}

std::optional<std::string> TADataCursor::readTASmallString() { return readLengthPrefixedString(1); }
std::optional<std::string> TADataCursor::readTAString() { return readLengthPrefixedString(2); }
std::optional<std::string> TADataCursor::readTABigString() { return readLengthPrefixedString(4); }

std::string TADataCursor::readTAStringNonNull() {
    const std::size_t start = position();
    auto s = readTAString();
    if (!s || s->empty()) {
        unread(position() - start);
        throw TADataCursorInvalidDataException("Invalid data. (-readTAStringNotNull encountered null value)");
    }
    return *s;
}

std::string TADataCursor::readTASmallStringNonNull() {
    const std::size_t start = position();
    auto s = readTASmallString();
    if (!s || s->empty()) {
        unread(position() - start);
        throw TADataCursorInvalidDataException("Invalid data. (-readTASmallStringNotNull encountered null value)");
    }
    return *s;
}

std::optional<std::string> TADataCursor::readTAStringWithMax(int maximum) {
    // Peeks at the length and steps back, so readTAString can read the field whole. The limit
    // counts bytes, not characters.
    std::uint16_t n = readUnsignedShort();
    unread(2);
    if (int(n) > maximum) throw TADataCursorInvalidDataException("Invalid data. (-readTAStringWithMax: got overlong data)");
    return readTAString();
}

std::string TADataCursor::readTAStringNonNullWithMax(int maximum) {
    std::uint16_t n = readUnsignedShort();
    unread(2);
    if (n == 0) throw TADataCursorInvalidDataException("Invalid data. (-readTAStringNonNullWithMax encountered null value)");
    if (int(n) > maximum)
        throw TADataCursorInvalidDataException("Invalid data. (-readTAStringWithMax: got overlong data)");
    const std::size_t start = position();
    auto s = readTAString();
    // Zero was refused above, so nullopt here can only come from malformed UTF-8.
    if (!s) {
        unread(position() - start);
        throw TADataCursorInvalidDataException("Invalid data. (-readTAStringNonNullWithMax: got invalid UTF-8)");
    }
    return *s;
}

TADate TADataCursor::readTADate() { return TADate(std::chrono::milliseconds(readLongLong())); }

std::uint64_t TADataCursor::readTAVariableInt() {
    std::uint8_t n = readUnsignedChar();
    if (n > kMaxVariableIntBytes) {
        unread(1);
        throw QSRangeException(qsFormat("Invalid data. (-readTAVariableInt: length byte %d exceeds %d)", n,
                                        kMaxVariableIntBytes));
    }
    if (n > bytesRemaining()) {
        unread(1);
        require(std::size_t(n) + 1);
    }
    // Right-aligned in eight zero bytes: any shorter form a peer chooses.
    std::uint64_t value = 0;
    // Bytes 02 01 2C give 1 * 256 + 44 = 300; a length byte of 0 skips the loop and gives 0.
    for (std::uint8_t b : readSpan(n)) value = (value << 8) | b;
    return value;
}

// Needs the constructor that takes a growable buffer. Erasing shifts the unread bytes to the
// front, so the old position is stale until reset().
void TADataCursor::discardReadData() {
    TA_ASSERT(growable_ != nullptr);
    const std::size_t consumed = std::min(position(), growable_->size());
    growable_->erase(growable_->begin(), growable_->begin() + std::ptrdiff_t(consumed));
    reset();
}
