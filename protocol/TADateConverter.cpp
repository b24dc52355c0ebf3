/*
 * Converts between 1904-based catalog dates and TADate by offsetting from one shared reference
 * date.
 */
#include "protocol/TADateConverter.h"

TADate TADateConverter::referenceDate1904() {
    return TADate(std::chrono::seconds(-tamo::files::kSecondsFrom1904To1970));
}

std::optional<TADate> TADateConverter::convertUTCToNSDate(const tamo::files::UTCDateTime& date) {
    if (date.isZero()) return std::nullopt;
    const std::int64_t seconds = (std::int64_t(date.highSeconds) << 32) | date.lowSeconds;
    return referenceDate1904() + std::chrono::seconds(seconds);
}

std::uint64_t TADateConverter::convertNSDateToUTC(std::optional<TADate> date) {
    if (!date) return 0;
    const std::int64_t ms = (*date - referenceDate1904()).count();
    if (ms <= 0) return 0;
    // 48.16 fixed point from milliseconds, truncated: ms * 65536 / 1000 without overflow.
    const std::uint64_t m = std::uint64_t(ms);
    // 65536 / 1000 reduces to 8192 / 125. Splitting off the remainder keeps the fraction: 1001 ms
    // gives 8 * 8192 + 8192 / 125 = 65601.
    return (m / 125) * 8192 + (m % 125) * 8192 / 125;
}
