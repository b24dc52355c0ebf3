// Geometry in the kit's own terms: points, sizes and rectangles with the
// origin at the bottom left and y growing upward, screen coordinates
// measured from the bottom-left corner of the primary screen. Every window
// computation of the kit works in these; the conversion to Qt's top-left
// coordinates happens only in the functions marked "boundary" below.
#pragma once

#include <string>
#include <vector>

#include <QRect>

#include "foundation/Tessel.h"  // QSRect

struct QSPoint {
    double x = 0, y = 0;
    friend bool operator==(const QSPoint&, const QSPoint&) = default;
};

struct QSSize {
    double width = 0, height = 0;
    bool isZero() const { return width == 0 && height == 0; }
    friend bool operator==(const QSSize&, const QSSize&) = default;
};

inline double qsMaxY(const QSRect& r) { return r.y + r.height; }
inline double qsMaxX(const QSRect& r) { return r.x + r.width; }
inline QSPoint qsTopLeft(const QSRect& r) { return {r.x, r.y + r.height}; }

// The rectangle text the window frames are stored as: "{{x, y}, {w, h}}".
std::string qsStringFromRect(const QSRect& r);
// Reads the numbers of a rectangle text in order; what is missing or
// unreadable reads as 0, so a damaged text gives the zero rectangle.
QSRect qsRectFromString(const std::string& text);

// Boundary: a rectangle of the kit inside a reference rectangle given in Qt
// coordinates (a screen's geometry, or a parent widget's rectangle), flipped
// to Qt's coordinates, and back.
QRect qsToQtRect(const QSRect& r, const QRect& reference);
QSRect qsFromQtRect(const QRect& r, const QRect& reference);
// Boundary: screen rectangles against the primary screen.
QRect qsToQtScreenRect(const QSRect& r);
QSRect qsFromQtScreenRect(const QRect& r);
// The visible (available) areas of every screen, the primary one first.
std::vector<QSRect> qsScreenVisibleFrames();

// A frame moved so it lies inside the visible area of the screen it
// overlaps most (the first area when it overlaps none), made no larger
// than that area first; its top edge stays where it can.
QSRect qsClampFrameIntoVisibleArea(const QSRect& frame, const std::vector<QSRect>& visibleFrames);

// One cascade step from `topLeft` for a window of `size` inside `visible`:
// right and down by kCascadeStep; back to the area's top-left corner when
// the window would leave the area at the right or the bottom.
inline constexpr double kCascadeStep = 20;
QSPoint qsCascadeTopLeftFromPoint(const QSPoint& topLeft, const QSSize& size, const QSRect& visible);

class QWidget;
// Boundary: a top-level widget's frame in the kit's screen coordinates, and
// back. The window manager draws decorations outside; the frame is the
// widget's own rectangle (the sizes the windows compute are their content's).
QSRect qsWindowFrame(const QWidget* window);
void qsSetWindowFrame(QWidget* window, const QSRect& frame);
// Moves a window whose whole frame (title bar and borders included) leaves
// the available area of its screen back onto it, made smaller when it is
// larger than that area (never below the window's minimum size). Windows
// are fitted when shown, and again once the window manager has framed them.
void qsFitWindowOnScreen(QWidget* window);
