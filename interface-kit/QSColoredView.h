// An opaque view filled with one colour (white unless told otherwise).
// Forms use it as a promoted widget.
#pragma once

#include <QColor>
#include <QWidget>

class QSColoredView : public QWidget {
    Q_OBJECT
public:
    explicit QSColoredView(QWidget* parent = nullptr);
    virtual bool isOpaque() const { return true; }
    QColor backgroundColor() const { return backgroundColor_; }
    // Does not ask for a redraw.
    void setBackgroundColor(const QColor& c) { backgroundColor_ = c; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor backgroundColor_ = Qt::white;
};
