/*
 * Opens, writes and reads resource forks of files in a temporary folder. A reading handle is given
 * only when a fork with content exists, while a writing handle can be opened first and filled
 * later. Handles keep a position that moves with each write or read, and scopes end the writers
 * before the fork is looked at again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "foundation/QSResourceForkHandle.h"
#include "platform/files/MacMetadataStore.h"
#include "testing/TempDir.h"

namespace tf = tamo::files;
using tamo::testing::TempDir;

namespace {

TEST(QSResourceForkHandle, NoReadingHandleWithoutAFork) {
    TempDir dir;
    const std::string plain = dir.writeFile("plain", "x");
    const std::string empty = dir.writeFile("empty", "x");
    {
        // Opening for writing without writing anything leaves a length of 0, and such a file still
        // gets no reading handle below.
        auto writer = QSResourceForkHandle::handleForWritingAtPath(empty);
        ASSERT_TRUE(writer);
        EXPECT_EQ(writer->length(), 0);
    }
    dir.makeDir("folder");
    ASSERT_EQ(::symlink("plain", (dir / "link").c_str()), 0);
    for (const char* name : {"plain", "empty", "folder", "link", "missing"})
        EXPECT_FALSE(QSResourceForkHandle::handleForReadingAtPath(dir / name)) << name;
    EXPECT_EQ(QSResourceForkHandle::sizeOfResourceFork(dir / "missing"), -1);
    // An existing item without a fork has size 0, while -1 is kept for one that cannot be found.
    EXPECT_EQ(QSResourceForkHandle::sizeOfResourceFork(dir / "folder"), 0);
    EXPECT_EQ(QSResourceForkHandle::openResourceForkForWriting(dir / "folder"), -1);
}

TEST(QSResourceForkHandle, WritesAndReadsAtPositions) {
    TempDir dir;
    const std::string file = dir.writeFile("f", "data");
    Bytes fork(70000);
    // 251 does not divide the block size of 2048, so a block written at the wrong place would
    // change the pattern and be noticed.
    for (std::size_t i = 0; i < fork.size(); ++i) fork[i] = std::uint8_t(i % 251);
    {
        auto writer = QSResourceForkHandle::handleForWritingAtPath(file);
        ASSERT_TRUE(writer);
        for (std::size_t at = 0; at < fork.size(); at += 2048) {
            // The last block is shorter: 34 full blocks make 69632 bytes, leaving 368.
            const std::size_t n = std::min<std::size_t>(2048, fork.size() - at);
            ASSERT_TRUE(writer->writeData(std::span(fork).subspan(at, n)));
        }
        EXPECT_EQ(writer->position(), 70000);
        writer->closeFork();
        EXPECT_TRUE(writer->forkHasBeenClosed());
    }  // freed after an explicit close: closed once only

    auto reader = QSResourceForkHandle::handleForReadingAtPath(file);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->length(), 70000);
    EXPECT_EQ(reader->readDataToEndOfFork(), fork);
    reader->seekToForkOffset(70000 - 100);
    auto tail = reader->readDataOfLength(2048);
    ASSERT_TRUE(tail);
    // 2048 bytes are asked for 100 before the end, so the read is cut short instead of failing.
    EXPECT_EQ(tail->size(), 100u);
    EXPECT_EQ(reader->bytesRemaining(), 0);
    auto after = reader->readDataOfLength(2048);
    EXPECT_TRUE(!after || after->empty()) << "never reads past the fork";
    EXPECT_FALSE(reader->writeData(std::span(fork).first(1))) << "a reading handle does not write";

    // Writing a fork of a locked file is refused and the position stays.
    ASSERT_TRUE(tf::writeLocked(file, true));
    auto writer = QSResourceForkHandle::handleForWritingAtPath(file);
    // Opening succeeds even though the file is locked; the refusal comes with the first write.
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->writeData(std::span(fork).first(10)));
    EXPECT_EQ(writer->position(), 0);
}

}  // namespace
