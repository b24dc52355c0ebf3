// What the task engine asks of the application shell: showing an error,
// announcing a finished transfer on the desktop, bringing up the transfers
// window, the icons shown for tasks, and opening the shortcuts and URLs
// that scripts hand in. The engine never includes the shell: the program
// hands its implementations to its task host (TATaskHost), which the
// engine asks; what it leaves out (everything, in the agent and in
// headless tests) is answered by null implementations that show nothing
// and have no icons.
//
// Every call may come from any thread; implementations return at once and
// move to the main thread themselves where they touch windows.
#pragma once

#include <memory>
#include <string>

class TAShortcut;
class TATask;

// An icon or picture the shell knows how to draw; opaque to the engine.
class TAImage {
public:
    virtual ~TAImage() = default;
};

// A window a task was started from. When one closes, the shell posts
// TAWindowWillCloseNotification on the default notification centre with the
// TAWindow* (as const void*) as object.
class TAWindow {
public:
    virtual ~TAWindow() = default;
    virtual bool isVisible() const = 0;
};

inline constexpr const char* TAWindowWillCloseNotification = "NSWindowWillCloseNotification";

class TAErrorDisplay {
public:
    virtual ~TAErrorDisplay() = default;
    // An information sheet titled "Error" with the heading, the details and
    // the time, on the window when it is visible, else a window of its own.
    virtual void displayError(const std::string& heading, const std::string& details,
                              const std::shared_ptr<TAWindow>& originatingWindow) = 0;
};

class TANotificationManager {
public:
    virtual ~TANotificationManager() = default;
    // A desktop notification for a transfer that ended (not one cancelled).
    virtual void taskDidEnd(const std::shared_ptr<TATask>& task) = 0;
};

// The one transfers window.
class TATasksWindowController {
public:
    virtual ~TATasksWindowController() = default;
    virtual bool isWindowVisible() const = 0;
    virtual void showWindow() = 0;
};

// The task icons: the default one, and a copy with the caution badge that a
// failed task shows.
class TATaskIcons {
public:
    virtual ~TATaskIcons() = default;
    virtual std::shared_ptr<const TAImage> defaultTaskIcon() = 0;
    virtual std::shared_ptr<const TAImage> badgeWithAlertCautionIcon(const std::shared_ptr<const TAImage>& icon) = 0;
};

// The application delegate's part in scripting: it opens "tamo" URLs and
// shortcuts. Script commands reach the shell only through this.
class TAShortcutOpener {
public:
    virtual ~TAShortcutOpener() = default;
    // Makes a shortcut of the URL and opens it.
    virtual void openURL(const std::string& url) = 0;
    // Runs the shortcut on an open connected connection that matches it,
    // else connects with it and runs it once live. The shortcut is kept
    // until the task it starts has ended; a script waiting for that task
    // is answered through the shortcut's task-ended handler.
    virtual void openShortcut(const std::shared_ptr<TAShortcut>& shortcut) = 0;
};

// One coherent set of the shell's services; TATaskHost keeps it. Members
// left empty are answered by the null implementations.
struct TAShellServices {
    std::shared_ptr<TAErrorDisplay> errorDisplay;
    std::shared_ptr<TANotificationManager> notificationManager;
    std::shared_ptr<TATasksWindowController> tasksWindow;
    std::shared_ptr<TATaskIcons> taskIcons;
    std::shared_ptr<TAShortcutOpener> shortcutOpener;

    // The same set with every empty member replaced by its null implementation.
    TAShellServices completed() const;
};
