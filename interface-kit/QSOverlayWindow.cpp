/*
 * Lets clicks through at both the window system's level and Qt's, and shows without activating, so
 * the user's focus stays put.
 */
#include "interface-kit/QSOverlayWindow.h"

QSOverlayWindow::QSOverlayWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                          Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    move(100, 100);
}
