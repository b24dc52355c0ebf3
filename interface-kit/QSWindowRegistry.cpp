#include "interface-kit/QSWindowRegistry.h"

#include <algorithm>

#include <QTimer>

#include "interface-kit/QSWindowController.h"

namespace {
// Objects waiting for the end of the current event; main thread only.
std::vector<std::shared_ptr<void>>& pendingReleases() {
    static std::vector<std::shared_ptr<void>> pending;
    return pending;
}
}  // namespace

void qsReleaseAtEndOfEvent(std::shared_ptr<void> object) {
    auto& pending = pendingReleases();
    if (pending.empty()) QTimer::singleShot(0, [] { qsReleasePendingObjects(); });
    pending.push_back(std::move(object));
}

void qsReleasePendingObjects() {
    // Freeing one may queue another (a controller that drops a sheet), so take them in turns.
    while (!pendingReleases().empty()) {
        auto batch = std::move(pendingReleases());
        pendingReleases().clear();
        batch.clear();
    }
}

void QSSimpleWindowRegistry::windowCreated(std::shared_ptr<QSWindowController> controller) {
    controllers_.push_back(std::move(controller));
}

void QSSimpleWindowRegistry::windowClosing(QSWindowController* controller) {
    auto it = std::find_if(controllers_.begin(), controllers_.end(),
                           [&](const auto& c) { return c.get() == controller; });
    if (it == controllers_.end()) return;
    qsReleaseAtEndOfEvent(*it);
    controllers_.erase(it);
}

int QSSimpleWindowRegistry::countWindowsOfClass(const std::string& className) const {
    return int(std::count_if(controllers_.begin(), controllers_.end(),
                             [&](const auto& c) { return c->className() == className; }));
}
