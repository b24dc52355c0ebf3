/*
 * Tests where a window controller puts its window and when it stores the frame. The fixture clears
 * the stored frame before each test and counts the writes to that one defaults key through the
 * change notification, so a save can be told from silence. The windows come from a nib of 300 by
 * 200 registered once for the suite. The placement tests close their windows and release pending
 * objects, because a window of the class that is still open makes the next one cascade.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <QTest>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSWindowController.h"
#include "interface-kit/QSWindowRegistry.h"

class FrameProbeWindowController : public QSWindowController {
    Q_OBJECT
};

class OtherProbeWindowController : public QSWindowController {
    Q_OBJECT
};

namespace {

// Ends in the controller's class name, so renaming the class means changing this key too.
constexpr const char* kFrameKey = "windowFrameForFrameProbeWindowController";

QSUserDefaults& defaults() { return QSUserDefaults::standardUserDefaults(); }

struct WindowFrames : ::testing::Test {
    int writes = 0;

    static void SetUpTestSuite() {
        QSNibTable::shared().registerNib("FrameProbeWindow", [] {
            auto* w = new QWidget;
            w->resize(300, 200);
            return w;
        });
    }
    void SetUp() override {
        defaults().removeObjectForKey(kFrameKey);
        // The callback holds the fixture, which is destroyed after each test; TearDown has to
        // remove the observer before that.
        QSNotificationCenter::defaultCenter().addObserver(this, QSUserDefaultsDidChangeNotification, &defaults(),
                                                          [this](const QSNotification& n) {
                                                              auto key = n.userInfo.find("key");
                                                              if (std::any_cast<std::string>(key->second) == kFrameKey)
                                                                  ++writes;
                                                          });
    }
    void TearDown() override {
        QSNotificationCenter::defaultCenter().removeObserver(this);
        qsReleasePendingObjects();
    }
    static std::shared_ptr<FrameProbeWindowController> shown() {
        auto c = QSWindowController::controller<FrameProbeWindowController>();
        c->showWindow();
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(c->window()));
        return c;
    }
    static QSRect saved() { return qsRectFromString(defaults().stringForKey(kFrameKey).value_or("")); }
};

TEST_F(WindowFrames, MovesAreSavedAtOnceAndResizesOnceAfterTheLast) {
    auto c = shown();
    EXPECT_EQ(c->nibName(), "FrameProbeWindow");
    QTest::qWait(50);
    EXPECT_EQ(writes, 0);  // placing the window is not the user's doing

    c->window()->move(50, 60);
    // No event loop runs between the move and this check, so the save has to happen inside move().
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(saved(), c->frame());

    for (int w : {310, 320, 330}) c->window()->resize(w, 210);
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return writes == 2; }, 5000));
    // Three full delays without another write show that the widths 310 and 320 left no save of
    // their own pending.
    QTest::qWait(3 * QSWindowController::kResizeSaveDelayMs);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(saved().width, 330);
    c->close();
}

TEST_F(WindowFrames, TheRememberedFrameIsKeptWithinLimitsAndOnScreen) {
    defaults().setObject("{{40, 50}, {100, 120}}", kFrameKey);
    auto c = QSWindowController::controller<FrameProbeWindowController>();
    // Limits have to be in place before showWindow, which applies the remembered frame: 100 by 120
    // is then raised to 250 by 150.
    c->setMinimumWindowContentSize({250, 150});
    c->setMaximumWindowContentSize({600, 500});
    c->showWindow();
    EXPECT_EQ(c->frame(), (QSRect{40, 50, 250, 150}));  // narrower than allowed: the origin stays
    c->close();
    qsReleasePendingObjects();

    // Saved on a screen that is gone: brought back into the visible area.
    defaults().setObject("{{5000, -3000}, {300, 200}}", kFrameKey);
    auto d = shown();
    // Its whole frame, the window manager's borders included, in the bottom right corner.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect outside = d->window()->frameGeometry();
    EXPECT_EQ(d->window()->size(), QSize(300, 200));
    // The y of a QSRect grows upwards, so the saved -3000 lies below the screen and 5000 lies to
    // its right; hence the bottom right corner.
    EXPECT_EQ(outside.right(), area.right());
    EXPECT_EQ(outside.bottom(), area.bottom());
    d->close();
}

TEST_F(WindowFrames, FurtherWindowsCascadeWhileOthersAreOpen) {
    auto a = shown();
    a->window()->move(100, 100);  // remembered, and the class's reference point
    QSRect remembered = a->frame();
    auto b = shown();
    QSPoint ta = qsTopLeft(a->frame()), tb = qsTopLeft(b->frame());
    EXPECT_EQ(tb.x, ta.x + kCascadeStep);
    // One step down the screen is a smaller y, hence the minus sign.
    EXPECT_EQ(tb.y, ta.y - kCascadeStep);
    a->close();
    b->close();
    qsReleasePendingObjects();

    auto c = shown();
    // The frame of a, not that of b: placing b by cascade must not overwrite what was remembered.
    EXPECT_EQ(c->frame(), remembered);
    c->close();
}

TEST_F(WindowFrames, PersistenceRestoresFrameAndMiniaturizedState) {
    auto c = QSWindowController::controller<FrameProbeWindowController>();
    EXPECT_FALSE(c->restoreFromPersistenceProperties(std::nullopt));
    PlistDictionary stored{{"identifier", "two"}, {"isMiniaturized", true}, {"windowFrame", "{{10, 20}, {310, 210}}"}};
    EXPECT_TRUE(c->restoreFromPersistenceProperties(stored));
    // Restoring a minimized window does not count as showing it.
    EXPECT_FALSE(c->hasShown());
    EXPECT_TRUE(c->window()->isMinimized());
    EXPECT_EQ(c->frame(), (QSRect{10, 20, 310, 210}));
    EXPECT_EQ(c->persistenceIdentifier(), "FrameProbeWindowController.two");
    auto props = c->persistenceProperties();
    EXPECT_EQ(props["identifier"], PlistValue("two"));
    EXPECT_EQ(props["windowFrame"], PlistValue("{{10, 20}, {310, 210}}"));
    EXPECT_EQ(writes, 0);
    c->close();
}

TEST_F(WindowFrames, OneSharedControllerPerClass) {
    auto a = QSWindowController::sharedController<FrameProbeWindowController>();
    EXPECT_EQ(a, QSWindowController::sharedController<FrameProbeWindowController>());
    EXPECT_NE(static_cast<QSWindowController*>(a.get()),
              static_cast<QSWindowController*>(QSWindowController::sharedController<OtherProbeWindowController>().get()));
    // Two requests for the shared controller leave one window in the registry. The count also
    // relies on the windows of earlier tests being gone.
    EXPECT_EQ(QSWindowController::windowRegistry().countWindowsOfClass("FrameProbeWindowController"), 1);
}

}  // namespace

#include "QSWindowControllerTests.moc"
