/*
 * Opens files through handles that hold a shared advisory lock and checks how those locks meet a
 * lock held elsewhere. A second, independent open plays the other program, since flock ties a lock
 * to the open file description and two opens conflict even within one process. The handles must be
 * refused while it holds an exclusive lock, share the file among themselves, and keep it out until
 * the last of them is closed.
 */
#include "protocol/TAFileHandle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace {

using tamo::testing::TempDir;

// A second open file description on the file, as another program would have.
struct OtherOpen {
    explicit OtherOpen(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OtherOpen() { ::close(fd); }
    int fd;
};

TEST(TAFileHandle, AnExclusiveLockElsewhereRefusesTheOpen) {
    TempDir dir;
    auto path = dir.writeFile("held.bin", "data");
    OtherOpen other(path);
    // LOCK_NB makes a conflict fail at once; without it an unexpected lock would hang the test.
    ASSERT_EQ(::flock(other.fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(TAFileHandle::qs_advisoryLockedFileHandleForReadingAtPath(path), nullptr);
    EXPECT_EQ(TAFileHandle::qs_advisoryLockedFileHandleForUpdatingAtPath(path), nullptr);
    ::flock(other.fd, LOCK_UN);
    auto handle = TAFileHandle::qs_advisoryLockedFileHandleForReadingAtPath(path);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->isAdvisoryLocked());
}

TEST(TAFileHandle, HandlesShareTheFileAndKeepExclusiveLocksOut) {
    TempDir dir;
    auto path = dir.writeFile("shared.bin", "0123456789");
    auto reader = TAFileHandle::qs_advisoryLockedFileHandleForReadingAtPath(path);
    auto updater = TAFileHandle::qs_advisoryLockedFileHandleForUpdatingAtPath(path);
    auto writer = TAFileHandle::qs_advisoryLockedFileHandleForWritingAtPath(path);
    ASSERT_TRUE(reader && updater && writer);

    OtherOpen other(path);
    EXPECT_NE(::flock(other.fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);

    // Each handle has its own offset. The updater replaces "45" at offset 4, and the reader, still
    // at 0, then sees the change.
    updater->seekToFileOffset(4);
    updater->writeData(bytesFromString("ab"));
    EXPECT_EQ(stringFromBytes(reader->readDataOfLength(100)), "0123ab6789");
    EXPECT_EQ(updater->seekToEndOfFile(), 10u);
    updater->truncateFileAtOffset(3);
    // The reader stood at offset 10, now past the end of the three-byte file, and would read
    // nothing.
    reader->seekToFileOffset(0);
    EXPECT_EQ(stringFromBytes(reader->readDataOfLength(100)), "012");

    reader.reset();
    updater.reset();
    writer.reset();
    EXPECT_EQ(::flock(other.fd, LOCK_EX | LOCK_NB), 0) << "closing the handles drops their locks";
}

TEST(TAFileHandle, RefusesWhatIsNoFile) {
    TempDir dir;
    dir.makeDir("folder");
    dir.writeFile("file", "x");
    // open() accepts a folder for reading, so the refusal needs a check of its own.
    EXPECT_EQ(TAFileHandle::qs_advisoryLockedFileHandleForReadingAtPath(dir / "folder"), nullptr);
    EXPECT_EQ(TAFileHandle::qs_advisoryLockedFileHandleForWritingAtPath(dir / "missing"), nullptr);
    EXPECT_FALSE(::access((dir / "missing").c_str(), F_OK) == 0) << "nothing is created";
    // A NUL would cut the path short and open a different item.
    EXPECT_EQ(TAFileHandle::qs_advisoryLockedFileHandleForReadingAtPath(dir / std::string("file\0x", 6)), nullptr);
}

}  // namespace
