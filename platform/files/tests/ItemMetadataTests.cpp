#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files/CatalogInfo.h"
#include "platform/files/ItemMetadata.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/UniqueHandle.h"
#include "testing/TempDir.h"

namespace tf = tamo::files;
using tamo::testing::TempDir;

namespace {

std::string commentOf(tf::ItemMetadata& item) {
    std::string comment;
    EXPECT_TRUE(item.comment(comment)) << item.path();
    return comment;
}

}  // namespace

TEST(ItemMetadata, TheFolderNamesDecideWhetherASidecarIsRead) {
    TempDir dir;
    const std::string file = dir.writeFile("a", "data");
    tf::setForceSidecarStore(true);
    const bool written = tf::writeComment(file, "kept in the sidecar").ok() && tf::writeLocked(file, true).ok();
    tf::setForceSidecarStore(false);
    ASSERT_TRUE(written);

    // The names as a listing read them, sidecar included: found.
    const std::vector<std::string> names = {"a", "._a"};
    const tf::FolderSidecars sidecars(names);
    EXPECT_TRUE(sidecars.hasSidecar("a"));
    EXPECT_FALSE(sidecars.hasSidecar("._a"));
    tf::ItemMetadata listed(file, &sidecars);
    EXPECT_EQ(commentOf(listed), "kept in the sidecar");
    bool locked = false;
    ASSERT_TRUE(listed.locked(locked));
    EXPECT_TRUE(locked);

    // Without the names the sidecar is looked for.
    tf::ItemMetadata alone(file);
    EXPECT_EQ(commentOf(alone), "kept in the sidecar");

    // Names read before the sidecar came: the snapshot holds, nothing is probed.
    const std::vector<std::string> before = {"a"};
    const tf::FolderSidecars none(before);
    tf::ItemMetadata stale(file, &none);
    EXPECT_EQ(commentOf(stale), "");
}

// A listing's first look at an entry: the folder gave its type, and its
// Finder information (in an attribute, in a sidecar, or none) is read with
// no look at its status. The status is read relative to a folder that does
// not hold the items, so any look at it fails.
TEST(ItemMetadata, AnEntrysTypeFromItsFolderLetsItsFinderInformationBeReadWithoutItsStatus) {
    TempDir dir;
    TempDir elsewhere;
    tf::FinderInfo typed{};
    tf::setTypeCode(typed, 0x54455854);  // 'TEXT'
    tf::setFinderFlags(typed, tf::kFinderFlagIsInvisible);
    ASSERT_TRUE(tf::writeFinderInfo(dir.writeFile("attribute", "x"), typed));
    const std::string inSidecar = dir.writeFile("sidecar", "x");
    tf::setForceSidecarStore(true);
    const bool written = tf::writeFinderInfo(inSidecar, typed).ok();
    tf::setForceSidecarStore(false);
    ASSERT_TRUE(written);
    dir.writeFile("none", "x");
    const std::vector<std::string> names = {"attribute", "sidecar", "._sidecar", "none"};
    const tf::FolderSidecars sidecars(names);
    const tf::UniqueFd otherFolder(::open(elsewhere.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(otherFolder.get(), 0);

    for (const char* name : {"attribute", "sidecar", "none"}) {
        tf::ItemMetadata entry(dir.path() + "/" + name, &sidecars, otherFolder.get());
        entry.setFileType(S_IFREG);
        ASSERT_TRUE(entry.readType()) << name;
        EXPECT_TRUE(entry.status().isRegularFile()) << name;
        tf::FinderInfo read{};
        ASSERT_TRUE(entry.finderInfo(read)) << name;
        EXPECT_EQ(read, std::string(name) == "none" ? tf::FinderInfo{} : typed) << name;
        EXPECT_FALSE(entry.readStatus()) << name << ": the status was read where the test lets it fail";

        // Without the type the status is read first, and fails here.
        tf::ItemMetadata unknown(dir.path() + "/" + name, &sidecars, otherFolder.get());
        EXPECT_FALSE(unknown.finderInfo(read)) << name;
    }
}

TEST(ItemMetadata, ManyForeignAttributesAndAnUnreadableItemReadAsTheSystemAnswers) {
    TempDir dir;
    const std::string file = dir.writeFile("crowded", "x");
    // More attribute names than the first list buffer holds.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "user.other." + std::string(60, char('a' + i % 26)) + std::to_string(i);
        ASSERT_EQ(::lsetxattr(file.c_str(), name.c_str(), "v", 1, 0), 0) << name;
    }
    ASSERT_TRUE(tf::writeComment(file, "ours among many"));
    tf::ItemMetadata crowded(file);
    EXPECT_EQ(commentOf(crowded), "ours among many");

    // No read permission: whether the attribute can be read is the kernel's
    // answer (root reads anyway), never guessed from the attribute list.
    const std::string secret = dir.writeFile("secret", "x");
    ASSERT_TRUE(tf::writeComment(secret, "hidden"));
    const std::string bare = dir.writeFile("bare", "x");
    ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
    ASSERT_EQ(::chmod(bare.c_str(), 0), 0);
    for (const std::string& path : {secret, bare}) {
        char byte;
        const bool systemReads =
            ::lgetxattr(path.c_str(), tf::kCommentAttribute, &byte, 0) >= 0 || errno == ENODATA;
        tf::ItemMetadata item(path);
        std::string comment;
        EXPECT_EQ(item.comment(comment).ok(), systemReads) << path;
        if (systemReads) {
            EXPECT_EQ(comment, path == secret ? "hidden" : "") << path;
        }
    }
}

TEST(ItemMetadata, CatalogInformationFollowsAFinalLinkToItsItem) {
    TempDir dir;
    const std::string file = dir.writeFile("target", "12345");
    ASSERT_TRUE(tf::writeCreationDate(file, 1000000000000));
    ASSERT_EQ(::symlink("target", (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "broken").c_str()), 0);

    tf::ItemMetadata link(dir / "link");
    tf::CatalogInfo info;
    ASSERT_TRUE(tf::getCatalogInfo(link, tf::kFSCatInfoDataSizes | tf::kFSCatInfoCreateDate, info, true));
    EXPECT_EQ(info.dataLogicalSize, 5u);
    EXPECT_EQ(tf::millisecondsFromUTCDateTime(info.createDate), 1000000000000);
    ASSERT_TRUE(tf::getCatalogInfo(link, tf::kFSCatInfoDataSizes, info, false));
    EXPECT_EQ(info.dataLogicalSize, std::string("target").size()) << "the link itself";

    tf::ItemMetadata broken(dir / "broken");
    EXPECT_EQ(tf::getCatalogInfo(broken, tf::kFSCatInfoDataSizes, info, true).code, tf::kFnfErr);
}
