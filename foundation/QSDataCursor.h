// A forward-reading cursor over bytes with big-endian readers. It does not
// copy: it either views bytes its owner keeps alive, or shares a growable
// buffer with a writer, whose appended bytes appear after reset().
// Not thread-safe: its owner confines it to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "foundation/QSBytes.h"
// isValidUTF8, which the string readers below apply, for their callers too.
#include "foundation/QSUTF8.h"

class QSDataCursor {
public:
    // Views `bytes`; the caller keeps them alive and unchanged while reading.
    explicit QSDataCursor(std::span<const std::uint8_t> bytes);
    // Shares a buffer that may grow; reset() picks up its new length.
    explicit QSDataCursor(std::shared_ptr<const Bytes> data);
    virtual ~QSDataCursor() = default;

    void resetWithData(std::span<const std::uint8_t> bytes);
    void resetWithData(std::shared_ptr<const Bytes> data);
    // Position 0 and the length read again from the buffer.
    void reset();

    std::size_t position() const { return position_; }
    std::size_t length() const { return length_; }
    bool hasMoreData() const { return position_ < length_; }
    // Never wraps: 0 once the position has been skipped past the length.
    std::size_t bytesRemaining() const { return position_ < length_ ? length_ - position_ : 0; }
    // Advances without looking; skipping past the end makes every later read fail.
    void skip(std::size_t n);

    // Raw readers: each checks the range first and leaves the position
    // unchanged when it raises QSRangeException.
    void readBytes(std::size_t n, void* destination);
    Bytes readDataOfLength(std::size_t n);
    // The bytes of the next n without copying; valid while the buffer is.
    std::span<const std::uint8_t> readSpan(std::size_t n);
    Bytes readAllAsData();
    // Empty when the rest is not valid UTF-8.
    std::optional<std::string> readAllAsString();
    void appendRemainingDataToData(Bytes& out);

    std::int8_t readChar();
    std::uint8_t readUnsignedChar();
    std::int16_t readShort();
    std::uint16_t readUnsignedShort();
    std::int32_t readLong();
    std::uint32_t readUnsignedLong();
    std::uint32_t readOSType() { return readUnsignedLong(); }
    std::int64_t readLongLong();
    std::uint64_t readUnsignedLongLong();

    // Older names, kept for callers that still use them.
    std::int32_t readLongInt() { return readLong(); }
    std::uint32_t readUnsignedLongInt() { return readUnsignedLong(); }
    std::int16_t readShortInt() { return readShort(); }
    std::uint16_t readUnsignedShortInt() { return readUnsignedShort(); }
    std::int64_t readLongLongInt() { return readLongLong(); }
    std::uint64_t readUnsignedLongLongInt() { return readUnsignedLongLong(); }

    // Blob form: a 32-bit length, then the bytes. A zero length is "nil".
    std::optional<Bytes> readQSData();
    std::optional<std::string> readQSString();
    // Image blobs (TIFF with LZW) are decoded by the application's image layer.

protected:
    const std::uint8_t* bytes() const { return data_ ? data_->data() : view_.data(); }
    // Raises QSRangeException unless n more bytes are there.
    void require(std::size_t n) const;
    // Moves the position back by n bytes already read.
    void unread(std::size_t n) { position_ = n > position_ ? 0 : position_ - n; }

private:
    std::shared_ptr<const Bytes> data_;
    std::span<const std::uint8_t> view_;
    std::size_t position_ = 0;
    std::size_t length_ = 0;
};

// The writing side: appends the same forms, big-endian, to a growable buffer.
namespace QSDataWriter {
void appendChar(Bytes& d, std::int8_t v);
void appendUnsignedChar(Bytes& d, std::uint8_t v);
void appendShort(Bytes& d, std::int16_t v);
void appendUnsignedShort(Bytes& d, std::uint16_t v);
void appendLong(Bytes& d, std::int32_t v);
void appendUnsignedLong(Bytes& d, std::uint32_t v);
inline void appendOSType(Bytes& d, std::uint32_t v) { appendUnsignedLong(d, v); }
void appendLongLong(Bytes& d, std::int64_t v);
void appendUnsignedLongLong(Bytes& d, std::uint64_t v);
void appendBytes(Bytes& d, std::span<const std::uint8_t> bytes);
// Blob: four zero bytes for empty or absent data.
void appendQSData(Bytes& d, const std::optional<Bytes>& data);
void appendQSString(Bytes& d, const std::optional<std::string>& s);
}  // namespace QSDataWriter
