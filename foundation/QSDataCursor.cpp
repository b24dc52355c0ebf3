/*
 * Reads big-endian numbers, raw bytes and length-prefixed blobs from a buffer, and appends the
 * same forms to one. The integer readers go through readSpan, which has require() test the range
 * before the position moves, so a failed read leaves the cursor where it was. readQSData reads
 * twice and therefore restores the position itself. QSDataWriter mirrors the layout.
 */
#include "foundation/QSDataCursor.h"

#include <cstring>

#include "foundation/QSException.h"

QSDataCursor::QSDataCursor(std::span<const std::uint8_t> bytes) { resetWithData(bytes); }
QSDataCursor::QSDataCursor(std::shared_ptr<const Bytes> data) { resetWithData(std::move(data)); }

// data_ has to go because bytes() and reset() prefer it to view_. Dropping it may free the old
// buffer, so `bytes` must not point into that unless another owner holds it.
void QSDataCursor::resetWithData(std::span<const std::uint8_t> bytes) {
    data_.reset();
    view_ = bytes;
    reset();
}

// A null pointer leaves an empty cursor: reset() then takes its length from the view cleared here.
void QSDataCursor::resetWithData(std::shared_ptr<const Bytes> data) {
    data_ = std::move(data);
    view_ = {};
    reset();
}

void QSDataCursor::reset() {
    position_ = 0;
    length_ = data_ ? data_->size() : view_.size();
}

void QSDataCursor::skip(std::size_t n) {
    // Saturate rather than wrap: a skip past the end leaves nothing to read.
    position_ = n > SIZE_MAX - position_ ? SIZE_MAX : position_ + n;
}

// The position is compared first because skip() can leave it past the length, where length_ -
// position_ would wrap to a huge number. With length 10 and position 8, n = 2 passes and n = 3
// raises; after a skip to 12 even n = 0 raises.
void QSDataCursor::require(std::size_t n) const {
    if (position_ > length_ || n > length_ - position_) {
        throw QSRangeException("read of " + std::to_string(n) + " bytes at " + std::to_string(position_) +
                               " past the end (" + std::to_string(length_) + ")");
    }
}

void QSDataCursor::readBytes(std::size_t n, void* destination) {
    require(n);
    // An empty buffer may have a null pointer, which memcpy does not allow even for no bytes.
    if (n) std::memcpy(destination, bytes() + position_, n);
    position_ += n;
}

std::span<const std::uint8_t> QSDataCursor::readSpan(std::size_t n) {
    require(n);
    std::span<const std::uint8_t> s(bytes() + position_, n);
    position_ += n;
    return s;
}

Bytes QSDataCursor::readDataOfLength(std::size_t n) {
    auto s = readSpan(n);
    return Bytes(s.begin(), s.end());
}

Bytes QSDataCursor::readAllAsData() { return readDataOfLength(bytesRemaining()); }

std::optional<std::string> QSDataCursor::readAllAsString() {
    Bytes b = readAllAsData();
    std::string s(b.begin(), b.end());
    if (!isValidUTF8(s)) return std::nullopt;
    return s;
}

void QSDataCursor::appendRemainingDataToData(Bytes& out) {
    auto s = readSpan(bytesRemaining());
    out.insert(out.end(), s.begin(), s.end());
}

namespace {
template <typename U>
U readBigEndian(const std::uint8_t* p) {
    U v = 0;
    // 0x01 0x02 gives 1, then 1 * 256 + 2 = 258. The cast is needed because shifting a small type
    // yields an int.
    for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | p[i]);
    return v;
}
}  // namespace

std::int8_t QSDataCursor::readChar() { return static_cast<std::int8_t>(readUnsignedChar()); }
std::uint8_t QSDataCursor::readUnsignedChar() { return readSpan(1)[0]; }
std::int16_t QSDataCursor::readShort() { return static_cast<std::int16_t>(readUnsignedShort()); }
std::uint16_t QSDataCursor::readUnsignedShort() { return readBigEndian<std::uint16_t>(readSpan(2).data()); }
std::int32_t QSDataCursor::readLong() { return static_cast<std::int32_t>(readUnsignedLong()); }
std::uint32_t QSDataCursor::readUnsignedLong() { return readBigEndian<std::uint32_t>(readSpan(4).data()); }
std::int64_t QSDataCursor::readLongLong() { return static_cast<std::int64_t>(readUnsignedLongLong()); }
std::uint64_t QSDataCursor::readUnsignedLongLong() {
    // Most significant half first, whatever the processor.
    const std::uint8_t* p = readSpan(8).data();
    return (std::uint64_t(readBigEndian<std::uint32_t>(p)) << 32) | readBigEndian<std::uint32_t>(p + 4);
}

std::optional<Bytes> QSDataCursor::readQSData() {
    std::size_t start = position_;
    std::uint32_t n = readUnsignedLongInt();
    if (n == 0) return std::nullopt;
    if (n > bytesRemaining()) {
        // Back to before the length, so the blob stays unread as a whole; require() then counts
        // its 4 length bytes too.
        position_ = start;
        require(std::size_t(n) + 4);  // raises before anything is allocated
    }
    return readDataOfLength(n);
}

std::optional<std::string> QSDataCursor::readQSString() {
    auto d = readQSData();
    if (!d) return std::nullopt;
    std::string s(d->begin(), d->end());
    // An empty answer means a zero length or bytes that are not UTF-8; the blob is consumed in
    // both cases.
    if (!isValidUTF8(s)) return std::nullopt;
    return s;
}

namespace QSDataWriter {
namespace {
template <typename U>
void appendBigEndian(Bytes& d, U v) {
    // Highest byte first: for 32 bits the shifts are 24, 16, 8 and 0, so 258 becomes 00 00 01 02.
    for (int shift = int(sizeof(U) * 8) - 8; shift >= 0; shift -= 8) d.push_back(std::uint8_t(v >> shift));
}
}  // namespace

void appendChar(Bytes& d, std::int8_t v) { d.push_back(std::uint8_t(v)); }
void appendUnsignedChar(Bytes& d, std::uint8_t v) { d.push_back(v); }
void appendShort(Bytes& d, std::int16_t v) { appendBigEndian(d, std::uint16_t(v)); }
void appendUnsignedShort(Bytes& d, std::uint16_t v) { appendBigEndian(d, v); }
void appendLong(Bytes& d, std::int32_t v) { appendBigEndian(d, std::uint32_t(v)); }
void appendUnsignedLong(Bytes& d, std::uint32_t v) { appendBigEndian(d, v); }
void appendLongLong(Bytes& d, std::int64_t v) { appendUnsignedLongLong(d, std::uint64_t(v)); }
void appendUnsignedLongLong(Bytes& d, std::uint64_t v) {
    appendBigEndian(d, std::uint32_t(v >> 32));
    appendBigEndian(d, std::uint32_t(v));
}
void appendBytes(Bytes& d, std::span<const std::uint8_t> bytes) { d.insert(d.end(), bytes.begin(), bytes.end()); }
void appendQSData(Bytes& d, const std::optional<Bytes>& data) {
    std::size_t n = data ? data->size() : 0;
    appendUnsignedLong(d, std::uint32_t(n));
    if (n) appendBytes(d, *data);
}
void appendQSString(Bytes& d, const std::optional<std::string>& s) {
    std::size_t n = s ? s->size() : 0;
    appendUnsignedLong(d, std::uint32_t(n));
    if (n) d.insert(d.end(), s->begin(), s->end());
}
}  // namespace QSDataWriter
