#include "platform/files/UserDatabase.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tamo::files {
namespace {

TEST(UserDatabase, TheFilesTextFormsAsTheSystemWritesThem) {
    const auto users = usersFromText(
        "root:x:0:0:root:/root:/bin/bash\n"
        "# a comment\n"
        "\n"
        "+nisuser::::::\n"
        "-excluded:x:7:7::/:\n"
        "short:x:5\n"
        "badid:x:five:5::/home/badid:/bin/sh\n"
        "emptyhome:x:1001:100:::/bin/sh\r\n"
        "last:x:4294967294:65534:Last One:/nonexistent:/usr/sbin/nologin");
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].name, "root");
    EXPECT_EQ(users[0].uid, 0u);
    EXPECT_EQ(users[0].home, "/root");
    EXPECT_EQ(users[1].name, "emptyhome");
    EXPECT_EQ(users[1].gid, 100u);
    EXPECT_EQ(users[1].home, "");
    EXPECT_EQ(users[2].uid, 4294967294u) << "no trailing line feed needed";
    EXPECT_EQ(users[2].home, "/nonexistent");

    const auto groups = groupsFromText(
        "root:x:0:\n"
        "wheel:x:10:alice,bob\n"
        "odd:*:11:,carol,,\n"
        "+:::\n"
        "nomembers:x:12\n"
        "bad:x:-1:alice\n");
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_TRUE(groups[0].members.empty());
    EXPECT_EQ(groups[1].members, (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(groups[2].password, "*");
    EXPECT_EQ(groups[2].members, (std::vector<std::string>{"carol"}));
    EXPECT_EQ(groups[3].name, "nomembers");
}

// This test program has a dynamic loader: it asks the name services, and
// they agree with the C library's own look-ups. (The agent, linked
// statically, reads the files; its listings' owner names are checked by
// the agent's tests.)
TEST(UserDatabase, ADynamicallyLinkedProgramAsksTheNameServices) {
    EXPECT_TRUE(usesNameServices());
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    auto user = userWithId(::getuid());
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name, pw->pw_name);
    EXPECT_EQ(user->home, pw->pw_dir);
    const group* gr = ::getgrgid(::getgid());
    ASSERT_NE(gr, nullptr);
    auto own = groupWithId(::getgid());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->name, gr->gr_name);
    EXPECT_FALSE(allUsers().empty());
    EXPECT_FALSE(allGroups().empty());
    // An id nobody has.
    EXPECT_FALSE(userWithId(4000000123u));
}

}  // namespace
}  // namespace tamo::files
