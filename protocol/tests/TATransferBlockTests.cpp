// The transfer stream's metadata blocks and the manifest's records: what the
// writer builds is what the reader reads, no block passes one chunk, and a
// damaged block is refused with the cursor's exception.
#include <gtest/gtest.h>

#include "foundation/QSException.h"
#include "protocol/TADataCursor.h"
#include "protocol/TATransferBlock.h"

namespace {

// Builds a file info with only the type, name and data fork length set; the other fields keep
// their defaults. A name that is not UTF-8 is taken as it is, which the tests of undecodable names
// need.
std::shared_ptr<TAFileInfo> fileInfo(const std::string& name, std::uint64_t dataLength) {
    auto info = std::make_shared<TAFileInfo>();
    info->setNodeType(TANodeTypeMacFile);
    info->setFileName(name);
    info->setDataForkLength(dataLength);
    return info;
}

TEST(TATransferBlock, MarkersThenHeaderReadBackInOneBlock) {
    TATransferBlock::Writer writer;
    writer.addFolderEnd("/Data/a/b");
    writer.addFolderEnd("/Data/a");
    writer.setHeader("/Data/c.txt", *fileInfo("c.txt", 3), 3);
    const Bytes block = writer.take();
    // take hands the bytes over and leaves the writer empty and ready for use again. A further
    // take gives an empty block instead of repeating the last one.
    EXPECT_TRUE(writer.empty());
    EXPECT_TRUE(writer.take().empty());

    const auto read = TATransferBlock::readBlock(block);
    // Markers come back in the order they were added, here the inner folder before the one that
    // holds it.
    EXPECT_EQ(read.finishedFolders, (std::vector<std::string>{"/Data/a/b", "/Data/a"}));
    ASSERT_TRUE(read.header);
    EXPECT_EQ(read.header->path, "/Data/c.txt");
    EXPECT_EQ(read.header->fileInfo->fileName(), "c.txt");
    EXPECT_EQ(read.header->streamLength, 3u);
    EXPECT_FALSE(read.unknownMarker);
}

TEST(TATransferBlock, MarkersPastOneChunkAreSplitIntoMarkerOnlyBlocks) {
    TATransferBlock::Writer writer;
    std::vector<std::string> folders;
    // Each path has 3007 or 3008 bytes, so the 40 of them make about 120 KB. The letter repeats
    // after 26 folders, and the number at the end keeps the paths distinct: folders 0 and 26 both
    // use "a".
    for (int i = 0; i < 40; ++i) folders.push_back("/Data/" + std::string(3000, char('a' + i % 26)) + std::to_string(i));
    for (const auto& f : folders) writer.addFolderEnd(f);
    writer.setHeader("/Data/next", *fileInfo("next", 0), 0);

    std::vector<std::string> read;
    std::optional<TATransferBlock::ItemHeader> header;
    int blocks = 0;
    while (!writer.empty()) {
        const Bytes block = writer.take();
        // A writer that is not empty but gives an empty block would keep this loop running for
        // ever, so the test stops here.
        ASSERT_FALSE(block.empty());
        ASSERT_LE(block.size(), TATransferBlock::kMaxBlockLength);
        ++blocks;
        auto b = TATransferBlock::readBlock(block);
        // Checked before header is replaced: if an earlier block had carried the header, a further
        // block would follow it and this would fail.
        EXPECT_FALSE(header) << "the header comes last";
        read.insert(read.end(), b.finishedFolders.begin(), b.finishedFolders.end());
        header = b.header;
    }
    // The first block is filled with markers alone; the second takes the markers left over and the
    // header.
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(read, folders);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->path, "/Data/next");
}

TEST(TATransferBlock, UnknownMarkerIgnoresTheRestOfTheBlock) {
    TATransferBlock::Writer writer;
    writer.addFolderEnd("/Data/a");
    Bytes block = writer.take();
    // 0x11 stands where the next marker would begin. The reader keeps the folder it has already
    // read, sets unknownMarker and stops without an exception.
    block.push_back(0x11);
    block.push_back(0x80);  // what follows an unknown marker is not read
    const auto read = TATransferBlock::readBlock(block);
    EXPECT_EQ(read.finishedFolders, std::vector<std::string>{"/Data/a"});
    EXPECT_TRUE(read.unknownMarker);
    EXPECT_FALSE(read.header);
}

// A name that is not UTF-8 costs its item, not the stream: end markers of
// such folders are passed over, headers of such items keep their length so
// their bytes can be passed over. A decodable path with a record that
// cannot be read is still a damaged block.
TEST(TATransferBlock, UndecodablePathsAreReadAsItemsToPassOver) {
    {
        TATransferBlock::Writer writer;
        // The byte 0xFF does not occur in UTF-8, so this path cannot be decoded. The valid marker
        // after it must still be read, which shows that the bad one was passed over by its full
        // length.
        writer.addFolderEnd("/Data/bad\xff/inner");
        writer.addFolderEnd("/Data/ok");
        writer.setHeader("/Data/bad\xff/x", *fileInfo("x", 5), 5);
        const auto read = TATransferBlock::readBlock(writer.take());
        EXPECT_EQ(read.finishedFolders, std::vector<std::string>{"/Data/ok"});
        ASSERT_TRUE(read.header);
        EXPECT_TRUE(read.header->undecodable);
        // The bad byte is replaced by U+FFFD, three bytes in UTF-8, so the path can still be
        // shown. It no longer names the real item.
        EXPECT_EQ(read.header->path, "/Data/bad\xEF\xBF\xBD/x");
        EXPECT_FALSE(read.header->fileInfo);
        // The 5 bytes of the item still follow in the stream. Without this length the reader could
        // not find where the next block begins.
        EXPECT_EQ(read.header->streamLength, 5u);
    }
    {
        TATransferBlock::Writer writer;
        // Here the bad byte is in the item's own name, and so in the file info record as well as
        // in the path.
        auto folder = fileInfo("bad\xff", 0);
        folder->setNodeType(TANodeTypeDirectory);
        writer.setHeader("/Data/bad\xff", *folder, 0);
        const auto read = TATransferBlock::readBlock(writer.take());
        ASSERT_TRUE(read.header);
        EXPECT_TRUE(read.header->undecodable);
        EXPECT_EQ(read.header->streamLength, 0u);

        // The same record under a path that decodes: the path no longer excuses it, so its bad
        // name makes the block a damaged one. The writer can be used again because take has
        // emptied it.
        writer.setHeader("/Data/good", *folder, 0);
        EXPECT_THROW(TATransferBlock::readBlock(writer.take()), TADataCursorInvalidDataException);
    }
}

TEST(TATransferBlock, ManifestRecordsRoundTripAndDamagedOnesAreRefused) {
    TATransferBlock::ManifestRecord whole{"/Data/x", 0, fileInfo("x", 10), 10, nullptr};
    // A partial record carries a second file info besides the first. The record's length of 40 is
    // stored by itself and need not equal either fork length, 90 or 100.
    TATransferBlock::ManifestRecord partial{"/Data/y", TATransferBlock::kManifestPartialFlag, fileInfo("y", 90), 40,
                                            fileInfo("y", 100)};
    for (const auto& record : {whole, partial}) {
        SCOPED_TRACE(record.path);
        const Bytes data = TATransferBlock::encodeManifestRecord(record);
        const auto read = TATransferBlock::readManifestRecord(data);
        EXPECT_EQ(read.path, record.path);
        EXPECT_EQ(read.flags, record.flags);
        EXPECT_TRUE(read.fileInfo->isEqualToFileInfo(*record.fileInfo));
        EXPECT_EQ(read.length, record.length);
        // The second file info is there exactly when the flag says so; a reader can rely on
        // either.
        EXPECT_EQ(read.finalFileInfo != nullptr, record.isPartial());
        if (record.isPartial()) {
            EXPECT_TRUE(read.finalFileInfo->isEqualToFileInfo(*record.finalFileInfo));
        }
        // Every cut of the record is refused, never half read.
        for (std::size_t n = 0; n < data.size(); ++n)
            EXPECT_THROW(TATransferBlock::readManifestRecord(std::span(data).first(n)), TAException) << n;
    }
    // The empty path is too short and the other, a slash and 4096 letters, has 4097 bytes.
    // Encoding accepts both, so it is the reader that keeps the limit.
    for (const std::string& path : {std::string(), "/" + std::string(4096, 'p')}) {
        TATransferBlock::ManifestRecord bad{path, 0, fileInfo("p", 0), 0, nullptr};
        EXPECT_THROW(TATransferBlock::readManifestRecord(TATransferBlock::encodeManifestRecord(bad)),
                     TADataCursorInvalidDataException);
    }
}

}  // namespace
