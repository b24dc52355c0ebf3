// The action programs against a stand-in for the application on a private
// session bus: what they send, how they end for each answer, and what they
// leave behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <QtCore/QCoreApplication>

#include "foundation/QSPropertyListSerialization.h"
#include "session/TAApplicationBus.h"
#include "session/TAShortcut.h"
#include "testing/FakeApplicationService.h"
#include "testing/SessionBusTest.h"
#include "testing/TempDir.h"

using namespace tamo::testing;

// One temporary folder serves as the program's home and holds its parameters file, settings and
// temporary items. The bus comes from SessionBusTest, and the service is left to each test, since
// one case needs the bus without it.
class TamoActionProgramTests : public SessionBusTest {
protected:
    // Runs an action program with the parameters written to a file, in a
    // home of its own on the private bus.
    ProgramRun run(const char* program, PlistDictionary parameters, const std::vector<std::string>& input) {
        // The dictionary was passed by value, so this key does not reach the caller's copy. It
        // puts the run folder under "items", where a test can look for leftovers.
        parameters["temporary items path"] = PlistValue(dir_.makeDir("items"));
        std::vector<std::string> arguments{dir_.writeFile("parameters.plist", writeXMLPropertyList(parameters))};
        // The parameters file has to come first, as the program takes argument 1 for it and the
        // rest as input.
        arguments.insert(arguments.end(), input.begin(), input.end());
        return runProgramServingBus(program, arguments,
                                    {{"DBUS_SESSION_BUS_ADDRESS", bus_->busAddress()},
                                     {"HOME", dir_.path()},
                                     {"XDG_CONFIG_HOME", dir_ / "config"},
                                     {"XDG_RUNTIME_DIR", ""}});
    }

    // The password is there so that a test can show it does not reach the shortcut file.
    static PlistDictionary uploadParameters() {
        return {{"remoteAddress", PlistValue("mac.example.org")},
                {"username", PlistValue("kim")},
                {"uploadPath", PlistValue("Sites")},
                {"password", PlistValue("hunter2")}};
    }

    TempDir dir_{"tamo-action-run"};
};

// Follows one upload from command line to printed result. The file is inspected inside the answer,
// because the program removes it once the reply has come.
TEST_F(TamoActionProgramTests, UploadAsksTheApplicationToOpenItsShortcutAndSucceedsWhenTheTransferCompleted) {
    FakeApplicationService application(bus_->busAddress());
    ASSERT_TRUE(application.registered());
    std::shared_ptr<TAShortcut> received;
    std::string receivedFile;
    // The answer runs while the program waits for its reply, so what it learns is kept in the
    // variables above and compared after the program has ended.
    application.setAnswer([&](const QDBusMessage& call) {
        receivedFile = call.arguments().value(0).toString().toStdString();
        // The file is there while the application works on it.
        received = TAShortcut::fromFile(receivedFile);
        EXPECT_EQ(readFileString(receivedFile).find("hunter2"), std::string::npos);
        return call.createReply(QVariant(true));
    });

    const ProgramRun result = run(TAMO_UPLOAD_ACTION, uploadParameters(), {"/home/kim/a.txt", "/home/kim/b"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // An upload's result is its input unchanged, printed one path a line.
    EXPECT_EQ(result.standardOutput, "/home/kim/a.txt\n/home/kim/b\n");

    // The count is asserted because the next line takes element 0.
    ASSERT_EQ(application.calls().size(), 1u);
    const QDBusMessage& call = application.calls()[0];
    EXPECT_EQ(call.interface().toStdString(), TAApplicationBusScriptingInterface);
    EXPECT_EQ(call.member(), QStringLiteral("DoShortcut"));
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->hostname(), "mac.example.org");
    EXPECT_EQ(received->username(), "kim");
    EXPECT_EQ(received->remoteUploadDestination(), "Sites");
    EXPECT_EQ(received->localUploadPaths(), (std::vector<std::string>{"/home/kim/a.txt", "/home/kim/b"}));
    // Loading the action asks again about conflicts, whatever was saved.
    EXPECT_EQ(received->conflictResolution(), fourCC("askC"));
    // The base class sets this flag for each run; no parameter asks for it.
    EXPECT_TRUE(received->autoDeleteShortcutFileAfterUse());
    // Cutting at the last slash turns the file's path into that of the run's folder, which must be
    // gone along with the file.
    EXPECT_FALSE(pathExists(receivedFile.substr(0, receivedFile.rfind('/'))));
}

// Shows the difference between what is fetched and what is reported: two remote paths are sent,
// but only the manual one is printed.
TEST_F(TamoActionProgramTests, DownloadIntoTheGivenFolderPrintsWhereItsItemsArrived) {
    FakeApplicationService application(bus_->busAddress());
    ASSERT_TRUE(application.registered());
    std::shared_ptr<TAShortcut> received;
    application.setAnswer([&](const QDBusMessage& call) {
        received = TAShortcut::fromFile(call.arguments().value(0).toString().toStdString());
        return call.createReply(QVariant(true));
    });
    // The one dictionary holds connection, parameter paths and manual paths, as the program reads
    // all of them from the same file.
    PlistDictionary parameters = {{"remoteAddress", PlistValue("mac.example.org")},
                                  {"remoteDownloadPaths", PlistValue(PlistArray{PlistValue("extra")})},
                                  {"com.orrowfell.manuallySpecifiedDownloadPaths",
                                   PlistValue(PlistArray{PlistValue(PlistDictionary{{"path", PlistValue("/srv/x.zip")}})})}};
    const ProgramRun result = run(TAMO_DOWNLOAD_ACTION, parameters, {"/tmp/into"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // The given folder, a slash and the last part of "/srv/x.zip"; "extra" came from the parameter
    // and is not listed.
    EXPECT_EQ(result.standardOutput, "/tmp/into/x.zip\n");
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->remoteDownloadPaths(), (std::vector<std::string>{"/srv/x.zip", "extra"}));
    EXPECT_EQ(received->localDownloadDestination(), "/tmp/into");
}

// Covers the ways a request can fail once it has passed validation. For a script error the leading
// number is split off and printed again in front of the text, so "5 text" comes out as "5 text"
// with a line end.
TEST_F(TamoActionProgramTests, EachFailureEndsTheProgramWithItsNumberAndText) {
    struct Case {
        const char* name;
        bool serviceRuns;
        std::function<QDBusMessage(const QDBusMessage&)> answer;
        std::string expected;  // the start of standard error
    };
    const Case cases[] = {
        {"transfer failed", true,
         [](const QDBusMessage& call) {
             return call.createErrorReply(TAApplicationBusScriptError,
                                          "5 the Tamo file transfer task created for this script failed: disk full");
         },
         "5 the Tamo file transfer task created for this script failed: disk full\n"},
        {"missing shortcut file", true,
         [](const QDBusMessage& call) {
             // The expected text is shorter than the reply, because only the start of standard
             // error is compared.
             return call.createErrorReply(TAApplicationBusScriptError,
                                          "5 the AppleScript command failed because the file'x' (a.k.a. 'x') is missing or invalid");
         },
         "5 the AppleScript command failed because the file'x'"},
        {"reported failure", true, [](const QDBusMessage& call) { return call.createReply(QVariant(false)); },
         "-55556 Oh gosh, an internal error occurred. (Script component reported failure"},
        {"other bus error", true,
         [](const QDBusMessage& call) {
             // This error name is not the script error's, so the text is not searched for a number
             // and the run reports -55557 with the text as it is.
             return call.createErrorReply("org.freedesktop.DBus.Error.Failed", "broken");
         },
         "-55557 broken\n"},
        {"application not running", false, {}, "-55557 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each round, so the service of one case is gone before the next begins and
        // the last case finds none on the bus.
        std::optional<FakeApplicationService> application;
        if (c.serviceRuns) {
            application.emplace(bus_->busAddress());
            ASSERT_TRUE(application->registered());
            application->setAnswer(c.answer);
        }
        const ProgramRun result = run(TAMO_UPLOAD_ACTION, uploadParameters(), {"/in"});
        EXPECT_EQ(result.exitCode, 1);
        // For the last case just the number and the space after it are compared, since the text is
        // the bus's own wording.
        EXPECT_EQ(result.standardError.substr(0, c.expected.size()), c.expected) << result.standardError;
        EXPECT_EQ(result.standardOutput, "");
    }
    // Nothing of any run is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "items"));
}

// Two refusals at different depths: a missing host fails in validation and exits 1, an unreadable
// parameters file fails before there is an action and exits 2.
TEST_F(TamoActionProgramTests, ABadRequestNeverReachesTheApplication) {
    FakeApplicationService application(bus_->busAddress());
    ASSERT_TRUE(application.registered());
    // No host.
    ProgramRun result = run(TAMO_UPLOAD_ACTION, {}, {"/in"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "-50 Not all required data was entered\n");
    // A parameters file that is no property list.
    result = runProgramServingBus(TAMO_UPLOAD_ACTION, {dir_.writeFile("bad.plist", "not a plist")}, {});
    EXPECT_EQ(result.exitCode, 2);
    // Checked once after both runs, so a call from either would show.
    EXPECT_TRUE(application.calls().empty());
}
