// The start-up conversation end to end: a fresh test user on a real sshd
// gets the agent of this build installed and started over the SSH shell
// channel, and the same channel then carries a protocol session with it.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/SC_TAMO_HELLO_MSG.h"
#include "protocol/TADataCursor.h"
#include "protocol/TAFileItem.h"
#include "protocol/TAFileOperationMessages.h"
#include "session/TAStartupConversation.h"
#include "session/tests/SshStartupSession.h"
#include "testing/ProcessRunner.h"
#include "testing/SshdFixture.h"

using startuptest::SshStartupSession;
using tamo::testing::SshdFixture;
using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

using startuptest::kInstallFolder;
// Every field a client may ask a listing for.
constexpr std::uint32_t kAllListingFields = 0xFFFFF800;

// Pids of the processes of a user.
std::vector<pid_t> processesOf(uid_t uid) {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (const dirent* e = ::readdir(proc)) {
        const std::string name = e->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (::stat(("/proc/" + name).c_str(), &st) == 0 && st.st_uid == uid) pids.push_back(std::stoi(name));
    }
    ::closedir(proc);
    return pids;
}

class StartupOverSshTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sshd_.running()) GTEST_SKIP() << sshd_.unavailableReason();
        // The conversation installs into the user's home: only a throwaway
        // user's, never the home of whoever runs the tests.
        if (!sshd_.hasPasswordUser()) GTEST_SKIP() << "needs root to make a throwaway user";
        const passwd* pw = ::getpwnam(sshd_.userName().c_str());
        ASSERT_TRUE(pw);
        uid_ = pw->pw_uid;
        ASSERT_TRUE(archives_.checksumForArchive(startuptest::localArchiveName()))
            << "no archive for this machine in " << archives_.folder();
    }

    std::string installed(const std::string& name) const { return sshd_.home() + "/" + kInstallFolder + "/" + name; }

    // The names in the home folder, listed by the agent over the session.
    std::vector<std::string> listHome(SshStartupSession& session) {
        auto hello = std::dynamic_pointer_cast<SC_TAMO_HELLO_MSG>(session.waitForHello());
        if (!hello) {
            ADD_FAILURE() << "no hello; remote errors: " << session.standardError();
            return {};
        }
        auto request = std::make_shared<CS_REQUEST_DIRECTORY_LISTING_MSG>();
        request->setPath(hello->pathToHome());
        request->setOptions(kAllListingFields);
        auto task = session.send(request, 1210);
        if (!task->waitUntilDone()) {
            ADD_FAILURE() << "no listing; remote errors: " << session.standardError();
            return {};
        }
        EXPECT_FALSE(task->failure()) << *task->failure();
        const auto payloads = task->streamPayloads();
        std::vector<std::string> names;
        for (std::size_t i = 1; i < 1 + (payloads.size() - 1) / 2; ++i)
            if (auto item = TAFileItem::fromData(payloads[i])) names.push_back(item->fileName());
        return names;
    }

    SshdFixture sshd_;
    TAAgentArchives archives_{startuptest::buildResourcesFolder()};
    uid_t uid_ = 0;
};

TEST_F(StartupOverSshTest, FreshHomeGetsTheAgentAndASessionAndTheNextLoginInstallsNothing) {
    const std::string carried = *archives_.checksumForArchive(startuptest::localArchiveName());
    {
        SshStartupSession session(sshd_);
        TAStartupConversation(session, archives_).run();
        startuptest::expectFreshInstall(session);
        EXPECT_EQ(session.remoteArchitecture, startuptest::localMachine());
        EXPECT_GE(session.detectedVersion, 3);
        EXPECT_EQ(startuptest::md5Hex(installed("TamoTool")), carried);
        EXPECT_THAT(startuptest::installLeftovers(sshd_.home()), ::testing::IsEmpty());
        // The partial-package template comes along, its program runnable.
        EXPECT_EQ(::access(installed("TamoPartialPackage.app/Contents/MacOS/TamoPartialPackage").c_str(), X_OK), 0);
        EXPECT_EQ(::access(installed("TamoPartialPackage.app/Contents/Info.plist.template").c_str(), R_OK), 0);

        session.startProtocol();
        EXPECT_THAT(listHome(session), Contains("Library"));
        session.disconnect();
    }
    // The agent ends with its channel: nothing of the user's keeps running.
    EXPECT_TRUE(tamo::testing::waitFor([&] { return processesOf(uid_).empty(); }, std::chrono::seconds(15)))
        << processesOf(uid_).size() << " processes of the test user are left";

    SshStartupSession session(sshd_);
    TAStartupConversation(session, archives_).run();
    startuptest::expectOnlyStarted(session);
    session.startProtocol();
    EXPECT_THAT(listHome(session), Contains("Library"));
}

TEST_F(StartupOverSshTest, ADamagedAgentBesideAnIntactChecksumFileIsReinstalled) {
    {
        SshStartupSession session(sshd_);
        TAStartupConversation(session, archives_).run();
    }
    ASSERT_TRUE(tamo::testing::waitFor([&] { return processesOf(uid_).empty(); }, std::chrono::seconds(15)));
    const std::string checksumFile = tamo::testing::readFileString(installed("TamoTool.md5"));
    std::ofstream(installed("TamoTool"), std::ios::app) << "damaged";

    SshStartupSession session(sshd_);
    TAStartupConversation(session, archives_).run();
    EXPECT_THAT(session.commandWords(),
                ElementsAre("uname", "test", "md5sum", "scp", "mkdir", "rm", "test", "md5sum", "exec"));
    EXPECT_EQ(startuptest::md5Hex(installed("TamoTool")), *archives_.checksumForArchive(startuptest::localArchiveName()));
    EXPECT_EQ(tamo::testing::readFileString(installed("TamoTool.md5")), checksumFile);
    session.startProtocol();
    EXPECT_THAT(listHome(session), Contains("Library"));
}

TEST_F(StartupOverSshTest, AHomeTheUserCannotWriteFailsWithTheUploadText) {
    ASSERT_EQ(::chmod(sshd_.home().c_str(), 0555), 0);
    SshStartupSession session(sshd_);
    try {
        TAStartupConversation(session, archives_).run();
        ADD_FAILURE() << "started";
    } catch (const TAStartupConversationException& e) {
        EXPECT_TRUE(e.message().starts_with(std::string(TAStartupConversation::kUploadFailedPrefix) + "scp: "))
            << e.message();
        EXPECT_THAT(e.message(), ::testing::HasSubstr("Permission denied"));
    }
    // The copy sink is let go and what it may have left is removed.
    EXPECT_THAT(session.commandWords(), ElementsAre("uname", "test", "scp", "rm"));
    ::chmod(sshd_.home().c_str(), 0755);
}

}  // namespace
