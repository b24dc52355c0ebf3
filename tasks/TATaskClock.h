// The one clock of the task engine: seconds since 1 January 2001 UTC, the
// epoch the descriptors' times and the queue's send order are kept in.
// Tests replace it so elapsed times and throughput can be checked without
// sleeping.
#pragma once

#include <functional>

class TATaskClock {
public:
    using Source = std::function<double()>;

    // Seconds since the reference date, from the installed source.
    static double now();
    // Installs a source; an empty function restores the system clock.
    static void setSource(Source source);
    // The system clock, whatever source is installed.
    static double systemNow();
};
