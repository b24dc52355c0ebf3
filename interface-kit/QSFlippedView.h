// A view whose origin is its top-left corner, y growing downward. Qt's
// widgets already are; the class stays so forms and code that ask a view
// whether it is flipped get the answer the kit's geometry expects.
#pragma once

#include <QWidget>

class QSFlippedView : public QWidget {
public:
    using QWidget::QWidget;
    bool isFlipped() const { return true; }
};
