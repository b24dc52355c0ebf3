// The listing's read-ahead in-process, as the outgoing queue drives it: take
// what is ready, wait to be told when nothing is, and stop at any point.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TamoTool/TAFileItemChunker.h"
#include "TamoTool/TAListingEntries.h"
#include "TamoTool/TAListingReadAhead.h"
#include "protocol/TADataCursor.h"
#include "protocol/TAFileItem.h"
#include "testing/TempDir.h"

namespace {

// Counts the read-ahead thread's calls and lets the test wait for the next.
struct Teller {
    std::mutex lock;
    std::condition_variable changed;
    int told = 0;

    std::function<void()> callback() {
        return [this] {
            std::lock_guard l(lock);
            ++told;
            changed.notify_all();
        };
    }
    bool waitPast(int count) {
        std::unique_lock l(lock);
        return changed.wait_for(l, std::chrono::seconds(20), [&] { return told > count; });
    }
    int count() {
        std::lock_guard l(lock);
        return told;
    }
};

// A folder of empty files; enough of them, with every field asked for, to
// fill the buffer several times over.
TAListingReadAhead::Listing folderOf(const tamo::testing::TempDir& dir, int files) {
    TAListingReadAhead::Listing listing;
    listing.basePath = dir.path();
    listing.requestPath = "/Test";
    listing.options = 0xFFFFF800;
    for (int i = 0; i < files; ++i) dir.writeFile("f" + std::to_string(i), "");
    listing.entries = TAListingEntries::open(listing.basePath, false);
    EXPECT_TRUE(listing.entries);
    return listing;
}

}  // namespace

TEST(TAListingReadAhead, HandsOutEveryRecordInOrderTellingAWaitingStream) {
    tamo::testing::TempDir dir;
    constexpr int kFiles = 4000;
    Teller teller;
    TAListingReadAhead readAhead(folderOf(dir, kFiles), teller.callback());
    readAhead.start();
    ASSERT_TRUE(teller.waitPast(0)) << "the first record was never announced";

    std::vector<Bytes> records;
    while (readAhead.hasMore()) {
        records.push_back(readAhead.take());
        const int before = teller.count();
        if (readAhead.waitForRecords()) {
            ASSERT_TRUE(teller.waitPast(before)) << "a wake-up was lost";
        }
    }
    ASSERT_EQ(records.size(), 2u * kFiles + 1);
    TADataCursor cursor{std::span<const std::uint8_t>(records[0])};
    EXPECT_EQ(cursor.readTAString(), std::optional<std::string>("/Test"));
    // First records by index, then second records by index.
    for (std::size_t i = 1; i < records.size(); ++i) {
        auto item = TAFileItem::fromData(records[i]);
        ASSERT_TRUE(item) << i;
        EXPECT_EQ(item->uniqueId(), (i - 1) % kFiles) << i;
    }
}

TEST(TAListingReadAhead, StopsWhetherItWaitsForRoomOrTheStreamWaitsForIt) {
    tamo::testing::TempDir dir;
    (void)folderOf(dir, 4000);
    const auto listing = [&] {
        TAListingReadAhead::Listing again;
        again.basePath = dir.path();
        again.requestPath = "/Test";
        again.options = 0xFFFFF800;
        again.entries = TAListingEntries::open(dir.path(), false);
        return again;
    };
    {
        // Nobody takes: the thread fills the buffer and waits for room.
        Teller teller;
        TAListingReadAhead readAhead(listing(), teller.callback());
        readAhead.start();
        ASSERT_TRUE(teller.waitPast(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }  // the destructor stops and joins it
    {
        // Stopped while the stream waits: the stream is told, to end.
        Teller teller;
        TAListingReadAhead readAhead(listing(), teller.callback());
        readAhead.stop();
        readAhead.start();
        ASSERT_TRUE(teller.waitPast(0));
        EXPECT_FALSE(readAhead.waitForRecords());
    }
}

// The second pass reads each batch again; a batch the folder changed under
// reads as changed, never as other names in the places of the first.
TEST(TAListingEntries, EachBatchReadsAgainAsItWasOrAsChanged) {
    tamo::testing::TempDir dir;
    constexpr int kFiles = 3 * int(TAListingEntries::kBatchEntries) + 10;
    for (int i = 0; i < kFiles; ++i) dir.writeFile("f" + std::to_string(i), "");
    auto entries = TAListingEntries::open(dir.path(), false);
    ASSERT_TRUE(entries);
    std::vector<std::vector<std::string>> first;
    std::size_t total = 0;
    for (auto batch = entries->nextBatch(); !batch.empty(); batch = entries->nextBatch()) {
        EXPECT_LE(batch.size(), TAListingEntries::kBatchEntries);
        total += batch.size();
        first.push_back(std::move(batch));
    }
    ASSERT_EQ(total, std::size_t(kFiles));
    ASSERT_EQ(entries->batchCount(), first.size());
    for (std::size_t b = 0; b < first.size(); ++b) EXPECT_EQ(entries->rereadBatch(b), first[b]) << b;

    // One name of the second batch goes, one comes.
    ASSERT_TRUE(std::filesystem::remove(dir / first[1][5]));
    dir.writeFile("newcomer", "");
    std::size_t changed = 0;
    for (std::size_t b = 0; b < first.size(); ++b) {
        const auto again = entries->rereadBatch(b);
        if (!again) {
            ++changed;
            continue;
        }
        EXPECT_EQ(*again, first[b]) << b;
    }
    EXPECT_GE(changed, 1u);
}

// A listing's entry whose type its folder did not give (0, as on file
// systems without entry types) still reads for its first record only what
// that record sends: its second record is the one full look, and shows the
// item as it is by then.
TEST(TAFileItemChunker, AListingEntryOfUnknownTypeLooksOnceForItsSecondRecord) {
    tamo::testing::TempDir dir;
    const std::string path = dir.writeFile("item", "abc");
    auto chunker = TAFileItemChunker::chunkerForPath(path, 0xFFFFF800, 1);
    chunker->setListingEntry(true);
    chunker->setFileType(0);
    auto first = TAFileItem::fromData(chunker->getFirstPayload());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fileName(), "item");
    dir.writeFile("item", "abcdefghij");
    ASSERT_TRUE(chunker->hasNextPayload());
    auto second = TAFileItem::fromData(chunker->getNextPayload());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->dataForkLength(), 10u) << "the second record came from the first record's look";
}
