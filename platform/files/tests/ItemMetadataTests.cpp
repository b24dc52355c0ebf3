#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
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
// no look at its status, whose fields beyond the type stay unread.
TEST(ItemMetadata, AnEntrysTypeFromItsFolderLetsItsFinderInformationBeReadWithoutItsStatus) {
    TempDir dir;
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
    const tf::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);

    for (const char* name : {"attribute", "sidecar", "none"}) {
        tf::ItemMetadata entry(dir.path() + "/" + name, &sidecars, folder.get());
        entry.setFileType(S_IFREG);
        ASSERT_TRUE(entry.readType()) << name;
        EXPECT_TRUE(entry.status().isRegularFile()) << name;
        tf::FinderInfo read{};
        ASSERT_TRUE(entry.finderInfo(read)) << name;
        EXPECT_EQ(read, std::string(name) == "none" ? tf::FinderInfo{} : typed) << name;
        EXPECT_EQ(entry.status().inode, 0u) << name << ": the status was read";

        // Without the type the status is read first.
        tf::ItemMetadata unknown(dir.path() + "/" + name, &sidecars, folder.get());
        ASSERT_TRUE(unknown.finderInfo(read)) << name;
        EXPECT_NE(unknown.status().inode, 0u) << name;
    }
}

// Where the kernel lacks the calls that read attributes relative to a folder
// (before Linux 6.13), or a system-call filter refuses them, an entry's
// attributes still read: here a filter answers those calls (getxattrat 464,
// listxattrat 465) as an old kernel or a strict filter would, in a child
// process so that the refusal stays there.
TEST(ItemMetadata, AttributesReadWhereTheCallsRelativeToTheFolderAreRefused) {
#if !defined(__x86_64__) && !defined(__aarch64__)
    GTEST_SKIP() << "the calls are only made on x86-64 and ARM64";
#endif
    TempDir dir;
    tf::FinderInfo typed{};
    tf::setTypeCode(typed, 0x54455854);  // 'TEXT'
    for (const char* name : {"first", "second"}) {
        const std::string file = dir.writeFile(name, "x");
        ASSERT_TRUE(tf::writeFinderInfo(file, typed));
        ASSERT_TRUE(tf::writeComment(file, std::string("about ") + name));
    }
    const std::vector<std::string> names = {"first", "second"};
    const tf::FolderSidecars sidecars(names);
    // Each refusal met first by the list of an item's attributes, then by the
    // read of one attribute: the first refusal decides for the rest.
    for (const auto& [refusal, listFirst] : {std::pair{ENOSYS, true}, {ENOSYS, false}, {EPERM, true}, {EPERM, false}}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 464, 1, 0),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 465, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (std::uint32_t(refusal) & SECCOMP_RET_DATA)),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                ::_exit(2);
            const tf::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            int failures = 0;
            // The Finder information alone is one read; a comment, with the
            // status read, is found in the list first.
            const auto readFinderInfo = [&](const std::string& name) {
                tf::ItemMetadata entry(dir.path() + "/" + name, &sidecars, folder.get());
                entry.setFileType(S_IFREG);
                tf::FinderInfo read{};
                if (!entry.finderInfo(read) || read != typed) ++failures;
            };
            const auto readComment = [&](const std::string& name) {
                tf::ItemMetadata entry(dir.path() + "/" + name, &sidecars, folder.get());
                std::string comment;
                if (!entry.comment(comment) || comment != "about " + name) ++failures;
            };
            for (const auto& name : names) {
                if (listFirst) readComment(name);
                readFinderInfo(name);
                if (!listFirst) readComment(name);
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 2) << "no filter could be set";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "attributes misread under a refusal of errno " << refusal
                                          << (listFirst ? ", met first by a list" : ", met first by a read");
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
