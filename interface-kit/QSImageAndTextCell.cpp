#include "interface-kit/QSImageAndTextCell.h"

#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

QSRect qsImageFrameForCellFrame(const QSRect& cellFrame, QSSize imageSize) {
    if (imageSize.isZero()) return {};
    return {cellFrame.x + kImageAndTextCellGap, cellFrame.y + std::ceil((cellFrame.height - imageSize.height) / 2),
            imageSize.width, imageSize.height};
}

QSRect qsImageAndTextTextFrame(const QSRect& cellFrame, double imageWidth, double lineHeight, double wrappedHeight) {
    double strip = imageWidth + kImageAndTextCellGap;
    QSRect text{cellFrame.x + strip, cellFrame.y, cellFrame.width - strip, cellFrame.height};
    const double frame = text.height;
    double g = lineHeight;
    if (wrappedHeight > lineHeight && frame > 2 * lineHeight) {
        g = 2 * lineHeight;
        while (wrappedHeight > g && frame > g + lineHeight) g += lineHeight;
    }
    if (frame > g && g > 1) {
        text.y += (frame - g) / 2;
        text.height = g;
    }
    return text;
}

QImage QSImageAndTextCell::imageForIndex(const QModelIndex& index) const {
    QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.canConvert<QImage>() && !decoration.value<QImage>().isNull()) return decoration.value<QImage>();
    if (decoration.canConvert<QPixmap>() && !decoration.value<QPixmap>().isNull())
        return decoration.value<QPixmap>().toImage();
    if (decoration.canConvert<QIcon>() && !decoration.value<QIcon>().isNull()) {
        QIcon icon = decoration.value<QIcon>();
        QList<QSize> sizes = icon.availableSizes();
        return icon.pixmap(sizes.isEmpty() ? QSize(16, 16) : sizes.front()).toImage();
    }
    return image_;
}

double QSImageAndTextCell::stripWidth(const QModelIndex& index) const {
    QImage image = imageForIndex(index);
    return (image.isNull() ? 0 : image.width()) + kImageAndTextCellGap;
}

void QSImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QImage image = imageForIndex(index);
    QRect cellRect = option.rect;
    // The row's own coordinates with y up, so the pure functions apply.
    QRect reference(0, 0, cellRect.width(), cellRect.height());
    QSRect cell{0, 0, double(cellRect.width()), double(cellRect.height())};

    // The selection and focus drawn over the whole row, the decoration by us.
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    QString text = opt.text;
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    double imageWidth = image.isNull() ? 0 : image.width();
    if (!image.isNull()) {
        QSRect frame = qsImageFrameForCellFrame(cell, {double(image.width()), double(image.height())});
        painter->drawImage(qsToQtRect(frame, reference).translated(cellRect.topLeft()), image);
    }
    QFontMetricsF metrics(opt.font);
    double lineHeight = metrics.height();
    double textWidth = std::max(0.0, cell.width - imageWidth - kImageAndTextCellGap);
    double wrapped = metrics.boundingRect(QRectF(0, 0, textWidth, 1), Qt::TextWordWrap, text).height();
    QSRect textFrame = qsImageAndTextTextFrame(cell, imageWidth, lineHeight, wrapped);
    QRect target = qsToQtRect(textFrame, reference).translated(cellRect.topLeft());
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(target, int(opt.displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextWordWrap,
                      text);
    painter->restore();
}

QSize QSImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), opt.widget);
    size.rwidth() += qRound(stripWidth(index));
    return size;
}

void QSImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    opt.rect.setLeft(opt.rect.left() + qRound(stripWidth(index)));
    QStyledItemDelegate::updateEditorGeometry(editor, opt, index);
}
