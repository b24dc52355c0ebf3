/*
 * Draws and measures item view rows that have an image at the left and text beside it, on as many
 * lines as the row has height for. Painting lets the style draw the bare row, then adds the image
 * and the text itself. The placement of the text is computed in one method, which painting, the
 * displayed text and the tooltip share, so a tooltip decides from the same line breaking that
 * painting uses. The size hint and the editor both reserve the strip of image and gap. Frames are
 * computed with y up from the row's bottom left corner and then moved to the view's coordinates.
 */
#include "interface-kit/QSImageAndTextCell.h"

#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextLayout>
#include <QToolTip>

QSRect qsImageFrameForCellFrame(const QSRect& cellFrame, QSSize imageSize) {
    if (imageSize.isZero()) return {};
    // Rounding up keeps the image on whole points: a 16 high image in a 21 high cell sits at y 3,
    // leaving 3 below and 2 above. An image taller than the cell hangs over both edges.
    return {cellFrame.x + kImageAndTextCellGap, cellFrame.y + std::ceil((cellFrame.height - imageSize.height) / 2),
            imageSize.width, imageSize.height};
}

QSRect qsImageAndTextTextFrame(const QSRect& cellFrame, double imageWidth, double lineHeight, double wrappedHeight) {
    double strip = imageWidth + kImageAndTextCellGap;
    QSRect text{cellFrame.x + strip, cellFrame.y, cellFrame.width - strip, cellFrame.height};
    const double frame = text.height;
    double g = lineHeight;
    // A further line is given only if the text needs it and the frame is strictly higher than the
    // lines together. With a line height of 15 and text wrapped to 45, a frame of 40 gives 30, one
    // of 50 gives 45, and one of exactly 30 stays at a single line.
    if (wrappedHeight > lineHeight && frame > 2 * lineHeight) {
        g = 2 * lineHeight;
        while (wrappedHeight > g && frame > g + lineHeight) g += lineHeight;
    }
    // Centres the block of lines: 30 in a frame of 40 moves up by 5. A row too low for its text
    // keeps the full height.
    if (frame > g && g > 1) {
        text.y += (frame - g) / 2;
        text.height = g;
    }
    return text;
}

namespace {
// The icon size of table rows, in logical pixels.
int smallIconSide() { return QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize); }

// Divides the pixels by the image's device pixel ratio, so a 32 pixel image at ratio 2 measures
// 16, in the same units as the cell.
QSizeF logicalSize(const QImage& image) { return image.isNull() ? QSizeF(0, 0) : image.deviceIndependentSize(); }

// The text broken into at most `maxLines` lines of `width`; when the text
// needs more, the last line takes the rest and ends in "…".
QStringList linesFitting(const QString& text, const QFont& font, qreal width, int maxLines, Qt::TextElideMode mode,
                         bool* elided) {
    QFontMetricsF metrics(font);
    *elided = false;
    QStringList out;
    // The single-line case: elidedText returns text that fits unchanged, so the comparison tells
    // whether anything was cut. Only this case uses the caller's elide mode.
    if (maxLines <= 1 || (!text.contains(QChar::LineFeed) && metrics.horizontalAdvance(text) <= width)) {
        QString shown = metrics.elidedText(text, mode, width);
        *elided = shown != text;
        return {shown};
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width must be set before the line's length is read, since setting it decides where
        // the line breaks.
        line.setLineWidth(width);
        // The last line allowed takes all the remaining text, not just its own part, so that the
        // ellipsis stands for everything left out. It is compared with the simplified rest, so
        // collapsed spaces alone do not count as a cut.
        if (out.size() == maxLines - 1) {
            QString rest = text.mid(line.textStart()).simplified();
            QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
            *elided = shown != rest;
            out << shown;
            break;
        }
        // Trimming drops the space left at the break, which would shift centred or right-aligned
        // lines.
        out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}
}  // namespace

// The model's decoration comes first, as image, pixmap or icon, and the cell's own image serves
// when it has none. The null checks let an empty decoration fall through to that image.
QImage QSImageAndTextCell::imageForIndex(const QModelIndex& index, qreal devicePixelRatio) const {
    QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.canConvert<QImage>() && !decoration.value<QImage>().isNull()) return decoration.value<QImage>();
    if (decoration.canConvert<QPixmap>() && !decoration.value<QPixmap>().isNull())
        return decoration.value<QPixmap>().toImage();
    if (decoration.canConvert<QIcon>() && !decoration.value<QIcon>().isNull()) {
        // A ratio of 0 means the caller knows no device, so the application's ratio is used. An
        // icon is rendered at that ratio to stay sharp, while its logical size remains the style's
        // small icon size.
        qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : qApp->devicePixelRatio();
        int side = smallIconSide();
        return decoration.value<QIcon>().pixmap(QSize(side, side), ratio).toImage();
    }
    return image_;
}

double QSImageAndTextCell::stripWidth(const QModelIndex& index) const {
    // The gap counts even without an image, just as in qsImageAndTextTextFrame, so the two agree
    // on where the text starts.
    return logicalSize(imageForIndex(index)).width() + kImageAndTextCellGap;
}

QSImageAndTextCell::TextPlacement QSImageAndTextCell::placeText(const QStyleOptionViewItem& option,
                                                                const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QImage image = imageForIndex(index, opt.widget ? opt.widget->devicePixelRatioF() : 0);
    QRect cellRect = option.rect;
    // The row's own coordinates with y up, so the pure functions apply.
    QRect reference(0, 0, cellRect.width(), cellRect.height());
    QSRect cell{0, 0, double(cellRect.width()), double(cellRect.height())};
    double imageWidth = logicalSize(image).width();
    QFontMetricsF metrics(opt.font);
    double lineHeight = metrics.height();
    // In a column narrower than the strip the width would be negative, so it stops at 0.
    double textWidth = std::max(0.0, cell.width - imageWidth - kImageAndTextCellGap);
    // The height of 1 is nominal: the measured rectangle grows past it to the full height of the
    // wrapped text.
    double wrapped = metrics.boundingRect(QRectF(0, 0, textWidth, 1), Qt::TextWordWrap, opt.text).height();
    QSRect textFrame = qsImageAndTextTextFrame(cell, imageWidth, lineHeight, wrapped);
    TextPlacement out;
    out.frame = qsToQtRect(textFrame, reference).translated(cellRect.topLeft());
    // The small addition keeps a rounding error from losing a line, as when two lines divide to
    // 1.999. A row lower than one line still shows one.
    int maxLines = std::max(1, int(std::floor(textFrame.height / lineHeight + 0.01)));
    // Beside an image the cut falls in the middle, which keeps both the start and the end of a
    // name readable.
    Qt::TextElideMode mode = image.isNull() ? Qt::ElideRight : Qt::ElideMiddle;
    out.lines = linesFitting(opt.text, opt.font, textWidth, maxLines, mode, &out.elided);
    return out;
}

QString QSImageAndTextCell::displayedText(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return placeText(option, index).lines.join(QChar::LineFeed);
}

void QSImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QImage image = imageForIndex(index, painter->device() ? painter->device()->devicePixelRatioF() : 0);
    QRect cellRect = option.rect;
    QRect reference(0, 0, cellRect.width(), cellRect.height());
    QSRect cell{0, 0, double(cellRect.width()), double(cellRect.height())};

    // The selection and focus drawn over the whole row, the decoration by us.
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    // The style must find no text, or it would draw its own under ours. The font, palette and
    // state in opt stay usable below.
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    if (!image.isNull()) {
        QSizeF size = logicalSize(image);
        QSRect frame = qsImageFrameForCellFrame(cell, {size.width(), size.height()});
        painter->drawImage(qsToQtRect(frame, reference).translated(cellRect.topLeft()), image);
    }
    TextPlacement text = placeText(option, index);
    // The view's painter is used for other rows too, so the font and pen must not leak out.
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    // The vertical part of the alignment is dropped because the frame is already centred. No wrap
    // flag is passed, so lines break only where placeText broke them.
    painter->drawText(text.frame, int(opt.displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop,
                      text.lines.join(QChar::LineFeed));
    painter->restore();
}

bool QSImageAndTextCell::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The model's own tooltip first; else the whole text where it is cut.
    if (!index.data(Qt::ToolTipRole).toString().isEmpty())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (placeText(option, index).elided) {
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view);
    } else {
        // Removes a tip still showing from another row. The result is true even so, as the event
        // has been dealt with here.
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}

QSize QSImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The icon is taken out before the style measures, otherwise its width would count twice once
    // the strip is added. A size hint set by the model is not consulted.
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), opt.widget);
    size.rwidth() += qRound(stripWidth(index));
    // The image keeps a point above and below it.
    QSizeF image = logicalSize(imageForIndex(index));
    // A 16 high image needs a row of at least 18, and a fractional height is rounded up first.
    size.setHeight(std::max(size.height(), int(std::ceil(image.height())) + 2));
    return size;
}

void QSImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    // setLeft keeps the right edge, so the editor's area narrows by the strip and leaves the image
    // visible while editing.
    opt.rect.setLeft(opt.rect.left() + qRound(stripWidth(index)));
    QStyledItemDelegate::updateEditorGeometry(editor, opt, index);
}
