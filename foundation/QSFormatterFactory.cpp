/*
 * Turns points in time and numbers into English text that does not depend on the locale. The
 * factory's date calls pick one of a fixed set of shared formatters by its format string, which is
 * then walked character by character against the broken-down local time. The number calls widen
 * their argument to 64 bits and end in one routine that takes a magnitude and a sign and puts in
 * the commas. The shared formatters are built on first use and only read afterwards, so no call
 * has to come before another.
 */
#include "foundation/QSFormatterFactory.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// The width counts only while zeros are kept: 7 at width 2 gives "07", and "7" when the leading
// zero is dropped.
std::string number(long value, int width, bool dropLeadingZero) {
    char buf[32];
    if (dropLeadingZero)
        std::snprintf(buf, sizeof buf, "%ld", value);
    else
        std::snprintf(buf, sizeof buf, "%0*ld", width, value);
    return buf;
}

// Takes the sign apart from the magnitude so that the digit count alone places the commas.
std::string grouped(std::uint64_t magnitude, bool negative) {
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits still to come, this one included, are a
        // multiple of three. For 1234567 that is at i = 1 (6 left) and i = 4 (3 left), giving
        // "1,234,567"; i > 0 keeps "123" from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

// The shared formatters, made on first use and never released.
const QSDateFormatter& shared(const char* format) {
    static const QSDateFormatter shortDate(QSFormatterFactory::kShortDateFormat),
        longDate(QSFormatterFactory::kLongDateFormat), dateOnly(QSFormatterFactory::kDateOnlyFormat),
        dateAtTime(QSFormatterFactory::kDateAtTimeFormat), shortDateAtTime(QSFormatterFactory::kShortDateAtTimeFormat),
        timeOnly(QSFormatterFactory::kTimeOnlyFormat);
    // The comparison is by text, not by pointer, and a format outside this list falls back to the
    // short date. A new format constant therefore has to be added both above and here.
    for (const auto* f : {&shortDate, &longDate, &dateOnly, &dateAtTime, &shortDateAtTime, &timeOnly})
        if (f->dateFormat() == format) return *f;
    return shortDate;
}

const QSNumberFormatter& sharedNumberFormatter() {
    static const QSNumberFormatter formatter;
    return formatter;
}

}  // namespace

std::string QSDateFormatter::stringFromDate(QSDate date) const {
    // Flooring first settles the direction of rounding: half a second before the epoch becomes
    // second -1, not 0.
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm tm{};
    // localtime_r fills our own tm, so threads formatting at once share no buffer. A time it
    // cannot convert gives an empty string.
    if (!localtime_r(&t, &tm)) return {};
    std::string out;
    for (std::size_t i = 0; i < format_.size(); ++i) {
        char c = format_[i];
        // A "%" that is the last character has no directive after it and is copied as it is.
        if (c != '%' || i + 1 >= format_.size()) {
            out += c;
            continue;
        }
        char d = format_[++i];
        bool noZero = false;
        // The "1" is a flag only if a directive follows. In a format ending in "%1" it stays the
        // directive itself and the default case prints "%1".
        if (d == '1' && i + 1 < format_.size()) {
            noZero = true;
            d = format_[++i];
        }
        // Hours 0 and 12 both read 12 on a twelve-hour clock; 13 gives 1.
        int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
        switch (d) {
        case 'a': out += std::string(kWeekdays[tm.tm_wday]).substr(0, 3); break;
        case 'A': out += kWeekdays[tm.tm_wday]; break;
        case 'b': out += std::string(kMonths[tm.tm_mon]).substr(0, 3); break;
        case 'B': out += kMonths[tm.tm_mon]; break;
        case 'd': out += number(tm.tm_mday, 2, noZero); break;
        case 'e': out += number(tm.tm_mday, 1, true); break;
        case 'H': out += number(tm.tm_hour, 2, noZero); break;
        case 'I': out += number(hour12, 2, noZero); break;
        // tm_yday and tm_mon count from 0, hence the + 1 here and for the month number.
        case 'j': out += number(tm.tm_yday + 1, 3, noZero); break;
        case 'm': out += number(tm.tm_mon + 1, 2, noZero); break;
        case 'M': out += number(tm.tm_min, 2, noZero); break;
        case 'p': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
        case 'S': out += number(tm.tm_sec, 2, noZero); break;
        case 'y': out += number(tm.tm_year % 100, 2, noZero); break;
        case 'Y': out += number(tm.tm_year + 1900L, 4, noZero); break;
        case 'Z': out += tm.tm_zone ? tm.tm_zone : ""; break;
        case 'z': {
            // The offset is in seconds east of UTC, reduced here to minutes. The sign is printed
            // apart from the hours because half an hour west, -1800, is -30 minutes and its hour
            // part is 0; this way it still reads "-0030".
            long off = tm.tm_gmtoff / 60;
            char buf[48];
            std::snprintf(buf, sizeof buf, "%c%02ld%02ld", off < 0 ? '-' : '+', std::labs(off) / 60, std::labs(off) % 60);
            out += buf;
            break;
        }
        case '%': out += '%'; break;
        // An unknown directive is put back as written, with its "1" flag if it had one, so "%1q"
        // prints "%1q".
        default:
            out += '%';
            if (noZero) out += '1';
            out += d;
        }
    }
    return out;
}

std::string QSNumberFormatter::stringFromNumber(std::int64_t n) const {
    // The negation is done in unsigned arithmetic because the lowest int64 has no positive
    // counterpart; it comes out as the magnitude 9223372036854775808.
    std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    return grouped(magnitude, n < 0);
}

std::string QSNumberFormatter::stringFromNumber(std::uint64_t n) const { return grouped(n, false); }

std::string QSNumberFormatter::stringFromNumber(double n) const {
    if (std::isnan(n)) return "NaN";
    // The bytes are the infinity sign in UTF-8; positive infinity carries an explicit plus.
    if (std::isinf(n)) return n < 0 ? "-\xE2\x88\x9E" : "+\xE2\x88\x9E";
    // In the default rounding mode 2.5 gives 2 and 3.5 gives 4. The sign is taken from the rounded
    // value, so -0.4 prints "0" and not "-0".
    double r = std::nearbyint(n);
    // Converting a double beyond the range of uint64 is undefined, so magnitudes from 1.8e19, just
    // under 2^64, are all shown as that limit.
    if (std::fabs(r) >= 1.8e19) return grouped(static_cast<std::uint64_t>(1.8e19), r < 0);
    return grouped(static_cast<std::uint64_t>(std::fabs(r)), r < 0);
}

std::string QSFormatterFactory::formatShortDate(QSDate d) { return shared(kShortDateFormat).stringFromDate(d); }
std::string QSFormatterFactory::formatLongDate(QSDate d) { return shared(kLongDateFormat).stringFromDate(d); }
std::string QSFormatterFactory::formatDateOnly(QSDate d) { return shared(kDateOnlyFormat).stringFromDate(d); }
std::string QSFormatterFactory::formatDateAtTime(QSDate d) { return shared(kDateAtTimeFormat).stringFromDate(d); }
std::string QSFormatterFactory::formatShortDateAtTime(QSDate d) {
    return shared(kShortDateAtTimeFormat).stringFromDate(d);
}
std::string QSFormatterFactory::formatTimeOnly(QSDate d) { return shared(kTimeOnlyFormat).stringFromDate(d); }

// The cast picks the overload; a narrower integer would convert equally well to all three and the
// call would be ambiguous.
std::string QSFormatterFactory::formatShort(std::int16_t n) { return sharedNumberFormatter().stringFromNumber(std::int64_t(n)); }
std::string QSFormatterFactory::formatUnsignedShort(std::uint16_t n) {
    return sharedNumberFormatter().stringFromNumber(std::uint64_t(n));
}
std::string QSFormatterFactory::formatInt(std::int32_t n) { return sharedNumberFormatter().stringFromNumber(std::int64_t(n)); }
std::string QSFormatterFactory::formatUnsignedInt(std::uint32_t n) {
    return sharedNumberFormatter().stringFromNumber(std::uint64_t(n));
}
std::string QSFormatterFactory::formatLongLong(std::int64_t n) { return sharedNumberFormatter().stringFromNumber(n); }
std::string QSFormatterFactory::formatUnsignedLongLong(std::uint64_t n) {
    return sharedNumberFormatter().stringFromNumber(n);
}
