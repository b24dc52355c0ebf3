// The start-up conversation, its shell commands and the agent upload against
// a real /bin/sh on pipes (and the real scp sink), without SSH.
#include "session/TAStartupConversation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "session/tests/StartupTestSupport.h"
#include "testing/TempDir.h"

using startuptest::FakeResources;
using startuptest::LocalShellConnection;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using C = TAStartupConversation;
using startuptest::kInstallFolder;

// The conversation's texts are string_views, and a string_view has no + with a literal; a copy as
// std::string lets a test append to one.
std::string text(std::string_view v) { return std::string(v); }

// Each case feeds one uname answer to a fresh shell. An empty machine marks a refusal, and then
// the second field is the text of the exception instead of an archive name.
TEST(TAStartupSystemTest, UnameAnswersChooseTheArchiveOrFailWithTheirText) {
    // Archives for both machines are on offer, so the choice can come from the faked uname alone
    // and not from the computer running the tests.
    FakeResources resources(std::vector<std::string>{"x86_64", "aarch64"}, "#!/bin/sh\n");
    const std::string refused = "; Tamo's agent runs on x86-64 and ARM64 Linux.";
    struct Case {
        std::string uname;
        // The archive and machine chosen, or the failure text.
        std::string archiveOrFailure;
        // Left empty in the cases that must fail; the loop below branches on it.
        std::string machine = {};
        int version = 0;
    };
    // The kernel version is compared number by number: 3.10.0 passes because 10 is more than 2,
    // while 3.1.10 is refused. Everything after the second space counts as the machine, so "x86_64
    // extra" matches no archive, and two words alone cannot be identified. Text from the remote
    // side is made fit to show: the escape character becomes "?", and of the 84 characters in the
    // long machine name 64 are kept, "?[2J" and 60 x's, before the dots.
    const Case cases[] = {
        {"Linux 6.1.0-18-amd64 x86_64", "TamoTool-Linux-x86_64", "x86_64", 6},
        {"Linux 3.10.0-1160.el7.x86_64 x86_64", "TamoTool-Linux-x86_64", "x86_64", 3},
        {"Linux 3.2.0 x86_64", "TamoTool-Linux-x86_64", "x86_64", 3},
        {"Linux 6.1.0-18-arm64 aarch64", "TamoTool-Linux-aarch64", "aarch64", 6},
        {"Linux 5.15.0-1034-raspi arm64", "TamoTool-Linux-aarch64", "aarch64", 5},
        {"Linux 6.1.0 ppc64le", "The remote computer is a ppc64le computer running Linux" + refused},
        {"Linux 6.1.0-rpi7-rpi-v7 armv7l", "The remote computer is a armv7l computer running Linux" + refused},
        {"Linux 2.6.32-754.el6.x86_64 x86_64",
         "The remote computer runs Linux 2.6.32-754.el6.x86_64; Tamo's agent needs Linux 3.2 or later."},
        {"Linux 3.1.10 x86_64", "The remote computer runs Linux 3.1.10; Tamo's agent needs Linux 3.2 or later."},
        {"Linux 6.1.0 ../../../etc/x86_64", "The remote computer is a ../../../etc/x86_64 computer running Linux" + refused},
        {"Linux 6.1.0 x86_64 extra", "The remote computer is a x86_64 extra computer running Linux" + refused},
        {"Darwin 8.11.1 i386", "The remote computer is a i386 computer running Darwin" + refused},
        {"Darwin 7.9.0 Power Macintosh", "The remote computer is a Power Macintosh computer running Darwin" + refused},
        {"FreeBSD 13.2-RELEASE amd64", "The remote computer is a amd64 computer running FreeBSD" + refused},
        {"Linux 6.1.0 \x1b[2J" + std::string(80, 'x'),
         "The remote computer is a ?[2J" + std::string(60, 'x') + "... computer running Linux" + refused},
        {"Linux x86_64", std::string(C::kUnidentifiedText)},
        {"garbage", std::string(C::kUnidentifiedText)},
        {"!exit 1", std::string(C::kUnidentifiedText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uname);
        // The answer is fixed when the shell is created, hence a new one for each case.
        LocalShellConnection shell(startuptest::fakeUname(c.uname));
        TAStartupConversation conversation(shell, resources.archives());
        if (c.machine.empty()) {
            try {
                conversation.checkRemoteOS();
                // This records a failure without throwing, so the catch below cannot mistake it
                // for the expected refusal.
                ADD_FAILURE() << "accepted";
            } catch (const TAStartupConversationException& e) {
                EXPECT_EQ(e.message(), c.archiveOrFailure);
            }
        } else {
            conversation.checkRemoteOS();
            // Asked after checkRemoteOS(), which has the uname answer to choose from. Both "arm64"
            // and "aarch64" lead to the aarch64 archive, and the version left on the connection is
            // the kernel's major number, 6 for 6.1.0.
            EXPECT_EQ(conversation.toolResourceNameForRemoteDarwinVersionAndArchitecture(), c.archiveOrFailure);
            EXPECT_EQ(shell.detectedVersion, c.version);
            EXPECT_EQ(shell.remoteArchitecture, c.machine);
        }
        // Nothing is sent before the system is known.
        EXPECT_THAT(shell.commandLines(), ElementsAre("uname -srm"));
    }
}

TEST(TAShellCommandTest, OutputBeforeTheMarkerAndTheStatusAfterIt) {
    // One shell serves all the commands of this test, so a command that left part of its answer
    // unread would spoil the next one.
    LocalShellConnection shell;
    struct Case {
        std::string command, output;
        int result;
    };
    // Without a final newline the marker lands on the same line, as in "no
    // newlineTAMO_RESULT_IS:0", so it has to be found in mid-line as well. The exit 42 runs in a
    // child sh because a bare exit would end the shell before it could echo the status.
    const Case cases[] = {
        {"printf 'two\\nlines\\n'", "two\nlines\n", 0},
        {"printf 'no newline'", "no newline", 0},
        {"false", "", 1},
        {"sh -c 'exit 42'", "", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto command = TAShellCommand::command(c.command);
        command.runWithConnection(shell);
        EXPECT_EQ(command.output(), c.output);
        EXPECT_EQ(command.result(), c.result);
    }
    // The channel is still in step: the next command reads its own answer.
    auto next = TAShellCommand::command("echo next");
    // Leftover bytes of the earlier commands would show up here, in front of "next" or as a wrong
    // status.
    next.runWithConnection(shell);
    EXPECT_EQ(next.output(), "next\n");
    EXPECT_EQ(next.result(), 0);

    // A status line that holds no number is no proof of success.
    auto garbled = TAShellCommand::command("printf 'TAMO_RESULT_IS:oops\\n'; true");
    // The printed marker reaches the channel before the real one and is taken for the status line.
    // Nothing precedes it, so the output is empty, and "oops" gives kUnreadableResult although the
    // command itself ended with true.
    garbled.runWithConnection(shell);
    EXPECT_EQ(garbled.output(), "");
    EXPECT_EQ(garbled.result(), TAShellCommand::kUnreadableResult);
}

// Compares the exact bytes, since the reading side depends on the marker texts and on the closing
// newline that makes the shell run the line.
TEST(TAShellCommandTest, LinesSentForEachKindOfCommand) {
    auto text = [](const TAShellCommand& c) {
        Bytes b = c.commandAsData();
        return std::string(b.begin(), b.end());
    };
    auto waiting = TAShellCommand::command("uname -srm");
    // The first marker separates the output from whatever the shell printed earlier. The status
    // must be echoed directly after the command, because $? changes with each command that runs.
    EXPECT_EQ(text(waiting), "echo TAMO_OUTPUT_BEGINS:; uname -srm; echo TAMO_RESULT_IS:$?\n");
    TAShellCommand exec;
    // The folder name "Application Support" holds a space; unquoted, the shell would split the
    // path into two words.
    exec.setCommand(TAShellCommand::quoted("Library/Application Support/Tamo/2.7/TamoTool"));
    exec.setWaitForResult(false);
    // Becomes the exec prefix: the agent replaces the shell and inherits its channel. No shell is
    // left to echo a status afterwards, which is why waiting is turned off as well.
    exec.setExitAfterCommand(true);
    EXPECT_EQ(text(exec), "exec \"Library/Application Support/Tamo/2.7/TamoTool\"\n");
    TAShellCommand plain;
    plain.setCommand("cd /");
    plain.setWaitForResult(false);
    EXPECT_EQ(text(plain), "cd /\n");
    // Inside double quotes the shell still interprets the double quote, dollar, backquote and
    // backslash; each gets a backslash in front so that it arrives literally.
    EXPECT_EQ(TAShellCommand::quoted("a \"b\" $c `d` \\e"), "\"a \\\"b\\\" \\$c \\`d\\` \\\\e\"");
}

// ---- The upload ----

class Progress : public TASCPUploadProgressListener {
public:
    // Keeps every reported value in order, so a test can check the last one or that none came.
    void uploadProgressPercentage(double p) override { values.push_back(p); }
    std::vector<double> values;
};

TEST(TASCPUploadTest, FilesArriveThroughTheRealSinkWithTheirModeAnnounced) {
    tamo::testing::TempDir local;
    struct Case {
        std::string name;
        mode_t mode;
        std::size_t size;
        std::string header;
    };
    // The announced mode comes from the local file: the setuid bit survives as 4755, but the
    // sticky bit is dropped, 01755 becoming 0755. The size is given in plain decimal, also when it
    // is 0.
    const Case cases[] = {
        {"setuid", 04755, 5000, "C4755 5000 setuid\n"},
        {"plain", 0644, 2048, "C0644 2048 plain\n"},
        {"sticky", 01755, 10, "C0755 10 sticky\n"},
        {"empty", 0644, 0, "C0644 0 empty\n"},
    };
    // All four uploads share this shell, so each must end its sink properly; otherwise the next
    // command line would be read as file data.
    LocalShellConnection shell;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string contents(c.size, '\0');
        // A repeating alphabet makes misplaced blocks visible: 1024 bytes, for instance, are 39
        // alphabets and 10 letters, so a block moved by that much no longer lines up.
        for (std::size_t i = 0; i < c.size; ++i) contents[i] = static_cast<char>('a' + i % 26);
        const auto path = local.writeFile(c.name, contents);
        // Set explicitly because the mode a new file gets depends on the umask of whoever runs the
        // tests.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        Progress progress;
        TASCPUpload upload(path, c.name);
        // The upload is given a plain pointer, so the listener is declared before it and outlives
        // it.
        upload.setListener(&progress);
        upload.runWithConnection(shell);
        EXPECT_FALSE(upload.error()) << *upload.error();
        EXPECT_EQ(upload.result(), 0);
        EXPECT_EQ(upload.scpInfoHeader(), c.header);
        EXPECT_EQ(tamo::testing::readFileString(shell.home() + "/" + c.name), contents);
        // An empty file has no share to compute, so the listener hears nothing; other sizes must
        // end at exactly 100.
        if (c.size > 0) {
            ASSERT_FALSE(progress.values.empty());
            EXPECT_DOUBLE_EQ(progress.values.back(), 100.0);
        } else {
            EXPECT_TRUE(progress.values.empty());
        }
    }
    EXPECT_THAT(shell.commandWords(), ElementsAre("scp", "scp", "scp", "scp"));
}

TEST(TASCPUploadTest, AFileThatCannotBeOpenedFailsBeforeAnythingIsSent) {
    LocalShellConnection shell;
    TASCPUpload upload("/nonexistent/TamoTool-Linux-x86_64.tbz2", ".TamoTool.tbz2");
    upload.runWithConnection(shell);  // would wait for ever for the sink otherwise
    ASSERT_TRUE(upload.error());
    EXPECT_EQ(*upload.error(), "Could not open /nonexistent/TamoTool-Linux-x86_64.tbz2 for reading");
    // The local file is opened before the scp command goes out, so a failure leaves no remote sink
    // waiting for data.
    EXPECT_TRUE(shell.commandLines().empty());
    // A sink started by mistake would swallow this line as part of its protocol; the echoed answer
    // shows that the shell itself is still reading.
    auto next = TAShellCommand::command("echo still here");
    next.runWithConnection(shell);
    EXPECT_EQ(next.output(), "still here\n");
}

TEST(TASCPUploadTest, TheSinksErrorLineOrTheShellsComplaintBecomesTheError) {
    tamo::testing::TempDir local;
    const auto path = local.writeFile("file", "hello");
    {
        // The sink refuses the name: status 1 and its text, newline included.
        LocalShellConnection shell;
        // The folder "missing" does not exist in the shell's home, so the sink cannot create the
        // file.
        TASCPUpload upload(path, "missing/file");
        upload.runWithConnection(shell);
        ASSERT_TRUE(upload.error());
        // The status byte is gone from the text, which begins with scp's own words.
        EXPECT_TRUE(upload.error()->starts_with("scp: ")) << *upload.error();
        EXPECT_TRUE(upload.error()->ends_with("\n")) << *upload.error();
    }
    {
        // No scp at all: the shell's marker line is read as the status.
        tamo::testing::TempDir emptyBin;
        // With an empty folder as the search path scp is not found, while echo, built into the
        // shell, still prints the marker line.
        LocalShellConnection shell(startuptest::shellPath(emptyBin.path()));
        TASCPUpload upload(path, "file");
        upload.runWithConnection(shell);
        ASSERT_TRUE(upload.error());
        // 127 is the shell's status for a command not found. The line's first byte, "T", is no
        // status byte of the sink, so it stays part of the error, unlike the 1 stripped above.
        EXPECT_EQ(*upload.error(), "TAMO_RESULT_IS:127\n");
    }
}

// ---- The conversation ----

TEST(TAStartupConversationTest, FreshHomeInstallsTheBuildsAgentThenTheNextRunOnlyStartsIt) {
    const TAAgentArchives archives(startuptest::buildResourcesFolder());
    const auto carried = archives.checksumForArchive(startuptest::localArchiveName());
    ASSERT_TRUE(carried) << "no archive for this machine in " << archives.folder();

    // The home lives outside both shells, so the second run finds what the first one installed.
    tamo::testing::TempDir kept;
    const std::string home = kept.makeDir("home");
    // A folder the user already has keeps its mode: the archive holds files only.
    const std::string library = kept.makeDir("home/Library");
    // A mode that a newly made folder would not usually have, so a change made by unpacking would
    // show in the check below.
    ASSERT_EQ(::chmod(library.c_str(), 0700), 0);
    {
        LocalShellConnection shell(startuptest::inHome(home));
        TAStartupConversation(shell, archives).run();
        startuptest::expectFreshInstall(shell);
        // The checksum carried for an archive is that of the program inside it, not of the
        // compressed file, so it can be compared with the installed tool directly.
        EXPECT_EQ(startuptest::md5Hex(home + "/" + kInstallFolder + "/TamoTool"), *carried);
        EXPECT_EQ(tamo::testing::readFileString(home + "/" + kInstallFolder + "/TamoTool.md5"), *carried + "\n");
        EXPECT_THAT(startuptest::installLeftovers(home), ::testing::IsEmpty());
        struct stat st {};
        ASSERT_EQ(::stat(library.c_str(), &st), 0);
        // The mask removes the file type bits that st_mode also holds.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // The agent now speaks the protocol: its hello follows the token.
        shell.closeInput();
        // The input is closed first so that the agent sees its end and quits; reading to the end
        // of the output could otherwise block.
        EXPECT_FALSE(shell.readRest().empty());
    }
    {
        // A new shell in the same home stands for the next login.
        LocalShellConnection shell(startuptest::inHome(home));
        TAStartupConversation(shell, archives).run();
        startuptest::expectOnlyStarted(shell);
    }
}

TEST(TAStartupConversationTest, AfterExecTheStartTokenDecidesOnce) {
    struct Case {
        std::string name, agent;
        bool starts;
        std::string after;  // what the channel holds after the conversation
        // The failure when it does not start: the remote side's reason when
        // it gave one on standard error, else the plain text.
        std::string failure = std::string(C::kNotStartedText);
    };
    // Holds a backquote and an apostrophe, which the fake agent must print unchanged; the quoted
    // 'END' of its here-document keeps the shell from interpreting them.
    const std::string loaderError =
        "TamoTool: /lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.36' not found (required by TamoTool)";
    // The pause splits the token over two reads, so a partial match has to be kept until the rest
    // comes. "TAMO_SERVER_STOPPED" agrees with the token for 14 characters and must still fail.
    // Bytes behind the token belong to the protocol and stay in the channel. Standard error is
    // folded into one line: "first", newline, tab, "second" becomes "first second".
    const Case cases[] = {
        {"token in two pieces",
         "#!/bin/sh\nprintf TAMO_SERVER_; sleep 0.3; printf 'STARTED\\nafter'\n", true, "after"},
        {"token and what follows in one write", "#!/bin/sh\nprintf 'TAMO_SERVER_STARTED\\nafter'\n", true, "after"},
        {"something else", "#!/bin/sh\necho NOT_THE_TOKEN\n", false, ""},
        {"token begun, then something else", "#!/bin/sh\nprintf 'TAMO_SERVER_STOPPED\\n'\n", false, ""},
        {"silence", "#!/bin/sh\nexit 0\n", false, ""},
        {"a loader that cannot run it", "#!/bin/sh\ncat >&2 <<'END'\n" + loaderError + "\nEND\nexit 1\n", false, "",
         "Tamo's agent could not start on the remote computer: " + loaderError},
        {"noise on standard error, then something else",
         "#!/bin/sh\nprintf 'first\\n\\tsecond\\r\\n' >&2\necho NOT_THE_TOKEN\n", false, "",
         "Tamo's agent could not start on the remote computer: first second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The uname here is the real one, so the fake agent is packed for the machine running the
        // tests.
        FakeResources resources(startuptest::localMachine(), c.agent);
        // A new shell with a fresh home for each case, so the full install sequence is expected
        // every time.
        LocalShellConnection shell;
        TAStartupConversation conversation(shell, resources.archives());
        if (c.starts) {
            conversation.run();
            shell.closeInput();
            const Bytes rest = shell.readRest();
            EXPECT_EQ(std::string(rest.begin(), rest.end()), c.after);
        } else {
            try {
                conversation.run();
                ADD_FAILURE() << "started";
            } catch (const TAStartupConversationException& e) {
                EXPECT_EQ(e.message(), c.failure);
            }
        }
        // The shell is gone after exec: never a second start or install.
        EXPECT_THAT(shell.commandWords(),
                    ElementsAre("uname", "test", "scp", "mkdir", "rm", "test", "md5sum", "exec"));
    }
}

TEST(TAStartupConversationTest, AnAgentThatDiffersFromItsChecksumFileIsReinstalled) {
    FakeResources resources(startuptest::localMachine(), "#!/bin/sh\nprintf 'TAMO_SERVER_STARTED\\n'\n");
    tamo::testing::TempDir kept;
    const std::string home = kept.makeDir("home");
    {
        LocalShellConnection shell(startuptest::inHome(home));
        TAStartupConversation(shell, resources.archives()).run();
    }
    // Damaged in place: the checksum file beside it still says what the
    // application carries.
    const std::string tool = home + "/" + kInstallFolder + "/TamoTool";
    // The replacement is made runnable below, so a check for an executable file would accept it;
    // its contents alone give it away. Were it started, it would print "replaced" and not the
    // token.
    kept.writeFile("home/" + kInstallFolder + "/TamoTool", "#!/bin/sh\necho replaced\n");
    ::chmod(tool.c_str(), 0755);
    LocalShellConnection shell(startuptest::inHome(home));
    TAStartupConversation(shell, resources.archives()).run();
    // The first test passes here, so the md5sum of the installed tool follows and differs, which
    // leads to the upload. The second test and md5sum check the new copy before exec. In a fresh
    // home the first md5sum is absent.
    EXPECT_THAT(shell.commandWords(), ElementsAre("uname", "test", "md5sum", "scp", "mkdir", "rm", "test", "md5sum", "exec"));
    EXPECT_EQ(startuptest::md5Hex(tool), *resources.archives().checksumForArchive(startuptest::localArchiveName()));
}

TEST(TAStartupConversationTest, ADamagedArchiveFailsWithTheUnpackText) {
    FakeResources resources(startuptest::localMachine(), "#!/bin/sh\n");
    {
        // scp succeeds, tar does not.
        tamo::testing::TempDir broken;
        const std::string folder = broken.makeDir("Resources");
        broken.writeFile("Resources/" + startuptest::localArchiveName() + ".tbz2", "not bzip2 at all");
        // A valid checksum file, copied from the good resources, makes the folder look complete,
        // so the failure comes from unpacking and not from a missing archive.
        broken.writeFile("Resources/" + startuptest::localArchiveName() + ".md5",
                         *resources.archives().checksumForArchive(startuptest::localArchiveName()));
        LocalShellConnection shell;
        try {
            // The temporary archives object lives until the end of this statement, and so through
            // the whole of run().
            TAStartupConversation(shell, TAAgentArchives(folder)).run();
            ADD_FAILURE() << "started";
        } catch (const TAStartupConversationException& e) {
            // With tar's own reason.
            EXPECT_EQ(e.message().rfind(text(C::kUnpackFailedText) + " (", 0), 0u) << e.message();
            // These are the decompressor's words from the remote side, carried into the message in
            // parentheses.
            EXPECT_NE(e.message().find("not a bzip2 file"), std::string::npos) << e.message();
        }
        // The first-use notice was shown once, but its end is not reported when the install fails;
        // the exception is the sign that it is over.
        EXPECT_EQ(shell.firstUseShown, 1);
        EXPECT_EQ(shell.firstUseEnded, 0);
        // Neither the archive nor what was unpacked of it stays behind.
        EXPECT_THAT(startuptest::installLeftovers(shell.home()), ::testing::IsEmpty());
    }
}

}  // namespace
