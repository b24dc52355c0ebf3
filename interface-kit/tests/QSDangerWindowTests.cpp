/*
 * Checks the warning window that asks whether to go on, the stored setting that silences it, and
 * the lifetime of the overlay window. A warning blocks in its own modal loop, so each test queues
 * the user's action first and then calls promptUser, which returns the answer. Warnings with an
 * identifier can be suppressed through the user defaults, and those without one ask every time.
 * The overlay test counts shows against closes to see when the controller is let go.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include "foundation/QSUserDefaults.h"
#include "foundation/Tessel.h"
#include "interface-kit/QSDangerWindowController.h"
#include "interface-kit/QSOverlayWindowController.h"
#include "interface-kit/QSWindowRegistry.h"
#include "testing/LogCapture.h"

namespace {

std::string suppressionKey(const std::string& id) { return QSDangerWindowController::kSuppressionKeyPrefix + id; }

// Acts on the warning once its modal loop runs.
void whenShown(std::function<void(QDialog*)> act) {
    // Call this before the prompt. The timer cannot fire until an event loop runs, and the next
    // one to run is the modal loop of the dialog. Queued after the prompt it would come too late,
    // as the prompt does not return until someone answers.
    QTimer::singleShot(0, [act] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(d);
        act(d);
    });
}

void click(QDialog* d, const char* name) { QTest::mouseClick(QSNib::outlet<QAbstractButton>(d, name), Qt::LeftButton); }

struct Warnings : ::testing::Test {
    tamo::testing::LogCapture log;
    // Runs after each test, also after a failed assertion, so objects waiting for release do not
    // reach the next test.
    void TearDown() override { qsReleasePendingObjects(); }
};

TEST_F(Warnings, ASuppressedWarningAnswersYesWithoutAWindow) {
    QSUserDefaults::standardUserDefaults().setBool(true, suppressionKey("beta-search"));
    auto c = QSDangerWindowController::controllerWithIdentifier("beta-search", "Careful", "Unfinished.");
    EXPECT_TRUE(c->promptUser());
    // The stored setting is read before the window is loaded. No action is queued in this test, so
    // a window that did open would wait for an answer forever.
    EXPECT_FALSE(c->isWindowLoaded());
    EXPECT_FALSE(log.contains("User was warned"));
}

TEST_F(Warnings, TheUsersAnswerIsReturnedAndLogged) {
    struct Case {
        const char* what;
        std::function<void(QDialog*)> act;
        bool proceed;
    } cases[] = {
        {"proceed", [](QDialog* d) { click(d, "btnProceed"); }, true},
        {"cancel", [](QDialog* d) { click(d, "btnCancel"); }, false},
        {"Escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
        {"close button", [](QDialog* d) { d->close(); }, false},
    };
    for (const auto& c : cases) {
        // The cases share one identifier and three of them log the same sentence. Without
        // clearing, a line from an earlier case would satisfy a later one.
        log.clear();
        auto w = QSDangerWindowController::controllerWithIdentifier("answers", "Careful", "Unfinished.");
        whenShown(c.act);
        EXPECT_EQ(w->promptUser(), c.proceed) << c.what;
        EXPECT_EQ(w->returnValue(), c.proceed);
        EXPECT_TRUE(log.contains(std::string("Note: User was warned for identifier answers, and has chosen ") +
                                 (c.proceed ? "to proceed" : "not to proceed")))
            << c.what;
        // The window is still loaded after the answer, only hidden.
        EXPECT_FALSE(w->window()->isVisible());
    }
}

TEST_F(Warnings, TheCheckBoxSuppressesOnlyWarningsWithAnIdentifier) {
    // Ticks the box where that is possible and then cancels, which shows that the suppression is
    // stored even when the user declines.
    auto tick = [](QDialog* d) {
        auto* box = QSNib::outlet<QCheckBox>(d, "chkSuppress");
        if (box->isEnabled()) box->click();
        click(d, "btnCancel");
    };
    auto named = QSDangerWindowController::controllerWithIdentifier("gamma", "Careful", "Unfinished.");
    whenShown(tick);
    EXPECT_FALSE(named->promptUser());
    EXPECT_TRUE(QSUserDefaults::standardUserDefaults().boolForKey(suppressionKey("gamma")));
    // Cancelled a moment ago, yet the answer is now yes: suppression means going ahead without
    // asking, not repeating the last answer.
    EXPECT_TRUE(QSDangerWindowController::controllerWithIdentifier("gamma", "Careful", "Again.")->promptUser());

    auto before = QSUserDefaults::standardUserDefaults().persistentDomain();
    auto anonymous = QSDangerWindowController::controllerWithIdentifier(std::nullopt, "Careful", "Unfinished.");
    whenShown(tick);
    EXPECT_FALSE(anonymous->promptUser());
    // Compares the whole stored domain, so a setting written under any key, such as the bare
    // prefix, would be caught.
    EXPECT_EQ(QSUserDefaults::standardUserDefaults().persistentDomain(), before);
    EXPECT_TRUE(log.contains("identifier (null), and has chosen not to proceed"));
}

TEST_F(Warnings, TesselWarnsThroughTheWarningWindow) {
    whenShown([](QDialog* d) {
        EXPECT_EQ(QSNib::outlet<QLabel>(d, "warningHeading")->text(), "CODE WORK AHEAD");
        EXPECT_EQ(QSNib::outlet<QLabel>(d, "warningBody")->text(), "Step 3 of 4");
        click(d, "btnProceed");
    });
    // The format is filled in before the warning appears, so 3 and 4 give "Step 3 of 4". There is
    // no identifier, hence the "(null)" in the log.
    Tessel::warn("Step %d of %d", 3, 4);
    EXPECT_TRUE(log.contains("identifier (null), and has chosen to proceed"));
}

TEST(QSOverlayWindowController, EachShowHoldsTheControllerUntilItsClose) {
    std::weak_ptr<QSOverlayWindowController> alive;
    QRect placed;
    {
        auto c = QSOverlayWindowController::controller();
        // A weak pointer observes the controller without keeping it alive. When the inner block
        // ends, only the open shows can still hold it.
        alive = c;
        c->setStringValue("Connected");
        c->showWindow();
        placed = c->window()->geometry();
        EXPECT_EQ(placed, QGuiApplication::primaryScreen()->availableGeometry());
        EXPECT_TRUE(c->window()->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_TRUE(c->window()->windowFlags() & Qt::WindowTransparentForInput);
        c->window()->move(5, 5);
        c->showWindow();  // only the first show places the window
        EXPECT_EQ(c->window()->pos(), QPoint(5, 5));
        EXPECT_EQ(c->stringValue(), "Connected");
        c->close();
    }
    // Two shows and one close leave one hold. Pending objects are released first, so that what
    // keeps the controller alive is the open show and not a release still waiting.
    qsReleasePendingObjects();
    ASSERT_FALSE(alive.expired());  // one show is still open
    // The pointer returned by lock lasts until the end of the statement and keeps the controller
    // alive while it closes itself.
    alive.lock()->close();
    qsReleasePendingObjects();
    EXPECT_TRUE(alive.expired());
}

}  // namespace
