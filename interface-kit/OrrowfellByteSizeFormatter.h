// Byte counts as people read them ("1.2 MB"), for size columns.
#pragma once

#include <QString>
#include <QVariant>

class OrrowfellByteSizeFormatter {
public:
    // The value's unsigned 64-bit reading, human readable; empty for a value
    // that is no number (a folder has no size).
    static QString stringForObjectValue(const QVariant& value);
};
