#include "interface-kit/QSShrinkingTextDisplayer.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

QFont QSShrinkingTextDisplayer::displayFont() const {
    if (font_) return *font_;
    QFont font = QApplication::font("QMessageBox");
    font.setPointSizeF(11);
    return font;
}

void QSShrinkingTextDisplayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont font = displayFont();
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::ButtonText));
    // The line's box stands on the bottom edge, as text drawn at the origin of an unflipped view does.
    painter.drawText(QPointF(0, height() - QFontMetricsF(font).descent()), string_);
}
