// A table cell that draws an image at its left and the text centred
// vertically beside it (the name columns of the files and search tables).
// The image is the row's decoration (Qt::DecorationRole), else the one set
// on the cell; it is sized in logical pixels, so a 2x screen draws it
// sharper, not larger. Text that does not fit ends in "…" (a file's name,
// the text beside an image, loses its middle, as file managers show it) and
// the whole text is the cell's tooltip. The geometry is computed by pure
// functions in the kit's coordinates (origin bottom left, y up). Main
// thread only.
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
    // An icon is drawn at the small icon size for that device pixel ratio.
    QImage imageForIndex(const QModelIndex& index, qreal devicePixelRatio = 0) const;
    // The lines the cell draws for the index in that option's rectangle,
    // joined by newlines: the text, or as much as fits ending in "…".
    QString displayedText(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The text's size widened by the image strip, at least as tall as the image.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Edits in the cell without its image strip.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // Shows the whole text as a tooltip when the cell shows less of it.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    struct TextPlacement {
        QRect frame;        // in the view's coordinates
        QStringList lines;  // as drawn
        bool elided = false;
    };
    TextPlacement placeText(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    double stripWidth(const QModelIndex& index) const;
    QImage image_;
};
