// The window manager and the connection-bound window base, with real
// windows offscreen and real connection objects, inside the application's
// services object.
#include <gtest/gtest.h>

#include "testing/GuiTestEnvironment.h"

#include <QApplication>
#include <QTest>

#include "foundation/QSException.h"
#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/VarendalWindowController.h"
#include "session/TAConnectionManager.h"
#include "session/TAShortcut.h"
#include "shell/TAApplicationServices.h"
#include "shell/TATaskIconSet.h"
#include "windows/TAWindowController.h"
#include "windows/TAWindowManager.h"
#include "shell/VarendalWindowManager.h"
#include "tasks/TATaskList.h"
#include "testing/TestDefaults.h"

using tamo::testing::drainMainThread;

namespace {

// The fixture registers a factory for this class that takes a connection, so the manager can make
// one on demand. Tests also build it directly, with a null connection where a window without one
// is needed.
class ProbeWindowController : public TAWindowController {
    Q_OBJECT
public:
    using TAWindowController::TAWindowController;
    std::optional<std::string> baseNameOfHeadingImage() const override { return std::string("Probe"); }
};

class OtherWindowController : public TAWindowController {
    Q_OBJECT
public:
    using TAWindowController::TAWindowController;
};

// Takes no connection, so its factory needs no argument and a saved entry's class name is enough
// to make it again.
class SavedWindowController : public QSWindowController {
    Q_OBJECT
};


class WindowManager : public ::testing::Test {
protected:
    // Runs before each test. Members are initialised before the constructor body, so services_
    // already exists when manager() is used here.
    WindowManager() {
        for (const char* nib : {"ProbeWindow", "OtherWindow", "SavedWindow"})
            QSNibTable::shared().registerNib(nib, [] { return new QWidget; });
        manager().registerControllerClass("SavedWindowController",
                                          [] { return QSWindowController::controller<SavedWindowController>(); });
        manager().registerConnectionWindowClass("ProbeWindowController", [](std::shared_ptr<TAConnection> c) {
            return QSWindowController::controller<ProbeWindowController>(std::move(c));
        });
    }
    TAWindowManager& manager() { return services_.windowManager(); }
    // Creates the connection through the shared manager but does not ask it to connect, so tests
    // get a real object without needing the host to exist.
    static std::shared_ptr<TAConnection> connection(const std::string& host) {
        auto shortcut = TAShortcut::shortcut();
        shortcut->setHostname(host);
        return TAConnectionManager::sharedManager().newConnectionWithShortcut(shortcut);
    }

    // Must stay declared before services_. Members are destroyed in reverse order, so the services
    // start and end while the test defaults are in place.
    tamo::testing::TestDefaults defaults_;
    TAApplicationServices services_{TAApplicationServices::Parts{}};
};

// Covers each way to look up a window. Three windows of one class differ by connection,
// represented object and identifier, so each lookup can be told apart by its result.
TEST_F(WindowManager, FindsControllersByClassObjectIdentifierAndConnection) {
    EXPECT_TRUE(manager().windowControllersOfClassNamed("NeverSeenController").empty());
    auto a = connection("a.example"), b = connection("b.example");
    auto first = QSWindowController::controller<ProbeWindowController>(a);
    auto second = QSWindowController::controller<ProbeWindowController>(b);
    auto loose = QSWindowController::controller<ProbeWindowController>(nullptr);
    second->setRepresentedObject(QString("/some/path"));
    loose->setIdentifier("loose-one");

    // Both first and loose lack a represented object; the one made earlier is returned.
    EXPECT_EQ(manager().windowControllerOfClassNamed("ProbeWindowController", QVariant()), first)
        << "no object finds the first without one";
    EXPECT_EQ(manager().windowControllerOfClassNamed("ProbeWindowController", QVariant(QString("/some/path"))), second);
    EXPECT_EQ(manager().windowControllerWithIdentifier("loose-one"), loose);
    // The last argument is false, so nothing may be created and the result has to be the window
    // already bound to b.
    EXPECT_EQ(manager().windowControllerOfClassNamed("ProbeWindowController", b, false), second);
    // A null connection is matched as a value, not as a wildcard: first and second have
    // connections, which leaves loose. Omitting the argument, as further down, lists the class
    // whatever the connection.
    EXPECT_EQ(manager().windowControllersOfClassNamed("ProbeWindowController", nullptr),
              std::vector<std::shared_ptr<TAWindowController>>{loose})
        << "no connection finds the windows without one";
    // Connection and object must both match. The window of b carries /some/path, so asking for /x
    // finds nothing.
    EXPECT_TRUE(manager().windowControllersOfClassNamed("ProbeWindowController", b, QVariant(QString("/x"))).empty());

    // Asked to create, a window of a known class is made for the connection (not shown).
    auto c = connection("c.example");
    auto made = manager().windowControllerOfClassNamed("ProbeWindowController", c, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->connection(), c);
    EXPECT_FALSE(made->hasShown());
    // Asking to create does not help for a name without a registered factory; the answer is null
    // rather than an exception.
    EXPECT_EQ(manager().windowControllerOfClassNamed("NoSuchWindowController", c, true), nullptr);

    // The four are first, second, loose and made. Closing those of connection a removes only
    // first, which leaves three.
    EXPECT_EQ(manager().countWindowsOfClass("ProbeWindowController"), 4);
    manager().closeAllWindowsForConnection(a);
    EXPECT_EQ(manager().countWindowsOfClass("ProbeWindowController"), 3);
    for (const auto& w : manager().windowControllersOfClassNamed("ProbeWindowController")) w->close();
    EXPECT_TRUE(manager().windowControllersOfClassNamed("ProbeWindowController").empty());
}

TEST_F(WindowManager, ClosingAControllerOfAnUnknownClassIsAnErrorOnlyForTheFirstGeneration) {
    class Stray : public QSWindowController {
    public:
        // Names a nib the fixture has registered, so the class differs from the known ones only in
        // having no list in the manager.
        std::string nibName() const override { return "ProbeWindow"; }
    };
    // Made by hand, never registered: its class has no list.
    auto stray = std::make_shared<Stray>();
    // The same controller goes to both managers without being shown: the first raises for a class
    // it has no list for, the second accepts the call.
    EXPECT_THROW(manager().windowClosing(stray.get()), TAInternalInconsistencyException);
    EXPECT_NO_THROW(services_.secondGenerationWindowManager().windowClosing(stray.get()));
}

TEST_F(WindowManager, AConnectionWindowLetsGoOfItsConnectionWhenItExits) {
    auto a = connection("exit.example");
    auto window = QSWindowController::controller<ProbeWindowController>(a);
    EXPECT_EQ(window->connection(), a);
    a->setState(TAConnectionState::UnableToConnect);
    // The window's reaction to the new state is checked only after the main thread's pending work
    // has run.
    drainMainThread();
    EXPECT_EQ(window->connection(), nullptr);
    window->close();
}

// The plain window between the two persistent ones shows that saving skips it without disturbing
// the order of the others.
TEST_F(WindowManager, SavesPersistentWindowsBackMostFirstAndMakesThemAgain) {
    auto back = QSWindowController::controller<SavedWindowController>();
    auto plain = QSWindowController::controller<SavedWindowController>();
    auto front = QSWindowController::controller<SavedWindowController>();
    back->setIdentifier("back");
    front->setIdentifier("front");
    back->setShouldPersistAcrossLaunches(true);
    front->setShouldPersistAcrossLaunches(true);
    // Activation order decides the stacking: back, plain, front leaves front on top. Draining
    // after each activation lets it be handled before the next window is shown.
    for (auto& c : {back, plain, front}) {
        c->showWindow();
        c->window()->activateWindow();
        QApplication::setActiveWindow(c->window());
        drainMainThread();
    }
    // The list runs from the frontmost window down, so index 0 is front, 1 is plain and 2 is back.
    // The saved list below runs the other way.
    auto order = manager().windowsInZOrderIncludingMinimized(false, false);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], front->window());
    EXPECT_EQ(order[2], back->window());

    manager().saveAllPersistentWindowsAndClose(true);
    auto& defaults = QSUserDefaults::standardUserDefaults();
    // Each entry is the class name, a dot and the identifier. The identifiers therefore have to be
    // set before saving.
    EXPECT_EQ(defaults.arrayForKey("windowPersistenceZOrder"),
              (PlistArray{PlistValue("SavedWindowController.back"), PlistValue("SavedWindowController.front")}));
    auto properties = defaults.dictionaryForKey("windowPersistenceProperties");
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->size(), 2u);
    EXPECT_EQ(manager().windowControllersOfClassNamed("SavedWindowController"),
              OrrowfellWindowManager::Controllers{plain})
        << "the window that does not persist stays open, unsaved";
    // Closed before restoring, so that the count below covers restored windows only.
    plain->close();

    // An entry without properties still makes its window; one of an unknown class is skipped.
    defaults.setObject(PlistValue(PlistArray{PlistValue("SavedWindowController.back"), PlistValue("Gone.x"),
                                             PlistValue("SavedWindowController.bare")}),
                       "windowPersistenceZOrder");
    // Of three entries, Gone has no factory, so two windows come back: back, whose properties were
    // saved above, and bare, which has none.
    manager().restorePersistentWindows();
    EXPECT_EQ(manager().countWindowsOfClass("SavedWindowController"), 2);
    for (const auto& w : manager().windowControllersOfClassNamed("SavedWindowController")) w->close();
}

TEST_F(WindowManager, BringsAConnectionsWindowsToTheFrontInTheirOrder) {
    auto a = connection("front.example"), b = connection("other.example");
    std::vector<std::shared_ptr<TAWindowController>> shown;
    // Interleaved: a1 b1 a2 b2 a3, activated in that order (a3 ends in front).
    for (int i = 0; i < 5; ++i) {
        // Even turns belong to a and odd ones to b, so shown[0], [2] and [4] are a's windows and
        // shown[1] and [3] are b's.
        auto w = QSWindowController::controller<ProbeWindowController>(i % 2 ? b : a);
        w->showWindow();
        QApplication::setActiveWindow(w->window());
        drainMainThread();
        shown.push_back(w);
    }
    // b2 to the front, then a's windows.
    QApplication::setActiveWindow(shown[3]->window());
    drainMainThread();
    manager().bringAllWindowsToFrontForConnection(a);
    drainMainThread();
    auto order = manager().windowsInZOrderIncludingMinimized(false, false);
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(order[0], shown[4]->window());
    EXPECT_EQ(order[1], shown[2]->window());
    EXPECT_EQ(order[2], shown[0]->window());

    EXPECT_EQ(TAConnectionManager::sharedManager().frontmostConnection(), nullptr) << "none is connected";
    for (auto& w : shown) w->close();
}

// Uses no fixture, because the services have to be destroyed halfway through the test, at the end
// of the inner scope.
TEST(ApplicationServices, HandsItsTaskHostToNewConnectionsAndTakesEverythingBackWhenItGoes) {
    tamo::testing::TestDefaults defaults;
    // Declared outside the scope, so the host stays alive after the services and the comparisons
    // inside use a held reference.
    std::shared_ptr<const TATaskHost> host;
    {
        TAApplicationServices services(TAApplicationServices::applicationParts());
        host = services.taskHost();
        EXPECT_EQ(&OrrowfellWindowManager::sharedManager(), &services.windowManager());
        auto made = TAConnectionManager::sharedManager().newConnectionWithShortcut(TAShortcut::shortcut());
        EXPECT_EQ(made->clientTaskList()->sharedHost(), host);
        auto icon = host->taskIcons().defaultTaskIcon();
        EXPECT_FALSE(TATaskImage::imageOf(icon).isNull()) << "the application draws task icons";
        EXPECT_EQ(host->taskIcons().defaultTaskIcon(), icon) << "drawn once, not again for each task";
        EXPECT_FALSE(TATaskImage::imageOf(host->taskIcons().badgeWithAlertCautionIcon(icon)).isNull());
        EXPECT_TRUE(host->hasUserInterface());
    }
    // The shared connection manager outlives the services, so it must no longer hold their host.
    // Connections made afterwards fall back to the headless one.
    EXPECT_EQ(TAConnectionManager::sharedManager().taskHost(), nullptr);
    auto later = TAConnectionManager::sharedManager().newConnectionWithShortcut(TAShortcut::shortcut());
    EXPECT_EQ(later->clientTaskList()->sharedHost(), TAApplicationTaskHost::headless());
}

}  // namespace

#include "WindowManagerTests.moc"
