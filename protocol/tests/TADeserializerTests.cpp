// Received streams back into items: the partial-file form in place and the
// direct form from memory, with their result codes and texts.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "protocol/TADeserializer.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TAPartialFileHeader.h"
#include "protocol/tests/TransferTestSupport.h"

using namespace tamo::transfer_test;
using tamo::testing::TempDir;
namespace fs = std::filesystem;
namespace tf = tamo::files;

namespace {

// A partial file on disk as a receiver leaves it: stream bytes, then the trailer.
std::string writePartialFile(const TempDir& dir, const std::string& name, const Bytes& streamBytes,
                             std::shared_ptr<TAFileInfo> info) {
    // The trailer is serialised here, once, so a later change to the same info object does not
    // reach the file. The result is stream bytes followed by trailer bytes, with nothing between
    // them.
    auto header = TAPartialFileHeader::withFileInfo(std::move(info));
    return dir.writeFile(name, concat(streamBytes, header->toData()));
}

// Lengths of the two forks of one item. The stream is the data fork followed directly by the
// resource fork, so the first length is also the offset at which the second part begins.
struct RoundTrip {
    std::size_t dataLength;
    std::size_t forkLength;
};

}  // namespace

// One source item goes through both forms and must come out the same: once from a partial file
// that is turned into the finished item at its own path, once from bytes in memory written to a
// new path.
TEST(TADeserializerTest, BothFormsRebuildDataForkResourceForkAndMetadata) {
    // The pairs cover an empty stream, a missing fork, a fork behind the data, and a fork that
    // starts at offset 0 because there is no data. With {100, 70000} the fork is longer than the
    // data and longer than the 65536 bytes Linux allows in one extended attribute value.
    const RoundTrip cases[] = {{0, 0}, {3000, 0}, {3000, 100}, {100, 70000}, {0, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataLength << " + " << c.forkLength);
        TempDir source, target;
        const Bytes data = macTreePattern(c.dataLength, 1);
        const Bytes fork = macTreePattern(c.forkLength, 2);
        const std::string original = makeMacFile(source, "item", data, fork);
        // The mode has to be set before infoOf reads the item, since the info carries it to both
        // targets. 0640 is also not what a new file gets under the usual umask of 022, so a mode
        // that was never applied would show.
        ASSERT_EQ(::chmod(original.c_str(), 0640), 0);
        auto info = infoOf(original);
        ASSERT_TRUE(info);

        // Partial-file form: the stream and a trailer in place.
        const std::string partial = writePartialFile(target, "item", concat(data, fork), info);
        auto deserializer = TASerializer::deserializerWithPath(partial);
        EXPECT_EQ(deserializer->run(), 0) << deserializer->errorMessage();
        // Comparing the whole file also proves the cut. For {3000, 100} the partial file held 3100
        // stream bytes plus the trailer, and exactly the first 3000 may remain.
        EXPECT_EQ(tamo::testing::readFileBytes(partial), data);
        EXPECT_EQ(resourceForkOf(partial), fork);
        EXPECT_EQ(fs::status(partial).permissions(), fs::perms(0640));
        EXPECT_EQ(deserializer->outputPath(), partial);

        // Direct form: the same from memory.
        const std::string direct = target / "direct";
        // No trailer here: the info that the partial file carried at its end is handed over as an
        // object, and the target does not exist yet.
        TADeserializer fromMemory(concat(data, fork), info, direct);
        EXPECT_EQ(fromMemory.run(), 0) << fromMemory.errorMessage();
        EXPECT_EQ(tamo::testing::readFileBytes(direct), data);
        EXPECT_EQ(resourceForkOf(direct), fork);
        EXPECT_EQ(fs::status(direct).permissions(), fs::perms(0640));
    }
}

// The info has no type or creator, so nothing in it would overwrite the marks by itself. Finishing
// has to clear them, or the complete file would go on looking partial.
TEST(TADeserializerTest, TheFinishedFileIsNoLongerMarkedPartial) {
    TempDir dir;
    auto info = macFileInfo("f", 10, 0);  // no type or creator of its own
    const std::string path = writePartialFile(dir, "f", macTreePattern(10, 3), info);
    // The first eight bytes of the Finder info are the type code and the creator code, four bytes
    // each. They are set by hand because writePartialFile writes only stream and trailer.
    tamo::files::FinderInfo marked{};
    marked[0] = 'T', marked[1] = 'A', marked[2] = 'p', marked[3] = 'f';
    marked[4] = 'T', marked[5] = 'a', marked[6] = 'm', marked[7] = 'o';
    ASSERT_TRUE(tamo::files::writeFinderInfo(path, marked));
    auto deserializer = TASerializer::deserializerWithPath(path);
    ASSERT_EQ(deserializer->run(), 0);
    tamo::files::FinderInfo after{};
    ASSERT_TRUE(tamo::files::readFinderInfo(path, after));
    // Only type and creator are compared, and both must be zero, the state of a file that has
    // neither.
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin(), after.begin() + 8), std::vector<std::uint8_t>(8, 0));
}

// A stream of the wrong length must be noticed before anything is cut or written in place, because
// the partial file is the only copy of what has arrived.
TEST(TADeserializerTest, LengthMismatchesLeaveTheFileAsItWas) {
    TempDir dir;
    // The trailer says 5000 stream bytes; only 4000 are there.
    const std::string path = writePartialFile(dir, "short", macTreePattern(4000, 4), macFileInfo("short", 5000, 0));
    // Taken with the trailer still on the end, so the later comparison also catches a run that
    // removed the trailer and then failed.
    const Bytes before = tamo::testing::readFileBytes(path);
    auto deserializer = TASerializer::deserializerWithPath(path);
    EXPECT_EQ(deserializer->run(), TADeserializer::kCorruptStreamError);
    EXPECT_EQ(deserializer->errorMessage(), "Incorrect data length in transferred file; the file is corrupt.");
    EXPECT_EQ(tamo::testing::readFileBytes(path), before);

    // In memory the stream is 10 bytes against a stated 11. The code is the same as for the
    // partial file, while the "[2]" in the text tells which of the two forms failed.
    TADeserializer direct(macTreePattern(10, 5), macFileInfo("d", 11, 0), dir / "d");
    EXPECT_EQ(direct.run(), TADeserializer::kCorruptStreamError);
    EXPECT_EQ(direct.errorMessage(), "Incorrect data length in transferred file; the file is corrupt [2].");

    // Not a partial file at all.
    auto plain = TASerializer::deserializerWithPath(dir.writeFile("plain", "just text"));
    EXPECT_EQ(plain->run(), TADeserializer::kCorruptStreamError);
    EXPECT_EQ(plain->errorMessage(), "Invalid TAMO_PARTIAL_FILE_HEADER.");
    // A path with nothing at it gets its own code, so a caller can tell a missing file from a
    // damaged one.
    auto missing = TASerializer::deserializerWithPath(dir / "missing");
    EXPECT_EQ(missing->run(), TADeserializer::kNoReadableFileError);
    EXPECT_EQ(missing->errorMessage(), "No readable file found at '" + dir / "missing" + "'.");
}

// The direct form may take over a file that is already at its path only if that file has no bytes
// to lose. The same four-byte stream is used against both kinds, so the existing file's length
// decides the outcome.
TEST(TADeserializerTest, DirectFormReusesOnlyAnEmptyFile) {
    TempDir dir;
    dir.writeFile("full", "something");
    TADeserializer blocked(macTreePattern(4, 6), macFileInfo("full", 4, 0), dir / "full");
    EXPECT_EQ(blocked.run(), TADeserializer::kCreateFileError);
    EXPECT_EQ(blocked.errorMessage(),
              "Unable to create file '" + dir / "full" + "'. An existing file with nonzero length is in the way.");
    // The refusal must come before the file is opened in a way that truncates it; the nine bytes
    // are still there.
    EXPECT_EQ(tamo::testing::readFileString(dir / "full"), "something");

    dir.writeFile("empty", "");
    TADeserializer reuse(macTreePattern(4, 6), macFileInfo("empty", 4, 0), dir / "empty");
    EXPECT_EQ(reuse.run(), 0);
    EXPECT_EQ(tamo::testing::readFileBytes(dir / "empty"), macTreePattern(4, 6));
}

// The split between the forks is found from the data fork length, so a fork length without it
// leaves the stream with no defined boundary, even when both parts could be empty.
TEST(TADeserializerTest, AForkLengthWithoutADataForkLengthIsRefused) {
    TempDir dir;
    auto info = std::make_shared<TAFileInfo>();
    info->setFileName("f");
    info->setNodeType(TANodeTypeMacFile);
    // Zero still counts as a field that is set. The total of 0 agrees with the empty stream, which
    // leaves the absent data fork length as the reason for the refusal.
    info->setResourceForkLength(0);
    info->setTotalStreamLength(0);
    TADeserializer d(Bytes{}, info, dir / "f");
    EXPECT_EQ(d.run(), TADeserializer::kCorruptStreamError);
    EXPECT_EQ(d.errorMessage(), "Missing data fork length.");
}

// A folder is made before its contents arrive. Mode and lock therefore wait for a later
// writeFields call, while the comment, which hinders nobody, is written at once.
TEST(TADeserializerTest, FoldersGetTheirRestrictingMetadataOnlyWhenFinished) {
    TempDir dir;
    auto info = std::make_shared<TAFileInfo>();
    info->setFileName("box");
    info->setNodeType(TANodeTypeDirectory);
    // 0500 gives the owner no write permission; applied too early it would stop an ordinary user
    // from creating anything inside.
    info->setPermissions(0500);
    info->setLocked(true);
    info->setComments("kept at once");
    // Folders have no stream, so the partial file consists of the trailer alone, and the run
    // replaces that regular file with a directory at the same path.
    const std::string path = writePartialFile(dir, "box", {}, info);
    auto deserializer = TASerializer::deserializerWithPath(path);
    ASSERT_EQ(deserializer->run(), 0) << deserializer->errorMessage();
    ASSERT_TRUE(fs::is_directory(path));
    EXPECT_FALSE(tamo::files::isLocked(path)) << "a locked folder would refuse its own contents";
    EXPECT_NE(fs::status(path).permissions(), fs::perms(0500));
    std::string comment;
    ASSERT_TRUE(tamo::files::readComment(path, comment));
    EXPECT_EQ(comment, "kept at once");
    // The comment can be read although there is no sidecar beside the folder, so it was stored on
    // the folder itself.
    EXPECT_FALSE(fs::exists(tamo::files::sidecarPath(path)));
    // The folder's contents can still be made; the finished marker then
    // writes every field.
    dir.writeFile("box/inside", "x");
    // The deserializer left this info object with its mode and lock intact, so the same object can
    // still supply the fields that were held back.
    EXPECT_TRUE(info->writeFields(TAField::all, path));
    EXPECT_TRUE(tamo::files::isLocked(path));
}

// A link also arrives as a trailer with no stream. The file holding it has to give way to the
// link, and this test covers that exchange, the refusal of it, and a node type that cannot be
// built at all.
TEST(TADeserializerTest, LinksAreMadeAsLinksAndUnknownKindsRefused) {
    TempDir dir;
    auto link = std::make_shared<TAFileInfo>();
    link->setFileName("l");
    link->setNodeType(TANodeTypeSymbolicLink);
    link->setSymlinkTarget("../somewhere");
    const std::string path = writePartialFile(dir, "l", {}, link);
    auto deserializer = TASerializer::deserializerWithPath(path);
    ASSERT_EQ(deserializer->run(), 0) << deserializer->errorMessage();
    ASSERT_TRUE(fs::is_symlink(path));
    // The target is stored as the text that was sent; it is not resolved and nothing needs to
    // exist there.
    EXPECT_EQ(fs::read_symlink(path), "../somewhere");

    // A consent that says no leaves nothing made and nothing removed.
    const std::string other = writePartialFile(dir, "m", {}, link);
    auto refused = TASerializer::deserializerWithPath(other);
    // The callback decides before the exchange starts. Saying no is not an error: run returns 0
    // and the partial file stays a regular file.
    refused->setSymlinkConsent([](const std::string&) { return false; });
    EXPECT_EQ(refused->run(), 0);
    EXPECT_TRUE(fs::is_regular_file(other));

    // macFileInfo supplies matching lengths of 0, so the node type set on the next line is what
    // causes the refusal.
    auto alias = macFileInfo("a", 0, 0);
    alias->setNodeType(TANodeTypeInvalidAlias);
    TADeserializer unknown(Bytes{}, alias, dir / "a");
    EXPECT_EQ(unknown.run(), TADeserializer::kUnsupportedNodeTypeError);
    // The kind is checked before a file is created; otherwise an empty "a" would be left behind.
    EXPECT_FALSE(fs::exists(dir / "a"));
}

// The deserializer has to keep working on the item it opened rather than look its path up again.
// After the swap, dest/sub/item leads to the stranger's file, and any step that goes by path would
// change that one.
TEST(TADeserializerTest, AFolderSwappedForALinkWhileTheItemIsFinishedIsNeverWrittenThrough) {
    // At the moment the item is finished its folder is moved away and a
    // link to a stranger's folder, holding a file of the same name, takes
    // its place. Fork, mode, dates and comment still go to our item.
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct form" : "partial-file form");
        TempDir source, dest, stranger;
        const Bytes data = macTreePattern(300, 4);
        const Bytes fork = macTreePattern(200, 5);
        const std::string original = makeMacFile(source, "item", data, fork);
        ASSERT_EQ(::chmod(original.c_str(), 0640), 0);
        ASSERT_TRUE(tamo::files::writeComment(original, "ours"));
        // UTIME_OMIT leaves the access time alone; only the modification time is moved to second
        // 1000000000. A distant date makes a date written to the wrong file easy to see.
        const struct timespec past[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, original.c_str(), past, 0), 0);
        // Read last, after mode, comment and date are set, so that the info carries all three.
        auto info = infoOf(original);
        ASSERT_TRUE(info);

        // The stranger's file has the same name as ours, so following the link would find a real
        // file to damage instead of failing with "not found".
        const std::string theirs = stranger.writeFile("item", "theirs");
        // 0600 differs from the 0640 in the info, so a chmod that went through the link would be
        // visible.
        ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
        struct stat before {};
        ASSERT_EQ(::stat(theirs.c_str(), &before), 0);

        dest.makeDir("sub");
        const std::string path = dest / "sub/item";
        // The direct form starts with no file at all; only the in-place form needs one on disk.
        if (!direct) writePartialFile(dest, "sub/item", concat(data, fork), info);
        // The hook runs while the item is being finished. It moves sub to moved, then puts a link
        // named sub in its place. An ASSERT inside the lambda leaves only the lambda, not the
        // test.
        TADeserializer::setFinishingHookForTesting([&](const std::string&) {
            ASSERT_EQ(::rename((dest / "sub").c_str(), (dest / "moved").c_str()), 0);
            ASSERT_EQ(::symlink(stranger.path().c_str(), (dest / "sub").c_str()), 0);
        });
        std::shared_ptr<TADeserializer> deserializer =
            direct ? std::make_shared<TADeserializer>(concat(data, fork), info, path)
                   : TASerializer::deserializerWithPath(path);
        // The destination is the root above sub, not sub itself, so the folder that gets swapped
        // is one the deserializer has to walk through.
        deserializer->setDestination(TADestinationFolder::withPath(dest.path()));
        const int code = deserializer->run();
        // The hook is static and captures locals by reference. It is cleared right after the run,
        // before any ASSERT can return and leave it pointing at variables that are gone.
        TADeserializer::setFinishingHookForTesting({});

        struct stat after {};
        ASSERT_EQ(::stat(theirs.c_str(), &after), 0);
        EXPECT_EQ(tamo::testing::readFileBytes(theirs), Bytes({'t', 'h', 'e', 'i', 'r', 's'}));
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        std::string comment;
        // readComment succeeds with an empty text when there is no comment, so success alone
        // proves nothing and the text has to be compared.
        EXPECT_TRUE(tamo::files::readComment(theirs, comment));
        EXPECT_EQ(comment, "");
        // symlink_status does not follow links, so even a dangling link under the sidecar's name
        // would be found.
        EXPECT_FALSE(fs::exists(fs::symlink_status(stranger / "._item"))) << "a sidecar beside the stranger's file";
        // The item was opened (or made) before the swap: it is finished where it is.
        EXPECT_EQ(code, 0) << deserializer->errorMessage();
        // The streamed part runs only if the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(deserializer->warnings().empty()) << deserializer->warnings().front();
        // Our item now lies under the folder's new name, and everything the info carried must have
        // arrived there.
        const std::string ours = dest / "moved/item";
        EXPECT_EQ(tamo::testing::readFileBytes(ours), data);
        EXPECT_EQ(resourceForkOf(ours), fork);
        EXPECT_EQ(fs::status(ours).permissions(), fs::perms(0640));
        EXPECT_TRUE(tamo::files::readComment(ours, comment));
        EXPECT_EQ(comment, "ours");
    }
}

// An item that arrived whole in memory is written in one go, yet until it is
// finished it is marked as a partial file: a stop in the middle leaves a
// file the next transfer replaces, never one that looks finished with the
// wrong contents, mode or dates.
TEST(TADeserializerTest, AnItemWrittenInOneGoIsAPartialFileUntilItIsFinished) {
    TempDir source, dest;
    const Bytes data = macTreePattern(300, 4);
    const Bytes fork = macTreePattern(200, 5);
    const std::string original = makeMacFile(source, "item", data, fork);
    ASSERT_EQ(::chmod(original.c_str(), 0640), 0);
    auto info = infoOf(original);
    ASSERT_TRUE(info);
    const std::string path = dest / "item";
    // Guards against an empty success: if the hook were not called, the checks inside it would be
    // skipped without a word.
    bool seen = false;
    TADeserializer::setFinishingHookForTesting([&](const std::string& finishing) {
        seen = true;
        ASSERT_EQ(finishing, path);
        // At this moment the file must already count as partial, so a stop right here leaves
        // something the next transfer recognises.
        EXPECT_TRUE(TAPartialFile::isUnreadablePartialFile(path)) << "not marked while it is being finished";
    });
    TADeserializer deserializer(concat(data, fork), info, path);
    deserializer.setDestination(TADestinationFolder::withPath(dest.path()));
    const int code = deserializer.run();
    // Cleared before the ASSERT below, which may return from the test while the hook still refers
    // to seen and path.
    TADeserializer::setFinishingHookForTesting({});
    ASSERT_EQ(code, 0) << deserializer.errorMessage();
    EXPECT_TRUE(seen);
    // A file can count as partial in two ways, by a trailer that can be read or by its marks
    // alone. A finished file must fail both tests.
    EXPECT_FALSE(TAPartialFile::withFileOnDisk(path)) << "still a partial file once finished";
    EXPECT_FALSE(TAPartialFile::isUnreadablePartialFile(path));
    // With a size of 0 lgetxattr reports only the length of the value; a negative result here
    // means that no copy of the trailer stayed behind on the finished file.
    EXPECT_LT(::lgetxattr(path.c_str(), TAPartialFileHeader::kTrailerCopyAttribute, nullptr, 0), 0);
    EXPECT_EQ(tamo::testing::readFileBytes(path), data);
    EXPECT_EQ(resourceForkOf(path), fork);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
}

// The lock is set before the partial file's marks go, so a finish stopped
// between the two leaves a locked partial file: the next finish writes its
// fork again all the same and ends with the item locked.
TEST(TADeserializerTest, APartialFileLeftLockedByAStoppedFinishIsFinishedAgain) {
    TempDir source, dest;
    const Bytes data = macTreePattern(300, 4);
    const Bytes fork = macTreePattern(200, 5);
    const std::string original = makeMacFile(source, "item", data, fork);
    // Locking the original before infoOf puts the lock into the info, which is why the finished
    // item must end up locked as well.
    ASSERT_TRUE(tamo::files::writeLocked(original, true));
    auto info = infoOf(original);
    ASSERT_TRUE(info);
    const std::string path = writePartialFile(dest, "item", concat(data, fork), info);
    // Applied after stream and trailer are in place. This reproduces a finish that set the lock
    // and stopped before it removed the trailer.
    ASSERT_TRUE(tamo::files::writeLocked(path, true));
    auto deserializer = TASerializer::deserializerWithPath(path);
    deserializer->setDestination(TADestinationFolder::withPath(dest.path()));
    ASSERT_EQ(deserializer->run(), 0) << deserializer->errorMessage();
    EXPECT_EQ(tamo::testing::readFileBytes(path), data);
    // The fork has to be written while the item is already locked, so the run must cope with the
    // lock instead of giving up on it.
    EXPECT_EQ(resourceForkOf(path), fork);
    EXPECT_TRUE(tamo::files::isLocked(path));
    EXPECT_FALSE(TAPartialFile::withFileOnDisk(path));
}

// The file is there and readable but cannot be opened for writing. The error text has to give that
// reason and not claim that there is no file.
TEST(TADeserializerTest, AFileOnAReadOnlyDiskIsNotCalledMissing) {
    TempDir dir("tamo-ro-fs");
    // Mounting needs privileges that an ordinary test run lacks, so a failure here skips the test.
    if (::mount("tamo-test", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
        GTEST_SKIP() << "Cannot mount a tmpfs: " << std::strerror(errno);
    // Declared after dir and so destroyed before it: the mount is gone when TempDir cleans up,
    // also when an ASSERT returns early. MNT_DETACH detaches it even if something still holds a
    // file open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir.path()};
    // Must be written while the disk still accepts writes. The remount that follows keeps the
    // content and only forbids changes, for root too, which a read-only file mode would not do.
    const std::string path = writePartialFile(dir, "item", macTreePattern(10, 3), macFileInfo("item", 10, 0));
    ASSERT_EQ(::mount("tamo-test", dir.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    auto deserializer = TASerializer::deserializerWithPath(path);
    EXPECT_NE(deserializer->run(), 0);
    EXPECT_EQ(deserializer->errorMessage(),
              "Unable to open '" + path + "' for writing: " + std::strerror(EROFS));
}

TEST(TADeserializerTest, ANameTooLongForItsSidecarStillGetsEveryOtherField) {
    // Without user attributes the Mac metadata lives in "._<name>", which a
    // name of 254 or 255 bytes cannot have: what the sidecar would hold is
    // reported, the rest (mode, dates) is still written.
    tamo::files::setForceSidecarStore(true);
    // The forced store is a setting shared by the tests that follow, so it is put back however
    // this test ends, including by a failed ASSERT.
    struct Restore {
        ~Restore() { tamo::files::setForceSidecarStore(false); }
    } restore;
    // File names are limited to 255 bytes. The prefix "._" makes 256 of 254 and 257 of 255, so
    // both are too long, while 253 would just fit.
    for (const std::size_t length : {std::size_t(254), std::size_t(255)}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const std::string name(length, 'n');
        auto info = macFileInfo(name, 10, 0);
        info->setPermissions(0640);
        // Type and comment are the fields that need the sidecar; mode and date belong to the file
        // itself and can be set without one.
        info->setMacType(fourCC("TEXT"));
        info->setComments("kept where it can be");
        info->setModificationDate(TADate(std::chrono::milliseconds(std::int64_t(1000000000000))));
        const std::string path = writePartialFile(dir, name, macTreePattern(10, 3), info);
        auto deserializer = TASerializer::deserializerWithPath(path);
        // Metadata that cannot be stored is a warning, not a failure: the code is 0 and the data
        // is complete.
        ASSERT_EQ(deserializer->run(), 0) << deserializer->errorMessage();
        EXPECT_EQ(tamo::testing::readFileBytes(path), macTreePattern(10, 3));
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The date was given as 1000000000000 milliseconds, which is 1000000000 seconds.
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        ASSERT_FALSE(deserializer->warnings().empty());
        EXPECT_NE(deserializer->warnings().front().find(name), std::string::npos);
    }
}

// A whole file in a folder the receiving task made: until it is finished it
// has no name at all, so a kill at any moment leaves either nothing or the
// finished item; once named it carries every field. A name taken meanwhile
// fails the item and keeps what took it; a fork goes the usual way.
TEST(TADeserializerTest, AWholeFileInAFolderOfItsOwnHasNoNameUntilItIsFinished) {
    // One item to send. A forkLength of 0 lets the file stay unnamed until the end, and taken
    // makes another file claim the name at the last moment.
    struct Case {
        const char* name;
        std::size_t forkLength;
        mode_t mode;
        bool taken;
    };
    const Case cases[] = {{"plain", 0, 0644, false},
                          {"read-only and locked", 0, 0440, false},
                          {"with a fork", 100, 0640, false},
                          {"name taken meanwhile", 0, 0644, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir source, dest;
        const Bytes data = macTreePattern(4096, 6);
        const Bytes fork = macTreePattern(c.forkLength, 7);
        const std::string original = makeMacFile(source, "item", data, fork);
        tf::FinderInfo finder{};
        tf::setTypeCode(finder, fourCC("TEXT"));
        tf::setCreatorCode(finder, fourCC("ttxt"));
        tf::setFinderFlags(finder, 0x000E);
        ASSERT_TRUE(tf::writeFinderInfo(original, finder));
        ASSERT_TRUE(tf::writeComment(original, "a note"));
        ASSERT_TRUE(tf::writeCreationDate(original, 1234567890000));
        // Mode 0440 doubles as the switch for the locked case; the check at the end of the loop
        // relies on the same pairing.
        if (c.mode == 0440) {
            ASSERT_TRUE(tf::writeLocked(original, true));
        }
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, original.c_str(), times, 0), 0);
        // The mode goes last because an ordinary owner can no longer open a 0440 file for writing,
        // and the metadata above has to be on it first.
        ASSERT_EQ(::chmod(original.c_str(), c.mode), 0);
        auto info = infoOf(original);
        ASSERT_TRUE(info);

        const std::string path = dest / "item";
        bool seen = false;
        TADeserializer::setFinishingHookForTesting([&](const std::string& finishing) {
            seen = true;
            ASSERT_EQ(finishing, path);
            struct stat st {};
            // An item with a fork takes the named way and already has its name at this point, so
            // the check applies only to the others.
            if (c.forkLength == 0) {
                EXPECT_NE(::lstat(path.c_str(), &st), 0) << "a name before the item is finished";
            }
            // Made after the check above, so the name is free when the work starts and occupied
            // when the finished file is to receive it.
            if (c.taken) dest.writeFile("item", "mine");
        });
        TADeserializer deserializer(concat(data, fork), info, path);
        deserializer.setDestination(TADestinationFolder::withPath(dest.path()));
        // The caller's statement that nothing has this name allows the unnamed way. It is no
        // permission to overwrite, as the taken case shows.
        deserializer.setNameKnownFree(true);
        const int code = deserializer.run();
        TADeserializer::setFinishingHookForTesting({});
        EXPECT_TRUE(seen);
        if (c.taken) {
            EXPECT_EQ(code, TADeserializer::kCreateFileError);
            EXPECT_EQ(tamo::testing::readFileBytes(path), (Bytes{'m', 'i', 'n', 'e'})) << "what took the name stays";
            // The file at the path is not the received item, so the comparisons below do not apply
            // to it.
            continue;
        }
        ASSERT_EQ(code, 0) << deserializer.errorMessage();
        EXPECT_FALSE(TAPartialFile::isUnreadablePartialFile(path));
        EXPECT_FALSE(TAPartialFile::withFileOnDisk(path)) << "still a partial file once finished";
        EXPECT_EQ(tamo::testing::readFileBytes(path), data);
        EXPECT_EQ(resourceForkOf(path), fork);
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(c.mode));
        // The result is read back by the same function that read the original, so both sides of
        // each comparison passed through the same conversions.
        auto copy = infoOf(path);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->macType(), fourCC("TEXT"));
        EXPECT_EQ(copy->macCreator(), fourCC("ttxt"));
        EXPECT_EQ(copy->finderFlags(), info->finderFlags());
        EXPECT_EQ(copy->comments(), "a note");
        EXPECT_EQ(copy->creationDate(), info->creationDate());
        EXPECT_EQ(copy->modificationDate(), info->modificationDate());
        EXPECT_EQ(copy->locked(), c.mode == 0440);
    }
}

// Metadata the disk refuses on the unnamed file (a comment longer than any
// attribute value may be) sends a whole file the named way before any of its
// data is written: the item is finished once, not written twice.
TEST(TADeserializerTest, AWholeFileWhoseMetadataTheDiskRefusesIsWrittenOnce) {
    TempDir source, dest;
    const Bytes data = macTreePattern(4096, 8);
    const std::string original = makeMacFile(source, "item", data, {});
    auto info = infoOf(original);
    ASSERT_TRUE(info);
    // Set on the info after it was read, not on the source file. 70000 bytes exceed the 65536 that
    // Linux allows for one attribute value, so storing it that way must fail.
    info->setComments(std::string(70000, 'c'));
    const std::string path = dest / "item";
    int finishings = 0;
    // Counts how often an item reaches its finish. A whole file finished unnamed and then started
    // over under its name would count 2.
    TADeserializer::setFinishingHookForTesting([&](const std::string&) { ++finishings; });
    TADeserializer deserializer(data, info, path);
    deserializer.setDestination(TADestinationFolder::withPath(dest.path()));
    // Asks for the unnamed way first; the oversized comment then forces the change to the named
    // one. The result of the run is left open, and only the single finish and the complete data
    // are checked.
    deserializer.setNameKnownFree(true);
    (void)deserializer.run();
    TADeserializer::setFinishingHookForTesting({});
    EXPECT_EQ(finishings, 1);
    EXPECT_EQ(tamo::testing::readFileBytes(path), data);
}
