/*
 * A label that shortens its text in the middle to fit its width.
 */
#include "interface-kit/QSElidingLabel.h"

#include <algorithm>

#include <QPainter>
#include <QStyle>

namespace {
// The widest a label asks to be, in average characters; beyond it the text is elided.
constexpr int kPreferredCharacters = 40;
}  // namespace

QString QSElidingLabel::displayedText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize QSElidingLabel::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    // Three ellipses wide, so a layout may squeeze the label far below its full text.
    size.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) * 3);
    return size;
}

QSize QSElidingLabel::sizeHint() const {
    QSize size = QLabel::sizeHint();
    // With an average character 7 wide the limit is 280; a text 120 wide keeps 120.
    size.setWidth(std::min(size.width(), fontMetrics().averageCharWidth() * kPreferredCharacters));
    return size;
}

void QSElidingLabel::paintEvent(QPaintEvent*) {
    const QString shown = displayedText();
    // Settled at painting, when the width is known; a tooltip set elsewhere is replaced here.
    const QString tip = shown == text() ? QString() : text();
    if (toolTip() != tip) setToolTip(tip);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(QStyle::visualAlignment(layoutDirection(), alignment())),
                          palette(), isEnabled(), shown, foregroundRole());
}
