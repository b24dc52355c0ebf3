/*
 * Reads the value as an unsigned 64-bit count and leaves the wording to QSFileManager; unreadable
 * values give an empty string.
 */
#include "interface-kit/OrrowfellByteSizeFormatter.h"

#include "foundation/QSFileManager.h"

QString OrrowfellByteSizeFormatter::stringForObjectValue(const QVariant& value) {
    bool ok = false;
    qulonglong bytes = value.toULongLong(&ok);
    if (!value.isValid() || !ok) return {};
    return QString::fromStdString(QSFileManager::humanReadableSize(bytes));
}
