/*
 * Checks where temporary items go and that each gets a new name. The shared folder must be a real
 * directory owned by the effective user, twenty rounds of creation must give distinct paths, and
 * an unsuitable folder or name must be answered with an error code and no open descriptor. The
 * tests work on the real file system and delete the items they create.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "foundation/QSTemporaryItems.h"
#include "testing/ScopedEnv.h"
#include "testing/TempDir.h"

namespace {

TEST(QSTemporaryItems, FolderIsPrivateAndOurs) {
    std::string folder;
    auto r = temporaryItemsFolder(folder);
    ASSERT_TRUE(r) << r.message;
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the folder's place would fail S_ISDIR
    // below.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 takes in the set-id and sticky bits too, so those must be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST(QSTemporaryItems, FilesAndFoldersAreNewEveryTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string file, folder;
        tamo::files::UniqueFd fd;
        auto f = createTemporaryFile(file, fd, "t-", ".TamoShortcut");
        ASSERT_TRUE(f) << f.message;
        ASSERT_TRUE(fd);
        EXPECT_EQ(write(fd.get(), "x", 1), 1);
        // Files and folders share one set, and a repeated path makes second false. Each item is
        // deleted within its round, so a name must stay unused even after it is free again.
        EXPECT_TRUE(seen.insert(file).second);
        EXPECT_NE(file.find(".TamoShortcut"), std::string::npos);
        unlink(file.c_str());
        auto d = createTemporaryFolder(folder, "d-");
        ASSERT_TRUE(d) << d.message;
        EXPECT_TRUE(seen.insert(folder).second);
        rmdir(folder.c_str());
    }
}

TEST(QSTemporaryItems, RefusesLinkedOrForeignFolderAndBadNames) {
    tamo::testing::TempDir tmp;
    // A runtime folder whose "tamo" is a link planted elsewhere is not used.
    std::string runtime = tmp.makeDir("runtime");
    std::string elsewhere = tmp.makeDir("elsewhere");
    ASSERT_EQ(symlink(elsewhere.c_str(), (runtime + "/tamo").c_str()), 0);
    std::string folder;
    {
        tamo::testing::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime);
        auto r = temporaryItemsFolder(folder);
        ASSERT_TRUE(r) << r.message;
    }
    EXPECT_NE(folder, runtime + "/tamo");
    EXPECT_EQ(folder.rfind("/tmp/tamo-", 0), 0u);

    std::string path;
    tamo::files::UniqueFd fd;
    // The explicit length 3 keeps the zero byte; the bare literal would end at "a" and be a valid
    // name.
    const auto bad = createUniqueFileInFolder(tmp.path(), path, fd, std::string("a\0b", 3));
    EXPECT_EQ(bad.code, -37);
    EXPECT_EQ(createUniqueFileInFolder(tmp.path(), path, fd, "../x").code, -37);
    EXPECT_EQ(createUniqueFileInFolder(tmp / "missing", path, fd, "x").code, -43);
    EXPECT_FALSE(fd);
}

}  // namespace
