/*
 * Puts together the services the application's windows and transfers share, and hooks them into
 * process-wide registries for as long as one object lives. applicationParts supplies the usual
 * set; the constructor moves the parts into members and installs them, and the destructor closes
 * the windows and then unhooks everything in reverse. The delegate is set separately and is
 * reached through an opener that the task host shares. The preference and favorites windows are
 * made on first use.
 */
#include "shell/TAApplicationServices.h"

#include <atomic>

#include "browser/TABrowserConnectionServices.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/VarendalWindowController.h"
#include "session/TAConnectionManager.h"
#include "shell/TAShellNibs.h"
#include "session/TAShortcut.h"
#include "shell/TAAppDelegate.h"
#include "shell/FavoritesWindowController.h"
#include "shell/TAFavorites.h"
#include "shell/TAShellConnectionServices.h"
#include "shell/TAClientGUICallout.h"
#include "shell/TANotificationCenter.h"
#include "shell/TATransfersWindowController.h"
#include "shell/TATaskIconSet.h"
#include "windows/TAWindowErrorDisplay.h"
#include "windows/TAWindowManager.h"
#include "shell/VarendalWindowManager.h"

// URLs and shortcuts that scripts and transfers ask to open go to the
// application delegate while there is one. The task host may keep the
// opener longer than the services live; the delegate goes first.
class TADelegateShortcutOpener final : public TAShortcutOpener {
public:
    // The atomic covers the pointer, not the delegate's life: null has to be stored here before
    // the delegate is destroyed.
    void setDelegate(TAAppDelegate* delegate) { delegate_.store(delegate); }
    void openURL(const std::string& url) override {
        // Loaded once, so the test and the call use the same pointer even if another thread clears
        // it in between. Without a delegate the request is dropped.
        if (auto* delegate = delegate_.load()) delegate->openURL(url);
    }
    void openShortcut(const std::shared_ptr<TAShortcut>& shortcut) override {
        if (auto* delegate = delegate_.load()) delegate->openShortcut(shortcut);
    }

private:
    std::atomic<TAAppDelegate*> delegate_{nullptr};
};

namespace {
// The task host's services, with the delegate's opener when the parts ask for it.
TAShellServices shellServices(TAApplicationServices::Parts& parts,
                              const std::shared_ptr<TADelegateShortcutOpener>& delegateOpener) {
    // Only the shell part is moved out; the constructor still reads the other parts afterwards.
    TAShellServices shell = std::move(parts.shell);
    if (delegateOpener) shell.shortcutOpener = delegateOpener;
    return shell;
}
}  // namespace

TAApplicationServices::Parts TAApplicationServices::applicationParts() {
    Parts parts;
    parts.shell.taskIcons = std::make_shared<TATaskIconSet>();
    parts.shell.errorDisplay = std::make_shared<TAWindowErrorDisplay>();
    parts.shell.notificationManager = std::make_shared<TADesktopNotificationManager>();
    // Leaves the opener to the constructor, which makes one that forwards to the delegate; it then
    // replaces any opener set in parts.shell.
    parts.delegateOpensShortcuts = true;
    // Has to be set before the browser's services are made below, since they take this object over
    // and wrap it.
    parts.connectionServices = std::make_shared<TAShellConnectionServices>();
    parts.shell.tasksWindow = std::make_shared<TATasksWindowService>();
    parts.calloutFactory = TAClientGUICallout::factory();
    // The browser's caches and files windows, around the shell's own services.
    parts.connectionServices = std::make_shared<TABrowserConnectionServices>(std::move(parts.connectionServices));
    return parts;
}

// Members are initialized in the order the class declares them, whatever the order here.
// shortcutOpener_ must come after delegateOpener_ and before taskHost_, because making the task
// host moves parts.shell away.
TAApplicationServices::TAApplicationServices(Parts parts)
    : delegateOpener_(parts.delegateOpensShortcuts ? std::make_shared<TADelegateShortcutOpener>() : nullptr),
      shortcutOpener_(delegateOpener_ ? delegateOpener_ : parts.shell.shortcutOpener),
      taskHost_(std::make_shared<TAApplicationTaskHost>(shellServices(parts, delegateOpener_),
                                                        std::move(parts.calloutFactory))),
      windowManager_(std::make_unique<TAWindowManager>()),
      varendalWindowManager_(std::make_unique<VarendalWindowManager>()),
      connectionServices_(std::move(parts.connectionServices)),
      favorites_(std::make_shared<TAFavorites>()),
      makeServiceBrowser_(std::move(parts.makeServiceBrowser)),
      makeNetServiceResolver_(std::move(parts.makeNetServiceResolver)),
      isPrereleaseVersion_(parts.isPrereleaseVersion) {
    auto& connections = TAConnectionManager::sharedManager();
    // One services object at a time: the registries answer with its parts.
    TA_ASSERT(connections.taskHost() == nullptr);
    taRegisterShellNibs(QSNibTable::shared());
    // The registries get plain pointers while this object keeps ownership, so the destructor must
    // clear them before the managers go.
    OrrowfellWindowManager::setSharedManager(windowManager_.get());
    VarendalWindowController::setWindowRegistry(varendalWindowManager_.get());
    connections.setTaskHost(taskHost_);
    // The provider holds the window manager by plain pointer and is valid only until the
    // destructor replaces it with null.
    connections.setWindowConnectionsProvider(
        [manager = windowManager_.get()] { return manager->connectionsOfWindowsFrontToBack(); });
    TAConnectionServices::install(connectionServices_);
}

TAApplicationServices::~TAApplicationServices() {
    // Windows still open go first, while what they stand on exists.
    for (const auto& c : windowManager_->allWindowControllers()) c->close();
    preferenceController_.reset();
    favoritesWindow_.reset();
    // Comes after the windows and controllers are let go and before the registries are cleared, so
    // that what is released here still finds the services in place.
    qsReleasePendingObjects();
    // From here on the constructor's installations are undone last to first. Clearing the task
    // host is also what lets a later services object pass the constructor's assertion.
    TAConnectionServices::install(nullptr);
    auto& connections = TAConnectionManager::sharedManager();
    connections.setWindowConnectionsProvider(nullptr);
    connections.setTaskHost(nullptr);
    VarendalWindowController::setWindowRegistry(nullptr);
    OrrowfellWindowManager::setSharedManager(nullptr);
}

TATasksWindowService* TAApplicationServices::tasksWindowService() const {
    // Null when the parts brought a tasks window of another type, so callers must check.
    return dynamic_cast<TATasksWindowService*>(&taskHost_->tasksWindow());
}

void TAApplicationServices::setApplicationDelegate(TAAppDelegate* delegate) {
    applicationDelegate_ = delegate;
    // With an opener supplied by the parts there is nothing to forward to, and only the stored
    // pointer changes.
    if (delegateOpener_) delegateOpener_->setDelegate(delegate);
}

OrrowfellPreferenceController& TAApplicationServices::preferenceController() {
    // Built on the first call from the panes added so far; later calls return the same controller.
    if (!preferenceController_)
        preferenceController_ = QSWindowController::controller<OrrowfellPreferenceController>(
            preferencePanes_, "", isPrereleaseVersion_);
    return *preferenceController_;
}

// Null is a normal answer here and leaves the choice to the caller, unlike makeNetServiceResolver,
// which supplies its own default.
std::unique_ptr<QSServiceBrowser> TAApplicationServices::makeServiceBrowser() const {
    return makeServiceBrowser_ ? makeServiceBrowser_() : nullptr;  // the kit's controller uses Avahi then
}

std::unique_ptr<TANetServiceResolver> TAApplicationServices::makeNetServiceResolver() const {
    return makeNetServiceResolver_ ? makeNetServiceResolver_() : TANetServiceResolver::make();
}

std::shared_ptr<FavoritesWindowController> TAApplicationServices::favoritesWindow() {
    // The window is given a reference to this object, so it must not outlive it; the destructor
    // lets go of its share early for that reason.
    if (!favoritesWindow_) favoritesWindow_ = QSWindowController::controller<FavoritesWindowController>(*this);
    return favoritesWindow_;
}

void TAApplicationServices::addPreferencePane(OrrowfellPreferencePane pane) {
    // With panes A and B added before the controller exists and C after, it is built with A and B
    // and gets C through this call. This must come before the push_back, which moves the pane
    // away.
    if (preferenceController_) preferenceController_->addPane(pane);
    preferencePanes_.push_back(std::move(pane));
}
