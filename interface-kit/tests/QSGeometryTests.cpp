/*
 * Checks the geometry helpers on hand-worked numbers: rectangles to and from text, the flip
 * between a bottom-left and a top-left origin, fitting a saved frame into the screens' visible
 * areas, and the cascade of window positions. QSRect and QSPoint count y upwards, so a top edge is
 * y plus height, while QRect counts it downwards. The functions are called directly and the tests
 * share no state.
 */
#include <gtest/gtest.h>

#include "interface-kit/QSGeometry.h"

namespace {

TEST(QSGeometry, RectTextRoundTripsAndDamagedTextReadsAsZero) {
    QSRect r{10, 250.5, 500, 250};
    EXPECT_EQ(qsStringFromRect(r), "{{10, 250.5}, {500, 250}}");
    EXPECT_EQ(qsRectFromString(qsStringFromRect(r)), r);
    EXPECT_EQ(qsRectFromString("{{-5, 7}, {1, 2}}"), (QSRect{-5, 7, 1, 2}));
    EXPECT_EQ(qsRectFromString("garbage"), QSRect{});
    // Reading keeps the numbers it met before the text broke off: 3 and 4 survive, the missing
    // size becomes zero.
    EXPECT_EQ(qsRectFromString("{{3, 4}"), (QSRect{3, 4, 0, 0}));
}

TEST(QSGeometry, FlipsBetweenBottomLeftAndTopLeftOrigins) {
    // A screen 800 high: a 50-high rectangle 20 above its bottom starts 530 below its top.
    QRect screen(0, 0, 1000, 800);
    // The flip uses the top edge: 800 - (20 + 50) = 730. Both directions are checked with the same
    // pair.
    QSRect r{10, 20, 100, 50};
    EXPECT_EQ(qsToQtRect(r, screen), QRect(10, 730, 100, 50));
    EXPECT_EQ(qsFromQtRect(QRect(10, 730, 100, 50), screen), r);
    // Inside a parent placed elsewhere, the reference's own origin counts.
    EXPECT_EQ(qsToQtRect(r, QRect(100, 100, 200, 300)), QRect(110, 330, 100, 50));
}

TEST(QSGeometry, SavedFramesAreClampedIntoTheVisibleArea) {
    // The gap between x = 800 and x = 2000 makes the choice of screen visible. A frame at 2900
    // overlaps the second screen, so it moves to 3024 - 300 = 2724, while one that touches neither
    // lands on the first.
    const std::vector<QSRect> screens{{0, 0, 800, 560}, {2000, 0, 1024, 768}};
    struct Case {
        const char* what;
        QSRect frame, expected;
    } cases[] = {
        {"inside stays", {100, 100, 300, 200}, {100, 100, 300, 200}},
        {"past the right edge", {700, 100, 300, 200}, {500, 100, 300, 200}},
        {"below the bottom", {100, -150, 300, 200}, {100, 0, 300, 200}},
        {"above the top", {100, 500, 300, 200}, {100, 360, 300, 200}},
        {"on no screen at all", {-5000, 9000, 300, 200}, {0, 360, 300, 200}},
        {"on the second screen stays there", {2500, 100, 300, 200}, {2500, 100, 300, 200}},
        {"mostly on the second screen, off its right", {2900, 100, 300, 200}, {2724, 100, 300, 200}},
        {"taller than the area is cut to its height", {50, 0, 300, 900}, {50, 0, 300, 560}},
        {"taller and below is lifted onto it", {50, -600, 300, 900}, {50, 0, 300, 560}},
        {"wider than the area is cut to its width", {-10, 100, 1000, 200}, {0, 100, 800, 200}},
    };
    for (const auto& c : cases) EXPECT_EQ(qsClampFrameIntoVisibleArea(c.frame, screens), c.expected) << c.what;
}

TEST(QSGeometry, CascadeStepsRightAndDownAndWrapsAtTheEdges) {
    QSRect visible{0, 0, 800, 600};
    EXPECT_EQ(qsCascadeTopLeftFromPoint({100, 500}, {300, 200}, visible), (QSPoint{120, 480}));
    // The next step would leave the area at the bottom or the right: back to its top-left.
    EXPECT_EQ(qsCascadeTopLeftFromPoint({100, 210}, {300, 200}, visible), (QSPoint{0, 600}));
    // 490 + 20 + 300 = 810 passes the right edge at 800, although there is room below.
    EXPECT_EQ(qsCascadeTopLeftFromPoint({490, 500}, {300, 200}, visible), (QSPoint{0, 600}));
}

}  // namespace
