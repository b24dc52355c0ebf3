/*
 * Fills just the exposed rectangle; being opaque, the widget needs no background drawn first.
 */
#include "interface-kit/QSColoredView.h"

#include <QPaintEvent>
#include <QPainter>

QSColoredView::QSColoredView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void QSColoredView::paintEvent(QPaintEvent* event) { QPainter(this).fillRect(event->rect(), backgroundColor()); }
