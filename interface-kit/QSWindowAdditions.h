// Window operations of the kit: growing with the top edge in place, fading
// out, moving into a corner of a screen's visible area. Frames are in the
// kit's screen coordinates (origin bottom left, y up). Main thread only.
#pragma once

#include <QPointer>

#include "interface-kit/QSGeometry.h"

#include <QSplitter>

class QWidget;

// The frame widened and heightened with its top edge in place.
QSRect qs_frameForChangedWidth(const QSRect& frame, double widthChange, double heightChange);
void qs_changeWidth(QWidget* window, double widthChange, double heightChange);
void qs_grow(QWidget* window, QSSize change);

// Seconds between two fade steps.
inline constexpr double kFadeStepInterval = 0.05;
// How much the opacity falls per step, so it reaches 0 in about duration + 0.05 s.
double qsFadeOutIncrement(double duration);
// Lowers the window's opacity step by step to 0; the window stays shown, transparent.
void qs_fadeOut(QWidget* window, double duration = 2.0);

// Corner 1 top left, 2 top right, 3 right edge at the bottom, 4 left edge at
// the bottom; any other value puts the origin at (0, 0).
QSRect qsFrameInCorner(const QSRect& frame, const QSRect& visible, int corner);
// Moves the window into that corner of the screen's visible area (the
// primary screen when none is given).
void qs_goToCorner(QWidget* window, int corner, int screenIndex = 0);

// A splitter whose disabled handles take no room and draw nothing, so a
// handle that cannot move is not offered (qsFitSplitterToFixedParts).
class QSSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle* createHandle() override;
};

// Gives every part of the splitter whose size is fixed (minimum equal to
// maximum along the splitter) exactly that size, the rest to the parts
// that can change, and enables a handle only where a part on each side of
// it can change; a QSSplitter then hides the others.
void qsFitSplitterToFixedParts(QSplitter* splitter);
