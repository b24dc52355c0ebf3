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

QRect qsToQtRect(const QSRect& r, const QRect& reference) {
    return QRect(qRound(reference.x() + r.x), qRound(reference.y() + reference.height() - (r.y + r.height)),
                 qRound(r.width), qRound(r.height));
}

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
    for (const auto& a : visibleFrames)
        if (overlap(a) > best) best = overlap(a), area = &a;

    QSRect out = frame;
    // Left edge inside; when too wide, flush with the area's left edge.
    out.x = frame.width >= area->width ? area->x : std::clamp(frame.x, area->x, qsMaxX(*area) - frame.width);
    // Top edge inside, so the title bar can always be reached.
    out.y = frame.height >= area->height ? qsMaxY(*area) - frame.height
                                         : std::clamp(frame.y, area->y, qsMaxY(*area) - frame.height);
    return out;
}

QSPoint qsCascadeTopLeftFromPoint(const QSPoint& topLeft, const QSSize& size, const QSRect& visible) {
    QSPoint next{topLeft.x + kCascadeStep, topLeft.y - kCascadeStep};
    if (next.x + size.width > qsMaxX(visible) || next.y - size.height < visible.y) return qsTopLeft(visible);
    return next;
}

QSRect qsWindowFrame(const QWidget* window) { return qsFromQtScreenRect(window->geometry()); }

void qsSetWindowFrame(QWidget* window, const QSRect& frame) { window->setGeometry(qsToQtScreenRect(frame)); }
