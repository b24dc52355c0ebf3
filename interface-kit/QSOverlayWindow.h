// A transparent, borderless window floating above the normal windows that
// never takes a click: clicks go to the windows below it.
#pragma once

#include <QWidget>

class QSOverlayWindow : public QWidget {
    Q_OBJECT
public:
    explicit QSOverlayWindow(QWidget* parent = nullptr);
};
