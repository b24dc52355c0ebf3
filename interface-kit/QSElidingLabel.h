// A one-line label that never widens its window: a text longer than the
// label loses its middle to "…" and the whole text is the tool tip. For
// status lines that carry names of any length (host names, paths).
#pragma once

#include <QLabel>

class QSElidingLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    // The line as drawn at the label's width.
    QString displayedText() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
