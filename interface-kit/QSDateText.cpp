#include "interface-kit/QSDateText.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

namespace {

// The locale's long date without its weekday and with short month names.
// The weekday goes with the separator on either side of it, so locales that
// write it last ("yyyy. MMMM d., dddd") or after an Arabic comma keep none.
QString mediumDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("[,\\x{060C}]?\\s*d{4}[,.\\x{060C}]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

}  // namespace

QString QSDateStyle::format(const QDateTime& when) const {
    const QLocale locale;
    QString d;
    if (date == Short) d = locale.toString(when.date(), QLocale::ShortFormat);
    if (date == Medium) d = locale.toString(when.date(), mediumDateFormat(locale));
    if (date == Long) d = locale.toString(when.date(), QLocale::LongFormat);
    QString t;
    if (time) {
        static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
        t = locale.toString(when.time(), locale.timeFormat(QLocale::ShortFormat).remove(seconds));
    }
    if (d.isEmpty()) return t;
    return t.isEmpty() ? d : QCoreApplication::translate("QSDateStyle", "%1, %2").arg(d, t);
}

QString QSDateStyle::format(QSDate when) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return format(QDateTime::fromMSecsSinceEpoch(ms));
}
