#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/QSAtomicWrite.h"
#include "testing/TempDir.h"

namespace {

using tamo::testing::TempDir;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(QSAtomicWrite, ReplacesTheWholeFile) {
    TempDir dir;
    const std::string file = dir.writeFile("settings.plist", "old and longer contents");
    ASSERT_TRUE(writeFileAtomically(file, bytes("new")));
    EXPECT_EQ(tamo::testing::readFileString(file), "new");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.plist"}) << "no temporary file is left";
}

// Each failure carries the Mac error of its cause and leaves nothing behind.
TEST(QSAtomicWrite, FailuresAnswerTheMacErrorOfTheirCause) {
    TempDir dir;
    dir.makeDir("folder");
    struct {
        std::string path;
        std::int16_t code;
    } cases[] = {
        {dir / "folder", -48},          // a folder holds the name
        {dir / "missing/file", -43},    // the folder is not there
        {std::string("x\0y", 3), -37},  // cut short at the NUL it would name another file
        {dir / "folder/", -37},         // no name at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = writeFileAtomically(c.path, bytes("x"));
        EXPECT_EQ(r.code, c.code) << r.message;
    }
    EXPECT_EQ(namesIn(dir / "folder"), std::vector<std::string>{});
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"folder"});
}

}  // namespace
