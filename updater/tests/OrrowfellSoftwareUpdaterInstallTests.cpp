// The updater end to end against an HTTP server of the test's own on
// 127.0.0.1: a feed and archives built with tar and signed by the test, a
// temporary install folder holding the "installed" program, and a stub
// program whose start after the update is observed through a marker file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <QTest>

#include "testing/TempDir.h"
#include "testing/TestDefaults.h"
#include "UpdaterTestSupport.h"

using namespace updater_testing;
using tamo::testing::pathExists;
using tamo::testing::readFileString;
using tamo::testing::readTextIfAny;
using tamo::testing::TempDir;

namespace {

class UpdaterInstall : public ::testing::Test {
protected:
    void SetUp() override {
        installed = dir.makeDir("prefix/lib/tamo");
        oldProgram = stubProgram(dir / "old-started", "2.7");
        std::string program = dir.writeFile("prefix/lib/tamo/Tamo", oldProgram);
        ::chmod(program.c_str(), 0755);
        support = dir.makeDir("support");
        defaults.defaults().setObject(server.url("/feed.xml"), OrrowfellSoftwareUpdater::kFeedURLKey);
        defaults.defaults().setObject(key.publicKeyBase64(), OrrowfellSoftwareUpdater::kPublicKeyKey);
        makeUpdater();
    }

    void makeUpdater() {
        updater.reset();
        updater = std::make_unique<OrrowfellSoftwareUpdater>(env, ui, defaults.defaults(),
                                                             OrrowfellApplicationFolder{installed, "Tamo"}, "2.7", support);
        updater->setDelegate(&delegate);
    }

    // Serves `archive` under /<name> and a feed offering it as 2.8.
    void publish(const std::string& archive, Response response = {}, std::string signature = "",
                 const std::string& md5 = "") {
        std::string name = archive.substr(archive.rfind('/') + 1);
        if (signature.empty()) signature = key.signFileBase64(archive);
        Bytes body = tamo::testing::readFileBytes(archive);
        response.body = QByteArray(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()));
        server.serve(QByteArray::fromStdString("/" + name), response);
        server.serve("/feed.xml", {Response::whole, 200, feedFor("2.8", server.url("/" + name), signature, body.size(), md5)});
    }

    bool settled() {
        auto s = updater->state();
        return s == OrrowfellSoftwareUpdater::kReadyToInstall || s == OrrowfellSoftwareUpdater::kError ||
               s == OrrowfellSoftwareUpdater::kReady;
    }

    // A manual check, then Install Now; answers the state it comes to rest in.
    OrrowfellSoftwareUpdater::State checkAndDownload() {
        updater->performManualCheck();
        EXPECT_TRUE(waitUntil([&] { return updater->state() != OrrowfellSoftwareUpdater::kChecking; }));
        if (updater->state() != OrrowfellSoftwareUpdater::kUpdateAvailable) return updater->state();
        updater->proceed();
        EXPECT_TRUE(waitUntil([&] { return settled(); }));
        return updater->state();
    }

    int errorCode() { return updater->error() ? updater->error()->code : 0; }

    // The installed program as it was, and nothing left beside it.
    void expectOldProgramUntouched() {
        EXPECT_EQ(readFileString(installed + "/Tamo"), oldProgram);
        std::vector<std::string> beside;
        for (const auto& e : std::filesystem::directory_iterator(dir / "prefix/lib")) beside.push_back(e.path().filename());
        EXPECT_EQ(beside, std::vector<std::string>{"tamo"});
    }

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
    std::string marker = dir / "new-started";
    std::string archive = buildUpdateArchive(dir, "Tamo_2.8.tgz", marker, "2.8");
    publish(archive);

    ASSERT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kReadyToInstall) << (updater->error() ? updater->error()->reason : "");
    EXPECT_EQ(updater->latestVersionString(), "2.8");
    EXPECT_NE(updater->latestVersionReleaseNotes().find("Faster copies."), std::string::npos);
    EXPECT_EQ(ui.progressMax, static_cast<double>(std::filesystem::file_size(archive)));  // the expansion's progress
    EXPECT_TRUE(ui.saw("available") && ui.saw("download") && ui.saw("decompress") && ui.saw("installable"));

    updater->proceed();  // Install Update
    ASSERT_TRUE(waitUntil([&] { return env.terminations > 0 || updater->state() == OrrowfellSoftwareUpdater::kError; }));
    ASSERT_EQ(env.terminations, 1) << (updater->error() ? updater->error()->reason : "");
    EXPECT_EQ(env.quitObservers, 1);

    // The quit swapped the folders and started the new program.
    ASSERT_TRUE(waitUntil([&] { return pathExists(marker); }));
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
    OrrowfellSoftwareUpdater second(env, relaunched, defaults.defaults(), {installed, "Tamo"}, "2.8", support);
    ASSERT_EQ(relaunched.results.size(), 1u);
    EXPECT_EQ(relaunched.results[0],
              "Tamo has been updated.|The update completed successfully. You are now using Tamo 2.8.");
}

TEST_F(UpdaterInstall, RefusesUntrustedOrBrokenUpdatesAndKeepsTheOldProgram) {
    SigningKey stranger;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int code;
    } cases[] = {
        {"signature by another key",
         [&] {
             std::string a = buildUpdateArchive(dir, "Tamo_2.8.tgz", dir / "x", "2.8");
             publish(a, {}, stranger.signFileBase64(a));
         },
         1005},
        {"truncated body",
         [&] { publish(buildUpdateArchive(dir, "Tamo_2.8.tgz", dir / "x", "2.8"), {Response::truncated}); }, 1004},
        {"stalled server",
         [&] {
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
        env.setStallTimeoutMs(OrrowfellQtUpdaterEnvironment::kDefaultStallTimeoutMs);
        c.arrange();
        makeUpdater();
        EXPECT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kError);
        EXPECT_EQ(errorCode(), c.code) << (updater->error() ? updater->error()->reason : "");
        EXPECT_EQ(ui.calls.back(), "error");
        expectOldProgramUntouched();
        EXPECT_FALSE(pathExists(dir / "escaped"));
        EXPECT_FALSE(pathExists(support + "/escaped"));
        EXPECT_FALSE(pathExists(support + "/OrrowfellSoftwareUpdater/escaped"));
        EXPECT_EQ(env.terminations, 0);
    }
}

TEST_F(UpdaterInstall, KeepsOnlyTheBaseNameTheServerSuggests) {
    std::string archive = buildUpdateArchive(dir, "Tamo_2.8.tgz", dir / "x", "2.8");
    publish(archive, {Response::whole, 200, {}, {{"Content-Disposition", "attachment; filename=\"../../../outside.tgz\""}}});
    ASSERT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kReadyToInstall) << (updater->error() ? updater->error()->reason : "");
    EXPECT_EQ(updater->downloadedFilePath(), updater->updateDownloadsFolder() + "/outside.tgz");
    EXPECT_FALSE(pathExists(dir / "outside.tgz"));
    EXPECT_FALSE(pathExists(support + "/outside.tgz"));
    EXPECT_FALSE(pathExists(dir / "prefix/outside.tgz"));
}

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
    updater->performManualCheck();
    ASSERT_TRUE(waitUntil([&] { return updater->state() == OrrowfellSoftwareUpdater::kUpdateAvailable; }));
    updater->proceed();
    ASSERT_TRUE(waitUntil([&] { return ui.progressMax > 0; }));  // the server's answer has begun
    updater->cancel();
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kReady);
    EXPECT_EQ(ui.calls.back(), "hide");
    QTest::qWait(50);  // a late event of the download changes nothing
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kReady);
    expectOldProgramUntouched();
}

TEST_F(UpdaterInstall, AFolderSharedWithOtherProgramsIsNotExchanged) {
    installed = dir.makeDir("prefix/bin");
    dir.writeFile("prefix/bin/Tamo", oldProgram);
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
    ASSERT_EQ(checkAndDownload(), OrrowfellSoftwareUpdater::kReadyToInstall);
    ::chmod((dir / "prefix/lib").c_str(), 0555);
    updater->proceed();
    EXPECT_TRUE(waitUntil([&] { return updater->state() == OrrowfellSoftwareUpdater::kError; }));
    ::chmod((dir / "prefix/lib").c_str(), 0755);
    EXPECT_EQ(errorCode(), 1006);
    EXPECT_NE(updater->error()->reason.find("package manager"), std::string::npos);
    expectOldProgramUntouched();
}

}  // namespace
