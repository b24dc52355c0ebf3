/*
 * Filters the events of a widget and of its top-level window, looks the window up again when the
 * widget changes parent or is shown, and runs the callback on the window's update requests and
 * activations.
 */
#include "interface-kit/QSWindowUpdateObserver.h"

#include <QEvent>

QSWindowUpdateObserver::QSWindowUpdateObserver(QWidget* widget, std::function<void()> windowDidUpdate)
    : QObject(widget), widget_(widget), windowDidUpdate_(std::move(windowDidUpdate)) {
    widget->installEventFilter(this);
    watchWindow();
}

// Stops observing the old window and observes the new one only.
void QSWindowUpdateObserver::watchWindow() {
    QWidget* w = widget_->window();
    if (w == window_) return;
    // When widget_ was its own window the filter stays, since its ParentChange and Show events
    // must still arrive.
    if (window_ && window_ != widget_) window_->removeEventFilter(this);
    window_ = w;
    if (w != widget_) w->installEventFilter(this);
}

bool QSWindowUpdateObserver::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_ && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) watchWindow();
    if (watched == window_ && (event->type() == QEvent::UpdateRequest || event->type() == QEvent::WindowActivate))
        windowDidUpdate_();
    return false;
}
