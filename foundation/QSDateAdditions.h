// Date helpers: the elapsed-time texts the connection and transfer windows
// show ("1 hr 1 min. "), and rounding a date down to a whole interval.
// Dates are std::chrono::system_clock time points. Stateless; any thread.
#pragma once

#include <chrono>
#include <string>

using QSDate = std::chrono::system_clock::time_point;

// "0 sec." for exactly 0; otherwise years, weeks, days, hours and minutes
// that are at least 1 ("%d year " / "%d years ", ..., "%d min. "), then
// with showSeconds the remaining seconds rounded up ("%d sec. "); without
// seconds a duration under a minute reads "< 1 minute".
std::string qs_elapsedTimeString(double seconds, bool showSeconds = false);

// Seconds from now until the date (negative for a date in the past).
double qs_secondsFromNow(QSDate date);

// The date rounded down to a whole multiple of `interval` seconds counted
// from 2001-01-01 00:00:00 UTC (both first rounded to whole seconds, ties
// to even); dates before that moment move towards it. An interval that
// rounds to 0 answers the date rounded to whole seconds.
QSDate qs_dateRoundedDownToNearestInterval(QSDate date, double interval);

namespace OrrowfellCoreDeprecatedNames {
inline double orrowFellSecondsFromNow(QSDate date) { return qs_secondsFromNow(date); }
}  // namespace OrrowfellCoreDeprecatedNames
