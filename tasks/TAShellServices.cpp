#include "tasks/TAShellServices.h"

#include <mutex>

namespace {

class NullErrorDisplay final : public TAErrorDisplay {
public:
    void displayError(const std::string&, const std::string&, const std::shared_ptr<TAWindow>&) override {}
};

class NullNotificationManager final : public TANotificationManager {
public:
    void taskDidEnd(const std::shared_ptr<TATask>&) override {}
};

// Without a window there is nothing to bring forward; answering "visible"
// keeps transfers from asking for it again and again.
class NullTasksWindowController final : public TATasksWindowController {
public:
    bool isWindowVisible() const override { return true; }
    void showWindow() override {}
};

class NullTaskIcons final : public TATaskIcons {
public:
    std::shared_ptr<const TAImage> defaultTaskIcon() override { return nullptr; }
    std::shared_ptr<const TAImage> badgeWithAlertCautionIcon(const std::shared_ptr<const TAImage>& icon) override {
        return icon;
    }
};

// Without an application nothing opens; the shortcut is dropped, and a
// script waiting on it hears that its transfer never ran.
class NullShortcutOpener final : public TAShortcutOpener {
public:
    void openURL(const std::string&) override {}
    void openShortcut(const std::shared_ptr<TAShortcut>&) override {}
};

// One installed implementation per service, swapped under a lock and handed
// out as a shared pointer so a caller keeps it alive while it uses it.
template <typename Service, typename Null>
class Slot {
public:
    std::shared_ptr<Service> get() {
        std::lock_guard l(lock_);
        if (!service_) service_ = std::make_shared<Null>();
        return service_;
    }
    void set(std::shared_ptr<Service> service) {
        std::lock_guard l(lock_);
        service_ = std::move(service);
    }

private:
    std::mutex lock_;
    std::shared_ptr<Service> service_;  // guarded by lock_
};

Slot<TAErrorDisplay, NullErrorDisplay>& errorDisplaySlot() {
    static Slot<TAErrorDisplay, NullErrorDisplay> slot;
    return slot;
}
Slot<TANotificationManager, NullNotificationManager>& notificationSlot() {
    static Slot<TANotificationManager, NullNotificationManager> slot;
    return slot;
}
Slot<TATasksWindowController, NullTasksWindowController>& tasksWindowSlot() {
    static Slot<TATasksWindowController, NullTasksWindowController> slot;
    return slot;
}
Slot<TATaskIcons, NullTaskIcons>& iconsSlot() {
    static Slot<TATaskIcons, NullTaskIcons> slot;
    return slot;
}

Slot<TAShortcutOpener, NullShortcutOpener>& shortcutOpenerSlot() {
    static Slot<TAShortcutOpener, NullShortcutOpener> slot;
    return slot;
}

}  // namespace

std::shared_ptr<TAErrorDisplay> TAErrorDisplay::shared() { return errorDisplaySlot().get(); }
void TAErrorDisplay::install(std::shared_ptr<TAErrorDisplay> display) { errorDisplaySlot().set(std::move(display)); }

std::shared_ptr<TANotificationManager> TANotificationManager::sharedManager() { return notificationSlot().get(); }
void TANotificationManager::install(std::shared_ptr<TANotificationManager> manager) {
    notificationSlot().set(std::move(manager));
}

std::shared_ptr<TATasksWindowController> TATasksWindowController::sharedController() { return tasksWindowSlot().get(); }
void TATasksWindowController::install(std::shared_ptr<TATasksWindowController> controller) {
    tasksWindowSlot().set(std::move(controller));
}

std::shared_ptr<TATaskIcons> TATaskIcons::shared() { return iconsSlot().get(); }
void TATaskIcons::install(std::shared_ptr<TATaskIcons> icons) { iconsSlot().set(std::move(icons)); }

std::shared_ptr<TAShortcutOpener> TAShortcutOpener::shared() { return shortcutOpenerSlot().get(); }
void TAShortcutOpener::install(std::shared_ptr<TAShortcutOpener> opener) { shortcutOpenerSlot().set(std::move(opener)); }
