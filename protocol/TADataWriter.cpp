#include "protocol/TADataWriter.h"

#include <cmath>
#include <limits>

#include "foundation/QSException.h"

namespace {
// Largest value the variable-length integer writes in its one-byte form.
constexpr std::uint64_t kMaxOneByteVariableInt = 0xFF;

[[noreturn]] void raiseInvalidEncoding() { throw TAInternalInconsistencyException(kTAInvalidEncodingReason); }
}  // namespace

TADate TADateFromTimePoint(std::chrono::system_clock::time_point date) {
    using namespace std::chrono;
    // Integer rounding on the clock's own ticks: exact where a double is not.
    constexpr auto kTicksPerMs = duration_cast<system_clock::duration>(milliseconds(1)).count();
    const auto ticks = date.time_since_epoch().count();
    auto ms = ticks / kTicksPerMs;
    auto rest = ticks % kTicksPerMs;
    if (rest >= 0 ? rest * 2 >= kTicksPerMs : -rest * 2 >= kTicksPerMs) ms += ticks >= 0 ? 1 : -1;
    return TADate(milliseconds(ms));
}

TADate TADateFromSecondsSince1970(double seconds) {
    const double ms = std::round(seconds * 1000.0);  // halves away from zero
    // What a 64-bit count cannot hold is not a date the protocol can carry.
    if (!std::isfinite(ms) || ms < -9.2e18 || ms > 9.2e18) raiseInvalidEncoding();
    return TADate(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

namespace TADataWriter {

void appendTASmallData(Bytes& d, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kTAMaxSmallDataLength) raiseInvalidEncoding();
    appendUnsignedChar(d, std::uint8_t(bytes.size()));
    appendBytes(d, bytes);
}

void appendTAData(Bytes& d, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kTAMaxDataLength) raiseInvalidEncoding();
    appendUnsignedShort(d, std::uint16_t(bytes.size()));
    appendBytes(d, bytes);
}

void appendTABigData(Bytes& d, std::span<const std::uint8_t> bytes) {
    // A length the 32-bit prefix cannot hold would be read back as another
    // length and corrupt everything after it.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) raiseInvalidEncoding();
    appendUnsignedLong(d, std::uint32_t(bytes.size()));
    appendBytes(d, bytes);
}

namespace {
std::span<const std::uint8_t> utf8(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
}  // namespace

void appendTASmallString(Bytes& d, std::string_view s) { appendTASmallData(d, utf8(s)); }
void appendTAString(Bytes& d, std::string_view s) { appendTAData(d, utf8(s)); }
void appendTABigString(Bytes& d, std::string_view s) { appendTABigData(d, utf8(s)); }

void appendTADate(Bytes& d, std::optional<TADate> date) {
    appendLongLong(d, date ? date->time_since_epoch().count() : 0);
}

void appendTAVariableInt(Bytes& d, std::uint64_t value) {
    if (value <= kMaxOneByteVariableInt) {
        appendUnsignedChar(d, 1);
        appendUnsignedChar(d, std::uint8_t(value));
    } else {
        appendUnsignedChar(d, 8);
        appendUnsignedLongLong(d, value);
    }
}

}  // namespace TADataWriter
