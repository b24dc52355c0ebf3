#include "platform/files/PathNames.h"

#include <gtest/gtest.h>

namespace tf = tamo::files;

namespace {

// Every part of the program takes a path apart through these two; the
// table settles the cases the copies they replaced disagreed on (a bare
// name's parent was ".", "/" or "", trailing slashes counted or not).
TEST(PathNames, ParentAndLastComponent) {
    struct Case {
        const char* path;
        const char* parent;
        const char* last;
    };
    const Case cases[] = {
        {"name", ".", "name"},
        {"", ".", ""},
        {"/", "/", ""},
        {"//", "/", ""},
        {"/a", "/", "a"},
        {"/a/b", "/a", "b"},
        {"/a/b/", "/a", "b"},
        {"/a//b", "/a", "b"},
        {"//a", "/", "a"},
        {"a/b", "a", "b"},
        {"/a/b.txt", "/a", "b.txt"},
        {"/Users/me/My Docs/", "/Users/me", "My Docs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tf::parentOf(c.path), c.parent) << c.path;
        EXPECT_EQ(tf::lastComponent(c.path), c.last) << c.path;
    }
}

}  // namespace
