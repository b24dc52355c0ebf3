/*
 * Places the parts of an alert by plain arithmetic. It first sums what the button row and the text
 * column need, grows the content to that if it is smaller, then sets the texts downward from the
 * top edge and the buttons upward from the bottom. Each text rectangle is derived from the one
 * above it, so the order of computation matters.
 */
#include "interface-kit/QSSheetLayout.h"

#include <algorithm>

QSSheetLayout qsSheetLayout(const QSSheetLayoutInput& in) {
    const double textLeft = in.hasIcon ? kSheetTextLeft : kSheetTextLeftWithoutIcon;
    const double auxLeft = textLeft - (kSheetTextLeft - kSheetAuxLeft);
    // Button row: text column, gaps between the buttons and the right margin.
    double neededWidth = in.ok.width + textLeft + 12 + in.cancel.width + 12 + in.aux.width + 24;
    // A heading measured at 300 takes only 240 here, in the needed height as well as in its own
    // rectangle.
    double headingHeight = in.hasHeading ? std::min(in.heading.height, kSheetMaxHeadingHeight) : 0;
    double top = headingHeight + kSheetTopMargin;
    // The entry field or progress bar stands between the body and the buttons.
    double accessoryHeight = in.accessory.height > 0 ? in.accessory.height + kSheetHeadingBodyGap : 0;
    double messageHeight = in.message.height > 0 ? in.message.height + kSheetHeadingBodyGap : 0;
    double neededHeight =
        top + kSheetHeadingBodyGap + in.body.height + accessoryHeight + messageHeight + 20 + in.ok.height + 20;

    QSSheetLayout out;
    out.content = {std::max(in.content.width, neededWidth), std::max(in.content.height, neededHeight)};
    double bw = out.content.width, bh = out.content.height;
    // y grows upward, so each step down subtracts a height: in a content 200 high, a heading of 20
    // sits at 165 and a body of 40 at 117.
    out.heading = {textLeft, bh - kSheetTopMargin - headingHeight, in.hasHeading ? in.heading.width : 0,
                   headingHeight};
    out.body = {textLeft, out.heading.y - kSheetHeadingBodyGap - in.body.height, in.body.width, in.body.height};
    if (in.accessory.height > 0)
        out.accessory = {textLeft, out.body.y - kSheetHeadingBodyGap - in.accessory.height,
                         std::max(0.0, bw - textLeft - kSheetTextRightMargin), in.accessory.height};
    if (in.message.height > 0) {
        const double above = in.accessory.height > 0 ? out.accessory.y : out.body.y;
        out.message = {textLeft, above - kSheetHeadingBodyGap - in.message.height, in.message.width, in.message.height};
    }
    out.aux = {auxLeft, kSheetButtonBottom, in.aux.width, in.aux.height};
    out.ok = {bw - kSheetOkRightMargin - in.ok.width, kSheetButtonBottom, in.ok.width, in.ok.height};
    out.cancel = {out.ok.x - in.cancel.width, kSheetButtonBottom, in.cancel.width, in.cancel.height};
    return out;
}
