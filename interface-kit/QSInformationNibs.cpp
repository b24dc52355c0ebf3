// The forms of the hypertext view, the information window and the small
// document windows, under the names their controllers load them by.
#include <QLabel>
#include <QWidget>

#include "interface-kit/QSNibTable.h"

namespace {
QSNib::Builder plainView(int width, int height) {
    return [width, height] {
        auto* w = new QWidget;
        w->setObjectName("view");
        w->resize(width, height);
        return w;
    };
}
}  // namespace

void qsRegisterInformationViewNibs(QSNibTable& table) {
    table.registerNib("QSHypertextView", plainView(300, 20));
}
