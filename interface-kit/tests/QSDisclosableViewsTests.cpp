/*
 * Tests the file information window, a stack of sections that open and close one by one while the
 * window grows and shrinks with them. A click on a section's button changes its height, moves the
 * sections below, resizes the window and stores the states of the sections in the user defaults. A
 * window shown later reads those states back. Because the defaults are shared by the whole
 * process, the fixture clears both keys before each test. Closing the window releases the
 * sections, so pointers to them must not be used afterwards.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSDisclosableViews.h"
#include "interface-kit/QSHypertextView.h"
#include "testing/LogCapture.h"

namespace {

constexpr const char* kFrameKey = "windowFrameForQSFileInfoWindowController";

QSUserDefaults& defaults() { return QSUserDefaults::standardUserDefaults(); }

struct InfoWindow : ::testing::Test {
    std::shared_ptr<QSFileInfoWindowController> wc;

    // The keys are cleared before the controller is made, so a window never starts from what an
    // earlier test left. Asking for the window loads it, and the sections are checked after that.
    void SetUp() override {
        defaults().removeObjectForKey(kFileInfoWindowDisclosureStatesKey);
        defaults().removeObjectForKey(kFrameKey);
        wc = QSWindowController::controller<QSFileInfoWindowController>();
        ASSERT_TRUE(wc->window());
        ASSERT_TRUE(wc->generalInfoViewController());
    }
    void TearDown() override {
        // The guard is for the test that drops the controller itself. The other tests leave their
        // window to be closed here.
        if (wc) wc->close();
    }
    void click(QSDisclosableViewController* s) {
        QTest::mouseClick(s->outlet<QAbstractButton>("disclosureButton"), Qt::LeftButton);
    }
    std::vector<QSDisclosableViewController*> sections() { return wc->stackViewController()->stackedViewControllers(); }
};

TEST_F(InfoWindow, OpeningASectionMovesOnlyTheBottomEdgeAndTheSectionsBelow) {
    wc->setGeneralInfo({{"Kind:", "Folder"}, {"Size:", "12 KB"}, {"Where:", "/Users/me"}});
    auto* general = wc->generalInfoViewController();
    ASSERT_EQ(general->labeledViewContainer()->rowCount(), 3u);
    // Measured while the section is still closed: the body has its full height before it is shown,
    // and the window must later grow by exactly that amount.
    const int bodyHeight = general->embeddedView()->height();
    EXPECT_EQ(bodyHeight, general->labeledViewContainer()->height() + 24);
    EXPECT_GT(general->labeledViewContainer()->height(), 3 * 10);

    wc->showWindow();
    QSRect before = wc->frame();
    int generalY = general->view()->y(), moreY = wc->moreInfoViewController()->view()->y();
    int topY = wc->topViewController()->view()->y();

    click(general);
    ASSERT_TRUE(general->isDisclosed());
    QSRect open = wc->frame();
    // Window frames count upwards, so their largest y is the top edge. When a body of 90 opens,
    // the height grows by 90 and the origin drops by 90, which leaves the top in place. Views
    // count downwards instead: the opened section keeps its y, and the one below moves by +90.
    EXPECT_EQ(open.height, before.height + bodyHeight);
    EXPECT_EQ(qsMaxY(open), qsMaxY(before));  // the top edge stays
    EXPECT_EQ(wc->topViewController()->view()->y(), topY);
    EXPECT_EQ(general->view()->y(), generalY);
    EXPECT_EQ(wc->moreInfoViewController()->view()->y(), moreY + bodyHeight);
    EXPECT_TRUE(general->embeddedView()->isVisibleTo(general->view()));

    // Only the width is the user's: 260 to 520, the height follows the sections.
    QWidget* w = wc->window();
    // Equal minimum and maximum heights stop the user from changing the height, while the width
    // can still vary between the two limits.
    EXPECT_EQ(w->minimumSize(), QSize(260, int(open.height)));
    EXPECT_EQ(w->maximumSize(), QSize(520, int(open.height)));

    click(general);
    EXPECT_FALSE(general->isDisclosed());
    EXPECT_EQ(wc->frame(), before);
    // Waits twice the save delay, so that a delayed save of the frame would have happened by now
    // if one had been started.
    QTest::qWait(QSWindowController::kResizeSaveDelayMs * 2);
    EXPECT_FALSE(defaults().objectForKey(kFrameKey));  // never remembered

    // Widening re-wraps the rows once the resize ends; the section keeps its height.
    click(general);
    QSLabeledViewContainer* rows = general->labeledViewContainer();
    wc->setFrame({open.x, open.y, 500, open.height});
    // The rows are laid out again only some time after the frame changes, so the check is repeated
    // until it holds. At a width of 500 the value column must end at 476.
    QTRY_COMPARE(rows->valueAt(0)->x() + rows->valueAt(0)->width(), 500 - 24);
    EXPECT_EQ(rows->width(), general->embeddedView()->width() - 24);
    EXPECT_EQ(wc->frame().height, open.height);
}

TEST_F(InfoWindow, StatesAreSavedOnClicksAndRestoredWithoutSaving) {
    // Written before the observer is added, so this write is not counted. Sections missing from
    // the dictionary keep their own initial state.
    defaults().setObject(PlistDictionary{{"previewViewController", true}, {"generalInfoViewController", false}},
                         kFileInfoWindowDisclosureStatesKey);
    int writes = 0;
    QSNotificationCenter::defaultCenter().addObserver(&writes, QSUserDefaultsDidChangeNotification, &defaults(),
                                                      [&](const QSNotification&) { ++writes; });
    wc->showWindow();
    EXPECT_TRUE(wc->previewViewController()->isDisclosed());
    EXPECT_FALSE(wc->generalInfoViewController()->isDisclosed());
    // Restoring must not write. Otherwise merely opening a window would replace the stored states.
    EXPECT_EQ(writes, 0);

    click(wc->moreInfoViewController());
    QSNotificationCenter::defaultCenter().removeObserver(&writes);
    auto states = defaults().dictionaryForKey(kFileInfoWindowDisclosureStatesKey);
    ASSERT_TRUE(states);
    // One click stores the state of every section, not just the clicked one, which is why the
    // preview restored above appears again as true. The keys are stored text: renaming one would
    // lose the states already saved under it.
    EXPECT_EQ(*states, (PlistDictionary{{"topViewController", true},
                                        {"generalInfoViewController", false},
                                        {"moreInfoViewController", true},
                                        {"nameAndExensionViewController", false},
                                        {"previewViewController", true},
                                        {"ownershipAndPermissionsViewController", false},
                                        {"bottomViewController", false}}));

    // A second window opens as the first was left.
    auto second = QSWindowController::controller<QSFileInfoWindowController>();
    second->showWindow();
    EXPECT_TRUE(second->moreInfoViewController()->isDisclosed());
    second->close();
}

TEST_F(InfoWindow, TheIconAndNameShowOpenWithoutATitleLine) {
    // A state stored as closed cannot hide them: nothing would open them again.
    defaults().setObject(PlistDictionary{{"topViewController", false}}, kFileInfoWindowDisclosureStatesKey);
    wc->setDisplayName("Report.pdf");
    wc->showWindow();
    QSDisclosableViewController* top = wc->topViewController();
    EXPECT_TRUE(top->isDisclosed());
    EXPECT_TRUE(top->title().isEmpty());
    // isVisibleTo tells whether the widget would show if its ancestor did, so it detects a widget
    // hidden on purpose even in a view that is not on screen.
    EXPECT_FALSE(top->outlet<QWidget>("titleDisplay")->isVisibleTo(top->view()));
    EXPECT_FALSE(top->outlet<QWidget>("disclosureButton")->isVisibleTo(top->view()));
    // With no title line the section is exactly as tall as its body.
    EXPECT_EQ(top->view()->height(), top->embeddedView()->height());
    EXPECT_TRUE(top->outlet<QWidget>("nameField")->isVisibleTo(wc->window()));
}

TEST_F(InfoWindow, EverySectionButTheLastHasASeparatorAndClosingLetsGoOfThem) {
    auto all = sections();
    ASSERT_EQ(all.size(), 5u);
    // Written as i + 1 < size because the size is unsigned: size - 1 would wrap round to a huge
    // number for an empty stack.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) EXPECT_FALSE(all[i]->isBottomLineHidden()) << i;
    EXPECT_TRUE(all.back()->isBottomLineHidden());
    // The window controller itself supplies the file properties, so the sections depend on it and
    // are let go when it closes.
    EXPECT_EQ(all[1]->fileProperties(), wc.get());
    EXPECT_EQ(all[1]->outlet<QAbstractButton>("disclosureButton")->accessibleName(), "General:");

    wc->showWindow();
    wc->close();
    EXPECT_FALSE(wc->stackViewController());
    EXPECT_FALSE(wc->generalInfoViewController());
    // Destroys the controller after its close, which must work with the sections already gone. It
    // also makes TearDown skip its own close.
    wc.reset();
}

TEST_F(InfoWindow, MisdirectedSizeRequestsAreRefusedOrIgnored) {
    // A section that was never added to this stack. A size request from it has no place to go, so
    // the stack throws instead of resizing something else.
    auto stray = QSViewController::controller<QSPreviewInfoViewController>();
    ASSERT_TRUE(stray);
    EXPECT_THROW(wc->stackViewController()->disclosableViewControllerWantsNewSize(stray.get(), {300, 99}),
                 std::exception);

    tamo::testing::LogCapture log;
    auto* preview = wc->previewViewController();
    int height = preview->view()->height();
    // The section is collapsed, so the request is logged and dropped. Applying it would open a gap
    // below a closed title line.
    preview->setSize({300, 400});
    EXPECT_EQ(preview->view()->height(), height);
    EXPECT_TRUE(log.contains("Warning: Ignoring this program's attempt to set the size of a disclosable view while "
                             "it is collapsed."));
}

TEST_F(InfoWindow, LoadingShowsThePlaceholderInTheOpenSection) {
    auto* more = wc->moreInfoViewController();
    wc->showWindow();
    // Opened from code this time. The placeholder takes the place of the body, so neither would be
    // visible in a closed section.
    more->setDisclosed(true);
    wc->setIsLoading(true);
    EXPECT_TRUE(more->loadingPlaceholderView()->isVisible());
    EXPECT_FALSE(more->embeddedView()->isVisible());
    EXPECT_FALSE(wc->previewViewController()->isLoading());  // neither top nor preview
    // Ending the loading must bring the body back, not just hide the placeholder.
    wc->setIsLoading(false);
    EXPECT_FALSE(more->loadingPlaceholderView()->isVisible());
    EXPECT_TRUE(more->embeddedView()->isVisible());
}

}  // namespace
