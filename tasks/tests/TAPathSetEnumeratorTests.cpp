// The walk of the items a transfer sends, on real folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tasks/TAPathSetEnumerator.h"
#include "testing/TempDir.h"

using tamo::testing::TempDir;

namespace {

std::vector<std::string> walked(const std::vector<std::string>& paths) {
    TAPathSetEnumerator walk(paths);
    std::vector<std::string> out;
    while (auto path = walk.nextObject()) out.push_back(*path);
    return out;
}

}  // namespace

// A folder whose name is not UTF-8 is yielded, for its user to name, but
// not entered: every path inside it holds the same name. So wherever it
// stands, given or met on the way.
TEST(TAPathSetEnumerator, AFolderWhoseNameIsNotUTF8IsYieldedButNotEntered) {
    TempDir dir;
    dir.writeFile("tree/bad\xff/inside", "x");
    dir.writeFile("tree/bad\xff/deeper/more", "x");
    dir.writeFile("tree/good/inside", "x");
    EXPECT_THAT(walked({dir / "tree"}),
                ::testing::UnorderedElementsAre(dir / "tree", dir / "tree/bad\xff", dir / "tree/good",
                                                dir / "tree/good/inside"));
    EXPECT_THAT(walked({dir / "tree/bad\xff"}), ::testing::ElementsAre(dir / "tree/bad\xff"));
}
