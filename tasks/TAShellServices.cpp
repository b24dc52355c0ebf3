#include "tasks/TAShellServices.h"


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

}  // namespace

TAShellServices TAShellServices::completed() const {
    TAShellServices out = *this;
    if (!out.errorDisplay) out.errorDisplay = std::make_shared<NullErrorDisplay>();
    if (!out.notificationManager) out.notificationManager = std::make_shared<NullNotificationManager>();
    if (!out.tasksWindow) out.tasksWindow = std::make_shared<NullTasksWindowController>();
    if (!out.taskIcons) out.taskIcons = std::make_shared<NullTaskIcons>();
    if (!out.shortcutOpener) out.shortcutOpener = std::make_shared<NullShortcutOpener>();
    return out;
}
