// The formatters the whole system uses for dates and counts, so a date or
// a number reads the same in every window, log line and agent reply.
// Output is English with "," grouping whatever the locale (the agent runs
// under SSH with no locale set and must give the same texts). Dates are
// shown in the process's local time zone.
//
// A formatter is immutable once made, so the shared ones are used from any
// thread without a lock.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/QSDateAdditions.h"

// Formats dates with the calendar-date directives of the legacy format
// strings: %a %A %b %B %d %e %H %I %j %m %M %p %S %y %Y %Z %z %%, and a
// "1" between "%" and a numeric directive to drop its leading zero
// ("%1I" → "9"). %e is the day without a leading zero.
class QSDateFormatter {
public:
    explicit QSDateFormatter(std::string format) : format_(std::move(format)) {}
    const std::string& dateFormat() const { return format_; }
    std::string stringFromDate(QSDate date) const;

private:
    std::string format_;
};

// Whole numbers with thousands grouped by ",", as the pattern "###,##0";
// reals are rounded to whole numbers (ties to even).
class QSNumberFormatter {
public:
    static constexpr const char* kPattern = "###,##0";
    std::string format() const { return kPattern; }
    std::string stringFromNumber(std::int64_t n) const;
    std::string stringFromNumber(std::uint64_t n) const;
    std::string stringFromNumber(double n) const;
};

class QSFormatterFactory {
public:
    static constexpr const char* kShortDateFormat = "%m/%d/%Y";
    static constexpr const char* kLongDateFormat = "%a, %b %e, %Y, %1I:%M%p";
    static constexpr const char* kDateOnlyFormat = "%a, %b %e, %Y";
    static constexpr const char* kDateAtTimeFormat = "%a, %b %e, %Y, at %1I:%M%p";
    static constexpr const char* kShortDateAtTimeFormat = "%m/%d/%Y at %1I:%M%p";
    static constexpr const char* kTimeOnlyFormat = "%1I:%M";

    static std::string formatShortDate(QSDate date);
    static std::string formatLongDate(QSDate date);
    static std::string formatDateOnly(QSDate date);
    static std::string formatDateAtTime(QSDate date);
    static std::string formatShortDateAtTime(QSDate date);
    static std::string formatTimeOnly(QSDate date);

    static std::string formatShort(std::int16_t n);
    static std::string formatUnsignedShort(std::uint16_t n);
    static std::string formatInt(std::int32_t n);
    static std::string formatUnsignedInt(std::uint32_t n);
    static std::string formatLongLong(std::int64_t n);
    static std::string formatUnsignedLongLong(std::uint64_t n);

    // New formatters of each kind, for fields and cells of the interface.
    static QSDateFormatter shortDateFormatter() { return QSDateFormatter(kShortDateFormat); }
    static QSDateFormatter longDateFormatter() { return QSDateFormatter(kLongDateFormat); }
    static QSDateFormatter dateOnlyFormatter() { return QSDateFormatter(kDateOnlyFormat); }
    static QSDateFormatter dateAtTimeFormatter() { return QSDateFormatter(kDateAtTimeFormat); }
    static QSDateFormatter shortDateAtTimeFormatter() { return QSDateFormatter(kShortDateAtTimeFormat); }
    static QSDateFormatter timeOnlyFormatter() { return QSDateFormatter(kTimeOnlyFormat); }
    static QSNumberFormatter numberFormatter() { return QSNumberFormatter(); }
};
