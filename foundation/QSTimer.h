// A stopwatch of wall-clock time, in seconds since 2001-01-01 as the
// platform's dates count them. Used by one thread at a time.
#pragma once

#include <string>

class QSTimer {
public:
    QSTimer() { restart(); }
    static QSTimer timer() { return QSTimer(); }
    // Moves the start to now; a stop already made stays.
    void start();
    void stop();
    // Runs again from now.
    void restart();
    // Stop minus start once stopped, else now minus start.
    double elapsed() const;
    // "%@ sec." with the elapsed seconds, e.g. "2.5 sec.".
    std::string elapsedTimeString() const;
    // "{QSTimer at 0x...: 2.5 sec. (running)}" or "(stopped)".
    std::string description() const;

private:
    static double now();
    double start_ = 0;
    double stop_ = 0;
};
