// The self-sizing layout of an alert: heading and body right of the icon
// column, the entry field or progress bar under the body, the window
// message under them in the same column, OK flush right,
// Cancel left of it, the auxiliary button next to the icon column, the
// window grown (never shrunk) to fit. A sheet without an icon has no icon
// column: its text starts at the left margin. A pure function in content
// coordinates (origin bottom left, y up); absent parts count as size 0.
#pragma once

#include "interface-kit/QSGeometry.h"

struct QSSheetLayoutInput {
    QSSize content;       // the content view's current size
    QSSize ok, cancel, aux;
    bool hasHeading = true;
    QSSize heading;       // measured text: width, height
    QSSize body;
    QSSize accessory;     // the entry field or progress bar; its height counts
    QSSize message;       // the window message (a date, a title), wrapped to the text column
    bool hasIcon = true;
};

struct QSSheetLayout {
    QSSize content;       // the size the content must have
    QSRect heading, body, accessory, message, ok, cancel, aux;
};

// Where heading and body start and how far the buttons sit from the edges.
inline constexpr double kSheetTextLeft = 110;
inline constexpr double kSheetAuxLeft = 104;
inline constexpr double kSheetTextLeftWithoutIcon = 20;
inline constexpr double kSheetTextRightMargin = 20;
inline constexpr double kSheetButtonBottom = 12;
inline constexpr double kSheetOkRightMargin = 18;
inline constexpr double kSheetTopMargin = 15;
inline constexpr double kSheetHeadingBodyGap = 8;
inline constexpr double kSheetMaxHeadingHeight = 240;

QSSheetLayout qsSheetLayout(const QSSheetLayoutInput& in);
