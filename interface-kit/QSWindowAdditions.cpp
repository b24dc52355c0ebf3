#include "interface-kit/QSWindowAdditions.h"

#include <algorithm>

#include <QTimer>
#include <QWidget>

QSRect qs_frameForChangedWidth(const QSRect& frame, double widthChange, double heightChange) {
    return {frame.x, frame.y - heightChange, frame.width + widthChange, frame.height + heightChange};
}

void qs_changeWidth(QWidget* window, double widthChange, double heightChange) {
    qsSetWindowFrame(window, qs_frameForChangedWidth(qsWindowFrame(window), widthChange, heightChange));
}

void qs_grow(QWidget* window, QSSize change) { qs_changeWidth(window, change.width, change.height); }

double qsFadeOutIncrement(double duration) { return (100.0 / ((duration + kFadeStepInterval) * 20.0)) / 100.0; }

namespace {
void fadeStep(QPointer<QWidget> window, double step) {
    if (!window) return;
    double alpha = std::max(0.0, window->windowOpacity() - step);
    window->setWindowOpacity(alpha);
    if (alpha > 0)
        QTimer::singleShot(int(kFadeStepInterval * 1000), window, [window, step] { fadeStep(window, step); });
}
}  // namespace

void qs_fadeOut(QWidget* window, double duration) { fadeStep(window, qsFadeOutIncrement(duration)); }

QSRect qsFrameInCorner(const QSRect& frame, const QSRect& visible, int corner) {
    QSRect out = frame;
    switch (corner) {
        case 1: out.x = visible.x; out.y = qsMaxY(visible) - frame.height; break;
        case 2: out.x = qsMaxX(visible) - frame.width; out.y = qsMaxY(visible) - frame.height; break;
        case 3: out.x = qsMaxX(visible) - frame.width; out.y = visible.y; break;
        case 4: out.x = visible.x; out.y = visible.y; break;
        default: out.x = 0; out.y = 0; break;
    }
    return out;
}

void qs_goToCorner(QWidget* window, int corner, int screenIndex) {
    auto frames = qsScreenVisibleFrames();
    if (frames.empty()) return;
    const QSRect& visible = frames[std::clamp<std::size_t>(screenIndex, 0, frames.size() - 1)];
    qsSetWindowFrame(window, qsFrameInCorner(qsWindowFrame(window), visible, corner));
}
