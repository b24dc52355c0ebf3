/*
 * Splits a duration into units from years down to seconds for display, and rounds dates to an
 * interval. Each takeOff call shrinks the same remainder, so the units have to be taken from
 * largest to smallest.
 */
#include "foundation/QSDateAdditions.h"

#include <cmath>
#include <cstdint>

#include "foundation/PlistValue.h"
#include "foundation/QSFormat.h"

namespace {

constexpr double kSecondsPerYear = 31536000;  // 365 days; leap days are not counted
constexpr double kSecondsPerWeek = 604800;
constexpr double kSecondsPerDay = 86400;
constexpr double kSecondsPerHour = 3600;
constexpr double kSecondsPerMinute = 60;

// Whole units of `size` taken off `rest`, truncated toward zero.
long long takeOff(double& rest, double size) {
    double whole = std::trunc(rest / size);
    rest -= whole * size;
    return static_cast<long long>(whole);
}

}  // namespace

std::string qs_elapsedTimeString(double seconds, bool showSeconds) {
    if (seconds == 0) return "0 sec.";
    double rest = seconds;
    // 400 days give 1 year and leave 35 days, which are 5 weeks: "1 year 5 weeks ". Each unit's
    // text ends in a space, and the last one keeps it.
    long long years = takeOff(rest, kSecondsPerYear);
    long long weeks = takeOff(rest, kSecondsPerWeek);
    long long days = takeOff(rest, kSecondsPerDay);
    long long hours = takeOff(rest, kSecondsPerHour);
    long long minutes = takeOff(rest, kSecondsPerMinute);
    // Rounded up so that a fraction still shows: 0.2 gives "1 sec. ".
    auto secs = static_cast<long long>(std::ceil(rest));
    std::string out;
    if (years >= 1) out += qsFormat(years == 1 ? "%d year " : "%d years ", years);
    if (weeks >= 1) out += qsFormat(weeks == 1 ? "%d week " : "%d weeks ", weeks);
    if (days >= 1) out += qsFormat(days == 1 ? "%d day " : "%d days ", days);
    if (hours >= 1) out += qsFormat(hours == 1 ? "%d hr " : "%d hrs ", hours);
    if (minutes >= 1) out += qsFormat("%d min. ", minutes);
    if (showSeconds) {
        if (secs >= 1) out += qsFormat("%d sec. ", secs);
    } else if (years == 0 && weeks == 0 && days == 0 && hours == 0 && minutes == 0) {
        return "< 1 minute";
    }
    return out;
}

double qs_secondsFromNow(QSDate date) {
    return std::chrono::duration<double>(date - std::chrono::system_clock::now()).count();
}

QSDate qs_dateRoundedDownToNearestInterval(QSDate date, double interval) {
    auto t = static_cast<std::int64_t>(std::nearbyint(PlistDate::fromTimePoint(date).secondsSince2001));
    auto i = static_cast<std::int64_t>(std::nearbyint(interval));
    // The remainder takes the sign of t, so dates on both sides move towards 0: with an interval
    // of 5, 17 becomes 15 and -7 becomes -5. The test for 0 avoids a division by zero.
    std::int64_t rounded = i == 0 ? t : t - t % i;
    return PlistDate{static_cast<double>(rounded)}.timePoint();
}
