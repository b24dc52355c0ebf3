// The base of every window that has a controller of its own: sheets,
// warnings, information windows and the application's windows. It adds,
// the same for all of them: a nib named after the class; registration with
// the window registry from creation until the window closes (the registry
// owns the controller meanwhile); first-show hooks; a frame per class kept
// in the user defaults ("windowFrameFor<class name>") and restored on first
// show; cascading of further windows of a class; the properties by which
// the window manager saves open windows and reopens them; content-size
// limits.
//
// Subclasses carry Q_OBJECT (the class name names the nib, the frame key
// and the cascade point). Make controllers with controller<T>(). The
// controller sees its window's moves, resizes and closing through an event
// filter. Main thread only; the class-wide tables have no lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include "foundation/PlistValue.h"
#include "interface-kit/QSGeometry.h"
#include "interface-kit/QSViewController.h"

class QSWindowRegistry;

class QSWindowController : public QObject, public std::enable_shared_from_this<QSWindowController> {
    Q_OBJECT
public:
    // A resize series is saved this long after its last resize.
    static constexpr int kResizeSaveDelayMs = 100;
    // How long after its first show a window is fitted onto the screen again,
    // once the window manager has drawn its decorations.
    static constexpr int kDecorationsSettleMs = 300;

    template <typename T = QSWindowController, typename... Args>
    static std::shared_ptr<T> controller(Args&&... args) {
        auto c = std::make_shared<T>(std::forward<Args>(args)...);
        QSWindowController* base = c.get();
        base->initWithWindowNibName(base->nibName());
        return c;
    }
    // One controller per class, made on first use and kept for the process.
    template <typename T>
    static std::shared_ptr<T> sharedController() {
        auto& slot = sharedControllers()[T::staticMetaObject.className()];
        if (!slot) slot = controller<T>();
        return std::static_pointer_cast<T>(slot);
    }
    // A controller of class T whose window shows the view controller's view.
    template <typename T = QSWindowController>
    static std::shared_ptr<T> controllerWithContentViewController(std::unique_ptr<QSViewController> content) {
        auto c = controller<T>();
        c->adoptContentViewController(std::move(content));
        return c;
    }

    QSWindowController() = default;
    ~QSWindowController() override;

    // The registry every controller reports to (nullptr: the simple one).
    static void setWindowRegistry(QSWindowRegistry* registry);
    static QSWindowRegistry& windowRegistry();

    // The class name without a trailing "Controller".
    virtual std::string nibName() const { return qsNibNameForClassName(className()); }
    std::string className() const { return className_.empty() ? metaObject()->className() : className_; }

    // The application's main windows (those a user works in) carry the
    // application's menu bar; the application says how a window gets it.
    virtual bool carriesApplicationMenus() const { return false; }
    static void setApplicationMenuInstaller(std::function<void(QWidget* window)> installer);

    // The window, built from the nib on first use; nullptr (after a logged
    // note) when the nib is missing.
    QWidget* window();
    bool isWindowLoaded() const { return window_ != nullptr; }
    virtual void showWindow(QObject* sender = nullptr);
    // Closes the window; the controller leaves the registry.
    void close();
    // The Close Window command; windows that ask before closing answer it themselves.
    Q_INVOKABLE void performClose(QObject* sender = nullptr) { (void)sender; close(); }
    // Escape closes the window, as it does a panel's (information windows).
    void closeOnEscape();

    virtual void windowWillShowForTheFirstTime() {}
    virtual void windowDidShowForTheFirstTime() {}
    bool hasShown() const { return hasShown_; }

    virtual std::string implicitWindowFrameIdentifier() const { return "windowFrameFor" + className(); }
    void saveImplicitWindowFrame();
    virtual void adjustFrameForUserPreferences();
    void cascade();
    void resetCascadePoint();

    QSRect frame();
    void setFrame(const QSRect& frame);

    // Persistence through the window manager.
    std::string persistenceIdentifier() const { return className() + "." + identifier_.value_or(""); }
    PlistDictionary persistenceProperties();
    bool restoreFromPersistenceProperties(const std::optional<PlistDictionary>& properties);
    const std::optional<std::string>& identifier() const { return identifier_; }
    void setIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }
    bool shouldPersistAcrossLaunches() const { return shouldPersistAcrossLaunches_; }
    void setShouldPersistAcrossLaunches(bool persist) { shouldPersistAcrossLaunches_ = persist; }
    const std::optional<PlistDictionary>& lastLoadedPersistenceProperties() const { return lastLoaded_; }
    void setLastLoadedPersistenceProperties(std::optional<PlistDictionary> p) { lastLoaded_ = std::move(p); }

    // What the window stands for; the window manager finds windows by it.
    const QVariant& representedObject() const { return representedObject_; }
    void setRepresentedObject(QVariant object) { representedObject_ = std::move(object); }

    // While set, moves and resizes are not saved.
    void setIgnoreWindowMoveAndResizeNotifications(bool ignore);
    void startIgnoringWindowMoveAndResizeNotifications() { setIgnoreWindowMoveAndResizeNotifications(true); }
    void stopIgnoringWindowMoveAndResizeNotifications() { setIgnoreWindowMoveAndResizeNotifications(false); }

    // Zero means not set.
    QSSize minimumWindowContentSize() const { return minimumWindowContentSize_; }
    QSSize maximumWindowContentSize() const { return maximumWindowContentSize_; }
    void setMinimumWindowContentSize(QSSize size);
    void setMaximumWindowContentSize(QSSize size);

    QSViewController* contentViewController() const { return contentViewController_.get(); }

    std::string description();

protected:
    // Registers with the registry; the window is built when first asked for.
    virtual void initWithWindowNibName(const std::string& nibName);
    // The registry this generation of controllers reports to.
    virtual QSWindowRegistry& registry() const { return windowRegistry(); }
    // Called once the window is built.
    virtual void windowDidLoad() {}
    virtual void windowWillClose();
    virtual void windowDidMove();
    virtual void windowDidResize();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Runs fn with moves and resizes ignored, and remembers the frame it
    // leaves, so the echo of that change from the window system is not saved.
    template <typename Fn>
    void withoutSavingFrames(Fn fn) {
        bool was = ignoreMoves_;
        setIgnoreWindowMoveAndResizeNotifications(true);
        fn();
        setIgnoreWindowMoveAndResizeNotifications(was);
    }

private:
    static std::map<std::string, std::shared_ptr<QSWindowController>>& sharedControllers();
    static std::function<void(QWidget*)>& applicationMenuInstaller();
    void adoptContentViewController(std::unique_ptr<QSViewController> content);
    bool frameChangeIsOurOwn();

    std::string nibName_;
    std::string className_;
    QPointer<QWidget> window_;  // owned (a sheet's window may belong to its host too)
    bool windowLoadFailed_ = false;
    bool hasShown_ = false;
    bool closed_ = false;
    QVariant representedObject_;
    std::optional<std::string> identifier_;
    bool shouldPersistAcrossLaunches_ = false;
    std::optional<PlistDictionary> lastLoaded_;
    bool ignoreMoves_ = false;
    std::optional<QSRect> frameSetByCode_;
    QTimer resizeSaveTimer_;
    std::unique_ptr<QSViewController> contentViewController_;
    QSSize minimumWindowContentSize_, maximumWindowContentSize_;
};
