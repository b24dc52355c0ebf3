// The files view's table cells: dates drawn in the view's date style
// (fitted to the Date Modified column's width), the Finder label as a
// coloured dot. The table owns it; the date style it reads is its files
// view's (TAFilesViewColumns), which outlives the table.
// Main thread only.
#pragma once

#include <QStyledItemDelegate>

#include "interface-kit/QSDateText.h"

class TAFilesItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TAFilesItemDelegate(const QSDateStyle* style, QObject* parent) : QStyledItemDelegate(parent), style_(style) {}

    // What the cell draws on, in the option's rectangle: its icon and text
    // where its alignment and the layout direction put them, or the label's
    // dot (nothing for no label).
    QRect drawnRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QSDateStyle* style_;
};
