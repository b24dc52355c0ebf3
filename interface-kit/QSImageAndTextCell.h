// A table cell that draws an image at its left and the text centred
// vertically beside it (the name columns of the files and search tables).
// The image is the row's decoration (Qt::DecorationRole), else the one set
// on the cell. The geometry is computed by pure functions in the kit's
// coordinates (origin bottom left, y up). Main thread only.
#pragma once

#include <QImage>
#include <QStyledItemDelegate>

#include "interface-kit/QSGeometry.h"

// Space between the cell's left edge and the image, and after the image.
inline constexpr double kImageAndTextCellGap = 3;

// The zero rectangle without an image; else the image's size at x + 3,
// centred vertically.
QSRect qsImageFrameForCellFrame(const QSRect& cellFrame, QSSize imageSize);
// The text's frame: the cell without the image strip (image width + 3, or 3
// without an image), as high as the wrapped text needs in whole lines and
// centred vertically. `lineHeight` is one line's height, `wrappedHeight` the
// text's height wrapped to the text frame's width.
QSRect qsImageAndTextTextFrame(const QSRect& cellFrame, double imageWidth, double lineHeight, double wrappedHeight);

class QSImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static QSImageAndTextCell* cell(QObject* parent = nullptr) { return new QSImageAndTextCell(parent); }

    const QImage& image() const { return image_; }
    void setImage(const QImage& image) { image_ = image; }

    // The image drawn for a row: its decoration, else the cell's image.
    QImage imageForIndex(const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The text's size widened by the image strip.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Edits in the cell without its image strip.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    double stripWidth(const QModelIndex& index) const;
    QImage image_;
};
