// The Debug menu: shown exactly while "showDebugMenu" is on, one item per
// debug action of each registered object, and the actions that change
// the user's defaults or the disk.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "foundation/Tessel.h"
#include "shell/OrrowfellDebugMenuManager.h"
#include "shell/TAApplicationServices.h"
#include "shell/TADebugMenuStuff.h"
#include "testing/GuiTestEnvironment.h"
#include "testing/TestDefaults.h"

using tamo::testing::drainMainThread;

namespace {

// Puts the Debug menu manager and the introspector to work on a small QObject whose properties and
// methods are known, then runs the application's own debug actions by name. In the first two tests
// a changed default or a deleted target is followed by drainMainThread() before the menu is looked
// at, so a queued reaction counts too. The last test goes through the shared manager, which
// TADebugMenuStuff fills, and replaces the static Tessel interface with a recorder that has to be
// taken out again.
class Sample : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(QObject* buddy MEMBER buddy)
public:
    int count = 3;
    // Points at the object itself, so the object-valued property has a non-null value that can be
    // compared with the sample's address.
    QObject* buddy = this;
    int runs = 0;
    Q_INVOKABLE void debugRunOnce() { ++runs; }
    // Has the debug prefix but takes an argument, so it gets no menu item, while the introspector
    // still lists it with its full signature.
    Q_INVOKABLE void debugWithArgument(int) {}
    Q_INVOKABLE void notDebug() {}
};

class RecordingTessel : public TesselInterface {
public:
    std::vector<std::string> informed;
    void modalInform(const std::string& text) override { informed.push_back(text); }
};

TEST(DebugMenu, StandsInTheMenuBarExactlyWhileTheDefaultIsOn) {
    tamo::testing::TestDefaults defaults;
    // Both bars are declared before the manager, so they are destroyed after it and the manager
    // never outlives a bar it was given.
    QMenuBar bar, second;
    OrrowfellDebugMenuManager manager;
    manager.addMenuBar(&bar);
    EXPECT_FALSE(manager.debugMenuVisible());
    EXPECT_FALSE(bar.actions().contains(manager.debugMenuItem()));
    EXPECT_EQ(manager.debugMenu()->title(), QString(OrrowfellDebugMenuManager::kDefaultTitle)) << "no title resource here";

    defaults.defaults().setBool(true, OrrowfellDebugMenuManager::kShowDebugMenuKey);
    drainMainThread();
    EXPECT_TRUE(manager.debugMenuVisible());
    EXPECT_EQ(bar.actions().back(), manager.debugMenuItem()) << "at the end of the main menu";
    // Added while the menu is already on: the item must go in during addMenuBar(), as no further
    // change of the default would bring it.
    manager.addMenuBar(&second);
    EXPECT_EQ(second.actions().back(), manager.debugMenuItem()) << "a later window's menu bar has it too";
    defaults.defaults().setBool(false, OrrowfellDebugMenuManager::kShowDebugMenuKey);
    drainMainThread();
    EXPECT_FALSE(manager.debugMenuVisible());
    EXPECT_FALSE(second.actions().contains(manager.debugMenuItem()));
    // Shown from the menu's side, the default follows.
    manager.setDebugMenuVisible(true);
    // Checked without draining, so the default has to be written before setDebugMenuVisible()
    // returns.
    EXPECT_TRUE(defaults.defaults().boolForKey(OrrowfellDebugMenuManager::kShowDebugMenuKey));
}

TEST(DebugMenu, ListsEachArgumentlessDebugActionOnceAndDropsItsTarget) {
    tamo::testing::TestDefaults defaults;
    OrrowfellDebugMenuManager manager;
    auto sample = std::make_unique<Sample>();
    // The result is the number of items added: 1 of the three invokable methods here, and 0 on the
    // second call because the item already exists.
    EXPECT_EQ(manager.addMenuItemsForDebugMethodsOfObject(sample.get()), 1);
    EXPECT_EQ(manager.addMenuItemsForDebugMethodsOfObject(sample.get()), 0);
    EXPECT_EQ(manager.actionNames(), std::vector<std::string>{"debugRunOnce"});
    ASSERT_TRUE(manager.triggerAction("debugRunOnce"));
    EXPECT_EQ(sample->runs, 1);
    manager.removeItemsWithTarget(sample.get());
    EXPECT_TRUE(manager.actionNames().empty());
    // Adds the item again after its removal, so that the deletion below has something to take
    // away.
    manager.addMenuItemsForDebugMethodsOfObject(sample.get());
    sample.reset();
    drainMainThread();
    EXPECT_FALSE(manager.triggerAction("debugRunOnce")) << "an item goes with its target";
}

TEST(DebugMenu, IntrospectionGivesAnObjectOnlyForObjectValuedProperties) {
    Sample sample;
    const auto vars = OrrowfellIntrospector::ivarsOfObject(&sample);
    // QObject has a property of its own, objectName, so a count of 2 also shows that inherited
    // properties are left out. The order is that of the declarations.
    ASSERT_EQ(vars.size(), 2u);
    EXPECT_EQ(vars[0].name, "count");
    EXPECT_FALSE(vars[0].object.isValid()) << "an integer has no object";
    EXPECT_EQ(vars[1].object.value<QObject*>(), &sample);
    EXPECT_FALSE(OrrowfellIntrospector::ivarsOfObject(&sample, true)[1].object.isValid()) << "a class has no values";
    const auto methods = OrrowfellIntrospector::methodsOfObject(&sample);
    ASSERT_EQ(methods.size(), 3u);
    EXPECT_EQ(methods[0].name, "debugRunOnce");
    EXPECT_EQ(methods[1].types, "void debugWithArgument(int)");
    const std::string text = OrrowfellIntrospector::describeObject(&sample);
    EXPECT_NE(text.find("super1: QObject"), std::string::npos) << text;
    EXPECT_NE(text.find("   count   = int"), std::string::npos) << text;
    EXPECT_TRUE(OrrowfellIntrospector::methodsOfObject(nullptr).empty());
}

TEST(DebugMenu, TheApplicationsActionsChangeTheDefaultsAndTheDesktop) {
    tamo::testing::TestDefaults defaults;
    RecordingTessel tessel;
    Tessel::setInterface(&tessel);
    {
        // The inner block ends the life of the services and the actions before the shared manager
        // is looked at again; the actions refer to the services and so are declared after them.
        TAApplicationServices services{TAApplicationServices::Parts{}};
        TADebugMenuStuff actions(services);
        auto& manager = OrrowfellDebugMenuManager::sharedManager();
        const auto names = manager.actionNames();
        for (const char* name : {"debugSetAutomaticSoftwareUpdateDelayToOnly5Seconds",
                                 "debugPerformAutomaticCheckForUpdates", "debugDeleteAllPreferences",
                                 "debugCreateLockedFileOnDesktop", "debugShowObsoleteTasksWindow", "debugCrash"})
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

        int automaticChecks = 0;
        // The lambda holds the counter by reference, so the check may run only within this block.
        actions.setAutomaticUpdateCheck([&] { ++automaticChecks; });
        ASSERT_TRUE(manager.triggerAction("debugPerformAutomaticCheckForUpdates"));
        EXPECT_EQ(automaticChecks, 1);

        ASSERT_TRUE(manager.triggerAction("debugSetAutomaticSoftwareUpdateDelayToOnly5Seconds"));
        EXPECT_EQ(defaults.defaults().doubleForKey(TADebugMenuStuff::kUpdateDelayKey), 5.0);

        // The delay of 5.0 stored just above is still there, so the deletion has two values to
        // remove: this one and the delay.
        defaults.defaults().setBool(true, "someSetting");
        ASSERT_TRUE(manager.triggerAction("debugDeleteAllPreferences"));
        EXPECT_FALSE(defaults.defaults().objectForKey("someSetting").has_value());
        EXPECT_FALSE(defaults.defaults().objectForKey(TADebugMenuStuff::kUpdateDelayKey).has_value());

        ASSERT_TRUE(manager.triggerAction("debugCreateLockedFileOnDesktop"));
        const std::string path =
            (std::filesystem::path(TADebugMenuStuff::desktopFolder()) / TADebugMenuStuff::kLockedFileName).string();
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "FOO BAR");
        ASSERT_EQ(tessel.informed, std::vector<std::string>{"Created file on desktop and locked it for updating."});
        // A flock lock belongs to the open file description, so a second open() conflicts with it
        // even within one process. A shared request is refused only when the lock held is
        // exclusive, and LOCK_NB makes it fail instead of waiting.
        const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0) << "the lock is held";
        ::close(other);

        // Called directly, so the exception reaches EXPECT_THROW without passing through the
        // menu's dispatch.
        EXPECT_THROW(actions.debugCrash(), std::exception);
    }
    // The recorder is a local variable, so the interface must stop pointing at it before the test
    // returns.
    Tessel::setInterface(nullptr);
    EXPECT_TRUE(OrrowfellDebugMenuManager::sharedManager().actionNames().empty()) << "gone with the object";
}

}  // namespace

#include "DebugMenuTests.moc"
