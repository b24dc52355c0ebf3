// Dates as the windows show them: the user's locale's own forms, made by one
// function for every window (the files list, Get Info, the resume-download
// and conflict windows, alerts), so a date reads the same everywhere. The
// time is the locale's short time without seconds. Logs and the agent keep
// the fixed English forms of QSFormatterFactory.
#pragma once

#include <QDateTime>
#include <QString>

#include "foundation/QSDateAdditions.h"

struct QSDateStyle {
    // Short: the locale's short date ("12/17/26"); Medium: its long date
    // without the weekday and with short month names ("Dec 17, 2026");
    // Long: with the weekday ("Thursday, December 17, 2026").
    enum Length { None, Short, Medium, Long };
    Length date = Medium;
    bool time = true;
    bool operator==(const QSDateStyle&) const = default;

    QString format(const QDateTime& when) const;
    QString format(QSDate when) const;
};
