/*
 * Flattens the widget tree into a list at construction, which nextObject() then walks by index.
 */
#include "interface-kit/QSRecursiveSubviewEnumerator.h"

#include <QWidget>

namespace {
void collect(QWidget* view, std::vector<QWidget*>& out) {
    for (QObject* child : view->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // Skipping a window skips everything inside it too.
        if (!w || w->isWindow()) continue;
        out.push_back(w);
        collect(w, out);
    }
}
}  // namespace

QSRecursiveSubviewEnumerator::QSRecursiveSubviewEnumerator(QWidget* view) {
    if (view) collect(view, allObjects_);
}

QWidget* QSRecursiveSubviewEnumerator::nextObject() {
    return next_ < allObjects_.size() ? allObjects_[next_++] : nullptr;
}
