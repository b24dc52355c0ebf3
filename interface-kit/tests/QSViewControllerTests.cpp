/*
 * Tests view controllers built from registered nibs, the enumerator that walks a widget tree, and
 * a click view that takes focus. The suite setup puts builder functions into the shared nib table
 * under names that follow the controllers' class names; the nib tests then ask
 * QSViewController::controller for an instance and examine its view, outlets and log output. The
 * table is shared by the whole process, so a name registered inside one test stays there for the
 * tests after it. The two tests that register names of their own therefore use controller classes
 * that no other test loads.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "interface-kit/QSColoredView.h"
#include "interface-kit/QSInvisibleClickView.h"
#include "interface-kit/QSRecursiveSubviewEnumerator.h"
#include "interface-kit/QSViewController.h"
#include "interface-kit/QSWindowController.h"
#include "testing/LogCapture.h"
#include "ui_ProbeView.h"

// A controller named stem + "Controller", loading the real Designer form "ProbeView".
class ProbeViewController : public QSViewController {
    Q_OBJECT
public:
    QWidget* notedWindow = nullptr;
    void noteParentWindow(QWidget* window, QObject*) override { notedWindow = window; }
};

// A class without the suffix loads the nib of its whole name.
class ProbeWholeName : public QSViewController {
    Q_OBJECT
};

// Kept for a single test: the nib found for a class is remembered, so a second test using this
// class would get the first one's builder.
class CachedProbeController : public QSViewController {
    Q_OBJECT
};

// The suite setup registers no nib for this class, since its test needs the first load to fail.
class MissingProbeController : public QSViewController {
    Q_OBJECT
};

// Two nibs; records what it saw as they arrived.
class TwoNibProbeController : public QSViewController {
    Q_OBJECT
public:
    std::vector<std::string> events;
    // The order counts: neither form holds a widget named "view", so the first nib's top-level
    // widget becomes the controller's view.
    std::vector<std::string> nibNames() const override { return {"TwoNibFirst", "TwoNibSecond"}; }
    void willLoadNibs() override { events.push_back("will"); }
    // Runs once per nib, so the flag tells the last call from the one before it.
    void awakeFromNib() override {
        QSViewController::awakeFromNib();
        events.push_back(hasLoadedAllNibs() ? "awake:all" : "awake:partial");
    }
};

namespace {

// The builder makes a new widget on each call. It keeps just the pointer to the name, so callers
// must pass text that lives as long as the table entry, such as a literal.
QSNib::Builder labelled(const char* name) {
    return [name] {
        auto* w = new QWidget;
        w->setObjectName(name);
        return w;
    };
}

struct KitNibs : ::testing::Test {
    static void SetUpTestSuite() {
        auto& table = QSNibTable::shared();
        table.registerNib("ProbeView", qsFormBuilder<Ui::ProbeViewForm>());
        table.registerNib("ProbeWholeName", labelled("whole"));
        table.registerNib("TwoNibFirst", labelled("first"));
        table.registerNib("TwoNibSecond", labelled("second"));
    }
};

TEST_F(KitNibs, ControllersBuildTheirFormsAndFindOutletsByName) {
    auto a = QSViewController::controller<ProbeViewController>();
    auto b = QSViewController::controller<ProbeViewController>();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(qobject_cast<QSColoredView*>(a->view()));  // the promoted widget named "view"
    ASSERT_TRUE(a->outlet<QLineEdit>("txtName"));
    EXPECT_NE(a->outlet<QLineEdit>("txtName"), b->outlet<QLineEdit>("txtName"));
    EXPECT_NE(a->view(), b->view());
    EXPECT_TRUE(a->hasLoadedAllNibs());

    auto whole = QSViewController::controller<ProbeWholeName>();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->view()->objectName(), "whole");  // no widget named "view": the top-level one
}

TEST_F(KitNibs, NibsAreLookedUpOncePerClass) {
    QSNibTable::shared().registerNib("CachedProbe", labelled("original"));
    auto first = QSViewController::controller<CachedProbeController>();
    // The second controller must still be named "original", yet have a view of its own: what is
    // remembered is the builder, not the widget it made.
    QSNibTable::shared().registerNib("CachedProbe", labelled("replacement"));
    auto second = QSViewController::controller<CachedProbeController>();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->view()->objectName(), "original");
    EXPECT_NE(first->view(), second->view());
}

TEST_F(KitNibs, AMissingNibAnswersNothingAndIsLookedForAgain) {
    tamo::testing::LogCapture log;
    EXPECT_FALSE(QSViewController::controller<MissingProbeController>());
    EXPECT_TRUE(log.contains("Warning: Nib loading failed for <MissingProbeController: "));
    EXPECT_TRUE(log.contains("(nib: MissingProbe)."));
    EXPECT_TRUE(log.contains("[QSViewController:119]"));

    // A failed lookup must not be remembered, or this late registration would go unnoticed.
    QSNibTable::shared().registerNib("MissingProbe", labelled("late"));
    auto later = QSViewController::controller<MissingProbeController>();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->view()->objectName(), "late");
}

TEST_F(KitNibs, SeveralNibsAwakeInTurn) {
    auto c = QSViewController::controller<TwoNibProbeController>();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->events, (std::vector<std::string>{"will", "awake:partial", "awake:all"}));
    EXPECT_EQ(c->nibTopLevelObjects().size(), 2u);
    EXPECT_EQ(c->view()->objectName(), "first");
    EXPECT_TRUE(c->outlet("second"));
}

TEST_F(KitNibs, WindowIsThatOfTheWindowController) {
    auto c = QSViewController::controller<ProbeViewController>();
    ASSERT_TRUE(c);
    QWidget plain;
    c->view()->setParent(&plain);
    EXPECT_EQ(c->view()->window(), &plain);
    EXPECT_EQ(c->window(), nullptr);  // a window without a controller

    ProbeViewController* raw = c.get();
    // Measured while the view is still outside the window, whose layout could change its size.
    QSSize viewSize{double(raw->view()->width()), double(raw->view()->height())};
    auto wc = QSWindowController::controllerWithContentViewController(std::move(c));
    ASSERT_TRUE(wc->window());
    EXPECT_EQ(raw->window(), wc->window());
    EXPECT_EQ(raw->notedWindow, wc->window());
    // Without limits of its own the view's size is the smallest the window gets.
    EXPECT_EQ(wc->minimumWindowContentSize(), viewSize);
    wc->close();
}

TEST(QSRecursiveSubviewEnumerator, WalksDescendantsDepthFirst) {
    QWidget a;
    auto* b = new QWidget(&a);
    auto* d = new QWidget(b);
    auto* c = new QWidget(&a);
    QSRecursiveSubviewEnumerator e(&a);
    EXPECT_EQ(e.nextObject(), b);
    // The list is in the order b, d, c, a child before its parent's next sibling, and asking for
    // it does not move nextObject on.
    EXPECT_EQ(e.allObjects(), (std::vector<QWidget*>{b, d, c}));  // also what was returned
    EXPECT_EQ(e.nextObject(), d);
    EXPECT_EQ(e.nextObject(), c);
    EXPECT_EQ(e.nextObject(), nullptr);
    new QWidget(&a);  // later changes do not show
    EXPECT_EQ(e.allObjects().size(), 3u);
}

struct ClickDelegate : QSInvisibleClickViewDelegate {
    bool allowFocus = true;
    int clicks = 0;
    bool invisibleClickViewShouldBecomeFirstResponder(QSInvisibleClickView*) override { return allowFocus; }
    void invisibleClickViewClicked(QSInvisibleClickView*) override { ++clicks; }
};

TEST(QSInvisibleClickView, TakesFocusUnlessTheDelegateSaysNoAndAlwaysReports) {
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* view = new QSInvisibleClickView(&window);
    view->setGeometry(0, 40, 100, 40);
    window.show();
    window.activateWindow();
    // A widget reports focus only in the active window, so the checks below would fail without
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    ClickDelegate delegate;
    delegate.allowFocus = false;
    view->setDelegate(&delegate);
    other->setFocus();
    QTest::mouseClick(view, Qt::LeftButton);
    EXPECT_EQ(delegate.clicks, 1);
    EXPECT_TRUE(other->hasFocus());

    delegate.allowFocus = true;
    QTest::mouseClick(view, Qt::LeftButton);
    EXPECT_EQ(delegate.clicks, 2);
    EXPECT_TRUE(view->hasFocus());

    view->setDelegate(nullptr);  // no delegate: take the focus, tell nobody
    // The focus is moved away first; otherwise the last check would pass on the strength of the
    // previous click.
    other->setFocus();
    QTest::mouseClick(view, Qt::LeftButton);
    EXPECT_TRUE(view->hasFocus());
}

}  // namespace

#include "QSViewControllerTests.moc"
