/*
 * Checks two sources of system facts: the list of mounted volumes, and the user and group
 * databases. Expected values come from the running system, such as the root volume and the ids of
 * the current process, so no account name is fixed in the tests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "foundation/QSUser.h"
#include "foundation/QSVolumeDescriptor.h"

namespace {

TEST(QSVolumeDescriptor, ListsTheRootVolumeAndDescribesIt) {
    const auto volumes = QSVolumeDescriptor::allVolumes();
    auto root = std::find_if(volumes.begin(), volumes.end(), [](const auto& v) { return v.rootPath() == "/"; });
    ASSERT_NE(root, volumes.end());
    EXPECT_GT(root->totalSize(), 0u);
    EXPECT_LE(root->freeSize(), root->totalSize());
    for (const auto& v : volumes) EXPECT_NE(v.rootPath(), "/proc") << "pseudo file systems are no volumes";

    QSVolumeDescriptor empty;
    empty.setName("Disk");
    // The text after "@ " differs from run to run, so only the start and the field list are
    // compared. Dates never set print as (null), while an empty path prints as nothing after its
    // colon.
    const std::string text = empty.description();
    EXPECT_EQ(text.rfind("{QSVolumeDescriptor @ ", 0), 0u);
    EXPECT_NE(text.find("\n    name: Disk\n    rootPath: \n    creationDate: (null)\n    modificationDate: (null)"
                        "\n    totalSize: 0\n    freeSize: 0\n    numFiles: 0\n    numFolders: 0 }"),
              std::string::npos)
        << text;
}

TEST(QSUser, ReadsThePasswordAndGroupDatabases) {
    const auto me = QSUser::userWithUid(int(::getuid()));
    ASSERT_TRUE(me);
    const std::string name = *me->at(QSUserNameKey).asString();
    // Looks up the name just found by id, so both lookups must agree on the same account.
    auto byName = QSUser::userWithName(name);
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->at(QSUserUidKey).integerValue(), std::int64_t(::getuid()));
    EXPECT_FALSE(QSUser::userWithName(""));
    EXPECT_FALSE(QSUser::userWithName("no-such-user-of-tamo"));

    const auto group = QSUser::groupWithGid(int(::getgid()));
    ASSERT_TRUE(group);
    const auto* members = group->at(QSGroupUsersKey).asArray();
    ASSERT_TRUE(members);
    EXPECT_FALSE(members->empty()) << "an empty member field is one empty entry";
    EXPECT_TRUE(QSUser::groupWithName(*group->at(QSGroupNameKey).asString()));
}

}  // namespace
