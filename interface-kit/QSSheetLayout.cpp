#include "interface-kit/QSSheetLayout.h"

#include <algorithm>

QSSheetLayout qsSheetLayout(const QSSheetLayoutInput& in) {
    // Button row: text column, gaps between the buttons and the right margin.
    double neededWidth = in.ok.width + kSheetTextLeft + 12 + in.cancel.width + 12 + in.aux.width + 24;
    double headingHeight = in.hasHeading ? std::min(in.heading.height, kSheetMaxHeadingHeight) : 0;
    double top = headingHeight + kSheetTopMargin;
    double neededHeight = top + kSheetHeadingBodyGap + in.body.height + 20 + in.ok.height + 20;

    QSSheetLayout out;
    out.content = {std::max(in.content.width, neededWidth), std::max(in.content.height, neededHeight)};
    double bw = out.content.width, bh = out.content.height;
    out.heading = {kSheetTextLeft, bh - kSheetTopMargin - headingHeight, in.hasHeading ? in.heading.width : 0,
                   headingHeight};
    out.body = {kSheetTextLeft, out.heading.y - kSheetHeadingBodyGap - in.body.height, in.body.width,
                in.body.height};
    out.aux = {kSheetAuxLeft, kSheetButtonBottom, in.aux.width, in.aux.height};
    out.ok = {bw - kSheetOkRightMargin - in.ok.width, kSheetButtonBottom, in.ok.width, in.ok.height};
    out.cancel = {out.ok.x - in.cancel.width, kSheetButtonBottom, in.cancel.width, in.cancel.height};
    return out;
}
