// The application's window manager: the registry with look-ups by
// connection. Only TAWindowController windows take part in them, and a
// connection is compared by identity. It also answers the connection
// manager's question for the front-most connected connection.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "windows/OrrowfellWindowManager.h"

class TAConnection;
class TAWindowController;

class TAWindowManager : public OrrowfellWindowManager {
    Q_OBJECT
public:
    using ConnectionMaker = std::function<std::shared_ptr<TAWindowController>(std::shared_ptr<TAConnection>)>;

    // The shared manager as the application's (it is one, unless a test set a plain one).
    static TAWindowManager* sharedApplicationManager();

    using OrrowfellWindowManager::windowControllerOfClassNamed;
    using OrrowfellWindowManager::windowControllersOfClassNamed;

    // Makers of connection windows by class name, for the look-ups that create.
    void registerConnectionWindowClass(const std::string& className, ConnectionMaker maker);

    // The first controller of the class for that very connection; when
    // none, a new one (not shown) when asked to create and the class is known.
    std::shared_ptr<TAWindowController> windowControllerOfClassNamed(const std::string& className,
                                                                     const std::shared_ptr<TAConnection>& connection,
                                                                     bool create = true);
    // That controller (found or made), shown.
    void showWindowOfClassName(const std::string& className, const std::shared_ptr<TAConnection>& connection);
    // The class's controllers of the connection (nullptr: those without
    // one), and when an object is given, whose represented object equals it.
    std::vector<std::shared_ptr<TAWindowController>> windowControllersOfClassNamed(
        const std::string& className, const std::shared_ptr<TAConnection>& connection,
        const std::optional<QVariant>& withRepresentedObject = std::nullopt) const;
    std::vector<std::shared_ptr<TAWindowController>> allWindowControllersWithConnection(
        const std::shared_ptr<TAConnection>& connection) const;
    // The connection's windows come to the front, keeping their order.
    void bringAllWindowsToFrontForConnection(const std::shared_ptr<TAConnection>& connection);
    // The sender's "representedObject" property names a connection; beeps when none has that name.
    Q_INVOKABLE void doBringConnectionNameToFrontFromSendersRepresentedObject(QObject* sender);
    void closeAllWindowsForConnection(const std::shared_ptr<TAConnection>& connection);

    // The connections of the windows front to back (for the connection
    // manager's front-most connection).
    std::vector<std::shared_ptr<TAConnection>> connectionsOfWindowsFrontToBack();

private:
    std::map<std::string, ConnectionMaker> connectionMakers_;
};
