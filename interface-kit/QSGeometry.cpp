/*
 * Converts rectangles between the kit's bottom-left coordinates and Qt's top-left ones, and uses
 * the kit's form to keep windows on the screen. Screen rectangles are flipped against the primary
 * screen's geometry, whichever screen they lie on. qsFitWindowOnScreen ties the parts together: it
 * reads the decorated frame, clamps it into a visible area, restores the minimum size, and
 * converts back to move the window.
 */
#include "interface-kit/QSGeometry.h"

#include <algorithm>
#include <cstdlib>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "foundation/QSFormat.h"

std::string qsStringFromRect(const QSRect& r) {
    return qsFormat("{{%g, %g}, {%g, %g}}", r.x, r.y, r.width, r.height);
}

// Skips to the next character that can start a number, so braces and commas need not match. A sign
// or dot that starts no number still uses up its place as 0: "{{-, 5}" reads x as 0 and y as 5.
QSRect qsRectFromString(const std::string& text) {
    double v[4] = {0, 0, 0, 0};
    const char* p = text.c_str();
    for (double& out : v) {
        while (*p && !(*p == '-' || *p == '+' || *p == '.' || (*p >= '0' && *p <= '9'))) ++p;
        if (!*p) break;
        char* end = nullptr;
        out = std::strtod(p, &end);
        if (end == p) {
            out = 0;
            ++p;
        } else {
            p = end;
        }
    }
    return {v[0], v[1], v[2], v[3]};
}

// The flip measures from the reference's bottom edge to the rectangle's top. In a reference 800
// high at y 0, a rectangle with y 200 and height 400 gets the Qt y 800 - 600 = 200.
QRect qsToQtRect(const QSRect& r, const QRect& reference) {
    return QRect(qRound(reference.x() + r.x), qRound(reference.y() + reference.height() - (r.y + r.height)),
                 qRound(r.width), qRound(r.height));
}

// The bottom edge is taken as y + height, because QRect::bottom() is one less.
QSRect qsFromQtRect(const QRect& r, const QRect& reference) {
    return {double(r.x() - reference.x()), double(reference.y() + reference.height() - (r.y() + r.height())),
            double(r.width()), double(r.height())};
}

namespace {
QRect primaryGeometry() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect(0, 0, 0, 0);
}
}  // namespace

QRect qsToQtScreenRect(const QSRect& r) { return qsToQtRect(r, primaryGeometry()); }
QSRect qsFromQtScreenRect(const QRect& r) { return qsFromQtRect(r, primaryGeometry()); }

std::vector<QSRect> qsScreenVisibleFrames() {
    std::vector<QSRect> out;
    // The primary screen goes first because qsClampFrameIntoVisibleArea falls back to the first
    // area.
    if (QScreen* p = QGuiApplication::primaryScreen()) out.push_back(qsFromQtScreenRect(p->availableGeometry()));
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen()) out.push_back(qsFromQtScreenRect(s->availableGeometry()));
    return out;
}

QSRect qsClampFrameIntoVisibleArea(const QSRect& frame, const std::vector<QSRect>& visibleFrames) {
    if (visibleFrames.empty()) return frame;
    auto overlap = [&](const QSRect& a) {
        double w = std::min(qsMaxX(a), qsMaxX(frame)) - std::max(a.x, frame.x);
        double h = std::min(qsMaxY(a), qsMaxY(frame)) - std::max(a.y, frame.y);
        return w > 0 && h > 0 ? w * h : 0.0;
    };
    const QSRect* area = &visibleFrames.front();
    double best = overlap(*area);
    // The strict comparison keeps the earlier area on a tie. Areas that merely touch the frame
    // count as no overlap.
    for (const auto& a : visibleFrames)
        if (overlap(a) > best) best = overlap(a), area = &a;

    QSRect out = frame;
    // No larger than the area, then moved inside it: the title bar can always be reached.
    out.width = std::min(frame.width, area->width);
    out.height = std::min(frame.height, area->height);
    // std::clamp needs its lower bound not to exceed the upper one, which shrinking the frame
    // first ensures. A frame at x 900 and 300 wide in an area from 0 to 1000 moves to 700.
    out.x = std::clamp(frame.x, area->x, qsMaxX(*area) - out.width);
    out.y = std::clamp(frame.y + frame.height - out.height, area->y, qsMaxY(*area) - out.height);
    return out;
}

QSPoint qsCascadeTopLeftFromPoint(const QSPoint& topLeft, const QSSize& size, const QSRect& visible) {
    // From (100, 700) a 400 by 300 window in a 1000 by 800 area at the origin goes to (120, 680).
    // From x 590 it would end at 1010, so it restarts at (0, 800).
    QSPoint next{topLeft.x + kCascadeStep, topLeft.y - kCascadeStep};
    if (next.x + size.width > qsMaxX(visible) || next.y - size.height < visible.y) return qsTopLeft(visible);
    return next;
}

QSRect qsWindowFrame(const QWidget* window) { return qsFromQtScreenRect(window->geometry()); }

void qsSetWindowFrame(QWidget* window, const QSRect& frame) { window->setGeometry(qsToQtScreenRect(frame)); }

void qsFitWindowOnScreen(QWidget* window) {
    // The whole window as the screen shows it: the decorations the window
    // manager drew around it (known once it has drawn them) included.
    const QRect outside = window->frameGeometry(), inside = window->geometry();
    const QSRect frame = qsFromQtScreenRect(outside);
    QSRect fitted = qsClampFrameIntoVisibleArea(frame, qsScreenVisibleFrames());
    // A window cannot be smaller than its minimum size; its top-left corner stays on the screen.
    const QSize decorations = outside.size() - inside.size();
    const double minWidth = window->minimumWidth() + decorations.width();
    const double minHeight = window->minimumHeight() + decorations.height();
    if (fitted.width < minWidth || fitted.height < minHeight) {
        // y is the bottom edge here, so growing the height alone would push the title bar up. The
        // top is held and any excess hangs out below.
        const double top = qsMaxY(fitted);
        fitted.width = std::max(fitted.width, minWidth);
        fitted.height = std::max(fitted.height, minHeight);
        fitted.y = top - fitted.height;
    }
    // An unchanged frame is left alone, so a window that already fits gets no resize or move.
    if (fitted == frame) return;
    const QRect wanted = qsToQtScreenRect(fitted);
    // resize takes the size without decorations, hence the subtraction, with at least one pixel
    // left each way.
    window->resize(std::max(1, wanted.width() - decorations.width()), std::max(1, wanted.height() - decorations.height()));
    // A top-level's position is its frame's.
    window->move(wanted.topLeft());
}
