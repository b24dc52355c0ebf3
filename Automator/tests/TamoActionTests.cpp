// The actions without the bus: the shortcut each builds from its parameters
// and input, the checks before a run, the temporary shortcut file and how
// each answer of the application ends the run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Automator/TamoDownloadAction.h"
#include "Automator/TamoUploadAction.h"
#include "foundation/QSBytes.h"
#include "foundation/QSUserDefaults.h"
#include "session/TAShortcut.h"
#include "testing/ScopedEnv.h"
#include "testing/TempDir.h"

using tamo::testing::ScopedEnv;
using tamo::testing::TempDir;

namespace {

PlistArray strings(std::initializer_list<const char*> list) {
    PlistArray array;
    for (const char* s : list) array.emplace_back(s);
    return array;
}

// Builds the form a saved definition has: one dictionary for each path, with the path under
// "path".
PlistArray manualPaths(std::initializer_list<const char*> list) {
    PlistArray array;
    for (const char* s : list) array.emplace_back(PlistDictionary{{"path", PlistValue(s)}});
    return array;
}

// The conflict answer differs from "askC" on purpose, so a test can tell a value that was copied
// from one that was reset.
PlistDictionary connection() {
    return {{"remoteAddress", PlistValue("mac.example.org")}, {"username", PlistValue("kim")},
            {"port", PlistValue(2222)}, {"conflictResolution", PlistValue(fourCC("skpC"))}};
}

// An opener for tests in which no request may be made: being called is itself a failure.
TamoScriptOutcome unused(const std::string&) {
    ADD_FAILURE() << "the application was asked";
    return {};
}

// Settings and desktop of a user of our own.
struct UserFolders {
    // Has to be declared first, since the two members below are initialised from it; it is also
    // destroyed last, after they are gone.
    TempDir dir{"tamo-action-user"};
    ScopedEnv home{"HOME", dir.path()};
    ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
    // Writes with the same identifier and folder that applicationDownloadFolder reads with. The
    // folder comes back as a string so that a test can compare it.
    std::string applicationSetting(const PlistValue& folder) const {
        QSUserDefaults(QSUserDefaults::kApplicationIdentifier, QSUserDefaults::configurationFolder())
            .setObject(folder, "downloadDirectory");
        return folder.asString() ? *folder.asString() : "";
    }
};

}  // namespace

// Each case builds a shortcut without running it. Manual "/a/one", "two" and parameter "three"
// give the three in that order, and of two input folders the first is used.
TEST(TamoActionTests, DownloadShortcutTakesManualPathsThenParameterPathsAndItsFolderFromTheInput) {
    struct Case {
        const char* name;
        PlistArray manual;
        std::optional<PlistArray> parameterPaths;
        PlistValue input;
        std::optional<std::vector<std::string>> remote;  // nothing: no shortcut or no paths
        // Nothing here means that no shortcut is expected, and then remote is not looked at.
        std::optional<std::string> destination;
    };
    const Case cases[] = {
        {"manual then parameter paths", manualPaths({"/a/one", "two"}), strings({"three"}),
         PlistValue(strings({"/local/in", "/local/other"})), std::vector<std::string>{"/a/one", "two", "three"},
         "/local/in"},
        {"parameter paths alone give none", {}, strings({"three"}), PlistValue("/local/in"), std::nullopt,
         "/local/in"},
        {"an entry without a path is passed over",
         PlistArray{PlistValue(PlistDictionary{{"name", PlistValue("x")}}), manualPaths({"b"})[0]}, std::nullopt,
         PlistValue("/local"), std::vector<std::string>{"b"}, "/local"},
        {"a number is no input", manualPaths({"b"}), std::nullopt, PlistValue(7), std::nullopt, std::nullopt},
        {"an array of numbers is no input", manualPaths({"b"}), std::nullopt, PlistValue(PlistArray{PlistValue(7)}),
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlistDictionary parameters = connection();
        if (c.parameterPaths) parameters["remoteDownloadPaths"] = PlistValue(*c.parameterPaths);
        TamoDownloadAction action(parameters, {{TamoDownloadActionManualPathsKey, PlistValue(c.manual)}}, unused);
        const auto shortcut = action.buildShortcutFromInput(c.input);
        // Bad input has to give a null shortcut even though the manual paths and the host are in
        // order.
        if (!c.destination) {
            EXPECT_EQ(shortcut, nullptr);
            continue;
        }
        ASSERT_NE(shortcut, nullptr);
        EXPECT_EQ(shortcut->hostname(), "mac.example.org");
        EXPECT_EQ(shortcut->username(), "kim");
        EXPECT_EQ(shortcut->port(), 2222);
        // The saved answer is still there because this test does not call awakeFromBundle.
        EXPECT_EQ(shortcut->conflictResolution(), fourCC("skpC"));
        // Both sides are optional, so "no paths set" is compared as well and is not the same as an
        // empty list.
        EXPECT_EQ(shortcut->remoteDownloadPaths(), c.remote);
        EXPECT_EQ(shortcut->localDownloadDestination(), c.destination);
    }
}

// Walks through the settings an empty input can meet: none, an empty one, a folder still to be
// made and one that cannot be made.
TEST(TamoActionTests, DownloadWithAnEmptyInputGoesToTheApplicationsDownloadFolderMadeWhenMissing) {
    // Points HOME and the configuration folder at a temporary place before the first build, so the
    // folder made on the desktop is not the tester's own.
    UserFolders user;
    TamoDownloadAction action(connection(), {{TamoDownloadActionManualPathsKey, PlistValue(manualPaths({"f"}))}},
                              unused);
    // An array without entries is not the same as no input: this is the form that selects the
    // application's folder.
    const PlistValue empty{PlistArray{}};

    // Nothing set, or set empty: "Tamo Downloads" on the desktop.
    for (const bool setEmpty : {false, true}) {
        if (setEmpty) user.applicationSetting(PlistValue(""));
        const auto shortcut = action.buildShortcutFromInput(empty);
        ASSERT_NE(shortcut, nullptr);
        EXPECT_EQ(shortcut->localDownloadDestination(), user.dir / "Desktop/Tamo Downloads");
        struct stat st {};
        // In the first round this shows that the folder was made; in the second it is there
        // already and the build has to accept it.
        EXPECT_TRUE(::stat((user.dir / "Desktop/Tamo Downloads").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    }

    // The folder the application's settings name, read as the application wrote it.
    const std::string chosen = user.applicationSetting(PlistValue(user.dir / "chosen/downloads"));
    // The same action object follows the changed setting, because the settings are read at each
    // build with an empty input.
    auto shortcut = action.buildShortcutFromInput(empty);
    ASSERT_NE(shortcut, nullptr);
    EXPECT_EQ(shortcut->localDownloadDestination(), chosen);
    // Neither "chosen" nor "downloads" existed, so the missing parent had to be made too.
    EXPECT_TRUE(tamo::testing::pathExists(chosen));

    // A folder that cannot be made gives no shortcut.
    user.dir.writeFile("blocker", "a file");
    // "blocker" is a plain file, so no folder can be made beneath it.
    user.applicationSetting(PlistValue(user.dir / "blocker/downloads"));
    EXPECT_EQ(action.buildShortcutFromInput(empty), nullptr);
}

// A single string and an array of one or more strings are both accepted, while an empty array and
// a number give no shortcut.
TEST(TamoActionTests, UploadShortcutTakesOneOrMorePaths) {
    struct Case {
        const char* name;
        PlistValue input;
        std::optional<std::vector<std::string>> local;  // nothing: no shortcut
    };
    const Case cases[] = {
        {"one path", PlistValue("/home/kim/report.pdf"), std::vector<std::string>{"/home/kim/report.pdf"}},
        {"paths", PlistValue(strings({"/a", "/b c"})), std::vector<std::string>{"/a", "/b c"}},
        {"empty array", PlistValue(PlistArray{}), std::nullopt},
        {"a number", PlistValue(3), std::nullopt},
    };
    PlistDictionary parameters = connection();
    parameters["uploadPath"] = PlistValue("Sites/new");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TamoUploadAction action(parameters, unused);
        const auto shortcut = action.buildShortcutFromInput(c.input);
        if (!c.local) {
            EXPECT_EQ(shortcut, nullptr);
            continue;
        }
        ASSERT_NE(shortcut, nullptr);
        // The path with a space must come through as one entry.
        EXPECT_EQ(shortcut->localUploadPaths(), c.local);
        EXPECT_EQ(shortcut->remoteUploadDestination(), "Sites/new");
        EXPECT_EQ(shortcut->hostname(), "mac.example.org");
    }
}

// Sets the shortcut's fields directly, so combinations that the actions would not build, such as
// an empty upload list beside downloads, are checked too.
TEST(TamoActionTests, ValidationWantsAHostAndSomethingToTransfer) {
    struct Case {
        const char* name;
        std::optional<std::string> host;
        std::optional<std::vector<std::string>> upload, download;
        bool valid;
    };
    const Case cases[] = {
        {"upload", "h", std::vector<std::string>{"/a"}, std::nullopt, true},
        {"download", "h", std::nullopt, std::vector<std::string>{"r"}, true},
        {"empty upload list falls back to downloads", "h", std::vector<std::string>{},
         std::vector<std::string>{"r"}, true},
        {"no host", std::nullopt, std::vector<std::string>{"/a"}, std::nullopt, false},
        {"empty host", "", std::vector<std::string>{"/a"}, std::nullopt, false},
        {"nothing to transfer", "h", std::vector<std::string>{}, std::vector<std::string>{}, false},
    };
    // Validation looks at the shortcut alone, so an action without parameters is enough.
    TamoUploadAction action({}, unused);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shortcut = TAShortcut::shortcut();
        shortcut->setHostname(c.host);
        shortcut->setLocalUploadPaths(c.upload);
        shortcut->setRemoteDownloadPaths(c.download);
        PlistDictionary error;
        EXPECT_EQ(action.validateInputWithShortcut(shortcut.get(), error), c.valid);
        // A valid shortcut must leave the error dictionary as it was, here empty.
        EXPECT_EQ(error, c.valid ? PlistDictionary{} : TamoBaseAction::errorDictionary(-50, "Not all required data was entered"));
    }
    PlistDictionary error;
    // A null shortcut is what the actions return for bad input, so it has to be refused and not
    // dereferenced.
    EXPECT_FALSE(action.validateInputWithShortcut(nullptr, error));
    EXPECT_EQ(error[TamoActionErrorNumberKey], PlistValue(-50));
}

// "skpC" goes in and "askC" has to come out, while the other parameter that is checked stays as it
// was.
TEST(TamoActionTests, LoadingResetsTheConflictAnswerToAsk) {
    TamoUploadAction action(connection(), unused);
    action.awakeFromBundle();
    EXPECT_EQ(action.parameters().at("conflictResolution"), PlistValue(fourCC("askC")));
    EXPECT_EQ(action.parameters().at("remoteAddress"), PlistValue("mac.example.org"));
}

// Runs an upload once for each kind of answer. The opener is a lambda that looks at the file and
// its folder while they exist, then gives the case's outcome.
TEST(TamoActionTests, RunWritesAPrivateShortcutFileAndEndsAsTheApplicationAnswers) {
    TempDir temporaryItems("tamo-action-items");
    struct Case {
        const char* name;
        // The values are the reply, the script error number and the text, in that order.
        TamoScriptOutcome outcome;
        std::optional<std::int64_t> number;  // nothing: success
        std::string message;
    };
    // A true reply succeeds and a false one gives -55556. Without a reply the number 5 is kept,
    // and a missing number becomes -55557; an empty text is then replaced by the standard one.
    const Case cases[] = {
        {"completed", {true, std::nullopt, ""}, std::nullopt, ""},
        {"reported failure", {false, std::nullopt, ""}, -55556, TamoBaseAction::kFalseResultMessage},
        {"script error", {std::nullopt, 5, "the Tamo file transfer task created for this script failed: gone"}, 5,
         "the Tamo file transfer task created for this script failed: gone"},
        {"unreachable", {std::nullopt, std::nullopt, "no such name"}, -55557, "no such name"},
        {"failure without anything", {}, -55557, "Oh gosh, an unknown AppleScript error occurred."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlistDictionary parameters = connection();
        parameters["temporary items path"] = PlistValue(temporaryItems.path());
        // Set in a workflow, never written to the file.
        parameters["password"] = PlistValue("hunter2");
        parameters["useKeychain"] = PlistValue(true);
        std::string seenPath;
        TamoUploadAction action(parameters, [&](const std::string& path) {
            seenPath = path;
            struct stat file {}, folder {};
            EXPECT_EQ(::stat(path.c_str(), &file), 0);
            // The mask drops the file-type bits and keeps the permissions: 0600 lets the owner
            // alone read and write.
            EXPECT_EQ(file.st_mode & 07777, 0600u);
            EXPECT_EQ(::stat(path.substr(0, path.rfind('/')).c_str(), &folder), 0);
            // With 0700 on the folder, other users cannot reach the file by its path either.
            EXPECT_EQ(folder.st_mode & 07777, 0700u);
            EXPECT_EQ(path.substr(0, temporaryItems.path().size()), temporaryItems.path());
            EXPECT_EQ(path.substr(path.rfind('/') + 1), "from Automator with love.TamoShortcut");
            // Searches the raw text, so a password stored under some other key would be found too;
            // the shortcut's own field is checked below.
            EXPECT_EQ(tamo::testing::readFileString(path).find("hunter2"), std::string::npos);
            const auto shortcut = TAShortcut::fromFile(path);
            EXPECT_NE(shortcut, nullptr);
            // An ASSERT would return without a value, which this lambda cannot do, so a failed
            // load is guarded by hand.
            if (shortcut) {
                EXPECT_TRUE(shortcut->autoDeleteShortcutFileAfterUse());
                EXPECT_EQ(shortcut->localUploadPaths(), std::vector<std::string>{"/in"});
                EXPECT_FALSE(shortcut->password());
            }
            return c.outcome;
        });
        PlistDictionary error;
        const auto result = action.runWithInput(PlistValue("/in"), error);
        if (!c.number) {
            EXPECT_EQ(result, PlistValue("/in"));
        } else {
            EXPECT_FALSE(result);
            // Compares the whole dictionary, so number and text must both match and no further key
            // may appear.
            EXPECT_EQ(error, TamoBaseAction::errorDictionary(*c.number, c.message));
        }
        // The run's folder went with the reply.
        ASSERT_FALSE(seenPath.empty());
        // Everything up to the last slash is the run's folder, which must be gone after failures
        // as well as after success.
        EXPECT_FALSE(tamo::testing::pathExists(seenPath.substr(0, seenPath.rfind('/'))));
    }
}

// Three runs that stop before the opener is called; the opener given to them fails the test if it
// is.
TEST(TamoActionTests, RunsThatCannotBeginAnswerTheirError) {
    // No host: refused before anything is written.
    PlistDictionary error;
    TamoUploadAction noHost({}, unused);
    EXPECT_FALSE(noHost.runWithInput(PlistValue("/in"), error));
    EXPECT_EQ(error, TamoBaseAction::errorDictionary(-50, "Not all required data was entered"));

    // A temporary-items folder that does not exist: the file cannot be written.
    PlistDictionary parameters = connection();
    // The host and the input are valid here, so the run passes validation and first fails when it
    // makes its folder.
    parameters["temporary items path"] = PlistValue("/nonexistent/tamo-test");
    TamoUploadAction nowhere(parameters, unused);
    // mkdtemp does not create missing parents, so the folder is not made and nothing is written.
    EXPECT_FALSE(nowhere.runWithInput(PlistValue("/in"), error));
    EXPECT_EQ(error, TamoBaseAction::errorDictionary(-55556, TamoBaseAction::kTempFileMessage));

    // Download with only parameter paths: nothing to transfer.
    parameters = connection();
    // Parameter paths count only beside a manual path, and the empty definition below supplies
    // none, so the shortcut has nothing to fetch.
    parameters["remoteDownloadPaths"] = PlistValue(strings({"r"}));
    TamoDownloadAction download(parameters, {}, unused);
    EXPECT_FALSE(download.runWithInput(PlistValue("/local"), error));
    // The dictionary is used for all three runs; the -50 shows that the -55556 before it was
    // replaced.
    EXPECT_EQ(error[TamoActionErrorNumberKey], PlistValue(-50));
}

// The opener reports success at once, so the test sees only how the result is put together from
// folder and manual paths.
TEST(TamoActionTests, DownloadResultNamesWhereTheManualItemsArrive) {
    // The second path ends in a slash, and its last part must still be "folder" and not an empty
    // name.
    PlistArray manual = manualPaths({"/remote/a.txt", "docs/folder/"});
    // An entry without "path" must be left out of the result without ending the run.
    manual.emplace_back(PlistDictionary{});
    PlistDictionary parameters = connection();
    parameters["remoteDownloadPaths"] = PlistValue(strings({"/not/in/result"}));
    TamoDownloadAction action(parameters, {{TamoDownloadActionManualPathsKey, PlistValue(manual)}},
                              [](const std::string&) { return TamoScriptOutcome{true, std::nullopt, ""}; });
    PlistDictionary error;
    // The input folder already ends in a slash, so none is added; the parameter's path is absent
    // from the result.
    EXPECT_EQ(action.runWithInput(PlistValue(strings({"/local/"})), error),
              PlistValue(strings({"/local/a.txt", "/local/folder"})));

    PlistDictionary definition;
    action.writeToDictionary(definition);
    // The list is stored as it was given, including the entry that the run passed over.
    EXPECT_EQ(definition.at(TamoDownloadActionManualPathsKey), PlistValue(manual));
}

// Takes the other way of making the run's folder, with no "temporary items path" among the
// parameters.
TEST(TamoActionTests, WithoutATemporaryItemsPathTheRunFolderIsInTheUsersPrivateTemporaryFolder) {
    TempDir runtime("tamo-action-runtime");
    // A runtime directory is meant to be open to its owner alone, so the mode is set outright and
    // not left to how the folder was made.
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    // Set before the run, since the temporary folder is looked up while the action runs.
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    std::string seenPath;
    TamoUploadAction action(connection(), [&](const std::string& path) {
        seenPath = path;
        EXPECT_TRUE(tamo::testing::pathExists(path));
        return TamoScriptOutcome{true, std::nullopt, ""};
    });
    PlistDictionary error;
    EXPECT_TRUE(action.runWithInput(PlistValue("/in"), error));
    // Compares only the leading part, because the name of the run's folder below it is different
    // each time.
    EXPECT_EQ(seenPath.substr(0, (runtime / "tamo/").size()), runtime / "tamo/");
    // Clean-up has to work the same for a folder made this way.
    EXPECT_FALSE(tamo::testing::pathExists(seenPath.substr(0, seenPath.rfind('/'))));
}
