/*
 * Holds the open window controllers in lists by class name, follows window activation through an
 * event filter on the application, and saves windows under two user defaults keys: an array of
 * identifiers for the order and a dictionary of their properties. windowCreated puts a controller
 * in; windowClosing takes it out and drops its saved entry if it still asks to persist. Saving
 * walks the windows front to back. Restoring makes controllers through the registered makers, so
 * these must be registered first.
 */
#include "windows/OrrowfellWindowManager.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>

#include "foundation/QSFormat.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSResponderChain.h"
#include "interface-kit/QSWindowController.h"
#include "windows/OrrowfellPrefs.h"
#include "windows/TAWindowManager.h"

namespace {
OrrowfellWindowManager* gShared = nullptr;
// The one made on first use when no services object made one; kept for the
// run, as it may hold windows until the process ends.
OrrowfellWindowManager*& madeOnFirstUse() {
    static OrrowfellWindowManager* made = nullptr;
    return made;
}

// Windows the user sees as windows: not menus, tool tips or the desktop.
bool isApplicationWindow(const QWidget* w) {
    // The type is compared whole, so Qt::Tool, Qt::Popup and Qt::SplashScreen windows are left out
    // too, although isWindow() is true for them.
    const Qt::WindowType type = w->windowType();
    return w->isWindow() && (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet);
}
}  // namespace

OrrowfellWindowManager::OrrowfellWindowManager() {
    // The application object must exist by now, or this manager records no activations.
    if (qApp) qApp->installEventFilter(this);
}

OrrowfellWindowManager::~OrrowfellWindowManager() {
    if (qApp) qApp->removeEventFilter(this);
    // Only the shared manager unhooks itself; deleting another one must leave the controllers'
    // registry as it is.
    if (gShared == this) setSharedManager(nullptr);
}

OrrowfellWindowManager& OrrowfellWindowManager::sharedManager() {
    if (!gShared) {
        if (!madeOnFirstUse()) madeOnFirstUse() = new TAWindowManager;
        setSharedManager(madeOnFirstUse());
    }
    return *gShared;
}

OrrowfellWindowManager& OrrowfellWindowManager::newSharedManager() {
    // If the old manager is still the shared one, its destructor sets the shared manager to none,
    // so nothing points at it before the new one is in place. A manager set from elsewhere is not
    // deleted here.
    delete madeOnFirstUse();
    madeOnFirstUse() = new OrrowfellWindowManager;
    setSharedManager(madeOnFirstUse());
    return *gShared;
}

void OrrowfellWindowManager::setSharedManager(OrrowfellWindowManager* manager) {
    gShared = manager;
    QSWindowController::setWindowRegistry(manager);
}

void OrrowfellWindowManager::registerControllerClass(const std::string& className, Maker maker) {
    makers_[className] = std::move(maker);
}

// ---- Registry ----

void OrrowfellWindowManager::windowCreated(std::shared_ptr<QSWindowController> controller) {
    const std::string name = controller->className();
    windowLists_[name].push_back(std::move(controller));
}

void OrrowfellWindowManager::windowClosing(QSWindowController* controller) {
    auto list = windowLists_.find(controller->className());
    // A class's list stays in the map when its last window leaves. So closing a controller twice
    // ends quietly at the search below, and only a class that never had a window registered can
    // raise.
    if (list == windowLists_.end()) {
        if (toleratesUnknownClassOnClosing()) return;
        TA_RAISE(kUnknownWindowTypeText);
    }
    auto& controllers = list->second;
    auto it = std::find_if(controllers.begin(), controllers.end(), [&](const auto& c) { return c.get() == controller; });
    if (it == controllers.end()) return;
    // Alive until the event that closed it has been handled.
    qsReleaseAtEndOfEvent(*it);
    controllers.erase(it);
    removePersistenceInfoForWindowController(controller);
}

int OrrowfellWindowManager::countWindowsOfClass(const std::string& className) const {
    auto it = windowLists_.find(className);
    return it == windowLists_.end() ? 0 : int(it->second.size());
}

OrrowfellWindowManager::Controllers OrrowfellWindowManager::windowControllersOfClassNamed(
    const std::string& className) const {
    auto it = windowLists_.find(className);
    // The answer is a copy that shares ownership, so a caller can close windows while walking it.
    return it == windowLists_.end() ? Controllers{} : it->second;
}

std::shared_ptr<QSWindowController> OrrowfellWindowManager::windowControllerOfClassNamed(
    const std::string& className, const QVariant& object) const {
    for (const auto& c : windowControllersOfClassNamed(className))
        if (c->representedObject() == object) return c;
    return nullptr;
}

std::shared_ptr<QSWindowController> OrrowfellWindowManager::windowControllerWithIdentifier(
    const std::string& identifier) const {
    for (const auto& [name, list] : windowLists_)
        for (const auto& c : list)
            if (c->identifier() == identifier) return c;
    return nullptr;
}

OrrowfellWindowManager::Controllers OrrowfellWindowManager::allWindowControllers() const {
    Controllers all;
    for (const auto& [name, list] : windowLists_) all.insert(all.end(), list.begin(), list.end());
    return all;
}

// ---- Front to back ----

bool OrrowfellWindowManager::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees the events of every object, hence the type check before the
    // cast. Qt passes this event on to child widgets as well, so only windows are noted.
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->isWindow()) noteActivated(w);
    }
    return false;
}

void OrrowfellWindowManager::noteActivated(QWidget* window) {
    // Drops the window's old place and those of deleted windows, whose QPointer has become null.
    // Activating C in A, B, C gives C, A, B.
    std::erase_if(activationOrder_, [&](const QPointer<QWidget>& w) { return !w || w == window; });
    activationOrder_.insert(activationOrder_.begin(), window);
}

void OrrowfellWindowManager::addWindowToZOrderArray(QWidget* window) {
    // The first place a window gets is the one it keeps, which lets the passes that fill the list
    // overlap: an activated window turns up again among all top-level ones.
    if (std::find(privateZOrderedWindowArray_.begin(), privateZOrderedWindowArray_.end(), window) ==
        privateZOrderedWindowArray_.end())
        privateZOrderedWindowArray_.push_back(window);
}

std::vector<QWidget*> OrrowfellWindowManager::windowsInZOrderIncludingMinimized(bool includingMinimized,
                                                                                bool andOtherOffscreen) {
    privateZOrderedWindowArray_.clear();
    auto onScreen = [](const QWidget* w) { return w->isVisible() && !w->isMinimized(); };
    // Shown windows: the last activated first, then those never activated.
    for (const auto& w : activationOrder_)
        if (w && isApplicationWindow(w) && onScreen(w)) addWindowToZOrderArray(w);
    const QWidgetList all = QApplication::topLevelWidgets();
    for (QWidget* w : all)
        if (isApplicationWindow(w) && onScreen(w)) addWindowToZOrderArray(w);
    if (includingMinimized)
        for (QWidget* w : all)
            if (isApplicationWindow(w) && w->isMinimized()) addWindowToZOrderArray(w);
    // Hidden windows count only when a controller runs them (Qt keeps
    // many hidden top-level widgets of its own).
    if (andOtherOffscreen)
        for (QWidget* w : all)
            if (isApplicationWindow(w) && !w->isVisible() && QSResponderChain::windowControllerOf(w))
                addWindowToZOrderArray(w);
    return privateZOrderedWindowArray_;
}

// ---- Persistence ----

std::string OrrowfellWindowManager::prefixed(const char* key) const {
    // With the prefix "demo" the order is kept under "demo.windowPersistenceZOrder". Set the same
    // prefix before saving and before restoring, or other entries are read.
    return prefix_ ? qsFormat("%@.", *prefix_) + key : std::string(key);
}
std::string OrrowfellWindowManager::windowPersistenceZOrderKey() const { return prefixed(kZOrderKey); }
std::string OrrowfellWindowManager::windowPersistencePropertiesKey() const { return prefixed(kPropertiesKey); }

void OrrowfellWindowManager::privateSavePersistenceInfoForWindowControllers(
    const std::vector<QSWindowController*>& controllers, bool close) {
    // Both reads come before the loop, so a stored value of the wrong type raises before any
    // window has been closed.
    PlistArray order = OrrowfellPrefs::mutableArrayForKey(windowPersistenceZOrderKey());
    PlistDictionary properties = OrrowfellPrefs::mutableDictionaryForKey(windowPersistencePropertiesKey());
    for (QSWindowController* c : controllers) {
        if (!c->shouldPersistAcrossLaunches()) continue;
        const std::string identifier = c->persistenceIdentifier();
        // Erasing first keeps each identifier in the array once. As each one goes to the head,
        // windows given front to back as A, B, C are stored as C, B, A; restoring runs from the
        // start and so makes A, the front window, last.
        std::erase(order, PlistValue(identifier));
        order.insert(order.begin(), PlistValue(identifier));
        properties[identifier] = PlistValue(c->persistenceProperties());
        if (close) {
            // Its closing must keep the entry just saved.
            c->setShouldPersistAcrossLaunches(false);
            c->close();
        }
    }
    auto& defaults = QSUserDefaults::standardUserDefaults();
    defaults.setObject(PlistValue(order), windowPersistenceZOrderKey());
    defaults.setObject(PlistValue(properties), windowPersistencePropertiesKey());
    defaults.synchronize();
}

void OrrowfellWindowManager::savePersistenceInfoForWindowController(QSWindowController* controller) {
    privateSavePersistenceInfoForWindowControllers({controller}, false);
}

void OrrowfellWindowManager::saveAllPersistentWindowsAndClose(bool close) {
    std::vector<QSWindowController*> controllers;
    // Minimized windows are saved too, listed after the shown ones; hidden ones are not. The
    // controllers are collected before any is closed, as closing changes the set of windows.
    for (QWidget* w : windowsInZOrderIncludingMinimized(true, false))
        if (auto* c = qobject_cast<QSWindowController*>(QSResponderChain::windowControllerOf(w)))
            controllers.push_back(c);
    privateSavePersistenceInfoForWindowControllers(controllers, close);
}

void OrrowfellWindowManager::restorePersistentWindows() {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    auto order = defaults.arrayForKey(windowPersistenceZOrderKey());
    auto properties = defaults.dictionaryForKey(windowPersistencePropertiesKey());
    if (!order || !properties) return;
    for (const PlistValue& entry : *order) {
        const std::string* identifier = entry.asString();
        if (!identifier) continue;
        // The class name is the identifier up to its first dot: "Editor.2" asks for the maker of
        // "Editor". Without a dot find gives npos and the whole text is the name. An entry with no
        // maker is skipped but stays stored.
        auto maker = makers_.find(identifier->substr(0, identifier->find('.')));
        if (maker == makers_.end()) continue;
        auto controller = maker->second();
        if (!controller) continue;
        std::optional<PlistDictionary> saved;
        if (auto it = properties->find(*identifier); it != properties->end())
            if (const PlistDictionary* d = it->second.asDictionary()) saved = *d;
        // An identifier without a properties dictionary still gets its window, so controllers must
        // accept an unset value here.
        controller->restoreFromPersistenceProperties(saved);
    }
}

void OrrowfellWindowManager::removePersistenceInfoForWindowController(QSWindowController* controller) {
    // With the flag off the saved entry is left alone. saveAllPersistentWindowsAndClose relies on
    // this to keep what it saved for the next launch.
    if (!controller->shouldPersistAcrossLaunches()) return;
    const std::string identifier = controller->persistenceIdentifier();
    auto& defaults = QSUserDefaults::standardUserDefaults();
    if (auto order = defaults.arrayForKey(windowPersistenceZOrderKey())) {
        std::erase(*order, PlistValue(identifier));
        defaults.setObject(PlistValue(*order), windowPersistenceZOrderKey());
    }
    if (auto properties = defaults.dictionaryForKey(windowPersistencePropertiesKey())) {
        properties->erase(identifier);
        defaults.setObject(PlistValue(*properties), windowPersistencePropertiesKey());
    }
}

void OrrowfellWindowManager::removePersistenceInfoForAllWindows() {
    // Clears the entries of the current prefix only; open windows stay registered and can be saved
    // again.
    auto& defaults = QSUserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(windowPersistenceZOrderKey());
    defaults.removeObjectForKey(windowPersistencePropertiesKey());
}

std::string OrrowfellWindowManager::description() const {
    std::string lists;
    for (const auto& [name, list] : windowLists_) lists += qsFormat("%@: %d; ", name, int(list.size()));
    return qsFormat("{%@ @ %p:\n", std::string(metaObject()->className()), static_cast<const void*>(this)) +
           "     windowLists: " + lists + "\n}";
}
