// Shortcuts: properties, "tamo" URLs, derived texts, the stored forms and
// shortcut files on disk, and passwords kept out of files and log lines.
#include "session/TAShortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "foundation/QSPropertyListSerialization.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace {

using tamo::testing::LogCapture;
using tamo::testing::TempDir;

// Compares raw bytes, so it sees ASCII text that a stored form keeps as it is, and would miss text
// held in a wider encoding. An empty text counts as found in anything but empty bytes.
bool bytesContain(const Bytes& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(TAShortcutTest, EveryPropertyIsStoredUnderItsKeyAndRemovedByAnEmptyValue) {
    auto s = TAShortcut::shortcut();
    s->setRendezvousName("Bob's Mac");
    s->setHostname("mac.example");
    s->setUsername("bob");
    s->setPassword("pw");
    s->setRelativePath("Documents");
    s->setPort(2222);
    s->setConflictResolution(fourCC("skpC"));
    s->setForceNewConnection(true);
    s->setLocalUploadPaths(std::vector<std::string>{"/home/bob/a", "/home/bob/b"});
    s->setRemoteUploadDestination("/Users/bob/In");
    s->setRemoteDownloadPaths(std::vector<std::string>{"Out/x"});
    s->setLocalDownloadDestination("/home/bob/Downloads");
    s->setTaskExitState(5);
    s->setTaskExitMessage("done");
    s->setAutoDeleteShortcutFileAfterUse(true);
    s->setComments("note");

    // The keys are spelled out instead of taken from the constants: files already saved use them,
    // so a renamed key would lose the value when they are read. Note that the Rendezvous name is
    // stored as zeroconfName.
    const PlistDictionary expected{
        {"zeroconfName", "Bob's Mac"},
        {"hostname", "mac.example"},
        {"username", "bob"},
        {"password", "pw"},
        {"relativePath", "Documents"},
        {"port", 2222},
        {"conflictResolution", fourCC("skpC")},
        {"forceNewConnection", true},
        {"localUploadPaths", PlistArray{"/home/bob/a", "/home/bob/b"}},
        {"remoteUploadDestination", "/Users/bob/In"},
        {"remoteDownloadPaths", PlistArray{"Out/x"}},
        {"localDownloadDestination", "/home/bob/Downloads"},
        {"taskExitState", 5},
        {"taskExitMessage", "done"},
        {"autoDeleteShortcutFileAfterUse", true},
        {"comments", "note"},
    };
    // The whole dictionary is compared, so a setter that wrote a second key would fail too.
    EXPECT_EQ(s->properties(), expected);

    EXPECT_EQ(s->rendezvousName(), "Bob's Mac");
    EXPECT_EQ(s->hostname(), "mac.example");
    EXPECT_EQ(s->username(), "bob");
    EXPECT_EQ(s->password(), "pw");
    EXPECT_EQ(s->relativePath(), "Documents");
    EXPECT_EQ(s->port(), 2222);
    EXPECT_EQ(s->conflictResolution(), fourCC("skpC"));
    EXPECT_TRUE(s->forceNewConnection());
    EXPECT_EQ(s->localUploadPaths(), (std::vector<std::string>{"/home/bob/a", "/home/bob/b"}));
    EXPECT_EQ(s->remoteUploadDestination(), "/Users/bob/In");
    EXPECT_EQ(s->remoteDownloadPaths(), std::vector<std::string>{"Out/x"});
    EXPECT_EQ(s->localDownloadDestination(), "/home/bob/Downloads");
    EXPECT_EQ(s->taskExitState(), 5);
    EXPECT_EQ(s->taskExitMessage(), "done");
    EXPECT_TRUE(s->autoDeleteShortcutFileAfterUse());
    EXPECT_EQ(s->comments(), "note");

    // An empty optional takes the key out instead of storing a blank, which is why the dictionary
    // ends up empty.
    s->setRendezvousName(std::nullopt);
    s->setHostname(std::nullopt);
    s->setUsername(std::nullopt);
    s->setPassword(std::nullopt);
    s->setRelativePath(std::nullopt);
    s->setPort(std::nullopt);
    s->setConflictResolution(std::nullopt);
    s->setForceNewConnection(std::nullopt);
    s->setLocalUploadPaths(std::nullopt);
    s->setRemoteUploadDestination(std::nullopt);
    s->setRemoteDownloadPaths(std::nullopt);
    s->setLocalDownloadDestination(std::nullopt);
    s->setTaskExitState(std::nullopt);
    s->setTaskExitMessage(std::nullopt);
    s->setAutoDeleteShortcutFileAfterUse(std::nullopt);
    s->setComments(std::nullopt);
    EXPECT_TRUE(s->properties().empty());
    // This getter gives a plain bool, so an absent flag reads as false where the port reads as
    // absent.
    EXPECT_FALSE(s->forceNewConnection());
    EXPECT_EQ(s->port(), std::nullopt);
}

// Values as old or damaged files may hold them.
TEST(TAShortcutTest, StoredValuesOfAnotherTypeOrRangeReadAsNone) {
    auto s = TAShortcut::shortcut();
    // setProperty goes past the typed setters, so the getters must do the checking. The text "22"
    // is no port here, though a script's port argument may be text.
    s->setProperty(PlistValue("22"), TAShortcutPortKey);
    s->setProperty(PlistValue(7), TAShortcutHostnameKey);
    s->setProperty(PlistValue("not a list"), TAShortcutLocalUploadPathsKey);
    // -1 does not fit a four-character code, so it reads as none instead of wrapping round.
    s->setProperty(PlistValue(-1), TAShortcutConflictResolutionKey);
    s->setProperty(PlistValue(1), TAShortcutForceNewConnectionKey);
    EXPECT_EQ(s->port(), std::nullopt);
    EXPECT_EQ(s->hostname(), std::nullopt);
    EXPECT_EQ(s->localUploadPaths(), std::nullopt);
    EXPECT_EQ(s->conflictResolution(), std::nullopt);
    EXPECT_TRUE(s->forceNewConnection());  // a number 1 is YES
    // One step outside 0 to 65535 on each side, and a huge value. The check has to come before any
    // narrowing: 65536 cut to 16 bits would turn into port 0.
    for (std::int64_t port : {std::int64_t{-1}, std::int64_t{65536}, INT64_MAX}) {
        s->setProperty(PlistValue(port), TAShortcutPortKey);
        EXPECT_EQ(s->port(), std::nullopt) << port;
    }
    // One bad entry costs that entry and no more: the 3 goes, "a" and "b" stay in order. A value
    // that is no list at all reads as none.
    s->setProperty(PlistValue(PlistArray{"a", 3, "b"}), TAShortcutRemoteDownloadPathsKey);
    EXPECT_EQ(s->remoteDownloadPaths(), (std::vector<std::string>{"a", "b"}));
}

// An empty optional means the shortcut must not have that field, which differs from an empty text.
struct URLCase {
    const char* url;
    std::optional<std::string> host, user, password, path;
    std::optional<int> port;
};

TEST(TAShortcutTest, URLsParse) {
    // The scheme ignores case while the host keeps its own. The last "@" before the path ends the
    // login, so "bob:p@ss@h" has the password "p@ss". An empty port, as in "h:", is none, but 0 is
    // kept. "//Users//bob/./Docs/../Docs/" folds to "/Users/bob/Docs": a final slash goes, except
    // for the root itself.
    const URLCase cases[] = {
        {"tamo://mac.example", "mac.example", {}, {}, {}, {}},
        {"TAMO://Mac.Example:2222/Users/bob/", "Mac.Example", {}, {}, "/Users/bob", 2222},
        {"tamo://bob:s%40cret@h/a%20b", "h", "bob", "s@cret", "/a b", {}},
        {"tamo://bob:@h", "h", "bob", {}, {}, {}},
        {"tamo://:pw@h", "h", {}, "pw", {}, {}},
        {"tamo://bob:p@ss@h", "h", "bob", "p@ss", {}, {}},
        {"tamo://h//", "h", {}, {}, "/", {}},
        {"tamo://h/", "h", {}, {}, "/", {}},
        {"tamo://h:/x", "h", {}, {}, "/x", {}},
        {"tamo://h:0", "h", {}, {}, {}, 0},
        {"tamo://h:65535", "h", {}, {}, {}, 65535},
        {"tamo://[::1]:22/x", "::1", {}, {}, "/x", 22},
        {"tamo://[fe80::1%25eth0]", "fe80::1%eth0", {}, {}, {}, {}},
        {"tamo://h/%C3%A9t%C3%A9?q=1#frag", "h", {}, {}, "/\xC3\xA9t\xC3\xA9", {}},
        {"tamo://h/a%2Fb", "h", {}, {}, "/a/b", {}},
        // Folded as the remote side needs it: no "//", ".", "dir/..".
        {"tamo://h//Users//bob/./Docs/../Docs/", "h", {}, {}, "/Users/bob/Docs", {}},
        {"tamo://h/a/..", "h", {}, {}, "/", {}},
        {"tamo://h/caf\xC3\xA9", "h", {}, {}, "/caf\xC3\xA9", {}},
        // A path is text for the remote side's listing, never a command.
        {"tamo://h/$(reboot);%60id%60%0A", "h", {}, {}, "/$(reboot);`id`\n", {}},
    };
    for (const auto& c : cases) {
        std::string reason;
        auto s = TAShortcut::shortcutFromURL(c.url, &reason);
        ASSERT_TRUE(s) << c.url << ": " << reason;
        EXPECT_EQ(s->hostname(), c.host) << c.url;
        EXPECT_EQ(s->username(), c.user) << c.url;
        EXPECT_EQ(s->password(), c.password) << c.url;
        EXPECT_EQ(s->relativePath(), c.path) << c.url;
        EXPECT_EQ(s->port(), c.port) << c.url;
        // Empty fields are left out rather than stored as "".
        for (const auto& [key, value] : s->properties())
            EXPECT_FALSE(value.asString() && value.asString()->empty()) << c.url << " " << key;
    }
}

TEST(TAShortcutTest, BadURLsAreRefusedWithAReasonAndAMaskedLogLine) {
    // One character over the limit, so that a check which lets one too many through shows up.
    const std::string overlongHost = "tamo://" + std::string(TAShortcut::kMaxHostnameLength + 1, 'a');
    // The "/" counts as part of the path, so this many letters make it one over.
    const std::string overlongPath = "tamo://h/" + std::string(TAShortcut::kMaxPathLength, 'p');
    // Each "%" here is also a bad escape, but the table expects the length as the reason: the
    // length is checked before the escapes are.
    const std::string overlongURL = "tamo://h/" + std::string(TAShortcut::kMaxURLLength, '%');
    const std::string overlongPassword = "tamo://u:" + std::string(TAShortcut::kMaxPasswordLength + 1, 'x') + "@h";
    // Joined from pieces because a C string would end at the NUL and lose the "b".
    const std::string rawNul = std::string("tamo://u:hunter2@h/a") + '\0' + "b";
    // Each refusal has to name the right fault, not just happen. "%C0%AF" is an overlong form of
    // "/", which UTF-8 forbids, and the "%2E%2E" parts count as ".." once decoded, so two of them
    // after "/a" climb out of the root.
    const struct {
        std::string url;
        const char* reasonHolds;
    } cases[] = {
        {"http://u:hunter2@h/", "URLs of type 'http'"},
        {"SFTP://h", "URLs of type 'sftp'"},
        {"u:hunter2@h", "URLs of type 'u'"},
        {"no scheme here", "no scheme"},
        {"tamo://", "no host"},
        {"tamo:///Users/bob", "no host"},
        {"tamo:h", "no host"},
        {"tamo://u:hunter2@", "no host"},
        {"tamo://:22", "no host"},
        {"tamo://u:hunter2@h:65536", "between 0 and 65535"},
        {"tamo://h:99999999999999999999999", "between 0 and 65535"},
        {"tamo://h:-1", "not a number"},
        {"tamo://h:22x", "not a number"},
        {"tamo://h:1:2", "not a number"},
        {"tamo://h%00x", "NUL"},
        {"tamo://u:hunter2@h/a%00b", "NUL"},
        {rawNul, "control characters"},
        {"tamo://h h", "spaces"},
        {"tamo://h/\tx", "control characters"},
        {"tamo://h/%zz", "bad percent escape"},
        {"tamo://h/%4", "bad percent escape"},
        {"tamo://h/%", "bad percent escape"},
        {"tamo://h/%FF", "not UTF-8"},
        {"tamo://h/%C0%AF", "not UTF-8"},
        {"tamo://h%0A.example", "control character"},
        {"tamo://b%0Aob@h", "control character"},
        {"tamo://[::1", "not closed"},
        {"tamo://[::1]x", "follows its bracketed host"},
        {"tamo://h/../etc", "leaves the root"},
        {"tamo://h/a/%2E%2E/%2E%2E/etc", "leaves the root"},
        {overlongHost, "longer than 255"},
        {overlongPath, "longer than 4096"},
        {overlongURL, "longer than 16384"},
        {overlongPassword, "longer than 1024"},
    };
    LogCapture log;
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(TAShortcut::shortcutFromURL(c.url, &reason), nullptr) << c.url;
        EXPECT_NE(reason.find(c.reasonHolds), std::string::npos) << c.url << ": " << reason;
    }
    EXPECT_TRUE(log.contains("Tamo cannot handle URLs of type 'http'; it only handles 'tamo' URLs."));
    EXPECT_TRUE(log.contains("tamo://u:********@h:65536"));
    // A URL's raw NUL or newline must not reach the log as it is, or one URL could break up into
    // several lines.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find('\0'), std::string::npos);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

TEST(TAShortcutTest, RedactedURLsMaskOnlyThePassword) {
    // The URL is masked as text, so it works without a scheme and for URLs that don't parse. The
    // login ends at the last "@" before the path: in "bob:p@ss@h" all of "p@ss" goes, while the
    // "@" in "/a:b@c" is left alone. An empty password gets no mask.
    const std::pair<const char*, const char*> cases[] = {
        {"tamo://bob:hunter2@h:22/x", "tamo://bob:********@h:22/x"},
        {"tamo://bob:p@ss@h", "tamo://bob:********@h"},
        {"tamo://bob@h/a:b@c", "tamo://bob@h/a:b@c"},
        {"tamo://bob:@h", "tamo://bob:@h"},
        {"tamo://h", "tamo://h"},
        {"bob:hunter2@h", "bob:********@h"},
        {"//bob:hunter2@h", "//bob:********@h"},
        {"tamo://bob:hunter2@h/\n", "tamo://bob:********@h/%0A"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(TAShortcut::redactedURL(url), shown) << url;
    // A long one is cut (on a character boundary) and its length given.
    const std::string longURL = "tamo://bob:hunter2@h/" + std::string(TAShortcut::kMaxLoggedURLLength, 'x');
    EXPECT_EQ(TAShortcut::redactedURL(longURL),
              "tamo://bob:********@h/" + std::string(TAShortcut::kMaxLoggedURLLength - 22, 'x') + "... (" +
                  std::to_string(longURL.size()) + " bytes in all)");
}

TEST(TAShortcutTest, DescriptionsMaskThePassword) {
    auto s = TAShortcut::shortcutFromURL("tamo://bob:hunter2@h/x");
    ASSERT_TRUE(s);
    const std::string description = s->description();
    EXPECT_EQ(description.find("hunter2"), std::string::npos) << description;
    // The mask shows that the password is still listed, but hidden, not left out.
    EXPECT_NE(description.find(TAShortcutMaskedPassword), std::string::npos) << description;
    EXPECT_NE(description.find("bob"), std::string::npos);
    EXPECT_TRUE(description.starts_with("{TAShortcut @ "));

    // Favourites saved before passwords were stripped: envelopes in a list.
    PlistValue favourites(PlistArray{PlistDictionary{
        {QSPropertyListObjectClassNameKey, "TAShortcut"},
        {QSPropertyListObjectPropertiesKey, PlistDictionary{{"hostname", "h"}, {"password", "hunter2"}}}}});
    // The password sits in a dictionary in a dictionary in a list, so the masking has to go all
    // the way down.
    const std::string shown = TAShortcut::redactedDescription(favourites);
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    EXPECT_NE(shown.find("hostname"), std::string::npos) << shown;
}

struct TextCase {
    std::optional<std::string> bonjour, host, user, path;
    const char* display;
    const char* summaryWithUser;
    const char* summaryWithoutUser;
    const char* filename;
};

TEST(TAShortcutTest, DerivedTexts) {
    // The Bonjour name goes before the host, and an empty text counts as absent. A missing path
    // shows as "Home" and "/" as "Computer" in the file name alone; other paths give their last
    // part, so "Documents/Work/" becomes "Work". A "/" in a name is written as ":" in the file
    // name.
    const TextCase cases[] = {
        {{}, "h", {}, {}, "h", "h", "h", "h - Home.TamoShortcut"},
        {{}, "h", "u", "/", "h", "h: \"/\" (u)", "h: \"/\"", "h - Computer (u).TamoShortcut"},
        {"Bob's Mac", "h", "u", "Documents/Work/", "Bob's Mac", "Bob's Mac: \"Work\" (u)", "Bob's Mac: \"Work\"",
         "Bob's Mac - Work (u).TamoShortcut"},
        {{}, {}, {}, {}, "Untitled Shortcut", "Untitled Shortcut", "Untitled Shortcut",
         "Untitled Shortcut - Home.TamoShortcut"},
        {"", "h", "", "", "h", "h", "h", "h - Home.TamoShortcut"},
        // A suggested name is one name, whatever the parts hold.
        {"a/b", {}, "x/y", "/srv/c", "a/b", "a/b: \"c\" (x/y)", "a/b: \"c\"", "a:b - c (x:y).TamoShortcut"},
    };
    for (const auto& c : cases) {
        auto s = TAShortcut::shortcut();
        s->setRendezvousName(c.bonjour);
        s->setHostname(c.host);
        s->setUsername(c.user);
        s->setRelativePath(c.path);
        EXPECT_EQ(s->displayName(), c.display);
        EXPECT_EQ(s->isRendezvousShortcut(), c.bonjour && !c.bonjour->empty()) << c.display;
        // With neither name set this gives an empty text, where displayName gives "Untitled
        // Shortcut".
        EXPECT_EQ(s->bonjourNameOrHostname(), s->isRendezvousShortcut() ? *c.bonjour : c.host.value_or(""));
        EXPECT_EQ(s->summaryTextIncludingUsername(true), c.summaryWithUser);
        EXPECT_EQ(s->summaryTextWithoutUsername(), c.summaryWithoutUser);
        EXPECT_EQ(s->suggestedFilename(), c.filename);
    }
}

TEST(TAShortcutTest, EqualityIgnoresTheUuidCopiesKeepIt) {
    auto a = TAShortcut::shortcutFromURL("tamo://bob:pw@h/x");
    auto b = TAShortcut::shortcutFromURL("tamo://bob:pw@h/x");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->uuid(), b->uuid());
    EXPECT_TRUE(a->isEqual(*b));
    b->setPort(22);
    EXPECT_FALSE(a->isEqual(*b));

    // A copy shares the uuid and keeps the password, but owns its properties: the new host does
    // not reach the original.
    auto copy = a->copy();
    EXPECT_EQ(copy->uuid(), a->uuid());
    EXPECT_EQ(copy->password(), "pw");
    copy->setHostname("other");
    EXPECT_EQ(a->hostname(), "h");

    // Same single property, but not a TAShortcut: isEqual looks at the kind of object as well.
    QSPropertyListObject plain;
    plain.setProperty(PlistValue("h"), TAShortcutHostnameKey);
    auto onlyHost = TAShortcut::shortcut();
    onlyHost->setHostname("h");
    EXPECT_FALSE(onlyHost->isEqual(plain));
}

TEST(TAShortcutTest, StoredFormsLeaveThePasswordOutAndOldOnesStillGiveIt) {
    auto s = TAShortcut::shortcutFromURL("tamo://bob:hunter2@h:2222/x");
    ASSERT_TRUE(s);
    auto dictionary = s->toDictionary();
    ASSERT_TRUE(dictionary);
    // The stored form is an outer dictionary with the class name and a nested dictionary of
    // properties, so the password has to be looked for in the inner one.
    const PlistValue envelope(*dictionary);
    EXPECT_EQ(*envelope.objectForKey(QSPropertyListObjectClassNameKey), PlistValue("TAShortcut"));
    const PlistValue* properties = envelope.objectForKey(QSPropertyListObjectPropertiesKey);
    ASSERT_TRUE(properties);
    // The key itself is missing; a masked or blank value could be read back as the password.
    EXPECT_EQ(properties->objectForKey(TAShortcutPasswordKey), nullptr);
    EXPECT_EQ(*properties->objectForKey(TAShortcutUsernameKey), PlistValue("bob"));
    EXPECT_EQ(s->password(), "hunter2");  // the shortcut in use keeps it

    auto data = s->toData();
    ASSERT_TRUE(data);
    EXPECT_FALSE(bytesContain(*data, "hunter2"));
    auto back = TAShortcut::fromData(data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->uuid(), s->uuid());
    EXPECT_EQ(back->password(), std::nullopt);
    // Unlike the uuid, the password counts in isEqual, so it is taken off here before the
    // comparison.
    s->setPassword(std::nullopt);
    EXPECT_TRUE(back->isEqual(*s));

    // A favourite stored by an older version, password and all.
    PlistDictionary old = *dictionary;
    // emplace adds a key that is absent and would not replace one, so this relies on toDictionary
    // having left the password out. Reading does not strip it; writing does.
    old[QSPropertyListObjectPropertiesKey].asDictionary()->emplace(TAShortcutPasswordKey, "old-secret");
    auto fromOld = TAShortcut::fromDictionary(PlistValue(old));
    ASSERT_TRUE(fromOld);
    EXPECT_EQ(fromOld->password(), "old-secret");
    EXPECT_EQ(fromOld->port(), 2222);
}

TEST(TAShortcutTest, ShortcutFileIsWrittenPrivateStampedAndReadBack) {
    TempDir dir;
    const std::string path = dir / "h - x (bob).TamoShortcut";
    // An earlier, readable file of the same name is replaced, not reused.
    dir.writeFile("h - x (bob).TamoShortcut", std::string("old"));
    // Readable by others on purpose: had the old file been written into, the 0644 would stay and
    // the 0600 check below would fail.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    auto s = TAShortcut::shortcutFromURL("tamo://bob:hunter2@h:2222/x");
    ASSERT_TRUE(s);
    s->setComments("a note");
    QSError error;
    ASSERT_TRUE(s->writeToFile(path, &error)) << error.description();

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 07777 drops the file type bits and keeps the permission, set-id and sticky bits, so none of
    // the latter may be set.
    EXPECT_EQ(st.st_mode & 07777, 0600);
    tamo::files::FinderInfo info{};
    ASSERT_TRUE(tamo::files::readFinderInfo(path, info).ok());
    EXPECT_EQ(tamo::files::typeCodeOf(info), fourCC("TAsc"));
    EXPECT_EQ(tamo::files::creatorCodeOf(info), fourCC("Tamo"));
    EXPECT_FALSE(bytesContain(tamo::testing::readFileBytes(path), "hunter2"));

    auto back = TAShortcut::fromFile(path, &error);
    ASSERT_TRUE(back) << error.description();
    EXPECT_EQ(back->uuid(), s->uuid());
    EXPECT_EQ(back->hostname(), "h");
    EXPECT_EQ(back->username(), "bob");
    EXPECT_EQ(back->port(), 2222);
    EXPECT_EQ(back->relativePath(), "/x");
    EXPECT_EQ(back->comments(), "a note");
    EXPECT_EQ(back->password(), std::nullopt);
}

TEST(TAShortcutTest, OldShortcutFileWithAPasswordIsStillRead) {
    TempDir dir;
    // As older versions wrote it (here in the XML form, which readers accept too).
    const PlistValue envelope(PlistDictionary{
        {QSPropertyListObjectUUIDKey, "0C7B6A0E-5D1F-4C62-9E55-2C0B5E8F1A11"},
        {QSPropertyListObjectClassNameKey, "TAShortcut"},
        {QSPropertyListObjectPropertiesKey,
         PlistDictionary{{"hostname", "h"}, {"username", "bob"}, {"password", "old-secret"}, {"port", 22}}}});
    // The envelope is put together by hand because writeToFile would leave the password out.
    const std::string path = dir.writeFile("old.TamoShortcut", writeXMLPropertyList(envelope));

    QSError error;
    auto s = TAShortcut::fromFile(path, &error);
    ASSERT_TRUE(s) << error.description();
    // The uuid comes from the file; a fresh one would make it a different shortcut on each
    // reading.
    EXPECT_EQ(s->uuid(), "0C7B6A0E-5D1F-4C62-9E55-2C0B5E8F1A11");
    EXPECT_EQ(s->password(), "old-secret");
    EXPECT_EQ(s->port(), 22);

    // Saved again, the password is gone from the file.
    ASSERT_TRUE(s->writeToFile(path, &error)) << error.description();
    EXPECT_FALSE(bytesContain(tamo::testing::readFileBytes(path), "old-secret"));
}

TEST(TAShortcutTest, FilesThatHoldNoShortcutOrCannotBeWrittenFail) {
    TempDir dir;
    QSError error;
    EXPECT_EQ(TAShortcut::fromFile(dir / "missing.TamoShortcut", &error), nullptr);
    EXPECT_EQ(error.code(), QSPropertyListObject::kErrorCode);

    const std::string plainPath = dir / "plain.TamoShortcut";
    // A valid file of the base class: it can be read as a property list, so the refusal must come
    // from what kind of object it holds.
    ASSERT_TRUE(QSPropertyListObject().writeToFile(plainPath));
    // Cleared because the failure before left the same code, and the code check below would pass
    // on it even if fromFile set nothing.
    error = {};
    EXPECT_EQ(TAShortcut::fromFile(plainPath, &error), nullptr);
    EXPECT_EQ(error.domain(), QSPropertyListObjectErrorDomain);
    EXPECT_EQ(error.code(), QSPropertyListObject::kErrorCode);
    EXPECT_NE(error.localizedFailureReason().value_or("").find("not a shortcut"), std::string::npos);

    auto s = TAShortcut::shortcutFromURL("tamo://h");
    ASSERT_TRUE(s);
    error = {};
    // The folder is not made on the way, and the cause is reported in the POSIX domain, not the
    // property list one.
    EXPECT_FALSE(s->writeToFile(dir / "no such folder/x.TamoShortcut", &error));
    EXPECT_EQ(error.domain(), QSPOSIXErrorDomain);
    // The length 3 keeps the NUL in the name. A system call would stop at it and write to "a", so
    // the name has to be refused.
    EXPECT_FALSE(s->writeToFile(dir / std::string("a\0b", 3), &error));
}

}  // namespace
