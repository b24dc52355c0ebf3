/*
 * Turns client paths such as /Data/x into local paths and back through a folder of volume links,
 * and checks the access, name, package and link rules that rest on those paths. The fixture builds
 * such a folder in a temporary directory and points TAMO_VOLUMES_ROOT and HOME at it before a test
 * calls the static methods. Tests that remove or add a volume link rely on the methods looking at
 * the folder again at the next call. Expected values are often passed through realpath first,
 * because the temporary directory may itself be reached through a link.
 */
#include "protocol/TAServerFileManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <gtest/gtest.h>

#include "foundation/QSBytes.h"
#include "testing/ScopedEnv.h"
#include "testing/TempDir.h"

namespace {

using tamo::testing::ScopedEnv;
using tamo::testing::TempDir;
using SFM = TAServerFileManager;

// Resolves all links in an existing path. Given a null buffer, realpath allocates the result,
// which must be freed; for a missing path it returns null, the result is an empty string, and free
// accepts the null.
std::string real(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    std::string out = r ? r : "";
    std::free(r);
    return out;
}

// A volumes folder as the agent's tests make one: Boot -> "/", Data -> a
// temporary tree, and a home folder inside that tree.
class VolumesFixture : public ::testing::Test {
protected:
    // disk and home are stored resolved, as the expected results are, while volumes keeps the
    // spelling it was made with so that both spellings can be tried. home lies beside disk and not
    // below it, so only Boot leads to it.
    void SetUp() override {
        volumes = dir.makeDir("Volumes");
        disk = real(dir.makeDir("disk"));
        dir.writeFile("disk/x/file.txt", "x");
        home = real(dir.makeDir("home/me"));
        ASSERT_EQ(::symlink("/", (volumes + "/Boot").c_str()), 0);
        ASSERT_EQ(::symlink(disk.c_str(), (volumes + "/Data").c_str()), 0);
        volumesRoot_.emplace("TAMO_VOLUMES_ROOT", volumes);
        home_.emplace("HOME", home);
    }

    TempDir dir;
    std::string volumes, disk, home;

private:
    std::optional<ScopedEnv> volumesRoot_, home_;
};

TEST_F(VolumesFixture, ClientPathsMapUnderTheVolumesFolder) {
    // An empty local value means the client path is refused.
    struct Case {
        std::string client;
        std::optional<std::string> local;
    } cases[] = {
        {"/", volumes},
        {"/Data/x", volumes + "/Data/x"},
        {"/Boot/Users/me", volumes + "/Boot/Users/me"},
        {"/Data/./x//file.txt", volumes + "/Data/x/file.txt"},
        {"/Data/../../etc", std::nullopt},  // ".." would leave the tree the client sees
        {"/..", std::nullopt},
        {"Data/x", std::nullopt},
        {"", std::nullopt},
        {std::string("/Data/x\0/y", 10), std::nullopt},
    };
    // This step works on the text alone: "." and doubled slashes are dropped and the Data link
    // stays unresolved in the result. The explicit length 10 in the last row keeps the NUL inside
    // the string; without it the string would end after 7 characters and be the valid path
    // /Data/x.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(SFM::resolveClientPath(c.client), c.local);
    }
    // Full resolution follows the volume link and any link behind it: /Boot/usr leads to /usr,
    // which on some systems is a link as well.
    EXPECT_EQ(SFM::fullyResolveClientPath("/Boot/usr"), real("/usr"));
    EXPECT_EQ(SFM::fullyResolveClientPath("/Data/x/file.txt"), disk + "/x/file.txt");
    // A missing tail is no error. The part that exists is resolved and the rest is appended as it
    // stands, so paths of items yet to be made can be resolved too.
    EXPECT_EQ(SFM::fullyResolveClientPath("/Data/missing/y"), disk + "/missing/y");
    // File operations act on the link itself, not on what it leads to.
    EXPECT_EQ(SFM::resolveClientPathExceptLastPathComponent("/Data"), real(volumes) + "/Data");
    // The parent /Data is resolved to disk and the last name is put back unresolved.
    EXPECT_EQ(SFM::resolveClientPathExceptLastPathComponent("/Data/x"), disk + "/x");
}

TEST_F(VolumesFixture, LocalPathsMapBackToClientPaths) {
    struct Case {
        std::string local;
        std::string client;
    } cases[] = {
        {home, "/Boot" + home},
        {"/", "/Boot"},
        {"/usr/../etc", "/Boot/etc"},
        {volumes, "/"},
        {volumes + "/Data/x", "/Data/x"},
        {real(volumes) + "/Data/x", "/Data/x"},
        {disk + "/x/file.txt", "/Data/x/file.txt"},  // the volume the user browses, not /Boot/...
        {disk, "/Data"},
    };
    // The path is standardized before it is matched, so /usr/../etc becomes /etc and then
    // /Boot/etc. A path below disk fits both Boot, which leads to "/", and Data; the closer volume
    // wins. The volumes folder itself is the client's root, in either spelling.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(SFM::clientPathForPath(c.local), c.client);
    }
    EXPECT_EQ(SFM::rootVolumePath(), "/Boot");
    // Every local path the client is shown leads back to the same item.
    for (const std::string& local : {home, disk + "/x/file.txt", std::string("/usr")}) {
        auto client = SFM::clientPathForPath(local);
        // Stops here on an empty result, since the next line dereferences it.
        ASSERT_TRUE(client);
        EXPECT_EQ(SFM::fullyResolveClientPath(*client), real(local));
    }
}

// Dot-named entries sort before the volumes but the root listing hides them:
// a path must never be named under a volume the user cannot see.
TEST_F(VolumesFixture, HiddenEntriesOfTheVolumesFolderNameNoPath) {
    // A dot comes before letters in byte order, so a search that took the first link to "/" would
    // settle on .root and name the home folder under it.
    ASSERT_EQ(::symlink("/", (volumes + "/.root").c_str()), 0);
    ASSERT_EQ(::symlink(disk.c_str(), (volumes + "/.Data").c_str()), 0);
    EXPECT_EQ(SFM::rootVolumePath(), "/Boot");
    EXPECT_EQ(SFM::clientPathForPath(home), "/Boot" + home);
    EXPECT_EQ(SFM::clientPathForPath(disk + "/x"), "/Data/x");
    // A hidden entry alone names nothing either.
    ASSERT_EQ(::unlink((volumes + "/Boot").c_str()), 0);
    // .root still leads to "/", but a hidden link does not stand in for the missing Boot.
    EXPECT_EQ(SFM::rootVolumePath(), std::nullopt);
    EXPECT_EQ(SFM::clientPathForPath(home), std::nullopt);
}

TEST_F(VolumesFixture, WithoutARootEntryNoPathIsNamedUnderAWrongVolume) {
    ASSERT_EQ(::unlink((volumes + "/Boot").c_str()), 0);
    ASSERT_EQ(::symlink("/usr", (volumes + "/Usr").c_str()), 0);  // a link to a folder is no root
    EXPECT_EQ(SFM::rootVolumePath(), std::nullopt);
    EXPECT_EQ(SFM::clientPathForPath(home), std::nullopt);
    // Without a root entry only the paths that depended on it lose their name; those below disk
    // are still found through Data.
    EXPECT_EQ(SFM::clientPathForPath(disk + "/x"), "/Data/x");
}

TEST_F(VolumesFixture, VolumesAndModificationChecks) {
    // A volume is a direct child of the volumes folder, whether that folder is written as made or
    // resolved. The folder itself and anything deeper do not count.
    EXPECT_TRUE(SFM::pathIsVolume(volumes + "/Data"));
    EXPECT_TRUE(SFM::pathIsVolume(real(volumes) + "/Data"));
    EXPECT_FALSE(SFM::pathIsVolume(volumes));
    EXPECT_FALSE(SFM::pathIsVolume(volumes + "/Data/x"));

    // The volumes folder is refused as a place to put things, and in the next check its direct
    // entries are refused as things to change.
    EXPECT_EQ(SFM::checkNodeModificationAtPath(volumes, true), "Cannot modify volume list.");
    EXPECT_EQ(SFM::checkNodeModificationAtPath(volumes + "/Data", false), "Cannot modify volume list.");
    // The flag says which folder is examined: with true it is the path itself, with false its
    // parent. That is why disk/nope with true and disk/nope/item with false give the same text.
    EXPECT_EQ(SFM::checkNodeModificationAtPath(disk + "/nope", true), "Folder " + disk + "/nope does not exist.");
    EXPECT_EQ(SFM::checkNodeModificationAtPath(disk + "/nope/item", false),
              "Folder " + disk + "/nope does not exist.");
    EXPECT_EQ(SFM::checkNodeModificationAtPath(disk + "/x", true), std::nullopt);
    EXPECT_EQ(SFM::checkNodeModificationAtPath(disk + "/x/file.txt", false), std::nullopt);

    // The home trash, on the test's own device, so nothing is made elsewhere.
    {
        ScopedEnv dataHome("XDG_DATA_HOME", dir.makeDir("xdg"));
        EXPECT_EQ(SFM::checkTrashPermission(disk + "/x/file.txt"), std::nullopt);
        // Moving a volume to the trash would change the volume list, so it is refused just as a
        // direct change is.
        EXPECT_EQ(SFM::checkTrashPermission(volumes + "/Data"), "Cannot modify volume list.");
    }
    // The superuser is not held back by missing write bits, so the refusals below can only be seen
    // by an ordinary user.
    if (::geteuid() != 0) {
        // Only the folder loses its write bits; file.txt keeps its own. Removing or renaming an
        // item changes the folder that holds it, so the folder's bits decide.
        ASSERT_EQ(::chmod((disk + "/x").c_str(), 0555), 0);
        EXPECT_EQ(SFM::checkNodeModificationAtPath(disk + "/x/file.txt", false),
                  "Insufficient access privileges for operation");
        EXPECT_FALSE(SFM::checkWriteAccessForPath(disk + "/x"));
        ::chmod((disk + "/x").c_str(), 0755);
    }
}

TEST(TAServerFileManager, ReadAccess) {
    TempDir dir;
    auto file = dir.writeFile("f", "x");
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_TRUE(SFM::checkReadAccessForPath(file));
    EXPECT_TRUE(SFM::checkReadAccessForPath(dir.path()));
    // Following the link would end at a missing target and fail. The link itself can still be read
    // and sent as a link.
    EXPECT_TRUE(SFM::checkReadAccessForPath(dir / "dangling")) << "a link is read without its target";
    EXPECT_FALSE(SFM::checkReadAccessForPath(dir / "gone"));
    EXPECT_TRUE(SFM::checkWriteAccessForPath(file));
}

TEST(TAServerFileManager, PathSets) {
    struct Case {
        const char* path;
        const char* dir;
        bool contained;
    } cases[] = {
        {"/ab", "/a", false}, {"/a/b", "/a", true}, {"/a/b", "/a/", true}, {"/a", "/a", false},
        {"/a/", "/a", false}, {"/x", "/", true},    {"/", "/", false},
    };
    // Containment is strict and goes by whole names. /ab begins with the text /a but goes on with
    // "b" instead of a slash, so it lies outside. A closing slash adds no name, so /a/ is the
    // folder /a itself. "/" needs care because it already ends in the slash that separates other
    // folders from their items.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.dir);
        EXPECT_EQ(SFM::pathIsContainedByDir(c.path, c.dir), c.contained);
    }
    EXPECT_TRUE(SFM::pathIsContainedByOrEqualToPath("/a", "/a"));
    EXPECT_FALSE(SFM::pathIsContainedByOrEqualToPath("/ab", "/a"));
    std::set<std::string> set{"/x/y/z", "/q"};
    // Asks whether a member of the set is the given path or lies below it: /x/y/z lies below /x.
    // The last check is the other way round, a path below a member, and does not count.
    EXPECT_TRUE(SFM::pathSetContainsSubpathOf(set, "/x"));
    EXPECT_TRUE(SFM::pathSetContainsSubpathOf(set, "/q"));
    EXPECT_FALSE(SFM::pathSetContainsSubpathOf(set, "/x/y/z/w"));
}

TEST(TAServerFileManager, NamesAndFixedPaths) {
    for (const char* good : {"a", "notes.txt", ".hidden", "a b"}) EXPECT_TRUE(SFM::isSafeItemName(good)) << good;
    // The string with the NUL needs its length of 3, or it would be the valid name "a". The 256
    // letters are one more than the usual limit of 255 bytes for a file name.
    for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                            std::string("/"), std::string("a\0b", 3), std::string(256, 'n')})
        EXPECT_FALSE(SFM::isSafeItemName(bad)) << bad;

    EXPECT_EQ(SFM::appHelperSubpath(), "Library/Application Support/Tamo/2.7");
    EXPECT_EQ(SFM::toolPath(), "Library/Application Support/Tamo/2.7/TamoTool");
    // Contents/ContainedPackage goes between the package's path and the rest of the item's path.
    // The opposite method takes the same two names out again, so the pair round-trips.
    EXPECT_EQ(SFM::prefixInternalPackagePath("/x/A.app/Contents/Info.plist", "/x/A.app"),
              "/x/A.app/Contents/ContainedPackage/Contents/Info.plist");
    EXPECT_EQ(SFM::unPrefixInternalPackagePath("/x/A.app/Contents/ContainedPackage/Contents/Info.plist", "/x/A.app"),
              "/x/A.app/Contents/Info.plist");
    EXPECT_EQ(SFM::OSTypeToString(fourCC("APPL")), "APPL");
    // Code 0 has no printable letters and gets a fixed text instead of four NUL characters.
    EXPECT_EQ(SFM::OSTypeToString(0), "--");
    EXPECT_EQ(SFM::standardizePath("/a/./b/../c//"), "/a/c");
    // A ".." above the root is dropped here, whereas resolveClientPath refuses such a path.
    // Standardizing alone is therefore no check on what a client sends.
    EXPECT_EQ(SFM::standardizePath("/../a"), "/a");

    TempDir dir;
    auto abc = dir.writeFile("abc", "abcdef");
    // The second argument is the number of leading bytes to hash, here "abc" out of the 6 in the
    // file.
    EXPECT_EQ(SFM::md5OfPath(abc, 3), (Bytes{0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d,
                                             0x28, 0xe1, 0x7f, 0x72}));
    // A length of 0 still gives a digest; the empty result is kept for a file that is too short,
    // as with 7 of 6 bytes below.
    EXPECT_EQ(SFM::md5OfPath(abc, 0), (Bytes{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98,
                                             0xec, 0xf8, 0x42, 0x7e}));
    EXPECT_EQ(SFM::md5OfPath(abc, 7), std::nullopt) << "fewer bytes than asked for";
    dir.makeDir("P.app/Contents/ContainedPackage");
    // The same name as a plain file does not make a partial package; it has to be a folder.
    dir.writeFile("Q.app/Contents/ContainedPackage", "a file, not a folder");
    EXPECT_TRUE(SFM::packageIsPartialPackage(dir / "P.app"));
    EXPECT_FALSE(SFM::packageIsPartialPackage(dir / "Q.app"));
}

TEST(TAServerFileManager, TheDefaultVolumesFolderIsRebuiltFromTheMounts) {
    TempDir dir;
    // With the override unset the default folder below HOME is used, and HOME is the temporary
    // directory, so the rebuild does not touch the user's own folder.
    ScopedEnv volumesRoot("TAMO_VOLUMES_ROOT", std::nullopt);
    ScopedEnv home("HOME", dir.path());
    auto volumes = SFM::volumesFolder();
    EXPECT_EQ(volumes, dir.path() + "/Library/Application Support/Tamo/2.7/Volumes");
    dir.makeDir("Library/Application Support/Tamo/2.7/Volumes");
    ASSERT_EQ(::symlink("/nowhere", (volumes + "/Stale").c_str()), 0);
    dir.writeFile("Library/Application Support/Tamo/2.7/Volumes/keep.txt", "put here by hand");

    ASSERT_TRUE(SFM::rebuildVolumesFolder());
    auto root = SFM::rootVolumePath();
    ASSERT_TRUE(root);
    // The path is a slash followed by the link's name, so substr(1) is the bare name. It has to
    // pass the same rule as other item names.
    EXPECT_TRUE(SFM::isSafeItemName(root->substr(1)));
    char buf[16] = {};
    // readlink returns the length and writes no closing NUL. The zeroed buffer and the size less
    // one keep the text terminated for the comparison below; 1 is the length of "/".
    EXPECT_EQ(::readlink((volumes + *root).c_str(), buf, sizeof buf - 1), 1);
    EXPECT_STREQ(buf, "/");
    struct stat st {};
    // lstat looks at the link itself. stat would follow it to the missing /nowhere and fail even
    // if the link were still there, and the check would prove nothing.
    EXPECT_NE(::lstat((volumes + "/Stale").c_str(), &st), 0) << "links of gone volumes are removed";
    EXPECT_EQ(::lstat((volumes + "/keep.txt").c_str(), &st), 0) << "what is no link is left alone";
    ASSERT_TRUE(SFM::rebuildVolumesFolder()) << "a second rebuild finds everything in place";
    // The second rebuild must keep the root's name, or client paths handed out before it would no
    // longer fit.
    EXPECT_EQ(SFM::rootVolumePath(), root);
}

}  // namespace

#include "protocol/TAFileItem.h"

namespace {

TEST_F(VolumesFixture, LinkTargetsTravelAsClientPaths) {
    dir.makeDir("disk/t");
    // Resolves a link with the given target as if it stood at /Data/x/link. The call has to return
    // true for each symbolic link, even one whose target is missing.
    auto link = [&](const std::string& target) {
        auto item = TAFileItem::item();
        item->setSymlink(true);
        item->setSymlinkTarget(target);
        EXPECT_TRUE(SFM::resolveAliasSymlinkPathForItem(*item, volumes + "/Data/x/link"));
        return item;
    };
    // A relative target counts from the folder that holds the link: from /Data/x, "../t" is
    // /Data/t. The client gets it as a full client path.
    auto relative = link("../t");
    EXPECT_EQ(relative->aliasSymlinkTarget(), "/Data/t");
    EXPECT_FALSE(relative->isInvalidAliasOrSymbolicLink());
    EXPECT_EQ(link("/usr")->aliasSymlinkTarget(), "/Boot/usr");
    // A missing target shows in the item's invalid mark and not in the return value.
    EXPECT_TRUE(link("../missing")->isInvalidAliasOrSymbolicLink());

    auto alias = TAFileItem::item();
    alias->setAlias(true);
    alias->setAliasTarget(disk + "/t");
    // An alias gives false although its target is translated just the same, so the result must not
    // be read as success or failure.
    EXPECT_FALSE(SFM::resolveAliasSymlinkPathForItem(*alias, volumes + "/Data/x/alias"));
    EXPECT_EQ(alias->aliasSymlinkTarget(), "/Data/t");
    auto broken = TAFileItem::item();
    broken->setAlias(true);
    // No alias target was set, so there is nothing to translate and the item is marked invalid.
    SFM::resolveAliasSymlinkPathForItem(*broken, volumes + "/Data/x/alias");
    EXPECT_TRUE(broken->isInvalidAliasOrSymbolicLink());

    auto plain = TAFileItem::item();
    // An item that is neither link nor alias is left without a target.
    EXPECT_FALSE(SFM::resolveAliasSymlinkPathForItem(*plain, disk + "/x/file.txt"));
    EXPECT_FALSE(plain->hasAliasSymlinkTarget());
}

}  // namespace
