/*
 * Checks four separate groups of helpers: item rules, kind strings, the mount table and the user
 * folder file. The item rules run against real files and folders with stored Finder information,
 * while the parsers are given fixed text, so their results don't depend on the machine. Only the
 * mount table is also read live from the system.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/files/ItemRules.h"
#include "platform/files/KindStrings.h"
#include "platform/files/MountInfo.h"
#include "platform/files/SpecialFolders.h"
#include "testing/TempDir.h"

namespace tf = tamo::files;
using tamo::testing::TempDir;

namespace {

TEST(ItemRules, PackagesInvisibleItemsAndAliases) {
    TempDir dir;
    dir.makeDir("Mail.app");
    dir.makeDir("Notes.RTFD");
    dir.makeDir("Plain");
    dir.makeDir("Flagged");
    dir.writeFile("file.app", "not a folder");
    dir.writeFile(".hidden", "");
    const std::string alias = dir.writeFile("alias", "");
    tf::FinderInfo info{};
    // One folder carries both flags, and its name has neither an extension nor a leading dot, so
    // the flags alone must make it a package and invisible.
    tf::setFinderFlags(info, tf::kFinderFlagHasBundle | tf::kFinderFlagIsInvisible);
    ASSERT_TRUE(tf::writeFinderInfo(dir / "Flagged", info));
    tf::setFinderFlags(info, tf::kFinderFlagIsAlias);
    ASSERT_TRUE(tf::writeFinderInfo(alias, info));

    EXPECT_TRUE(tf::isPackage(dir / "Mail.app"));
    EXPECT_TRUE(tf::isPackage(dir / "Notes.RTFD"));
    EXPECT_TRUE(tf::isPackage(dir / "Flagged"));
    EXPECT_FALSE(tf::isPackage(dir / "Plain"));
    // A package must be a folder; the extension is not enough for a regular file.
    EXPECT_FALSE(tf::isPackage(dir / "file.app"));
    EXPECT_TRUE(tf::isInvisible(dir / ".hidden"));
    EXPECT_TRUE(tf::isInvisible(dir / "Flagged"));
    EXPECT_FALSE(tf::isInvisible(dir / "Plain"));
    EXPECT_TRUE(tf::isAliasFile(alias));
    EXPECT_FALSE(tf::isAliasFile(dir / "Plain"));
}

TEST(KindStrings, TableByExtensionThenType) {
    EXPECT_EQ(tf::kindString("txt", 0), "Plain text document");
    EXPECT_EQ(tf::kindString("JPG", 0), "JPEG image");
    EXPECT_EQ(tf::kindString("", 0x4150504C), "Application");  // 'APPL'
    // With neither the extension nor the type in the table, the result is empty, not a generic
    // kind.
    EXPECT_EQ(tf::kindString("nosuchextension", 0x3F3F3F3F), "");
}

// Lines as the kernel writes them, with the escapes it uses for blanks.
constexpr const char* kMountInfoSample =
    "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:5 - proc proc rw\n"
    "40 22 8:17 / /media/ann/My\\040Disk rw,nosuid,nodev - vfat /dev/sdb1 rw,uid=1000\n"
    "41 22 0:45 / /run/user/1000 rw master:3 propagate_from:2 - tmpfs tmpfs rw,size=10%\n"
    "garbage line\n"
    "42 22 8:18 /sub /mnt/bind rw - ext4 /dev/sdb2 rw";

TEST(MountInfo, ParsesCapturedSample) {
    const auto entries = tf::parseMountInfo(kMountInfoSample);
    // Six lines go in and the garbage one is skipped without ending the parse, so the bind mount
    // after it is entry 4, even with no final line feed.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[0].fsType, "ext4");
    EXPECT_EQ(entries[0].major, 254u);
    // The kernel writes a blank as octal 040, which is 32, the space character.
    EXPECT_EQ(entries[2].mountPoint, "/media/ann/My Disk");
    EXPECT_EQ(entries[2].source, "/dev/sdb1");
    // Zero, one or two optional fields may precede the lone "-", so the type has to be found from
    // that separator, not from a fixed column.
    EXPECT_EQ(entries[3].fsType, "tmpfs") << "several optional fields";
    EXPECT_EQ(entries[4].root, "/sub");
    EXPECT_TRUE(tf::isPseudoFileSystem(entries[1].fsType));
    EXPECT_FALSE(tf::isPseudoFileSystem(entries[2].fsType));

    std::vector<tf::MountEntry> live;
    ASSERT_TRUE(tf::readMountInfo(live));
    EXPECT_FALSE(live.empty());
    // A table that cannot be read says why, whatever errno held before.
    errno = 0;
    EXPECT_EQ(tf::readMountInfo(live, "/nonexistent/mountinfo").code, tf::kFnfErr);
    errno = EEXIST;
    EXPECT_EQ(tf::readMountInfo(live, "/nonexistent/mountinfo").code, tf::kFnfErr);
    // The vector held the live mounts from the first read, so a failed read must empty it.
    EXPECT_TRUE(live.empty());
}

TEST(SpecialFolders, UserDirsFile) {
    const std::string text =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOWNLOAD_DIR=\"/data/dl\"\n"
        "XDG_MUSIC_DIR=\"relative\"\n";
    // $HOME is replaced by the home folder passed in, here /home/ann.
    EXPECT_EQ(tf::userDirFromText(text, "XDG_DESKTOP_DIR", "/home/ann"), "/home/ann/Schreibtisch");
    EXPECT_EQ(tf::userDirFromText(text, "XDG_DOWNLOAD_DIR", "/home/ann"), "/data/dl");
    // A relative value gives the same empty answer as a missing key.
    EXPECT_EQ(tf::userDirFromText(text, "XDG_MUSIC_DIR", "/home/ann"), "");
    EXPECT_EQ(tf::userDirFromText(text, "XDG_VIDEOS_DIR", "/home/ann"), "");
}

}  // namespace
