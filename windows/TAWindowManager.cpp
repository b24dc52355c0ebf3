/*
 * Finds, makes, raises and closes windows by the connection they belong to. The look-ups take the
 * base class's controllers and keep those that are TAWindowController objects holding the same
 * connection pointer. Makers registered by class name serve the look-up that may create, so a
 * class must be registered before its first window can be made here.
 */
#include "windows/TAWindowManager.h"

#include <algorithm>

#include <QApplication>

#include "interface-kit/QSResponderChain.h"
#include "session/TAConnectionManager.h"
#include "windows/TAWindowController.h"

TAWindowManager* TAWindowManager::sharedApplicationManager() {
    // Null when the shared manager is of another class, so callers need to check.
    return qobject_cast<TAWindowManager*>(&sharedManager());
}

void TAWindowManager::registerConnectionWindowClass(const std::string& className, ConnectionMaker maker) {
    // Registering a name again replaces its earlier maker.
    connectionMakers_[className] = std::move(maker);
}

std::shared_ptr<TAWindowController> TAWindowManager::windowControllerOfClassNamed(
    const std::string& className, const std::shared_ptr<TAConnection>& connection, bool create) {
    // A null connection matches controllers that have none, as two null pointers compare equal.
    for (const auto& c : OrrowfellWindowManager::windowControllersOfClassNamed(className))
        if (auto w = std::dynamic_pointer_cast<TAWindowController>(c); w && w->connection() == connection) return w;
    if (!create) return nullptr;
    auto maker = connectionMakers_.find(className);
    // An unregistered class gives null even when creation was asked for.
    return maker == connectionMakers_.end() ? nullptr : maker->second(connection);
}

void TAWindowManager::showWindowOfClassName(const std::string& className,
                                            const std::shared_ptr<TAConnection>& connection) {
    // Does nothing when no controller exists and the class has no maker.
    if (auto c = windowControllerOfClassNamed(className, connection, true)) c->showWindow();
}

std::vector<std::shared_ptr<TAWindowController>> TAWindowManager::windowControllersOfClassNamed(
    const std::string& className, const std::shared_ptr<TAConnection>& connection,
    const std::optional<QVariant>& object) const {
    std::vector<std::shared_ptr<TAWindowController>> found;
    for (const auto& c : OrrowfellWindowManager::windowControllersOfClassNamed(className)) {
        auto w = std::dynamic_pointer_cast<TAWindowController>(c);
        if (!w || w->connection() != connection) continue;
        // An absent object means no filter, whereas a QVariant that is present but invalid is
        // still compared.
        if (object && !(*object == w->representedObject())) continue;
        found.push_back(std::move(w));
    }
    return found;
}

std::vector<std::shared_ptr<TAWindowController>> TAWindowManager::allWindowControllersWithConnection(
    const std::shared_ptr<TAConnection>& connection) const {
    std::vector<std::shared_ptr<TAWindowController>> found;
    for (const auto& c : allWindowControllers())
        if (auto w = std::dynamic_pointer_cast<TAWindowController>(c); w && w->connection() == connection)
            found.push_back(std::move(w));
    return found;
}

void TAWindowManager::bringAllWindowsToFrontForConnection(const std::shared_ptr<TAConnection>& connection) {
    // Collected in full before anything is shown, because showing a window changes the order being
    // read. With A, B, C from front to back, the calls go C, B, A and A ends in front.
    std::vector<TAWindowController*> frontToBack;
    for (QWidget* window : windowsInZOrderIncludingMinimized(false, false))
        if (auto* w = qobject_cast<TAWindowController*>(QSResponderChain::windowControllerOf(window));
            w && w->connection() == connection)
            frontToBack.push_back(w);
    // Back-most first, so the front-most ends in front.
    for (auto it = frontToBack.rbegin(); it != frontToBack.rend(); ++it) (*it)->showWindow();
}

void TAWindowManager::doBringConnectionNameToFrontFromSendersRepresentedObject(QObject* sender) {
    // A null sender or an unset property gives an empty name, which is looked up like any other.
    const QString name = sender ? sender->property("representedObject").toString() : QString();
    auto connection = TAConnectionManager::sharedManager().connectionNamed(name.toStdString());
    if (!connection) {
        QApplication::beep();
        return;
    }
    bringAllWindowsToFrontForConnection(connection);
}

void TAWindowManager::closeAllWindowsForConnection(const std::shared_ptr<TAConnection>& connection) {
    // The loop runs over its own list of shared pointers, so closing a window cannot disturb the
    // iteration, and each controller lives until the loop is done.
    for (const auto& w : allWindowControllersWithConnection(connection)) w->close();
}

std::vector<std::shared_ptr<TAConnection>> TAWindowManager::connectionsOfWindowsFrontToBack() {
    // One entry per window, not per connection: windows of X, Y and X give X, Y, X. Windows
    // without a connection are left out.
    std::vector<std::shared_ptr<TAConnection>> connections;
    for (QWidget* window : windowsInZOrderIncludingMinimized(false, false))
        if (auto* w = qobject_cast<TAWindowController*>(QSResponderChain::windowControllerOf(window));
            w && w->connection())
            connections.push_back(w->connection());
    return connections;
}
