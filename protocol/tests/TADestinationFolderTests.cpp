// The object reference that follows renames, and the guarded creation of
// items whose names come from the peer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/VarendalUtilities.h"
#include "protocol/TADestinationFolder.h"
#include "protocol/TAFSRef.h"
#include "testing/TempDir.h"

using tamo::testing::TempDir;
namespace fs = std::filesystem;

TEST(TAFSRefTest, FollowsRenamesAndForgetsDeletedItems) {
    TempDir dir;
    std::string first = dir.writeFile("a/one.txt", "x");
    auto ref = TAFSRef::withPath(first);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->path(), first);

    // Renamed and moved into another folder of the same file system.
    dir.makeDir("b");
    std::string moved = dir / "b/two.txt";
    ASSERT_EQ(std::rename(first.c_str(), moved.c_str()), 0);
    EXPECT_EQ(ref->path(), moved);

    ASSERT_EQ(::unlink(moved.c_str()), 0);
    EXPECT_FALSE(ref->path());

    EXPECT_FALSE(TAFSRef::withPath(dir / "missing"));
    EXPECT_FALSE(TAFSRef::withPath(std::string("/tmp\0x", 6)));
}

TEST(TAFSRefTest, RefersToALinkItselfNotItsTarget) {
    TempDir dir;
    std::string target = dir.writeFile("target", "x");
    std::string link = dir / "link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto ref = TAFSRef::withPath(link);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->path(), link);
}

// The component check every name from the peer passes before it reaches the folder.
TEST(TADestinationFolderTest, SafeNames) {
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {{"file.txt", true}, {".hidden", true}, {"...", true}, {"a b", true},
                 {"", false},        {".", false},      {"..", false},  {"a/b", false},
                 {"/", false},       {std::string("a\0b", 3), false}};
    for (const auto& c : cases) EXPECT_EQ(isSafePathComponent(c.name), c.safe) << c.name;
}

TEST(TADestinationFolderTest, PathsMustLieStrictlyInsideTheRoot) {
    TempDir dir;
    auto dest = TADestinationFolder::withPath(dir.path());
    ASSERT_TRUE(dest);
    auto inside = dest->relativeComponents(dir / "a//b/c");
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, (std::vector<std::string>{"a", "b", "c"}));
    for (const std::string& outside :
         {dir.path(), dir.path() + "/", dir.path() + "x/file", dir / "../escape", dir / "a/../../escape",
          dir / "a/./b", std::string("/etc/passwd"), dir / std::string("a\0b", 3)})
        EXPECT_FALSE(dest->contains(outside)) << outside;
}

TEST(TADestinationFolderTest, CreatesOnlyBeneathTheRootAndNeverThroughALink) {
    TempDir dir;
    TempDir outside;
    auto dest = TADestinationFolder::withPath(dir.path());
    ASSERT_TRUE(dest);

    // A link received earlier, pointing out of the destination.
    ASSERT_TRUE(dest->makeSymbolicLink(dir / "evil", outside.path()));
    tamo::files::UniqueFd fd;
    EXPECT_FALSE(dest->createFile(dir / "evil/passwd", true, fd));
    EXPECT_FALSE(dest->makeDirectory(dir / "evil/sub"));
    EXPECT_FALSE(dest->makeSymbolicLink(dir / "evil/l", "/"));
    // A final link is not opened or written through either.
    ASSERT_EQ(::symlink((outside / "target").c_str(), (dir / "last").c_str()), 0);
    EXPECT_FALSE(dest->createFile(dir / "last", false, fd));
    outside.writeFile("target", "keep");
    EXPECT_FALSE(dest->openFile(dir / "last", O_RDWR, fd));
    EXPECT_EQ(tamo::testing::readFileString(outside / "target"), "keep");

    // Removing the link removes the link, not its target.
    ASSERT_TRUE(dest->removeFile(dir / "last"));
    EXPECT_TRUE(fs::exists(outside / "target"));
    EXPECT_FALSE(fs::is_symlink(dir / "last"));

    // Missing folders are made on the way when asked.
    ASSERT_TRUE(dest->createFile(dir / "x/y/file", true, fd));
    EXPECT_TRUE(fs::is_regular_file(dir / "x/y/file"));
    // What arrives is private until it is finished, whatever the umask.
    const mode_t umaskBefore = ::umask(0);
    ASSERT_TRUE(dest->createFile(dir / "x/arriving", false, fd));
    ASSERT_TRUE(dest->makeDirectory(dir / "x/folder"));
    ::umask(umaskBefore);
    EXPECT_EQ(fs::status(dir / "x/arriving").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(dir / "x/folder").permissions(), fs::perms(0700));
    auto exists = dest->createFile(dir / "x/y/file", false, fd);
    EXPECT_EQ(exists.code, tamo::files::kDupFNErr);
    EXPECT_FALSE(dest->removeFile(dir / "x"));  // folders are never removed here
    EXPECT_TRUE(fs::is_directory(dir / "x"));

    struct stat st {};
    EXPECT_EQ(dest->statItem(dir / "nothing", st).code, tamo::files::kFnfErr);
    EXPECT_EQ(dest->statItem(dir / "../etc", st).code, tamo::files::kBdNamErr);
}
