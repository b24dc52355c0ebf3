/*
 * Runs the file manager's helpers on real files in temporary folders: free names, sizes, links and
 * aliases, Finder information, the trash and change notices. Several tests prepare or check an
 * item through the platform file layer, so the two layers must agree on what is stored. Failures
 * come back in different forms, depending on the call: false, -1 for a size, a Mac error code
 * beside an output string, or an exception.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/OrrowfellFinderFreaker.h"
#include "foundation/QSException.h"
#include "foundation/QSFileManager.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "testing/ScopedEnv.h"
#include "testing/TempDir.h"

namespace tf = tamo::files;
using tamo::testing::TempDir;

namespace {

// Gives the file a resource fork of the wanted size. A failed assertion here leaves this helper
// but not the test that called it, which goes on to its own checks.
void writeFork(const std::string& path, std::size_t size) {
    std::vector<std::uint8_t> fork(size, 0x5A);
    ASSERT_TRUE(tf::writeResourceFork(path, 0, fork));
}

TEST(QSFileManager, FreeNames) {
    TempDir dir;
    dir.writeFile("a.txt", "");
    dir.writeFile("a 2.txt", "");
    // The number goes before the extension and starts at 2. Since "a 2.txt" exists, 3 is the first
    // free one.
    EXPECT_EQ(QSFileManager::incrementPathUntilUnique(dir / "a.txt"), dir / "a 3.txt");
    EXPECT_EQ(QSFileManager::incrementPathUntilUnique(dir / "free.txt"), dir / "free.txt");
    // A stray sidecar name counts as taken.
    dir.writeFile("._b", "");
    EXPECT_EQ(QSFileManager::incrementPathUntilUnique(dir / "b"), dir / "b 2");

    // The first argument supplies the wanted name and the second the folder in which it must be
    // free.
    auto variant = QSFileManager::uniquePathForRename(dir / "a.txt", dir.path());
    EXPECT_EQ(variant, "a 3.txt") << "a bare name, never a path";
    dir.writeFile("dest/a 3.txt", "");
    // The destination holds "a 3.txt" but no "a.txt", so the name stays as it is, although it is
    // taken in the source folder.
    EXPECT_EQ(QSFileManager::uniquePathForRename(dir / "a.txt", dir / "dest"), "a.txt");

    const std::string first = QSFileManager::uniqueFilenameAtPath(dir.path());
    const std::string second = QSFileManager::uniqueFilenameAtPath(dir.path(), "plist");
    EXPECT_NE(first, second);
    // Without an extension the name must not end in a bare dot.
    EXPECT_NE(first.back(), '.');
    EXPECT_EQ(second.substr(second.size() - 6), ".plist");
    // The ellipsis counts as one of the four characters although it takes three bytes in UTF-8, so
    // three letters remain. Text that fits the limit is not cut.
    EXPECT_EQ(qsfilemanager_left("abcdef", 4, true), "abc\xE2\x80\xA6");
    EXPECT_EQ(qsfilemanager_left("abcdef", 4, false), "abcd");
    EXPECT_EQ(qsfilemanager_left("abcdef", 6, true), "abcdef");
}

TEST(QSFileManager, SizesCountBothForksAndFailLoudly) {
    TempDir dir;
    const std::string file = dir.writeFile("f/file", std::string(10, 'd'));
    // With the 10 data bytes this makes 296 for the whole file.
    writeFork(file, 286);
    dir.writeFile("f/sub/five", "12345");
    ASSERT_EQ(::symlink("file", (dir / "f/link").c_str()), 0);
    EXPECT_EQ(QSFileManager::sizeOfFile(file), 296);
    EXPECT_EQ(QSFileManager::sizeOfDataFork(file), 10);
    // A folder answers 0 here, which differs from the -1 of a missing item; its contents are
    // counted by sizeOfFolder.
    EXPECT_EQ(QSFileManager::sizeOfFile(dir / "f"), 0);
    EXPECT_EQ(QSFileManager::sizeOfFile(dir / "missing"), -1);
    // The link is not followed: its size is the length of its target text, "file".
    EXPECT_EQ(QSFileManager::sizeOfFile(dir / "f/link"), 4);
    // 296 + 5 + the link's 4; the sidecar is counted once, with its item.
    EXPECT_EQ(QSFileManager::sizeOfFolder(dir / "f"), 305);
    EXPECT_EQ(QSFileManager::sizeOfFolder(dir / "missing"), -1);
    // Root can enter a folder whatever its mode, so the check would fail there. The mode is put
    // back afterwards so that the temporary folder can be removed.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod((dir / "f/sub").c_str(), 0), 0);
        EXPECT_EQ(QSFileManager::sizeOfFolder(dir / "f"), -1) << "a folder that cannot be walked has no size";
        ::chmod((dir / "f/sub").c_str(), 0755);
    }
}

TEST(QSFileManager, HumanReadableSizes) {
    // Kilobytes are cut to whole numbers, so 1048575 bytes, just under 1024 KB, show as 1023 KB.
    // Megabytes and above are rounded to two decimals. The unit is chosen from the byte count
    // before rounding, which is why one byte below a gigabyte reads 1024.00 MB and not 1.00 GB.
    struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 bytes"},         {1, "1 byte"},           {1023, "1023 bytes"},
                 {1024, "1 KB"},         {1048575, "1023 KB"},    {1048576, "1.00 MB"},
                 {1073741823, "1024.00 MB"}, {1ull << 30, "1.00 GB"}, {1ull << 40, "1.00 TB"}};
    for (const auto& c : cases) EXPECT_EQ(QSFileManager::humanReadableSize(c.bytes), c.text) << c.bytes;
}

TEST(QSFileManager, AliasesPathsAndFolders) {
    TempDir dir;
    const std::string file = dir.writeFile("real/file", "x");
    std::string out = "untouched";
    EXPECT_EQ(QSFileManager::resolveTrailingAlias(file, out), 0);
    EXPECT_EQ(out, file);
    // The marker text shows that a failed call leaves the output string alone.
    out = "untouched";
    EXPECT_EQ(QSFileManager::resolveTrailingAlias(dir / "missing", out), -43);
    EXPECT_EQ(out, "untouched");
    // The Finder flag by itself makes the file count as an alias; its contents are still the plain
    // "x".
    tf::FinderInfo alias{};
    tf::setFinderFlags(alias, tf::kFinderFlagIsAlias);
    ASSERT_TRUE(tf::writeFinderInfo(file, alias));
    EXPECT_EQ(QSFileManager::resolveTrailingAlias(file, out), -43) << "aliases cannot be resolved here";
    // The same condition that gives an error code above is raised as an exception by this call.
    EXPECT_THROW(QSFileManager::resolvedPathFromPath(file), TAInternalInconsistencyException);

    // The target is relative, so it is looked up from the link's own folder. A link to a folder
    // counts as a folder only when the second argument asks to follow it.
    ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
    EXPECT_TRUE(QSFileManager::symlinkExistsAtPath(dir / "link"));
    EXPECT_FALSE(QSFileManager::directoryExistsAtPath(dir / "link"));
    EXPECT_TRUE(QSFileManager::directoryExistsAtPath(dir / "link", true));

    // /a/b/c/file where b is a plain file: nothing is made below it.
    dir.writeFile("a/b", "plain");
    EXPECT_FALSE(QSFileManager::createPathToFile(dir / "a/b/c/file"));
    // The last part of the path is taken as the file's name, and the missing folders above it are
    // made in one call.
    EXPECT_TRUE(QSFileManager::createPathToFile(dir / "n/e/w/file"));
    EXPECT_TRUE(QSFileManager::directoryExistsAtPath(dir / "n/e/w"));

    std::string volume;
    EXPECT_EQ(QSFileManager::pathToVolumeContainingFile(file, volume), 0);
    EXPECT_FALSE(volume.empty());
}

TEST(QSFileManager, FinderInformationOperations) {
    TempDir dir;
    const std::string file = dir.writeFile("tool", "x");
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(QSFileManager::makeFileExecutable(file));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Starting from an explicit 0644 keeps the umask out of the result; execute permission is
    // added for owner, group and others.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    ASSERT_TRUE(QSFileManager::setMacTypeAndCreator(fourCC("APPL"), fourCC("Tamo"), file));
    // Changing the creator must keep the type set one line earlier, so the reads below expect APPL
    // together with ttxt.
    ASSERT_TRUE(QSFileManager::setMacCreator(fourCC("ttxt"), file));
    EXPECT_EQ(QSFileManager::setIsBundle(file), 0);
    EXPECT_EQ(QSFileManager::setIsBundle(file), 0) << "already set: nothing written";
    tf::FinderInfo info{};
    ASSERT_TRUE(tf::readFinderInfo(file, info));
    EXPECT_EQ(tf::typeCodeOf(info), fourCC("APPL"));
    EXPECT_EQ(tf::creatorCodeOf(info), fourCC("ttxt"));
    // Comparing the whole flag word shows that the bundle bit was set and no other bit came with
    // it.
    EXPECT_EQ(tf::finderFlagsOf(info), tf::kFinderFlagHasBundle);
    EXPECT_FALSE(QSFileManager::isCustomIconAtPath(file));

    EXPECT_EQ(QSFileManager::kindStringForFile(dir / "x.txt", 0, 0), "Plain text document");
    EXPECT_EQ(QSFileManager::kindStringForFile(dir / "x.qqq", fourCC("????"), 0), "Unknown");
}

TEST(QSFileManager, TrashMovesIntoNumberedNames) {
    TempDir dir;
    // Sends the trash into the temporary folder instead of the user's own. It is held in an
    // optional so that the variable can be restored before the test ends.
    std::optional<tamo::testing::ScopedEnv> dataHome(std::in_place, "XDG_DATA_HOME", dir / "share");
    dir.writeFile("x", "1");
    ASSERT_TRUE(QSFileManager::trashFileWithoutLoginContext(dir / "x"));
    dir.writeFile("x", "2");
    // The first "x" already holds that name in the trash, so this one arrives as "x 2". Both trash
    // calls therefore use the same folder.
    ASSERT_TRUE(QSFileManager::trashFile(dir / "x"));
    std::string trash;
    EXPECT_EQ(QSFileManager::pathToTrashForFile(dir / "share", trash), 0);
    // Must come after the trash path was asked for, since that answer depends on the variable.
    dataHome.reset();
    EXPECT_EQ(trash, dir / "share/Trash/files");
    EXPECT_EQ(tamo::testing::readFileString(dir / "share/Trash/files/x 2"), "2");
}

TEST(FinderNotices, AnswerForExistingItemsAndKeepTheComment) {
    TempDir dir;
    const std::string file = dir.writeFile("f", "");
    EXPECT_TRUE(QSFileManager::notifyFileChanged(file));
    EXPECT_FALSE(QSFileManager::notifyFileChanged(dir / "missing"));
    EXPECT_TRUE(OrrowfellFinderFreaker::updateForFileAtPath(file));
    OrrowfellFinderError error;
    EXPECT_FALSE(OrrowfellFinderFreaker::updateForFileAtPath(dir / "missing", &error));
    EXPECT_EQ(error.domain, "OrrowfellErrorDomain");
    EXPECT_EQ(error.code, 5);
    // The error argument may be left out; the failure still shows in the result.
    EXPECT_FALSE(OrrowfellFinderFreaker::updateForFileAtPath(dir / "missing"));

    ASSERT_TRUE(OrrowfellFinderFreaker::setComment("from the Finder", file));
    std::string comment;
    ASSERT_TRUE(tf::readComment(file, comment));
    EXPECT_EQ(comment, "from the Finder");
}

}  // namespace
