// An opaque view filled with one colour (the palette's base colour unless
// told otherwise, so dark themes stay dark).
// Forms use it as a promoted widget.
#pragma once

#include <QColor>
#include <QWidget>

class QSColoredView : public QWidget {
    Q_OBJECT
public:
    explicit QSColoredView(QWidget* parent = nullptr);
    virtual bool isOpaque() const { return true; }
    QColor backgroundColor() const { return backgroundColor_.isValid() ? backgroundColor_ : palette().color(QPalette::Base); }
    // Does not ask for a redraw.
    void setBackgroundColor(const QColor& c) { backgroundColor_ = c; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor backgroundColor_;  // invalid: the palette's base
};
