#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "foundation/QSTemporaryItems.h"
#include "testing/TempDir.h"

namespace {

TEST(QSTemporaryItems, FolderIsPrivateAndOurs) {
    auto folder = temporaryItemsFolder();
    ASSERT_TRUE(folder) << folder.message;
    struct stat st {};
    ASSERT_EQ(lstat(folder.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST(QSTemporaryItems, FilesAndFoldersAreNewEveryTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto f = createTemporaryFile("t-", ".TamoShortcut");
        ASSERT_TRUE(f) << f.message;
        ASSERT_GE(f.fd, 0);
        EXPECT_EQ(write(f.fd, "x", 1), 1);
        close(f.fd);
        EXPECT_TRUE(seen.insert(f.path).second);
        EXPECT_NE(f.path.find(".TamoShortcut"), std::string::npos);
        unlink(f.path.c_str());
        auto d = createTemporaryFolder("d-");
        ASSERT_TRUE(d) << d.message;
        EXPECT_TRUE(seen.insert(d.path).second);
        rmdir(d.path.c_str());
    }
}

TEST(QSTemporaryItems, RefusesLinkedOrForeignFolderAndBadNames) {
    tamo::testing::TempDir tmp;
    // A runtime folder whose "tamo" is a link planted elsewhere is not used.
    std::string runtime = tmp.makeDir("runtime");
    std::string elsewhere = tmp.makeDir("elsewhere");
    ASSERT_EQ(symlink(elsewhere.c_str(), (runtime + "/tamo").c_str()), 0);
    const char* saved = getenv("XDG_RUNTIME_DIR");
    std::string savedValue = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto folder = temporaryItemsFolder();
    if (saved) setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(folder) << folder.message;
    EXPECT_NE(folder.path, runtime + "/tamo");
    EXPECT_EQ(folder.path.rfind("/tmp/tamo-", 0), 0u);

    auto bad = createUniqueFileInFolder(tmp.path(), std::string("a\0b", 3));
    EXPECT_FALSE(bad);
    EXPECT_FALSE(createUniqueFileInFolder(tmp.path(), "../x"));
    EXPECT_FALSE(createUniqueFileInFolder(tmp / "missing", "x"));
    EXPECT_EQ(createUniqueFileInFolder(tmp / "missing", "x").code, -43);
}

}  // namespace
