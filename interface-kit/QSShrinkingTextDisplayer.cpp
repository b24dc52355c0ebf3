#include "interface-kit/QSShrinkingTextDisplayer.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

QFont QSShrinkingTextDisplayer::displayFont() const {
    if (font_) return *font_;
    return QApplication::font("QMessageBox");
}

QString QSShrinkingTextDisplayer::displayedString() const {
    return QFontMetrics(displayFont()).elidedText(string_, Qt::ElideMiddle, width());
}

void QSShrinkingTextDisplayer::updateToolTip() { setToolTip(displayedString() == string_ ? QString() : string_); }

void QSShrinkingTextDisplayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateToolTip();
}

void QSShrinkingTextDisplayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont font = displayFont();
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::ButtonText));
    // The line's box stands on the bottom edge, as text drawn at the origin of an unflipped view does.
    painter.drawText(QPointF(0, height() - QFontMetricsF(font).descent()), displayedString());
}
