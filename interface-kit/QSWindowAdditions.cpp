/*
 * Computes and applies window frames, fades windows out and adjusts splitters with fixed parts.
 * The frame arithmetic sits in pure functions, and thin wrappers read the window's frame, pass it
 * through them and set the result. Fading runs on single-shot timers and returns at once. The
 * splitter code works in two halves: qsFitSplitterToFixedParts enables or disables the handles,
 * and the handle class at the end turns that state into size, cursor and painting.
 */
#include "interface-kit/QSWindowAdditions.h"

#include <QEvent>
#include <QSplitterHandle>

#include <algorithm>

#include <QTimer>
#include <QWidget>

QSRect qs_frameForChangedWidth(const QSRect& frame, double widthChange, double heightChange) {
    // y is the bottom edge, so it drops by as much as the height grows. With y 100, height 200 and
    // a change of 50, the frame becomes y 50, height 250, and the top stays at 300.
    return {frame.x, frame.y - heightChange, frame.width + widthChange, frame.height + heightChange};
}

void qs_changeWidth(QWidget* window, double widthChange, double heightChange) {
    qsSetWindowFrame(window, qs_frameForChangedWidth(qsWindowFrame(window), widthChange, heightChange));
}

void qs_grow(QWidget* window, QSSize change) { qs_changeWidth(window, change.width, change.height); }

double qsFadeOutIncrement(double duration) { return (100.0 / ((duration + kFadeStepInterval) * 20.0)) / 100.0; }

namespace {
// The window may be deleted between two steps, hence the QPointer. Each step starts from the
// current opacity, so a window that is already translucent is gone sooner.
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
        // With a visible area at (0, 40) of 1440 by 860 and a frame of 400 by 300, corner 2 gives
        // x = 1440 - 400 = 1040 and y = 900 - 300 = 600.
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
    // An index past the last screen picks the last one. The check for an empty list must come
    // first, as size() - 1 would wrap around.
    const QSRect& visible = frames[std::clamp<std::size_t>(screenIndex, 0, frames.size() - 1)];
    qsSetWindowFrame(window, qsFrameInCorner(qsWindowFrame(window), visible, corner));
}

void qsFitSplitterToFixedParts(QSplitter* splitter) {
    if (!splitter || splitter->count() == 0) return;
    const bool vertical = splitter->orientation() == Qt::Vertical;
    auto fixedSize = [&](QWidget* w) -> int {
        int min = vertical ? w->minimumHeight() : w->minimumWidth();
        int max = vertical ? w->maximumHeight() : w->maximumWidth();
        // -1 marks a part that can change; 0 is a valid fixed size, which is why callers test
        // against 0.
        return min == max ? min : -1;
    };
    QList<int> sizes = splitter->sizes();
    int total = 0, freed = 0, flexible = 0;
    for (int s : sizes) total += s;
    for (int i = 0; i < splitter->count(); ++i) {
        if (int f = fixedSize(splitter->widget(i)); f >= 0) {
            // Negative when a fixed part has to grow. Sizes 100, 300, 200 with the outer parts
            // fixed at 80 and 250 free 20 - 50 = -30, so the middle becomes 270 and the total
            // stays 600.
            freed += sizes[i] - f;
            sizes[i] = f;
        } else {
            ++flexible;
        }
    }
    // What the fixed parts gave up goes to the first part that can take it.
    for (int i = 0; i < splitter->count() && flexible > 0; ++i)
        if (fixedSize(splitter->widget(i)) < 0) {
            sizes[i] = std::max(0, sizes[i] + freed);
            break;
        }
    // With all sizes still zero there is nothing to distribute, but the handles are updated all
    // the same.
    if (total > 0) splitter->setSizes(sizes);
    bool resizableBefore = false;
    for (int i = 0; i < splitter->count(); ++i) {
        bool resizableAfter = false;
        // Looks at all parts from i on, not just the neighbour: with a fixed part between two
        // flexible ones, both handles stay enabled.
        for (int j = i; j < splitter->count(); ++j) resizableAfter |= fixedSize(splitter->widget(j)) < 0;
        // Handle i stands before part i; the first never shows.
        if (i > 0) splitter->handle(i)->setEnabled(resizableBefore && resizableAfter);
        resizableBefore |= fixedSize(splitter->widget(i)) < 0;
    }
    // The handles' size hints depend on their enabled state, so the splitter has to recalculate
    // after the changes above.
    splitter->refresh();
}

namespace {
class QSSplitterHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;
    QSize sizeHint() const override { return isEnabled() ? QSplitterHandle::sizeHint() : QSize(0, 0); }

protected:
    void changeEvent(QEvent* event) override {
        // Runs on every setEnabled change, so a handle that cannot move does not show a resize
        // cursor.
        if (event->type() == QEvent::EnabledChange) setCursor(isEnabled() ? splitter()->orientation() == Qt::Vertical
                                                                                   ? Qt::SplitVCursor
                                                                                   : Qt::SplitHCursor
                                                                             : Qt::ArrowCursor);
        QSplitterHandle::changeEvent(event);
    }
    void paintEvent(QPaintEvent* event) override {
        if (isEnabled()) QSplitterHandle::paintEvent(event);
    }
};
}  // namespace

QSplitterHandle* QSSplitter::createHandle() { return new QSSplitterHandle(orientation(), this); }
