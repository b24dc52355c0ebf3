// The updater end to end against an HTTP server of the test's own on
// 127.0.0.1: a feed and archives built with tar and signed by the test, a
// temporary install folder holding the "installed" program, and a stub
// program whose start after the update is observed through a marker file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <QTest>

#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"
#include "testing/TestDefaults.h"
#include "UpdaterTestSupport.h"
#include "updater/OrrowfellUpdateArchive.h"

using namespace updater_testing;
using tamo::testing::pathExists;
using tamo::testing::readFileString;
using tamo::testing::readTextIfAny;
using tamo::testing::TempDir;

namespace {

// A test normally calls publish() to set up the feed and archive, then checkAndDownload(), and
// judges the state, the error code and the files left on disk. Tests that change the folders build
// the updater again with makeUpdater(), so that it starts from what they arranged.
class UpdaterInstall : public ::testing::Test {
protected:
    // The program, the feed address and the maker's key are in place before makeUpdater(), so the
    // updater finds them however early it looks.
    void SetUp() override {
        installed = dir.makeDir("prefix/lib/tamo");
        // The text is kept so that expectOldProgramUntouched() can later compare the installed
        // file with it.
        oldProgram = stubProgram(dir / "old-started", "2.7");
        std::string program = dir.writeFile("prefix/lib/tamo/Tamo", oldProgram);
        ::chmod(program.c_str(), 0755);
        support = dir.makeDir("support");
        defaults.defaults().setObject(server.url("/feed.xml"), OrrowfellSoftwareUpdater::kFeedURLKey);
        shipMakersKey(installed, key.publicKeyBase64());
        makeUpdater();
    }

    void makeUpdater() {
        // The old updater is destroyed before its successor is built. Assigning over it would run
        // the new constructor while the old updater was still alive, with both using the same env,
        // ui and support folder.
        updater.reset();
        updater = std::make_unique<OrrowfellSoftwareUpdater>(env, ui, defaults.defaults(),
                                                             OrrowfellApplicationFolder{installed, "Tamo"}, "2.7", support);
        updater->setDelegate(&delegate);
    }

    // Serves `archive` under /<name> and a feed offering it as `version`
    // (signed by the maker as that version unless a signature is given).
    void publish(const std::string& archive, Response response = {}, std::string signature = "",
                 const std::string& md5 = "", const std::string& version = "2.8") {
        // Keeps what follows the last slash, so "/tmp/a/Tamo_2.8.tgz" becomes "Tamo_2.8.tgz". A
        // name without a slash is kept whole, because npos + 1 wraps to 0.
        std::string name = archive.substr(archive.rfind('/') + 1);
        // The signature covers the version as well as the bytes, so the default one is valid just
        // for this pair. An empty string means "sign it here"; a case that wants a wrong signature
        // passes a non-empty one.
        if (signature.empty()) signature = key.signUpdateBase64(archive, version);
        Bytes body = tamo::testing::readFileBytes(archive);
        // Any body the caller put in the response is replaced, so callers choose the manner of
        // answering, the status and the headers, and leave the body empty.
        response.body = QByteArray(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()));
        server.serve(QByteArray::fromStdString("/" + name), response);
        // The feed announces the archive's real size even when the response is truncated, which is
        // how a short download can be told from a complete one.
        server.serve("/feed.xml", {Response::whole, 200, feedFor(version, server.url("/" + name), signature, body.size(), md5)});
    }

    // What is left in the updater's downloads folder.
    std::vector<std::string> downloadsLeft() {
        std::vector<std::string> left;
        // With an error code the iterator does not throw when the folder does not exist. The list
        // is then empty, so a folder that was never made and one that was emptied compare equal.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(support + "/OrrowfellSoftwareUpdater/Tamo", ec))
            left.push_back(e.path().filename());
        return left;
    }

    // True once a download has ended: ready to install, failed, or back to idle as after a cancel.
    // Any other state counts as work still under way.
    bool settled() {
        auto s = updater->state();
        return s == OrrowfellSoftwareUpdater::kReadyToInstall || s == OrrowfellSoftwareUpdater::kError ||
               s == OrrowfellSoftwareUpdater::kReady;
    }

    // A manual check, then Install Now; answers the state it comes to rest in.
    OrrowfellSoftwareUpdater::State checkAndDownload() {
        updater->performManualCheck();
        // The wait ends as soon as the state is anything but kChecking, so it relies on the check
        // having entered that state by the time performManualCheck() returns.
        EXPECT_TRUE(waitUntil([&] { return updater->state() != OrrowfellSoftwareUpdater::kChecking; }));
        // A check that fails or finds nothing comes back here without a download, so the caller
        // sees a refused feed and a refused archive in the same way, through the returned state.
        if (updater->state() != OrrowfellSoftwareUpdater::kUpdateAvailable) return updater->state();
        // proceed() does what the current state offers. Here it starts the download; called again
        // in kReadyToInstall it starts the installation.
        updater->proceed();
        EXPECT_TRUE(waitUntil([&] { return settled(); }));
        return updater->state();
    }

    // Answers 0 when there is no error, which matches none of the codes the tests expect, so a
    // missing error fails the comparison instead of dereferencing nothing.
    int errorCode() { return updater->error() ? updater->error()->code : 0; }

    // The installed program as it was, and nothing left beside it.
    void expectOldProgramUntouched() {
        EXPECT_EQ(readFileString(installed + "/Tamo"), oldProgram);
        std::vector<std::string> beside;
        for (const auto& e : std::filesystem::directory_iterator(dir / "prefix/lib")) beside.push_back(e.path().filename());
        // The listing must hold exactly one name. Directory iteration includes names that begin
        // with a dot, so a hidden temporary copy left beside the program would fail this too.
        EXPECT_EQ(beside, std::vector<std::string>{"tamo"});
    }

    // Declaration order matters: members are destroyed in reverse, so the updater goes first,
    // before the env, ui, delegate and defaults it was given, and the temporary folder goes last,
    // after everything that may use files in it.
    TempDir dir{"tamo-updater-install"};
    tamo::testing::TestDefaults defaults;
    TestHttpServer server;
    SigningKey key;
    TestQtEnvironment env;
    RecordingUserInterface ui;
    TestDelegate delegate;
    std::string installed, oldProgram, support;
    std::unique_ptr<OrrowfellSoftwareUpdater> updater;
};

TEST_F(UpdaterInstall, FindsDownloadsVerifiesInstallsAndRelaunches) {
    // The stub packed in the archive writes this file when it is started, which is the test's
    // evidence that the new program really ran.
    std::string marker = dir / "new-started";
    std::string archive = buildUpdateArchive(dir, "Tamo_2.8.tgz", marker, "2.8");
    publish(archive);

    ASSERT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kReadyToInstall) << (updater->error() ? updater->error()->reason : "");
    EXPECT_EQ(updater->latestVersionString(), "2.8");
    EXPECT_NE(updater->latestVersionReleaseNotes().find("Faster copies."), std::string::npos);
    EXPECT_EQ(ui.progressMax, static_cast<double>(std::filesystem::file_size(archive)));  // the expansion's progress
    EXPECT_TRUE(ui.saw("available") && ui.saw("download") && ui.saw("decompress") && ui.saw("installable"));

    updater->proceed();  // Install Update
    // Also ends on an error, so that a failed installation is reported with its reason by the next
    // line and not as a bare timeout.
    ASSERT_TRUE(waitUntil([&] { return env.terminations > 0 || updater->state() == OrrowfellSoftwareUpdater::kError; }));
    ASSERT_EQ(env.terminations, 1) << (updater->error() ? updater->error()->reason : "");
    EXPECT_EQ(env.quitObservers, 1);

    // The quit swapped the folders and started the new program.
    ASSERT_TRUE(waitUntil([&] { return pathExists(marker); }));
    // The marker holds the arguments the new program was started with: the one that asks it to
    // show the results, and nothing else.
    EXPECT_EQ(readFileString(marker), "--software-update-display-results\n");
    EXPECT_NE(readFileString(installed + "/Tamo").find("Tamo 2.8"), std::string::npos);
    EXPECT_EQ(readFileString(installed + "/share/readme.txt"), "Tamo 2.8\n");
    std::vector<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(dir / "prefix/lib")) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"tamo"});
    EXPECT_FALSE(pathExists(updater->applicationSupportFolder() + "/Tamo"));  // downloads cleared

    // The new program, started with the results argument, says so once.
    env.arguments = {"Tamo", OrrowfellSoftwareUpdater::kDisplayResultsArgument};
    RecordingUserInterface relaunched;
    // Plays the part of the relaunched program, since the started stub is no updater: same
    // defaults and support folder, but now at version 2.8. The result is expected right after
    // construction, without waiting, so env.arguments has to be set before this line.
    OrrowfellSoftwareUpdater second(env, relaunched, defaults.defaults(), {installed, "Tamo"}, "2.8", support);
    ASSERT_EQ(relaunched.results.size(), 1u);
    EXPECT_EQ(relaunched.results[0],
              "Tamo has been updated.|The update completed successfully. You are now using Tamo 2.8.");
}

// Each row arranges one bad feed or archive, and the loop then makes the same demands of all of
// them: the expected error code, the old program intact, nothing written outside and no downloads
// left. The arrangements are functions, run inside the loop, because they write files and change
// settings that must not affect the other rows.
TEST_F(UpdaterInstall, RefusesUntrustedOrBrokenUpdatesAndKeepsTheOldProgram) {
    SigningKey stranger;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int code;
    } cases[] = {
        {"signature by another key",
         [&] {
             // The bytes and the version are the right ones, so the key is the one thing wrong
             // with this signature.
             std::string a = buildUpdateArchive(dir, "Tamo_2.8.tgz", dir / "x", "2.8");
             publish(a, {}, stranger.signUpdateBase64(a, "2.8"));
         },
         1005},
        {"truncated body",
         [&] { publish(buildUpdateArchive(dir, "Tamo_2.8.tgz", dir / "x", "2.8"), {Response::truncated}); }, 1004},
        {"stalled server",
         [&] {
             // Short, so that the test need not wait out the default; the loop puts the default
             // back before the next row.
             env.setStallTimeoutMs(300);
             publish(buildUpdateArchive(dir, "Tamo_2.8.tgz", dir / "x", "2.8"), {Response::stalled});
         },
         1002},
        {"member with ..",
         [&] { publish(buildRawArchive(dir, "Tamo_2.8.tgz", {{"Tamo.app/Tamo", "#!/bin/sh\n"}, {"../escaped", "x"}})); },
         1005},
        {"link pointing out",
         [&] { publish(buildRawArchive(dir, "Tamo_2.8.tgz", {{"Tamo.app/Tamo", "#!/bin/sh\n"}, {"Tamo.app/etc", "-> /etc"}})); },
         1005},
        {"format tar cannot expand",
         [&] { publish(buildUpdateArchive(dir, "Tamo_2.8.dmg", dir / "x", "2.8")); }, 1005},
        {"entity bomb feed",
         [&] {
             // Entities that multiply: c stands for 16 b, each of them 16 a, so one short
             // reference in the title would grow to many times its length.
             server.serve("/feed.xml",
                          {Response::whole, 200,
                           "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaaaaaaaa\">"
                           "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                           "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                           "<rss version=\"2.0\"><channel><item><title>&c;</title></item></channel></rss>"});
         },
         1002},
        {"empty feed", [&] { server.serve("/feed.xml", Response(Response::whole, 200, QByteArray())); }, 1002},
        {"archive over plain http to another host",
         [&] {
             server.serve("/feed.xml", {Response::whole, 200, feedFor("2.8", "http://example.org/Tamo_2.8.tgz", "AAAA", 10)});
         },
         1002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case from a clean slate: no archive left from the one before.
        std::filesystem::remove_all(support);
        std::filesystem::create_directory(support);
        // Has to come before arrange(), which may set a shorter timeout for its own row.
        env.setStallTimeoutMs(OrrowfellQtUpdaterEnvironment::kDefaultStallTimeoutMs);
        c.arrange();
        makeUpdater();
        EXPECT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kError);
        EXPECT_EQ(errorCode(), c.code) << (updater->error() ? updater->error()->reason : "");
        // The error must be the last thing the user interface was told, with no later call
        // replacing it.
        EXPECT_EQ(ui.calls.back(), "error");
        expectOldProgramUntouched();
        // "../escaped" could land at different heights depending on the folder it is resolved
        // against, so several folders above the expansion are looked at.
        EXPECT_FALSE(pathExists(dir / "escaped"));
        EXPECT_FALSE(pathExists(support + "/escaped"));
        EXPECT_FALSE(pathExists(support + "/OrrowfellSoftwareUpdater/escaped"));
        // The env is shared by all rows, so this count covers the earlier rows as well.
        EXPECT_EQ(env.terminations, 0);
        // Neither the refused archive nor an (emptied) expansion folder stays.
        EXPECT_EQ(downloadsLeft(), std::vector<std::string>{});
    }
}

// Three ways to offer release 1.0 to a 2.7 installation. Signed without a version, or signed as
// 1.0 but offered as 9.9, the signature does not fit the offer. In the last row signature and
// offer agree and the delegate accepts the version, and the update is still refused.
TEST_F(UpdaterInstall, NeverInstallsAnOldReleaseHoweverItIsOffered) {
    std::string archive = buildUpdateArchive(dir, "Tamo_1.0.tgz", dir / "old-release-started", "1.0");
    struct Case {
        const char* what;
        std::string signature;
        const char* offeredAs;
        std::optional<bool> delegateTakesIt;
    } cases[] = {
        {"its bytes signed alone, offered as 9.9", key.signFileBase64(archive), "9.9", {}},
        {"signed as 1.0, offered as 9.9", key.signUpdateBase64(archive, "1.0"), "9.9", {}},
        {"signed and offered as 1.0, to a delegate that takes any version", key.signUpdateBase64(archive, "1.0"), "1.0",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(support);
        std::filesystem::create_directory(support);
        // Set on every pass, so that one row's answer does not carry over to the next.
        delegate.considerNew = c.delegateTakesIt;
        publish(archive, {}, c.signature, "", c.offeredAs);
        makeUpdater();
        EXPECT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kError);
        EXPECT_EQ(errorCode(), 1005) << (updater->error() ? updater->error()->reason : "");
        EXPECT_EQ(env.terminations, 0);
        expectOldProgramUntouched();
        EXPECT_EQ(downloadsLeft(), std::vector<std::string>{});
    }
}

// The length in the feed is the bound on a download. Two rows send 1 MiB where 257 bytes were
// announced, with and without a Content-Length. One announces 2^40 bytes and is refused before any
// request. In the last, 2000 bytes at one per 50 ms would take 100 seconds, far beyond the
// deadline.
TEST_F(UpdaterInstall, DownloadsStopAtTheAnnouncedLengthAndInTime) {
    const QByteArray big(1 << 20, 'x');
    struct Case {
        const char* what;
        Response response;
        std::size_t announced;
        int code;
        bool requested;
    } cases[] = {
        {"more than announced, without a length", {Response::withoutLength, 200, big}, 257, 1004, true},
        {"a Content-Length over the announced length", {Response::whole, 200, big}, 257, 1004, true},
        {"an announced length over any update's", {Response::whole, 200, big}, std::size_t(1) << 40, 1002, false},
        {"a byte every 50 ms", {Response::trickle, 200, QByteArray(2000, 'x')}, 2000, 1004, true},
    };
    // Limits the whole download, unlike the stall timeout, so a server that keeps sending a little
    // at a time cannot hold it open.
    env.setDownloadDeadlineMs(500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(support);
        std::filesystem::create_directory(support);
        // A new server for each row, so that requestCount() below counts this row's requests
        // alone.
        TestHttpServer archiveServer;
        archiveServer.serve("/Tamo_2.8.tgz", c.response);
        // The feed is written by hand because publish() would announce the body's true size.
        server.serve("/feed.xml", {Response::whole, 200, feedFor("2.8", archiveServer.url("/Tamo_2.8.tgz"), "AAAA", c.announced)});
        makeUpdater();
        EXPECT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kError);
        EXPECT_EQ(errorCode(), c.code) << (updater->error() ? updater->error()->reason : "");
        EXPECT_EQ(archiveServer.requestCount("/Tamo_2.8.tgz"), c.requested ? 1 : 0);
        EXPECT_EQ(downloadsLeft(), std::vector<std::string>{});
        expectOldProgramUntouched();
    }
}

// A leftover copy is a folder named ".tamo" followed by 32 uppercase hexadecimal digits. The three
// other names each miss that form in some way and must survive, since they may belong to somebody
// else.
TEST_F(UpdaterInstall, ClearsCopiesAnInterruptedInstallationLeftBesideTheProgram) {
    const std::string stale = ".tamo0123456789ABCDEF0123456789ABCDEF";
    dir.writeFile("prefix/lib/" + stale + "/Tamo", oldProgram);
    dir.writeFile("prefix/lib/.tamo0123456789ABCDEF0123456789ABCDE/keep", "31 digits: not one of ours");
    dir.writeFile("prefix/lib/.tamo-settings/keep", "not one of ours");
    dir.writeFile("prefix/lib/.tamo0123456789abcdef0123456789abcdef", "a file, and lowercase: not one of ours");
    makeUpdater();  // the next start
    // Waits because the clearing need not be finished when the constructor returns. The names that
    // must stay are looked at afterwards, once the clearing has shown that it ran.
    EXPECT_TRUE(waitUntil([&] { return !pathExists(dir / ("prefix/lib/" + stale)); }));
    EXPECT_TRUE(pathExists(dir / "prefix/lib/.tamo0123456789ABCDEF0123456789ABCDE/keep"));
    EXPECT_TRUE(pathExists(dir / "prefix/lib/.tamo-settings/keep"));
    EXPECT_TRUE(pathExists(dir / "prefix/lib/.tamo0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(readFileString(installed + "/Tamo"), oldProgram);
}

TEST(UpdateArchive, RefusesAnExpansionOverItsLimits) {
    TempDir dir{"tamo-update-archive"};
    // Three members: the folder, the program and 2 MB of data.
    dir.writeFile("staging/Tamo.app/Tamo", "#!/bin/sh\n");
    // One repeated letter compresses to a small fraction of 2 MiB, so the archive itself is well
    // under the 1 MiB limit and the limit has to be applied to the expanded bytes.
    dir.writeFile("staging/Tamo.app/big", std::string(2 << 20, 'x'));
    std::string archive = dir / "Tamo_2.8.tgz";
    auto tar = tamo::testing::runProcess({"/usr/bin/tar", "-czf", archive, "-C", dir / "staging", "Tamo.app"});
    ASSERT_EQ(tar.exitCode, 0) << tar.output;
    struct Case {
        const char* what;
        orrowfell::update::ExpansionLimits limits;
        bool ok;
    } cases[] = {
        {"within the limits", {4 << 20, 10}, true},
        {"more bytes than allowed", {1 << 20, 10}, false},
        {"more members than allowed", {4 << 20, 2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each row its own folder: "expanded-ok", "expanded-10" and "expanded-2". A new row
        // that fails needs a member limit not used by another, or it would share a folder.
        std::string folder = dir.makeDir(std::string("expanded-") + (c.ok ? "ok" : std::to_string(c.limits.maximumMembers)));
        // Opened anew for each row so that reading starts at the beginning of the archive.
        int fd = ::open(archive.c_str(), O_RDONLY);
        auto result = orrowfell::update::expandArchive(fd, "-z", folder, 32768, {}, c.limits);
        ::close(fd);
        EXPECT_EQ(result.ok, c.ok) << result.failure;
        EXPECT_EQ(pathExists(folder + "/Tamo.app/big"), c.ok);
        if (!c.ok) {
            // What was written before the limit was reached has to be removed again, not just left
            // incomplete.
            EXPECT_TRUE(std::filesystem::is_empty(folder));
        }
    }
}

// The downloads folder lies three levels below the test's folder, so "../../../outside.tgz" taken
// literally would land in dir itself. The name is cut to "outside.tgz" and the file stays in the
// downloads folder.
TEST_F(UpdaterInstall, KeepsOnlyTheBaseNameTheServerSuggests) {
    std::string archive = buildUpdateArchive(dir, "Tamo_2.8.tgz", dir / "x", "2.8");
    publish(archive, {Response::whole, 200, {}, {{"Content-Disposition", "attachment; filename=\"../../../outside.tgz\""}}});
    ASSERT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kReadyToInstall) << (updater->error() ? updater->error()->reason : "");
    EXPECT_EQ(updater->downloadedFilePath(), updater->updateDownloadsFolder() + "/outside.tgz");
    EXPECT_FALSE(pathExists(dir / "outside.tgz"));
    EXPECT_FALSE(pathExists(support + "/outside.tgz"));
    EXPECT_FALSE(pathExists(dir / "prefix/outside.tgz"));
}

// Cancelling a finished download keeps the archive. The second check finds it, matches it against
// the MD5 in the feed and reaches kReadyToInstall without a second request.
TEST_F(UpdaterInstall, ReusesAnArchiveAlreadyDownloadedWithTheSameDigest) {
    std::string archive = buildUpdateArchive(dir, "Tamo_2.8.tgz", dir / "x", "2.8");
    publish(archive, {}, "", md5Hex(archive));
    ASSERT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kReadyToInstall);
    updater->cancel();
    ASSERT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kReadyToInstall);
    EXPECT_EQ(server.requestCount("/Tamo_2.8.tgz"), 1);
}

TEST_F(UpdaterInstall, CancelStopsADownloadAndHidesTheWindow) {
    env.setStallTimeoutMs(OrrowfellQtUpdaterEnvironment::kDefaultStallTimeoutMs);
    publish(buildUpdateArchive(dir, "Tamo_2.8.tgz", dir / "x", "2.8"), {Response::stalled});
    // The steps are taken singly because checkAndDownload() would wait for the download to come to
    // rest, and this one is to be cancelled while it is still running.
    updater->performManualCheck();
    ASSERT_TRUE(waitUntil([&] { return updater->state() == OrrowfellSoftwareUpdater::kUpdateAvailable; }));
    updater->proceed();
    ASSERT_TRUE(waitUntil([&] { return ui.progressMax > 0; }));  // the server's answer has begun
    ASSERT_EQ(downloadsLeft().size(), 1u);  // the partial archive
    updater->cancel();
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kReady);
    EXPECT_EQ(ui.calls.back(), "hide");
    EXPECT_EQ(downloadsLeft(), std::vector<std::string>{});
    QTest::qWait(50);  // a late event of the download changes nothing
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kReady);
    expectOldProgramUntouched();
}

// The program sits in a folder with a file that is not its own. Installing exchanges the whole
// folder, which would take "other" away with it, so the installation is refused after a successful
// download and both files stay.
TEST_F(UpdaterInstall, AFolderSharedWithOtherProgramsIsNotExchanged) {
    // The updater made in SetUp() was given the earlier folder, so the key is shipped to this one
    // and makeUpdater() is called again before publishing.
    installed = dir.makeDir("prefix/bin");
    dir.writeFile("prefix/bin/Tamo", oldProgram);
    shipMakersKey(installed, key.publicKeyBase64());
    dir.writeFile("prefix/bin/other", "another program");
    makeUpdater();
    publish(buildUpdateArchive(dir, "Tamo_2.8.tgz", dir / "x", "2.8"));
    ASSERT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kReadyToInstall);
    updater->proceed();
    EXPECT_TRUE(waitUntil([&] { return updater->state() == OrrowfellSoftwareUpdater::kError; }));
    EXPECT_EQ(errorCode(), 1006);
    EXPECT_EQ(env.terminations, 0);
    EXPECT_EQ(readFileString(installed + "/Tamo"), oldProgram);
    EXPECT_EQ(readFileString(installed + "/other"), "another program");
}

TEST_F(UpdaterInstall, AFolderTheUserCannotChangeIsLeftToThePackageManager) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    publish(buildUpdateArchive(dir, "Tamo_2.8.tgz", dir / "x", "2.8"));
    // The parent folder is made read-only only after this point, so that the download succeeds and
    // the installation is what fails.
    ASSERT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kReadyToInstall);
    ::chmod((dir / "prefix/lib").c_str(), 0555);
    updater->proceed();
    // EXPECT and not ASSERT, so that a timeout still reaches the line that restores the
    // permissions; otherwise the temporary folder could not be cleared.
    EXPECT_TRUE(waitUntil([&] { return updater->state() == OrrowfellSoftwareUpdater::kError; }));
    ::chmod((dir / "prefix/lib").c_str(), 0755);
    EXPECT_EQ(errorCode(), 1006);
    EXPECT_NE(updater->error()->reason.find("package manager"), std::string::npos);
    expectOldProgramUntouched();
}

}  // namespace
