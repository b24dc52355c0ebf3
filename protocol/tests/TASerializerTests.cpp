// A local file as its transfer stream: data fork then resource fork, from
// any start offset, never more than the lengths announced.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "protocol/TAFileInfo.h"
#include "protocol/TASerializer.h"
#include "protocol/tests/TransferTestSupport.h"

using namespace tamo::transfer_test;
using tamo::testing::TempDir;

namespace {

// One start offset and the sizes of the pieces expected from there, in order. An empty list means
// that the first call of provideData already returns nothing.
struct OffsetCase {
    std::uint64_t offset;
    std::vector<std::size_t> sizes;
};

}  // namespace

TEST(TASerializerTest, ServesDataThenForkFromEveryOffset) {
    TempDir dir;
    const Bytes data = macTreePattern(3000, 1);
    const Bytes fork = macTreePattern(100, 2);
    const std::string path = makeMacFile(dir, "file", data, fork);
    const Bytes stream = concat(data, fork);

    // The data fork fills offsets 0 to 2999 and the fork 3000 to 3099. From 2500, 500 data bytes
    // are left and then the whole fork; 3050 lies inside the fork and leaves 50. 3100 is exactly
    // the end and 5000 lies past it, and both give an empty stream rather than an error.
    const OffsetCase cases[] = {
        {0, {2048, 952, 100}},  // the last data piece is short; the fork starts a piece of its own
        {2500, {500, 100}},
        {3000, {100}},
        {3050, {50}},
        {3100, {}},
        {5000, {}},
    };
    for (const auto& c : cases) {
        auto serializer = TASerializer::serializerWithPath(path, c.offset);
        ASSERT_TRUE(serializer);
        // The length is that of the whole stream, 3000 + 100, and does not shrink with the start
        // offset.
        EXPECT_EQ(serializer->streamFormatLength(), 3100u);
        auto pieces = drain(*serializer);
        EXPECT_EQ(sizesOf(pieces), c.sizes) << "offset " << c.offset;
        // Offset 5000 would form an iterator past the end of the 3100-byte vector, which is
        // undefined. For 3100 and 5000 the comparison of sizes has already shown that nothing
        // came.
        if (c.offset < stream.size()) {
            EXPECT_EQ(joined(pieces), Bytes(stream.begin() + static_cast<std::ptrdiff_t>(c.offset), stream.end()));
        }
        EXPECT_FALSE(serializer->provideData()) << "stays at its end";
    }
}

TEST(TASerializerTest, EmptyFilesAndForkOnlyFiles) {
    TempDir dir;
    // A file with neither fork still gets a serializer; it is the first provideData that finds the
    // end.
    auto empty = TASerializer::serializerWithPath(makeMacFile(dir, "empty", {}, {}));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->provideData());
    EXPECT_TRUE(empty->isDone());

    const Bytes fork = macTreePattern(70000, 3);
    auto forkOnly = TASerializer::serializerWithPath(makeMacFile(dir, "forkonly", {}, fork));
    ASSERT_TRUE(forkOnly);
    // Only the joined bytes are compared, so the test does not fix how 70000 fork bytes are cut
    // into pieces.
    EXPECT_EQ(joined(drain(*forkOnly)), fork);
}

TEST(TASerializerTest, NoSerializerForFoldersLinksOrMissingItems) {
    TempDir dir;
    std::string folder = dir.makeDir("folder");
    std::string link = dir / "link";
    // The link leads to a regular file that exists, so the refusal below is due to the link itself
    // and not to a missing target.
    ASSERT_EQ(::symlink(dir.writeFile("target", "x").c_str(), link.c_str()), 0);
    EXPECT_FALSE(TASerializer::serializerWithPath(folder));
    EXPECT_FALSE(TASerializer::serializerWithPath(link));
    EXPECT_FALSE(TASerializer::serializerWithPath(dir / "missing"));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    EXPECT_FALSE(TASerializer::serializerWithPath(dir / "pipe"));
}

// Looked at while it was a file and swapped for a pipe before it is opened:
// nothing is served in its name, and the open does not wait for a writer.
TEST(TASerializerTest, AFileSwappedForAPipeIsNotServed) {
    TempDir dir;
    // With length 0 the announced lengths leave nothing to read, so the refusal cannot come from a
    // short read and must come from looking at what was opened.
    for (const std::size_t length : {std::size_t{0}, std::size_t{100}}) {
        SCOPED_TRACE(length);
        const std::string path = makeMacFile(dir, "swapped", macTreePattern(length, 8), {});
        // The info is taken while the path is still a regular file and handed to the preflight
        // after the swap, so it describes an item that is no longer there.
        auto info = TAFileInfo::infoWithFile(path, false);
        ASSERT_TRUE(info);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        TASerializer serializer(path);
        EXPECT_EQ(serializer.preflightWithFileInfo(info), TASerializer::kInputError);
        // Clears the path for the next round, which makes a regular file under the same name.
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}

TEST(TASerializerTest, AFailedPreflightRaisesOnceThenEnds) {
    TempDir dir;
    std::string path = dir.writeFile("vanishing", "abc");
    auto serializer = TASerializer::serializerWithPath(path);
    ASSERT_TRUE(serializer);
    // The serializer was made while the file existed, so the loss is first met inside provideData,
    // which throws and leaves kInputError behind.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_THROW(serializer->provideData(), TAInternalInconsistencyException);
    EXPECT_EQ(serializer->error(), TASerializer::kInputError);
    // After the exception the serializer counts as ended: a caller that catches it and asks again
    // gets nothing, not a second exception.
    EXPECT_FALSE(serializer->provideData());
}

TEST(TASerializerTest, AFileThatGrowsServesOnlyWhatWasAnnounced) {
    TempDir dir;
    const Bytes data = macTreePattern(3000, 4);
    const Bytes fork = macTreePattern(100, 5);
    const std::string path = makeMacFile(dir, "growing", data, fork);
    auto serializer = TASerializer::serializerWithPath(path);
    ASSERT_TRUE(serializer);
    // Taking one piece before the file grows makes sure the lengths are already settled. 3000 -
    // 2048 leaves 952 data bytes.
    ASSERT_EQ(serializer->provideData()->size(), 2048u);
    // The file grows by 5000 bytes while it is being sent.
    {
        FILE* f = std::fopen(path.c_str(), "ab");
        Bytes more(5000, 0xEE);
        std::fwrite(more.data(), 1, more.size(), f);
        std::fclose(f);
    }
    auto rest = drain(*serializer);
    // The data fork now holds 8000 bytes, but the second piece still stops at 3000 and the fork
    // follows it.
    EXPECT_EQ(sizesOf(rest), (std::vector<std::size_t>{952, 100}));
    EXPECT_EQ(rest.back(), fork) << "no data-fork bytes spill into the fork's part";
}

TEST(TASerializerTest, AFileThatShrinksIsAReadFailure) {
    TempDir dir;
    const std::string path = makeMacFile(dir, "shrinking", macTreePattern(5000, 6), macTreePattern(100, 7));
    auto serializer = TASerializer::serializerWithPath(path);
    ASSERT_TRUE(serializer);
    ASSERT_TRUE(serializer->provideData());
    // The cut at 1000 lies behind the 2048 bytes of a first full piece, so the next read meets the
    // end of the file at once, although 5000 bytes were announced.
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    try {
        serializer->provideData();
        FAIL() << "a shrunken file must not end quietly or spin";
    } catch (const TASerializerReadException& e) {
        EXPECT_STREQ(e.what(), "Could not read file.");
    }
}

TEST(TASerializerTest, RunWritesTheStreamToANewOutputFile) {
    TempDir dir;
    const Bytes data = macTreePattern(4000, 8);
    const Bytes fork = macTreePattern(300, 9);
    // The start offset of 1000 also holds for run: the output gets data bytes 1000 to 3999 and
    // then the 300 of the fork, 3300 in all.
    TASerializer serializer(makeMacFile(dir, "in", data, fork), 1000);
    serializer.setOutputPath(dir / "out");
    EXPECT_EQ(serializer.run(), 0);
    Bytes stream = concat(data, fork);
    EXPECT_EQ(tamo::testing::readFileBytes(dir / "out"), Bytes(stream.begin() + 1000, stream.end()));

    TASerializer again(dir / "in");
    again.setOutputPath(dir / "out");
    // The output of the first run is still there, so the second is refused through the return
    // value and errorMessage, without an exception.
    EXPECT_EQ(again.run(), TASerializer::kOutputExistsError);
    EXPECT_EQ(again.errorMessage(), "Output file already exists. \"" + dir / "out" + "\".");
}
