// The files view's back/forward list: the visits the edge rules decide.
#include "browser/TAFilesViewHistory.h"

#include <gtest/gtest.h>

namespace {

using Paths = std::vector<std::string>;

// Visits and moves as a view makes them: a path visits it, "<" goes back, ">" forward.
TAFilesViewHistory walk(const Paths& steps) {
    // A fresh history has no current path, so a walk that starts with a path makes that path index
    // 0.
    TAFilesViewHistory history;
    for (const auto& step : steps) {
        if (step == "<") history.wentBack();
        else if (step == ">") history.wentForward();
        else history.viewedPath(step);
    }
    return history;
}

Paths allPaths(const TAFilesViewHistory& history) {
    Paths out;
    // Stops at the first index that gives no path, so the list's length is never asked for.
    for (std::int32_t i = 0; history.pathAtIndex(i); ++i) out.push_back(*history.pathAtIndex(i));
    return out;
}

TEST(TAFilesViewHistory, VisitsMoveForwardKeepOrDropTheFuture) {
    struct Case {
        const char* name;
        Paths steps;
        Paths paths;
        std::optional<std::string> current, previous, next;
    };
    const Case cases[] = {
        {"empty", {}, {}, std::nullopt, std::nullopt, std::nullopt},
        {"three visits", {"/A", "/B", "/C"}, {"/A", "/B", "/C"}, "/C", "/B", std::nullopt},
        {"back twice, then the next path again is a step forward",
         {"/A", "/B", "/C", "<", "<", "/B"}, {"/A", "/B", "/C"}, "/B", "/A", "/C"},
        {"back twice, then a new path drops the future", {"/A", "/B", "/C", "<", "<", "/D"}, {"/A", "/D"}, "/D", "/A",
         std::nullopt},
        {"the current path again changes nothing", {"/A", "/B", "/B"}, {"/A", "/B"}, "/B", "/A", std::nullopt},
        {"a path may come back later", {"/A", "/B", "/A"}, {"/A", "/B", "/A"}, "/A", "/B", std::nullopt},
        {"back and forward", {"/A", "/B", "/C", "<", "<", ">"}, {"/A", "/B", "/C"}, "/B", "/A", "/C"},
    };
    // After "/A", "/B", "/C" and two steps back the current path is "/A". Visiting "/B" matches
    // the next path, so the list stays whole and "/C" is still ahead; "/D" does not match, so "/B"
    // and "/C" go and "/A", "/D" remain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto history = walk(c.steps);
        EXPECT_EQ(allPaths(history), c.paths);
        EXPECT_EQ(history.currentPath(), c.current);
        EXPECT_EQ(history.previousPath(), c.previous);
        EXPECT_EQ(history.nextPath(), c.next);
    }
    EXPECT_EQ(walk({}).index(), -1);
    // -1 is also the index of an empty history, so looking it up must give nothing.
    EXPECT_FALSE(walk({"/A"}).pathAtIndex(-1));
}

TEST(TAFilesViewHistory, MenusOfPastPlacesListNearestFirst) {
    // Two steps back from "/D" leave "/B" current, with one path behind it and two ahead.
    const auto history = walk({"/A", "/B", "/C", "/D", "<", "<"});
    EXPECT_EQ(history.backPaths(), (Paths{"/A"}));
    EXPECT_EQ(history.forwardPaths(), (Paths{"/C", "/D"}));
}

TEST(TAFilesViewHistory, PropertiesOutliveThePathsPlaceInTheList) {
    auto history = walk({"/A", "/B", "<"});
    auto properties = history.propertiesForPath("/B");
    (*properties)[TAFilesViewHistory::kVisibleRectKey] = 42;
    history.viewedPath("/C");  // drops /B from the list
    // Compares the pointers: the same properties object must come back, not an equal copy.
    EXPECT_EQ(history.propertiesForPath("/B"), properties);
    EXPECT_EQ(std::any_cast<int>(history.propertiesForPath("/B")->at(TAFilesViewHistory::kVisibleRectKey)), 42);
    // Without a path there is no properties object, so callers must check before they dereference.
    EXPECT_EQ(history.propertiesForPath(std::nullopt), nullptr);
}

}  // namespace
