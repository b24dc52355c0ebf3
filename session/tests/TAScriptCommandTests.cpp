/*
 * Runs script commands against a fake application delegate and checks when and how each is
 * answered. Scripting::run builds a command, executes it with a ScriptedOpener and returns it with
 * a Reply that the callback fills in. A URL command or a refused one is answered before run
 * returns. A transfer or shortcut command waits while the shortcut handed to the opener lives, and
 * is answered by the end of the task made for it or by the loss of the shortcut. The last test
 * opens URLs on a connection whose services are a fake that records windows and downloads.
 */
#include "session/TAScriptCommand.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/QSMainThread.h"
#include "foundation/QSPropertyListObject.h"
#include "session/TAConnectionManager.h"
#include "session/TAShortcut.h"
#include "tasks/TAShellServices.h"
#include "tasks/TATask.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace {

using tamo::testing::TempDir;

// The application delegate as scripts see it: it keeps what it was asked to open.
class ScriptedOpener : public TAShortcutOpener {
public:
    void openURL(const std::string& url) override { urls.push_back(url); }
    // Holding the pointer keeps the command waiting; clearing this list drops the last reference,
    // which answers it.
    void openShortcut(const std::shared_ptr<TAShortcut>& shortcut) override { shortcuts.push_back(shortcut); }
    std::vector<std::string> urls;
    std::vector<std::shared_ptr<TAShortcut>> shortcuts;
};

// A success also leaves errorNumber at 0 and errorString empty, so answered is what tells a reply
// from none.
struct Reply {
    bool answered = false;
    std::optional<bool> result;
    int errorNumber = 0;
    std::string errorString;
};

struct Scripting : ::testing::Test {
    std::shared_ptr<ScriptedOpener> opener = std::make_shared<ScriptedOpener>();
    Scripting() {
        QSMainThread::markCurrentThreadAsMain();
    }

    // Makes a command, runs it and hands back both it and its reply. The answer may come inside
    // executeCommand or long after run has returned, so the callback shares the Reply by pointer
    // instead of writing to a local.
    template <typename Command>
    std::pair<std::shared_ptr<TAScriptCommand>, std::shared_ptr<Reply>> run(std::optional<PlistValue> direct,
                                                                          PlistDictionary arguments = {}) {
        auto command = std::make_shared<Command>(std::move(direct), std::move(arguments));
        auto reply = std::make_shared<Reply>();
        command->executeCommand([reply](const TAScriptCommand& c, std::optional<bool> result) {
            // A command owes exactly one answer, though the end of a task and the loss of a
            // shortcut could each give one.
            EXPECT_FALSE(reply->answered) << "answered twice";
            reply->answered = true;
            reply->result = result;
            reply->errorNumber = c.scriptErrorNumber();
            reply->errorString = c.scriptErrorString().value_or("");
        }, opener);
        return {command, reply};
    }
};

TEST_F(Scripting, GetURLHandsOnAURLOrAnswersItsError) {
    struct Case {
        std::optional<PlistValue> parameter;
        int errorNumber;
        const char* errorString;
    };
    // No parameter at all is -1715; a parameter that is no usable URL is -30773, whether it is
    // empty, a number, or has a raw space, a bad escape or a non-ASCII host.
    const Case cases[] = {
        {PlistValue("tamo://me@host/Users/me/"), 0, ""},
        {std::nullopt, -1715, "No URL to open was specified."},
        {PlistValue("tamo://host/a folder"), -30773, "URL format is not valid."},
        {PlistValue("tamo://host/%zz"), -30773, "URL format is not valid."},
        {PlistValue("tamo://höst/"), -30773, "URL format is not valid."},
        {PlistValue(""), -30773, "URL format is not valid."},
        {PlistValue(42), -30773, "URL format is not valid."},
        // Megabytes are no address: refused at once.
        {PlistValue("tamo://h/" + std::string(50 * 1024 * 1024, 'a')), -30773, "URL format is not valid."},
    };
    tamo::testing::LogCapture log;
    for (const auto& c : cases) {
        // Emptied per case so that the count below is 1 for a URL passed on and 0 for a refused
        // one.
        opener->urls.clear();
        auto [command, reply] = run<TAGetURLScriptCommand>(c.parameter);
        EXPECT_TRUE(reply->answered);
        // This checks that there is no result value, not that it is false: the command returns
        // nothing even on success.
        EXPECT_FALSE(reply->result);
        EXPECT_EQ(reply->errorNumber, c.errorNumber) << c.errorString;
        EXPECT_EQ(reply->errorString, c.errorString);
        EXPECT_EQ(opener->urls.size(), c.errorNumber == 0 ? 1u : 0u);
    }
    // The log holds the long one's beginning and its length, not all of it.
    EXPECT_TRUE(log.contains("(52428809 bytes in all)"));
    for (const auto& line : log.lines()) EXPECT_LT(line.size(), 4096u);
}

TEST_F(Scripting, UploadAndDownloadBecomeShortcuts) {
    // Both commands get both folders: the upload takes remoteFolder as its destination and the
    // download takes localFolder.
    const PlistDictionary arguments{{"remoteHost", "server"}, {"port", 2222},          {"username", "me"},
                                    {"password", "pw"},       {"conflictResolution", "skpC"},
                                    {"remoteFolder", "Docs"}, {"localFolder", "/tmp/in"}};
    auto [upload, uploadReply] = run<TAUploadScriptCommand>(PlistValue("/tmp/one"), arguments);
    auto [download, downloadReply] =
        run<TADownloadScriptCommand>(PlistValue(PlistArray{"a.txt", "/abs/b.txt"}), arguments);
    // The opener holds the shortcut, so the script is kept waiting: the command is suspended and
    // unanswered.
    EXPECT_FALSE(uploadReply->answered);
    EXPECT_TRUE(upload->isSuspended());
    ASSERT_EQ(opener->shortcuts.size(), 2u);

    const auto& up = *opener->shortcuts[0];
    EXPECT_EQ(up.hostname(), "server");
    EXPECT_EQ(up.port(), 2222);
    EXPECT_EQ(up.username(), "me");
    EXPECT_EQ(up.password(), "pw");
    EXPECT_EQ(up.conflictResolution(), fourCC("skpC"));
    // remoteFolder fills two properties, this one and remoteUploadDestination below.
    EXPECT_EQ(up.relativePath(), "Docs");
    // A single path is a list of one.
    EXPECT_EQ(up.localUploadPaths(), std::vector<std::string>{"/tmp/one"});
    EXPECT_EQ(up.remoteUploadDestination(), "Docs");
    EXPECT_FALSE(up.remoteDownloadPaths());

    const auto& down = *opener->shortcuts[1];
    EXPECT_EQ(down.remoteDownloadPaths(), (std::vector<std::string>{"a.txt", "/abs/b.txt"}));
    EXPECT_EQ(down.localDownloadDestination(), "/tmp/in");
    EXPECT_FALSE(down.localUploadPaths());

    // A conflict answer given as its number works too.
    auto [numbered, numberedReply] = run<TAUploadScriptCommand>(
        PlistValue("/x"), PlistDictionary{{"remoteHost", "s"}, {"conflictResolution", fourCC("trsC")}});
    EXPECT_EQ(opener->shortcuts.back()->conflictResolution(), fourCC("trsC"));
}

TEST_F(Scripting, ATransferCommandIsAnsweredWhenItsTaskEnds) {
    TAConnectionManager manager;
    auto connection = manager.newConnectionWithShortcut(TAShortcut::shortcut());
    struct Case {
        bool complete;
        std::optional<bool> result;
        int errorNumber;
        const char* errorString;
    };
    // A failed task gives result false and error 5, with its exit message after this fixed text.
    const Case cases[] = {
        {true, true, 0, ""},
        {false, false, 5, "the Tamo file transfer task created for this script failed: "},
    };
    for (const auto& c : cases) {
        auto [command, reply] = run<TADownloadScriptCommand>(PlistValue("f"), PlistDictionary{{"remoteHost", "s"}});
        auto shortcut = opener->shortcuts.back();
        opener->shortcuts.clear();
        auto task = TATask::taskWithConnection<TATask>(connection);
        // Ties the answer to the task. Without it, dropping the shortcut below would answer the
        // command at once, as the next test shows.
        TAShortcut::noteTaskCreated(shortcut, task);
        shortcut.reset();  // the task keeps it
        task->start();
        EXPECT_FALSE(reply->answered);
        if (c.complete)
            task->completeWithString("done");
        else
            task->failWithString("disk full");
        EXPECT_TRUE(reply->answered);
        EXPECT_EQ(reply->result, c.result);
        EXPECT_EQ(reply->errorNumber, c.errorNumber);
        // The expected text is built from the task's own message, which would pass even if that
        // were empty; the check below pins the real reason.
        EXPECT_EQ(reply->errorString, c.errorString + std::string(c.complete ? "" : task->exitMessage()));
        if (!c.complete) {
            EXPECT_NE(task->exitMessage().find("disk full"), std::string::npos);
        }
    }
    QSNotificationCenter::defaultCenter().postNotificationName(TAConnectionWillExitNotification, connection.get());
}

TEST_F(Scripting, AShortcutDroppedBeforeItsTaskAnswersTheCommand) {
    auto [command, reply] = run<TAUploadScriptCommand>(PlistValue("/x"), PlistDictionary{{"remoteHost", "s"}});
    EXPECT_FALSE(reply->answered);
    // No task was noted, so the loss of the last reference has to answer the command; otherwise
    // the script would go on waiting.
    opener->shortcuts.clear();
    EXPECT_TRUE(reply->answered);
    EXPECT_EQ(reply->result, false);
    EXPECT_EQ(reply->errorNumber, 5);
    EXPECT_EQ(reply->errorString, "the AppleScript command failed due to a bug in Tamo! :-(");
}

TEST_F(Scripting, DoShortcutReadsAPosixOrAFinderPath) {
    TempDir dir;
    auto saved = TAShortcut::shortcut();
    saved->setHostname("filed.example");
    saved->setRemoteDownloadPaths(std::vector<std::string>{"x"});
    const std::string file = dir / "my/x.TamoShortcut";
    // Has to come before writeToFile, which does not make missing folders.
    dir.makeDir("my");
    ASSERT_TRUE(saved->writeToFile(file));

    std::string finderPath = "Macintosh HD" + file;
    // The path starts with "/", so "/tmp/my/x" would become "Macintosh HD:tmp:my:x": a volume
    // name, then the path.
    std::replace(finderPath.begin(), finderPath.end(), '/', ':');
    for (const std::string& path : {file, finderPath}) {
        auto [command, reply] = run<TADoShortcutScriptCommand>(PlistValue(path));
        EXPECT_FALSE(reply->answered) << path;
        ASSERT_EQ(opener->shortcuts.size(), 1u);
        EXPECT_EQ(opener->shortcuts.back()->hostname(), "filed.example");
        opener->shortcuts.clear();  // (answers the command)
    }

    // Missing: error 5 at once, with both forms of the path.
    const std::string missing = dir / "gone.TamoShortcut";
    auto [command, reply] = run<TADoShortcutScriptCommand>(PlistValue(missing));
    EXPECT_TRUE(reply->answered);
    EXPECT_EQ(reply->result, false);
    EXPECT_EQ(reply->errorNumber, 5);
    // (A path without ":" names a volume as a Finder path: its root.)
    EXPECT_EQ(reply->errorString,
              "the AppleScript command failed because the file'" + missing + "' (a.k.a. 'file:///') is missing or invalid");
    EXPECT_TRUE(opener->shortcuts.empty());
}

// Only a plain shortcut file of a sane size is read: a pipe would hold the
// main thread until a writer came, a device or a huge file would fill the
// memory. Each fails the command at once.
TEST_F(Scripting, DoShortcutReadsOnlyAPlainFileOfASaneSize) {
    TempDir dir;
    const std::string fifo = dir / "pipe.TamoShortcut";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.makeDir("folder.TamoShortcut");
    const std::string huge = dir / "huge.TamoShortcut";
    {
        // The temporary stream closes at the end of this statement, so its 8 bytes are written
        // before the resize stretches the file to one byte over the limit.
        std::ofstream(huge, std::ios::binary) << "bplist00";
        std::filesystem::resize_file(huge, QSPropertyListObject::kMaxFileBytes + 1);
    }
    for (const std::string& path : {fifo, std::string("/dev/zero"), folder, huge}) {
        SCOPED_TRACE(path);
        auto [command, reply] = run<TADoShortcutScriptCommand>(PlistValue(path));
        EXPECT_TRUE(reply->answered);
        EXPECT_EQ(reply->result, false);
        EXPECT_EQ(reply->errorNumber, TAScriptErrorCommandFailed);
        EXPECT_TRUE(opener->shortcuts.empty());
    }
}

// A port is a whole number from 1 to 65535, as a number or as its digits;
// anything else fails the command instead of reaching another server.
TEST_F(Scripting, TransferPortsAreNumbersFrom1To65535) {
    struct Case {
        std::optional<PlistValue> port;
        std::optional<int> expected;  // nothing: refused (unless no port was given)
    };
    // Text may have blanks around its digits, and a double passes if it is whole: 1.0 * 8022 does,
    // 22.5 does not. 0 is refused here although a "tamo" URL accepts it.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {PlistValue(2222), 2222},
        {PlistValue("2222"), 2222},
        {PlistValue(" 22 "), 22},
        {PlistValue(65535), 65535},
        {PlistValue(1.0 * 8022), 8022},
        {PlistValue(0), std::nullopt},
        {PlistValue(65536), std::nullopt},
        {PlistValue(-22), std::nullopt},
        {PlistValue("70000"), std::nullopt},
        {PlistValue("22x"), std::nullopt},
        {PlistValue(""), std::nullopt},
        {PlistValue(22.5), std::nullopt},
        {PlistValue(PlistArray{22}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port ? c.port->description() : "no port");
        opener->shortcuts.clear();
        PlistDictionary arguments{{"remoteHost", "server"}};
        // The first case leaves the key out altogether instead of sending an empty value.
        if (c.port) arguments["port"] = *c.port;
        auto [command, reply] = run<TADownloadScriptCommand>(PlistValue("f"), arguments);
        // An empty expected stands for two outcomes. With no port given, the shortcut is made with
        // none set; with a port given, the command is refused before the opener sees anything.
        if (c.expected || !c.port) {
            ASSERT_EQ(opener->shortcuts.size(), 1u);
            EXPECT_EQ(opener->shortcuts[0]->port(), c.expected);
            EXPECT_FALSE(reply->answered);
        } else {
            EXPECT_TRUE(opener->shortcuts.empty());
            EXPECT_TRUE(reply->answered);
            EXPECT_EQ(reply->result, false);
            EXPECT_EQ(reply->errorNumber, TAScriptErrorCommandFailed);
            EXPECT_NE(reply->errorString.find("port"), std::string::npos) << reply->errorString;
        }
    }
}

TEST(TAPOSIXPathFromHFSPath, Table) {
    // The first part names a volume and is dropped, ":" separates, and a "/" inside a name turns
    // into ":", so "Macintosh HD:tmp:a/b:" gives "/tmp/a:b". A path with nothing before its first
    // ":", or with a ".." part, gives nothing.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Macintosh HD:Users:me:x.TamoShortcut", "/Users/me/x.TamoShortcut"},
        {"Macintosh HD:tmp:a/b:", "/tmp/a:b"},
        {"Macintosh HD", "/"},
        {"Disk:", "/"},
        {":relative:path", std::nullopt},
        {"", std::nullopt},
        {"Disk:..:etc", std::nullopt},
    };
    for (const auto& [hfs, posix] : cases) EXPECT_EQ(TAPOSIXPathFromHFSPath(hfs), posix) << hfs;
}

}  // namespace

#include "session/TAConnectionServices.h"
#include "session/TAConnectionURLSupport.h"

namespace {

// The browser and the transfer maker as a connection sees them.
class ScriptedServices : public TAConnectionServices {
public:
    void showFilesWindow(const std::shared_ptr<TAConnection>&, const std::optional<std::string>& path) override {
        // Keeps a missing path apart from an empty one in the record.
        windows.push_back(path.value_or("(none)"));
    }
    std::shared_ptr<TATask> makeReceiveTask(const std::shared_ptr<TAConnection>& connection,
                                            const std::vector<std::string>& remotePaths,
                                            const std::string& localDestination) override {
        downloads.push_back(remotePaths);
        destinations.push_back(localDestination);
        // Made but not started, so the running() check in the test shows that openURL starts it.
        tasks.push_back(TATask::taskWithConnection<TATask>(connection));
        return tasks.back();
    }
    std::string preferredDownloadPath() override { return "/home/me/Downloads"; }

    std::vector<std::string> windows;
    std::vector<std::vector<std::string>> downloads;
    std::vector<std::string> destinations;
    std::vector<std::shared_ptr<TATask>> tasks;
};

TEST(TAConnectionURLSupport, AFolderOpensAWindowAnythingElseDownloads) {
    QSMainThread::markCurrentThreadAsMain();
    auto services = std::make_shared<ScriptedServices>();
    // Installed for the whole process; the last line of the test takes it out again.
    TAConnectionServices::install(services);
    TAConnectionManager manager;
    auto connection = manager.newConnectionWithShortcut(TAShortcut::shortcut());

    // The final "/" is what makes this a folder, and it stays on the path that the window gets,
    // with %20 decoded.
    TAConnectionURLSupport::openURL(connection, "tamo://h/Users/me/My%20Docs/");
    EXPECT_EQ(services->windows, std::vector<std::string>{"/Users/me/My Docs/"});
    EXPECT_TRUE(services->downloads.empty());

    // The user, password and port leave no trace in the path, the query and fragment are cut, and
    // %C3%A9 becomes "é".
    TAConnectionURLSupport::openURL(connection, "tamo://me:secret@h:2222/Users/me/caf%C3%A9.txt?x#y");
    ASSERT_EQ(services->downloads.size(), 1u);
    EXPECT_EQ(services->downloads[0], std::vector<std::string>{"/Users/me/café.txt"});
    EXPECT_EQ(services->destinations[0], "/home/me/Downloads");
    EXPECT_EQ(services->tasks[0]->name(), "Download \"café.txt\" via URL");
    EXPECT_TRUE(services->tasks[0]->isDownloadTask());
    EXPECT_TRUE(services->tasks[0]->running());

    // Doubled slashes, "." and "dir/.." are folded away before the path is
    // used: the remote side would take them for an item outside the transfer.
    const std::pair<const char*, const char*> folded[] = {
        {"tamo://h//Users//me/./notes.txt", "/Users/me/notes.txt"},
        {"tamo://h/Users/me/Docs/../Docs/a.txt", "/Users/me/Docs/a.txt"},
        {"tamo://h/a/b/%2E%2E/c", "/a/c"},
    };
    for (const auto& [url, path] : folded) {
        TAConnectionURLSupport::openURL(connection, url);
        EXPECT_EQ(services->downloads.back(), std::vector<std::string>{path}) << url;
    }
    // "x/.." cancels out and the doubled slashes merge, giving "/Users/me/". The final slash
    // survives the folding, so this still opens a window.
    TAConnectionURLSupport::openURL(connection, "tamo://h//Users/me/x/..//");
    EXPECT_EQ(services->windows.back(), "/Users/me/");
    const std::size_t windows = services->windows.size(), downloads = services->downloads.size();

    // No path, or one that cannot be read or leaves the root: nothing.
    for (const char* url : {"tamo://h", "tamo://h/%zz", "tamo://h/a%00b", "tamo://h/../etc/passwd", "tamo://h/a/../../b/"})
        TAConnectionURLSupport::openURL(connection, url);
    // After "a/.." the path is back at the root, so the second ".." in "a/../../b/" would climb
    // above it; that URL and the other four leave both counts as they were.
    EXPECT_EQ(services->windows.size(), windows);
    EXPECT_EQ(services->downloads.size(), downloads);

    // Started but with no transfer behind them, the tasks would stay running, so they are ended
    // before the connection.
    for (auto& t : services->tasks) t->abortWithoutSending();
    QSNotificationCenter::defaultCenter().postNotificationName(TAConnectionWillExitNotification, connection.get());
    TAConnectionServices::install(nullptr);
}

}  // namespace
