/*
 * Checks the operations on single items (rename, move, copy, remove, trash) and the helpers around
 * them: path checks, free names, error codes, dates and catalog information. The parameterized
 * fixture runs its tests with metadata in extended attributes and again with sidecars forced,
 * while the plain tests use the default form. Each test that touches the disk works in its own
 * temporary folder and wraps its paths with cp where an operation takes a checked path.
 * makeMacFile and expectMacFile share fixed contents, so a file can be followed through several
 * operations.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/files/CatalogInfo.h"
#include "platform/files/FileOperations.h"
#include "platform/files/FreeNames.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/Trash.h"
#include "testing/CheckedPaths.h"
#include "testing/ScopedEnv.h"
#include "testing/TempDir.h"

namespace tf = tamo::files;
using tamo::testing::cp;
using tamo::testing::readFileString;
using tamo::testing::ScopedEnv;
using tamo::testing::TempDir;

namespace {

using tamo::testing::pathExists;

// A file with a fork, a comment and Finder information.
std::string makeMacFile(const TempDir& dir, const std::string& relative) {
    const std::string file = dir.writeFile(relative, "data fork");
    const std::string fork = "resource fork bytes";
    EXPECT_TRUE(tf::writeResourceFork(file, 0, std::span(reinterpret_cast<const std::uint8_t*>(fork.data()), fork.size())));
    EXPECT_TRUE(tf::writeComment(file, "a comment"));
    tf::FinderInfo info{};
    tf::setTypeCode(info, 0x54455854);
    EXPECT_TRUE(tf::writeFinderInfo(file, info));
    return file;
}

// Compares with the literals in makeMacFile, so a change there has to be repeated here. A failed
// assertion leaves this helper but not the calling test.
void expectMacFile(const std::string& file) {
    EXPECT_EQ(readFileString(file), "data fork");
    std::vector<std::uint8_t> fork;
    ASSERT_TRUE(tf::readResourceFork(file, 0, 100, fork));
    EXPECT_EQ(std::string(fork.begin(), fork.end()), "resource fork bytes");
    std::string comment;
    ASSERT_TRUE(tf::readComment(file, comment));
    EXPECT_EQ(comment, "a comment");
    tf::FinderInfo info{};
    ASSERT_TRUE(tf::readFinderInfo(file, info));
    EXPECT_EQ(tf::typeCodeOf(info), 0x54455854u);
}

class FileOperationsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        tf::setForceSidecarStore(GetParam());
    }
    void TearDown() override { tf::setForceSidecarStore(false); }
    // Declared before dataHome_, whose initial value is built from it; members are also destroyed
    // in reverse, so the override ends while the folder still exists.
    TempDir dir;
    // The trash goes to a home of the test's own.
    ScopedEnv dataHome_{"XDG_DATA_HOME", dir / "share"};
};

TEST_P(FileOperationsTest, EveryOperationCarriesTheSidecar) {
    // The steps form a chain, each starting where the one before left the file: a/item.txt,
    // a/renamed.txt, b/moved.txt, then a copy of the whole folder as c. One failing step therefore
    // upsets those after it.
    const std::string a = makeMacFile(dir, "a/item.txt");
    dir.makeDir("b");

    std::string renamed;
    ASSERT_TRUE(tf::renameItem(cp(a), "renamed.txt", &renamed));
    // Has weight in the sidecar form, where a rename has to take the "._" file along; a leftover
    // would be an orphan that blocks the old name.
    EXPECT_FALSE(pathExists(dir / "a/._item.txt"));
    expectMacFile(renamed);

    ASSERT_TRUE(tf::moveItem(cp(renamed), cp(dir / "b/moved.txt")));
    EXPECT_FALSE(pathExists(dir / "a/._renamed.txt"));
    expectMacFile(dir / "b/moved.txt");

    ASSERT_TRUE(tf::copyItem(cp(dir / "b"), cp(dir / "c")));
    expectMacFile(dir / "c/moved.txt");
    // Checked again after the copy, since reading the source must not change or take its metadata.
    expectMacFile(dir / "b/moved.txt");

    std::string trashed;
    ASSERT_TRUE(tf::trashItem(cp(dir / "c/moved.txt"), &trashed));
    EXPECT_FALSE(pathExists(dir / "c/moved.txt"));
    EXPECT_FALSE(pathExists(dir / "c/._moved.txt"));
    // The trash was empty, so the item keeps its name there; its folder follows from the
    // XDG_DATA_HOME set by the fixture.
    EXPECT_EQ(trashed, dir / "share/Trash/files/moved.txt");
    expectMacFile(trashed);

    ASSERT_TRUE(tf::removeItem(cp(dir / "b")));
    EXPECT_FALSE(pathExists(dir / "b"));
    EXPECT_FALSE(pathExists(dir / "._b"));
}

TEST_P(FileOperationsTest, LockedItemsAreRefusedAndNothingChanges) {
    const std::string file = dir.writeFile("f/locked.txt", "x");
    ASSERT_TRUE(tf::writeLocked(file, true));
    EXPECT_EQ(tf::renameItem(cp(file), "other").code, tf::kFLckdErr);
    EXPECT_EQ(tf::moveItem(cp(file), cp(dir / "elsewhere")).code, tf::kFLckdErr);
    EXPECT_EQ(tf::removeItem(cp(file)).code, tf::kFLckdErr);
    // A folder holding a locked item is not deleted in part.
    dir.writeFile("f/plain.txt", "y");
    // plain.txt is the witness: had the removal deleted as it went, it could be gone by the time
    // the locked file was met. The tree has to be searched for locks before anything is deleted.
    EXPECT_EQ(tf::removeItem(cp(dir / "f")).code, tf::kFLckdErr);
    EXPECT_TRUE(pathExists(dir / "f/plain.txt"));
    EXPECT_EQ(tf::trashItem(cp(file)).code, tf::kFLckdErr);
    EXPECT_TRUE(pathExists(file));
    // A copy of a locked item is locked too.
    ASSERT_TRUE(tf::copyItem(cp(file), cp(dir / "copy.txt")));
    EXPECT_TRUE(tf::isLocked(dir / "copy.txt"));
}

INSTANTIATE_TEST_SUITE_P(Forms, FileOperationsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sidecar" : "Xattr"; });

TEST(FileOperations, NothingIsReplacedAndFoldersNeverGoIntoThemselves) {
    TempDir dir;
    const std::string a = dir.writeFile("a.txt", "a");
    const std::string b = dir.writeFile("b.txt", "b");
    // The operations run while this array is being filled, from top to bottom, and the loop below
    // only compares their answers. The order matters: the row that moves a folder creates "f", and
    // the next row copies it.
    struct {
        const char* what;
        tf::FilesResult result;
        std::int16_t code;
    } cases[] = {
        {"move onto an item", tf::moveItem(cp(a), cp(b)), tf::kDupFNErr},
        {"rename onto an item", tf::renameItem(cp(a), "b.txt"), tf::kDupFNErr},
        {"copy onto an item", tf::copyItem(cp(a), cp(b)), tf::kDupFNErr},
        {"move a folder into itself", tf::moveItem(cp(dir.makeDir("f")), cp(dir / "f/g/inner")), tf::kBadMovErr},
        {"copy a folder into itself", tf::copyItem(cp(dir / "f"), cp(dir / "f/copy")), tf::kBadMovErr},
        {"a name with a slash", tf::renameItem(cp(a), "x/y"), tf::kBdNamErr},
        {"a missing item", tf::moveItem(cp(dir / "missing"), cp(dir / "z")), tf::kFnfErr},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result.code, c.code) << c.what;
    // Both files still hold their own letter after all the refused calls, so neither was
    // overwritten or moved.
    EXPECT_EQ(readFileString(b), "b");
    EXPECT_EQ(readFileString(a), "a");

    // An orphan "._" file in the way keeps another item's metadata from mixing in.
    dir.writeFile("._c.txt", "stray");
    EXPECT_EQ(tf::moveItem(cp(a), cp(dir / "c.txt")).code, tf::kDupFNErr);
    EXPECT_FALSE(tf::isHiddenSidecar(dir.path(), "._c.txt")) << "without its item it is an ordinary file";
    // Beside its item, only an AppleDouble file is a sidecar; a user's own
    // "._" file is an item of its own.
    dir.writeFile("._a.txt", "");
    EXPECT_FALSE(tf::isHiddenSidecar(dir.path(), "._a.txt"));
    ::unlink((dir / "._a.txt").c_str());
    // The user's own file was unlinked just before, so the same name changes its answer only
    // because a.txt now has a fork.
    ASSERT_TRUE(tf::writeResourceFork(dir / "a.txt", 0, std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(tf::isHiddenSidecar(dir.path(), "._a.txt"));
}

// A path cut short at a NUL byte would name another item: no value holds one.
TEST(CheckedPath, RefusesANulByteAnywhere) {
    // The explicit lengths are needed because a string built from a bare literal would stop at the
    // first NUL. The rows put it in the middle, alone and at the end.
    for (const std::string& bad : {std::string("a\0b", 3), std::string("\0", 1), std::string("/x/\0", 5)}) {
        EXPECT_FALSE(tf::CheckedPath::from(bad));
        EXPECT_FALSE(tf::isSafePathComponent(bad));
    }
    // The check looks for NUL and nothing else here: an empty path, a bare slash, spaces and UTF-8
    // letters all come back unchanged.
    for (const char* good : {"", "/", "a b/c", "/x/\xC3\xA9"}) {
        const auto checked = tf::CheckedPath::from(good);
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->str(), good);
    }
    EXPECT_EQ(tf::pathHoldsNul().code, tf::kBdNamErr);
}

TEST(FileOperations, MoveToFreeNameNumbersTheName) {
    TempDir dir;
    dir.writeFile("to/x.txt", "taken");
    dir.writeFile("to/x 2.txt", "taken");
    std::string where;
    // With "x.txt" and "x 2.txt" taken, the first free name is "x 3.txt". The number goes before
    // the extension, and counting starts at 2, as "x 1.txt" was free and yet not chosen.
    ASSERT_TRUE(tf::moveItemToFreeName(cp(dir.writeFile("x.txt", "new")), cp(dir / "to"), cp("x.txt"), &where));
    EXPECT_EQ(where, dir / "to/x 3.txt");
    EXPECT_EQ(readFileString(where), "new");
}

TEST(FileOperations, CopyKeepsDatesModeAndCreationDateButNeverSetuid) {
    TempDir dir;
    const std::string file = dir.writeFile("tool", "#!/bin/sh\n");
    ASSERT_EQ(::chmod(file.c_str(), 04755), 0);
    // Given to the source explicitly, so the copy can show the same value only if it was carried
    // over and not taken from the moment of copying.
    ASSERT_TRUE(tf::writeCreationDate(file, 946684800000));
    ASSERT_TRUE(tf::copyItem(cp(file), cp(dir / "copy")));
    struct stat st;
    ASSERT_EQ(::lstat((dir / "copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    std::int64_t created = 0;
    ASSERT_TRUE(tf::creationDateOf(dir / "copy", created));
    EXPECT_EQ(created, 946684800000);
}

TEST(Trash, InfoFilesRecordWhereItemsCameFrom) {
    TempDir dir;
    // Held in an optional so that the override can end before the checks, which need only paths
    // under `dir`.
    std::optional<ScopedEnv> dataHome(std::in_place, "XDG_DATA_HOME", dir / "share");
    dir.writeFile("docs/a b%.txt", "1");
    std::string first, second;
    ASSERT_TRUE(tf::trashItem(cp(dir / "docs/a b%.txt"), &first));
    dir.writeFile("docs/a b%.txt", "2");
    ASSERT_TRUE(tf::trashItem(cp(dir / "docs/a b%.txt"), &second));
    dataHome.reset();

    EXPECT_EQ(first, dir / "share/Trash/files/a b%.txt");
    // The second item of the same name is numbered, and its information file below bears the
    // numbered name too, which is how the two are paired.
    EXPECT_EQ(second, dir / "share/Trash/files/a b% 2.txt");
    const std::string info = readFileString(dir / "share/Trash/info/a b% 2.txt.trashinfo");
    // The information file records the path with symbolic links resolved, and the temporary folder
    // may lie behind one. realpath allocates the result, which is copied into a string before it
    // is freed.
    char* real = ::realpath(dir.path().c_str(), nullptr);
    const std::string expectedPath = tf::percentEncodePath(std::string(real) + "/docs/a b%.txt");
    ::free(real);
    // rfind with position 0 tests for a prefix, which leaves out the date that differs on each
    // run.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + expectedPath + "\nDeletionDate=", 0), 0u) << info;
    // Guards the expectation itself, as it comes from the same encoder: the space must become %20
    // and the percent sign %25.
    EXPECT_NE(expectedPath.find("a%20b%25.txt"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::lstat((dir / "share/Trash").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FreeNames, BudgetsCountUtf8Bytes) {
    const std::string ascii300(300, 'a');
    // A name that is too long is cut and marked with an ellipsis, which takes three bytes in
    // UTF-8: 246 letters + 3 + 6 for " 2.txt" make 255. The extension survives the cut. A leading
    // dot begins no extension, so ".profile" gets its number at the end.
    struct {
        std::string name;
        int n;
        std::string expected;
    } cases[] = {
        {"a.txt", 2, "a 2.txt"},
        {"folder", 12, "folder 12"},
        {".profile", 2, ".profile 2"},
        {ascii300 + ".txt", 2, std::string(246, 'a') + "\xE2\x80\xA6" + " 2.txt"},
        // 200 two-byte letters are 400 bytes: cut on a letter boundary.
        {[] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
             return s;
         }(),
         2,
         [] {
             // 125 letters of two bytes make 250; the ellipsis adds three and " 2" adds two, 255
             // in all.
             std::string s;
             for (int i = 0; i < 125; ++i) s += "\xC3\xA9";
             return s + "\xE2\x80\xA6 2";
         }()},
    };
    for (const auto& c : cases) {
        const std::string got = tf::freeNameCandidate(c.name, c.n);
        EXPECT_EQ(got, c.expected) << c.name.substr(0, 20);
        EXPECT_LE(got.size(), tf::kMaxNameBytes);
    }
}

TEST(MacErrors, ErrnoTable) {
    // Several errors share one code, and 0 maps to -36 like EIO, so no input in the table gives a
    // code that reads as success.
    struct {
        int err;
        std::int16_t code;
    } cases[] = {{ENOENT, -43},       {EEXIST, -48},  {EISDIR, -48}, {EACCES, -5000}, {EPERM, -5000},
                 {ENOSPC, -34},       {EDQUOT, -34},  {EROFS, -44},  {EBUSY, -47},    {ENOTEMPTY, -47},
                 {ENAMETOOLONG, -37}, {ENOTDIR, -120}, {EIO, -36},   {ELOOP, -36},    {0, -36}};
    for (const auto& c : cases) EXPECT_EQ(tf::macErrorFromErrno(c.err), c.code) << c.err;
    // The second argument replaces the code for refused access: -54 here where the table above has
    // -5000.
    EXPECT_EQ(tf::macErrorFromErrno(EACCES, tf::kPermErr), -54);
    EXPECT_EQ(tf::macErrorFromErrno(EPERM, tf::kPermErr), -54);
}

// A failed call that left errno at 0 is still a failure.
TEST(MacErrors, FailureWithoutErrnoIsNoSuccess) {
    // The text passed in becomes the start of the message, and a fixed phrase stands where the
    // system's reason would be.
    const auto r = tf::FilesResult::fromErrno(0, "Cannot write x");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.code, tf::kIoErr);
    EXPECT_EQ(r.message, "Cannot write x: the system gave no reason");
}

TEST(CatalogInfo, DatesThroughThe1904Epoch) {
    // The date holds the high part of the seconds since 1904, their low 32 bits and a fraction in
    // 1/65536 of a second. 2082844800 seconds lie between 1904 and 1970, so 0 ms gives exactly
    // that number. Half a second gives 32768, and 2^32 seconds carry into the high part as {1, 0,
    // 0}.
    struct {
        std::int64_t ms;
        tf::UTCDateTime date;
    } cases[] = {
        {0, {0, 2082844800u, 0}},
        {-2082844800000, {}},  // 1904 itself is the "no date" value
        {(3000000000LL - 2082844800LL) * 1000 + 500, {0, 3000000000u, 32768}},
        {(0x100000000LL - 2082844800LL) * 1000, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tf::utcDateTimeFromMilliseconds(c.ms), c.date) << c.ms;
        // The way back is skipped for the zero date, which stands for no date and so yields no
        // milliseconds, as checked after the loop.
        if (!c.date.isZero()) {
            EXPECT_EQ(tf::millisecondsFromUTCDateTime(c.date), c.ms);
        }
    }
    EXPECT_FALSE(tf::millisecondsFromUTCDateTime({}));
    // One second earlier than the epoch gives the zero date too, instead of wrapping round to a
    // huge number of seconds.
    EXPECT_TRUE(tf::utcDateTimeFromMilliseconds(-2082844801000).isZero()) << "before 1904";
}

TEST(CatalogInfo, ReadsAndWritesThroughTheStore) {
    TempDir dir;
    const std::string file = dir.writeFile("f", "12345");
    const std::string fork = "rsrc";
    ASSERT_TRUE(tf::writeResourceFork(file, 0, std::span(reinterpret_cast<const std::uint8_t*>(fork.data()), 4)));
    tf::CatalogInfo info;
    // One byte is set in each array; comparing whole arrays below also shows that the other bytes
    // stayed zero and that the two were not swapped.
    info.finderInfo[0] = 'T';
    info.extFinderInfo[8] = 0x80;
    info.createDate = tf::utcDateTimeFromMilliseconds(1000000000000);
    info.contentModDate = tf::utcDateTimeFromMilliseconds(1100000000000);
    info.mode = 06640;
    // The lock goes in with the dates, the mode and the Finder information in one call, and all of
    // them must still read back.
    info.nodeFlags = tf::kFSNodeLockedMask;
    ASSERT_TRUE(tf::setCatalogInfo(file, tf::kFSCatInfoSettableInfo, info));

    tf::CatalogInfo back;
    ASSERT_TRUE(tf::getCatalogInfo(file, tf::kFSCatInfoGettableInfo, back, true));
    EXPECT_EQ(back.finderInfo, info.finderInfo);
    EXPECT_EQ(back.extFinderInfo, info.extFinderInfo);
    EXPECT_EQ(back.createDate, info.createDate);
    EXPECT_EQ(back.contentModDate, info.contentModDate);
    EXPECT_EQ(back.mode & 07777, 0640) << "setuid and setgid never come from catalog information";
    EXPECT_EQ(back.nodeFlags & tf::kFSNodeLockedMask, tf::kFSNodeLockedMask);
    // 5 bytes of "12345" in the data fork and 4 of "rsrc" in the resource fork, each counted
    // apart.
    EXPECT_EQ(back.dataLogicalSize, 5u);
    EXPECT_EQ(back.rsrcLogicalSize, 4u);

    // A folder's item count leaves out sidecars.
    dir.writeFile("d/one", "1");
    ASSERT_TRUE(tf::writeResourceFork(dir / "d/one", 0, std::span(reinterpret_cast<const std::uint8_t*>(fork.data()), 4)));
    ASSERT_TRUE(tf::getCatalogInfo(dir / "d", tf::kFSCatInfoValence | tf::kFSCatInfoDataSizes, back, false));
    EXPECT_EQ(back.valence, 1u);
    // `back` still held 5 from the file above, so the call has to write a zero for a folder and
    // not leave the field alone.
    EXPECT_EQ(back.dataLogicalSize, 0u);
    EXPECT_EQ(tf::getCatalogInfo(dir / "nothing", tf::kFSCatInfoNodeFlags, back, false).code, tf::kFnfErr);
}

}  // namespace
