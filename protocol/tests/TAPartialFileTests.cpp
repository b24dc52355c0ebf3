// Partial files end to end on real files: a sender's serializer feeds a
// receiver's partial file piece by piece, interrupted and resumed, until
// the final item stands with its forks and metadata.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <semaphore>
#include <thread>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/files/MacMetadataStore.h"
#include "protocol/tests/ProtocolTestSupport.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TAPartialFileManager.h"
#include "protocol/TASerializer.h"
#include "protocol/TAWriteBehindQueue.h"
#include "platform/files/UniqueHandle.h"
#include "protocol/tests/TransferTestSupport.h"

using namespace tamo::transfer_test;
using tamo::testing::TempDir;
namespace fs = std::filesystem;

namespace {

using tamo::protocol_test::kWriter;

// A real source item with known content. The fork uses the next seed, so data and fork differ and
// a mix-up of the two would show.
struct Source {
    Source(const TempDir& dir, std::size_t dataLength, std::size_t forkLength, std::uint8_t seed = 1)
        : data(macTreePattern(dataLength, seed)), fork(macTreePattern(forkLength, std::uint8_t(seed + 1))) {
        path = makeMacFile(dir, "source", data, fork);
        info = infoOf(path);
    }
    Bytes stream() const { return concat(data, fork); }
    std::string path;
    Bytes data, fork;
    std::shared_ptr<TAFileInfo> info;
};

// Sends the stream from `offset` into the partial file in 2048-byte pieces,
// stopping after `limit` bytes; answers how many writes created the file.
int feed(TAPartialFile& file, const Source& source, std::uint64_t offset,
         std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
    auto serializer = TASerializer::serializerWithPath(source.path, offset);
    int created = 0;
    std::uint64_t sent = 0;
    while (sent < limit) {
        // The last piece is cut to the limit, so exactly that many bytes are sent. A limit of
        // 66,000 gives 32 pieces of 2,048 and one of 464.
        auto piece = serializer->provideDataOfLength(std::uint32_t(std::min<std::uint64_t>(2048, limit - sent)));
        if (!piece) break;
        // writeData answers true for the write that made the file on disk. The total is therefore
        // 0 for an item still held in memory and 1 once a buffer has been written.
        if (file.writeData(*piece)) ++created;
        sent += piece->size();
    }
    return created;
}

std::uint64_t fileSize(const std::string& path) { return fs::file_size(path); }

// The file type is the first four bytes of the Finder information, joined with the first byte
// highest so that it can be compared with fourCC values.
std::uint32_t typeOf(const std::string& path) {
    tamo::files::FinderInfo info{};
    EXPECT_TRUE(tamo::files::readFinderInfo(path, info));
    return (std::uint32_t(info[0]) << 24) | (std::uint32_t(info[1]) << 16) | (std::uint32_t(info[2]) << 8) | info[3];
}

}  // namespace

TEST(TAPartialFileTest, SmallItemsNeverTouchTheDiskUntilComplete) {
    TempDir src, dst;
    Source source(src, 10000, 100);
    auto file = TAPartialFile::withFileInfo(source.info, std::nullopt, dst / "item");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->setCurrentWriter(&kWriter));
    // 10,100 bytes do not fill the 65,536-byte buffer, so no write creates the file.
    EXPECT_EQ(feed(*file, source, 0), 0);
    EXPECT_FALSE(fs::exists(dst / "item"));
    // The item is complete in memory, and completion needs no partial file on disk.
    EXPECT_TRUE(file->isDeserializable());
    auto done = file->closeAndDeserializeIfComplete();
    ASSERT_EQ(done.status, TAPartialFileCompletionStatus::completed) << done.errorMessage;
    EXPECT_EQ(tamo::testing::readFileBytes(dst / "item"), source.data);
    EXPECT_EQ(resourceForkOf(dst / "item"), source.fork);
}

TEST(TAPartialFileTest, FlushesAtEachBufferBoundaryWithTheTrailerBehind) {
    TempDir src, dst;
    Source source(src, 200000, 0);
    TAPartialFileClientData client;
    client.setPathOnServer("/Boot/source");
    // The folder "sub" does not exist yet; creating the partial file has to make it.
    auto file = TAPartialFile::withFileInfo(source.info, client, dst / "sub/item");
    ASSERT_TRUE(file->setCurrentWriter(&kWriter));
    auto serializer = TASerializer::serializerWithPath(source.path);
    std::vector<std::uint64_t> flushedAt;
    int created = 0;
    while (auto piece = serializer->provideData()) {
        // Comparing the offset around each write records the moments when a buffer went to disk,
        // not just the final state.
        const std::uint64_t before = file->headerOffset();
        if (file->writeData(*piece)) ++created;
        if (file->headerOffset() != before) flushedAt.push_back(file->headerOffset());
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(flushedAt, (std::vector<std::uint64_t>{65536, 131072, 196608}));
    // On disk: the stream bytes so far, then the trailer; marked as ours.
    const std::string onDisk = dst / "sub/item";
    // The last 3,392 of the 200,000 bytes are still in memory, so the file ends at the third
    // boundary plus one trailer.
    EXPECT_EQ(fileSize(onDisk), 196608 + file->partialFileHeader().toData().size());
    EXPECT_EQ(typeOf(onDisk), fourCC("TApf"));
    // Buffered bytes count as received: nothing remains to be sent although the file on disk is
    // not complete.
    EXPECT_EQ(file->bytesRemaining(), 0u);
    // Private while it arrives, whatever the umask; the sender's mode once finished.
    EXPECT_EQ(fs::status(onDisk).permissions(), fs::perms(0600));
    // If the source had mode 0600 as well, the comparison after completion could not show that the
    // mode was changed.
    ASSERT_NE(fs::status(source.path).permissions(), fs::perms(0600));

    auto done = file->closeAndDeserializeIfComplete();
    ASSERT_EQ(done.status, TAPartialFileCompletionStatus::completed) << done.errorMessage;
    EXPECT_EQ(done.outputPath, onDisk);
    EXPECT_EQ(fs::status(onDisk).permissions(), fs::status(source.path).permissions());
    EXPECT_EQ(tamo::testing::readFileBytes(onDisk), source.data);
    EXPECT_EQ(resourceForkOf(onDisk), source.fork);
    EXPECT_NE(typeOf(onDisk), fourCC("TApf"));
}

TEST(TAPartialFileTest, InterruptedTransfersResumeFromTheBytesOnDisk) {
    const std::uint64_t total = 200000;
    for (std::uint64_t cut : {std::uint64_t(10000), std::uint64_t(65536), std::uint64_t(65536 + 2048),
                              std::uint64_t(131072), std::uint64_t(199999), total}) {
        SCOPED_TRACE(cut);
        TempDir src, dst;
        // The fork takes the last 100 bytes of the stream. The cut at 199,999 therefore falls
        // inside the fork, one byte before the end.
        Source source(src, total - 100, 100, std::uint8_t(cut));
        const std::string target = dst / "item";
        {
            auto file = TAPartialFile::withFileInfo(source.info, std::nullopt, target);
            ASSERT_TRUE(file->setCurrentWriter(&kWriter));
            feed(*file, source, 0, cut);
            // The transfer breaks off: the object goes, writing what it buffered.
        }
        std::uint64_t resumeFrom = 0;
        std::shared_ptr<TAPartialFile> file;
        // Below one full buffer the file was never created, and letting go of the object does not
        // create it. The transfer has to start again from 0.
        if (cut < 65536) {
            EXPECT_FALSE(fs::exists(target)) << "an item that never reached the disk starts again";
            file = TAPartialFile::withFileInfo(source.info, std::nullopt, target);
        } else {
            file = TAPartialFile::withFileOnDisk(target);
            ASSERT_TRUE(file);
            // For the cut at 67,584 the last flush had ended at 65,536. The other 2,048 bytes were
            // written when the object went, so nothing that arrived is lost.
            EXPECT_EQ(file->headerOffset(), cut);
            EXPECT_EQ(file->partialFileHeader().fileInfo()->totalStreamLength(), total);
            resumeFrom = file->headerOffset();
        }
        ASSERT_TRUE(file->setCurrentWriter(&kWriter));
        // When the cut equals the total, nothing is left to send, and the item is completed from
        // the file alone.
        feed(*file, source, resumeFrom);
        auto done = file->closeAndDeserializeIfComplete();
        ASSERT_EQ(done.status, TAPartialFileCompletionStatus::completed) << done.errorMessage;
        EXPECT_EQ(tamo::testing::readFileBytes(target), source.data);
        EXPECT_EQ(resourceForkOf(target), source.fork);
    }
}

TEST(TAPartialFileTest, OneObjectPerPathAndOneWriterAtATime) {
    TempDir src, dst;
    Source source(src, 70000, 0);
    auto file = TAPartialFile::withFileInfo(source.info, std::nullopt, dst / "item");
    ASSERT_TRUE(file->setCurrentWriter(&kWriter));
    // More than one buffer, so there is a file on disk for the lookup by path to find.
    feed(*file, source, 0, 66000);
    // The very same object comes back while the first is in use. Two objects on one path would
    // each keep a buffer and an offset of their own.
    EXPECT_EQ(TAPartialFile::withFileOnDisk(dst / "item"), file);
    // Only the address counts: a writer is known by its pointer, and only the one registered can
    // remove itself.
    const int other = 0;
    EXPECT_FALSE(file->setCurrentWriter(&other));
    EXPECT_FALSE(file->removeCurrentWriter(&other));
    EXPECT_TRUE(file->removeCurrentWriter(&kWriter));
    EXPECT_TRUE(file->setCurrentWriter(&other));
    EXPECT_THROW(TAPartialFile::withFileInfo(source.info, std::nullopt, dst / "x")->writeData(Bytes{1}),
                 TAPartialFileException)
        << "bytes without a writer are refused, not dropped";
}

TEST(TAPartialFileTest, ARenamedPartialFileIsFollowedAndCompletedUnderItsNewName) {
    TempDir src, dst;
    Source source(src, 100000, 5000);
    auto file = TAPartialFile::withFileInfo(source.info, std::nullopt, dst / "before");
    ASSERT_TRUE(file->setCurrentWriter(&kWriter));
    // The first buffer is on disk, so there is a file to rename, and 4,464 bytes are still in
    // memory. The later writes must carry those bytes to the new name.
    feed(*file, source, 0, 70000);
    ASSERT_EQ(std::rename((dst / "before").c_str(), (dst / "after").c_str()), 0);
    EXPECT_EQ(file->localPath(), dst / "after");
    // The path first asked for is kept next to the current one, so a caller can still match the
    // item to its request.
    EXPECT_EQ(file->originalPath(), dst / "before");
    feed(*file, source, 70000);
    auto done = file->closeAndDeserializeIfComplete();
    ASSERT_EQ(done.status, TAPartialFileCompletionStatus::completed) << done.errorMessage;
    EXPECT_EQ(done.outputPath, dst / "after");
    EXPECT_EQ(tamo::testing::readFileBytes(dst / "after"), source.data);
    EXPECT_FALSE(fs::exists(dst / "before"));
}

TEST(TAPartialFileTest, DamagedOrForeignFilesAreNotOpened) {
    TempDir dir;
    EXPECT_FALSE(TAPartialFile::withFileOnDisk(dir.writeFile("plain", "hello")));
    EXPECT_FALSE(TAPartialFile::withFileOnDisk(dir / "missing"));
    EXPECT_FALSE(TAPartialFile::withFileOnDisk(dir.makeDir("folder")));
    // A real partial file with its last byte damaged.
    TempDir src;
    Source source(src, 70000, 0);
    {
        auto file = TAPartialFile::withFileInfo(source.info, std::nullopt, dir / "damaged");
        ASSERT_TRUE(file->setCurrentWriter(&kWriter));
        // The last 464 bytes are written when the object goes at the end of this block, which is
        // why the offset read back below is 66,000.
        feed(*file, source, 0, 66000);
    }
    // The object is released at once. Were it kept, the next lookup would return it and not read
    // the damaged file.
    ASSERT_TRUE(TAPartialFile::withFileOnDisk(dir / "damaged"));
    {
        int fd = ::open((dir / "damaged").c_str(), O_RDWR);
        const char x = 'X';
        // The last byte of the file belongs to the verifier, so the trailer at the end can no
        // longer be recognised.
        ASSERT_EQ(::pwrite(fd, &x, 1, off_t(fileSize(dir / "damaged") - 1)), 1);
        ::close(fd);
    }
    // Read through the trailer's copy while there is one; not at all without.
    auto rescued = TAPartialFile::withFileOnDisk(dir / "damaged");
    ASSERT_TRUE(rescued);
    EXPECT_EQ(rescued->headerOffset(), 66000u);
    // Drops the live object before the copy is removed, so that the next lookup has to read the
    // disk again.
    rescued.reset();
    ASSERT_EQ(::removexattr((dir / "damaged").c_str(), TAPartialFileHeader::kTrailerCopyAttribute), 0);
    EXPECT_FALSE(TAPartialFile::withFileOnDisk(dir / "damaged"));
}

TEST(TAPartialFileTest, AWriteCutByAKillLeavesAFileThatResumesFromWhatIsOnDisk) {
    // 70,000 of 200,000 bytes are on disk with their trailer; the next write
    // (stream bytes and trailer at 70,000) is cut after some bytes, or the
    // finishing step is killed once it has cut the trailer off.
    struct Case {
        const char* name;
        std::size_t cut;  // bytes of the next write that reached the file
        bool finishing;
    };
    const std::size_t trailer = 200;  // about one trailer
    const Case cases[] = {
        {"one byte", 1, false},
        {"inside the old trailer", trailer / 2, false},
        {"past the old trailer", trailer + 3, false},
        {"a page", 4096, false},
        {"the whole stream, trailer cut off", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir src, dst;
        Source source(src, 200000 - 300, 300);
        const std::string path = dst / "item";
        // When the finishing step is cut, the whole stream has already arrived. In the other cases
        // 70,000 bytes have, and the trailer begins right behind them.
        const std::uint64_t arrived = c.finishing ? 200000 : 70000;
        {
            auto file = TAPartialFile::withFileInfo(source.info, std::nullopt, path);
            ASSERT_TRUE(file->setCurrentWriter(&kWriter));
            feed(*file, source, 0, arrived);
        }
        const Bytes stream = source.stream();
        {
            tamo::files::UniqueFd fd(::open(path.c_str(), O_RDWR));
            if (c.finishing) {
                // Shortens the file to the data length, 199,700, which removes the trailer and
                // also the 300 fork bytes before it.
                ASSERT_EQ(::ftruncate(fd.get(), off_t(source.data.size())), 0);
            } else {
                // Starts where the old trailer starts and writes no new one. From the first byte
                // on, the trailer at the end of the file is damaged, and only the copy kept in the
                // attribute describes the file.
                ASSERT_EQ(::pwrite(fd.get(), stream.data() + arrived, c.cut, off_t(arrived)), ssize_t(c.cut));
            }
        }
        auto resumed = TAPartialFile::withFileOnDisk(path);
        ASSERT_TRUE(resumed) << "the file is no partial file any more";
        const std::uint64_t from = resumed->headerOffset();
        // After the truncation the offset goes back to what the file really holds, 199,700, and
        // the 300 fork bytes are sent again. In the other cases the torn write is not counted, so
        // the transfer continues at 70,000.
        EXPECT_EQ(from, c.finishing ? source.data.size() : arrived);
        ASSERT_TRUE(resumed->setCurrentWriter(&kWriter));
        feed(*resumed, source, from);
        auto done = resumed->closeAndDeserializeIfComplete();
        ASSERT_EQ(done.status, TAPartialFileCompletionStatus::completed) << done.errorMessage;
        EXPECT_EQ(tamo::testing::readFileBytes(path), source.data);
        EXPECT_EQ(resourceForkOf(path), source.fork);
        EXPECT_LT(::getxattr(path.c_str(), TAPartialFileHeader::kTrailerCopyAttribute, nullptr, 0), 0)
            << "a finished file keeps no trailer copy";
    }
}

TEST(TAPartialFileTest, AFailedCreateReachesTheWriterAndKeepsTheBytes) {
    TempDir src, dst;
    Source source(src, 100000, 0);
    dst.makeDir("item");  // something in the way
    auto file = TAPartialFile::withFileInfo(source.info, std::nullopt, dst / "item");
    ASSERT_TRUE(file->setCurrentWriter(&kWriter));
    // The exception comes from the piece that fills the first buffer, because that is when the
    // file is created. The feed ends there and never reaches 66,000.
    EXPECT_THROW(feed(*file, source, 0, 66000), TAPartialFileException);
    EXPECT_EQ(file->bytesReceived(), 65536u + 0) << "the buffer is kept";
    EXPECT_EQ(file->headerOffset(), 0u);
    EXPECT_TRUE(fs::is_directory(dst / "item"));

    fs::remove(dst / "item");
    // With the folder out of the way, the same buffer is written without being sent again. The
    // feed below continues at 65,536, where the exception stopped it.
    EXPECT_TRUE(file->flushWriteBuffer());
    EXPECT_EQ(file->headerOffset(), 65536u);
    feed(*file, source, 65536);
    auto done = file->closeAndDeserializeIfComplete();
    ASSERT_EQ(done.status, TAPartialFileCompletionStatus::completed) << done.errorMessage;
    EXPECT_EQ(tamo::testing::readFileBytes(dst / "item"), source.data);
}

TEST(TAPartialFileTest, AnIncompleteItemOfAnySizeStaysOnDiskAsAPartialFile) {
    struct Case {
        std::size_t length, arrived;
    };
    // Two cases end before a buffer is full, one has written a buffer already, and one has
    // received nothing. The last must still leave a file, with a trailer and an offset of 0.
    for (const auto c : {Case{5000, 1000}, Case{65535, 65535 - 1}, Case{100000, 80000}, Case{100000, 0}}) {
        SCOPED_TRACE(testing::Message() << c.arrived << " of " << c.length);
        TempDir src, dst;
        Source source(src, c.length, 0);
        {
            auto file = TAPartialFile::withFileInfo(source.info, std::nullopt, dst / "item");
            ASSERT_TRUE(file->setCurrentWriter(&kWriter));
            feed(*file, source, 0, c.arrived);
            // Closing explicitly writes an unfinished item of any of these sizes to disk. That
            // differs from merely dropping the object, which leaves no file below one full buffer.
            EXPECT_EQ(file->closeAndDeserializeIfComplete().status, TAPartialFileCompletionStatus::incomplete);
            file->removeCurrentWriter(&kWriter);
        }
        auto again = TAPartialFile::withFileOnDisk(dst / "item");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->headerOffset(), c.arrived);
        EXPECT_EQ(typeOf(dst / "item"), fourCC("TApf"));
    }
}

TEST(TAPartialFileTest, IncompleteAndFailedCompletionsAreToldApartFromSuccess) {
    TempDir src, dst;
    Source source(src, 100000, 0);
    auto file = TAPartialFile::withFileInfo(source.info, std::nullopt, dst / "item");
    ASSERT_TRUE(file->setCurrentWriter(&kWriter));
    feed(*file, source, 0, 80000);
    auto incomplete = file->closeAndDeserializeIfComplete();
    // An incomplete result is no failure: the same object accepts the rest of the stream
    // afterwards.
    EXPECT_EQ(incomplete.status, TAPartialFileCompletionStatus::incomplete);
    EXPECT_TRUE(fs::exists(dst / "item"));

    // More bytes than the item has: never taken for the item.
    feed(*file, source, 80000);
    // Makes 100,010 bytes for an item of 100,000. The surplus must turn completion into a failure,
    // not be cut off silently.
    file->writeData(Bytes(10, 0));
    auto failed = file->closeAndDeserializeIfComplete();
    EXPECT_EQ(failed.status, TAPartialFileCompletionStatus::failed);
    EXPECT_EQ(failed.errorMessage, "Incorrect data length in transferred file; the file is corrupt.");
    EXPECT_TRUE(TAPartialFile::withFileOnDisk(dst / "item")) << "the partial file stays";
}

TEST(TAPartialFileTest, WorksWhereMetadataLivesInTheSidecar) {
    tamo::files::setForceSidecarStore(true);
    TempDir src, dst;
    Source source(src, 100000, 3000);
    auto file = TAPartialFile::withFileInfo(source.info, std::nullopt, dst / "item");
    ASSERT_TRUE(file->setCurrentWriter(&kWriter));
    feed(*file, source, 0, 70000);
    EXPECT_EQ(typeOf(dst / "item"), fourCC("TApf"));
    feed(*file, source, 70000);
    auto done = file->closeAndDeserializeIfComplete();
    // Switched back before the ASSERT on the result, since a failing ASSERT leaves the test at
    // once and the setting would stay on for later tests.
    tamo::files::setForceSidecarStore(false);
    ASSERT_EQ(done.status, TAPartialFileCompletionStatus::completed) << done.errorMessage;
    EXPECT_EQ(tamo::testing::readFileBytes(dst / "item"), source.data);
    EXPECT_EQ(resourceForkOf(dst / "item"), source.fork);
    EXPECT_NE(typeOf(dst / "item"), fourCC("TApf"));
}

// Written behind: the bytes queued for the disk count as received but not
// as held. The header offset (what a resume continues from, what a reader
// following the file may read) and the trailer on disk advance only once
// the bytes they count are written.
TEST(TAPartialFileTest, WrittenBehindTheHeaderCountsOnlyWhatIsOnDisk) {
    TempDir src, dst;
    // 300,000 bytes are four full buffers, 262,144 bytes, and a tail of 37,856.
    Source source(src, 300000, 0);
    const std::string target = dst / "item";
    // The disk takes one buffer per permit.
    std::counting_semaphore<64> permits(0);
    TAWriteBehindQueue::setJobHookForTesting([&] { permits.acquire(); });
    // Declared after the semaphore and therefore destroyed before it, so the hook is removed while
    // the semaphore it refers to still exists. It also runs when an ASSERT leaves the test early.
    struct Unhook {
        ~Unhook() { TAWriteBehindQueue::setJobHookForTesting({}); }
    } unhook;
    auto queue = std::make_shared<TAWriteBehindQueue>();
    auto file = TAPartialFile::withFileInfo(source.info, std::nullopt, target);
    ASSERT_TRUE(file->setCurrentWriter(&kWriter));
    file->setWriteBehindQueue(queue);
    EXPECT_EQ(feed(*file, source, 0), 1) << "the file is made by the writer, at the first full buffer";

    // Reads the trailer through a descriptor of its own, so the answer comes from the file and not
    // from the object's memory. The starting value, all bits set, cannot pass for a real offset if
    // the reading fails.
    const auto trailerOffsetOnDisk = [&] {
        tamo::files::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
        std::uint64_t offset = ~std::uint64_t(0);
        EXPECT_TRUE(TAPartialFileHeader::withPartialFileHandle(fd.get(), "item", &offset));
        return offset;
    };
    EXPECT_EQ(file->bytesReceived(), 300000u);
    // The tail is not queued, because only full buffers are handed over; it is still counted as
    // received.
    EXPECT_EQ(queue->queuedBytes(), 4u * 65536);
    EXPECT_EQ(file->headerOffset(), 0u) << "nothing of the queued buffers is on disk yet";
    // The new file holds a trailer for zero stream bytes. It can be resumed from the start even if
    // no buffer is ever written.
    EXPECT_EQ(trailerOffsetOnDisk(), 0u);

    permits.release();
    // The write happens on the queue's thread, so the test polls in 1 ms steps, up to 5,000 times,
    // and does not depend on one fixed delay.
    for (int i = 0; i < 5000 && file->headerOffset() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(file->headerOffset(), 65536u);
    EXPECT_EQ(trailerOffsetOnDisk(), 65536u);
    EXPECT_EQ(queue->queuedBytes(), 3u * 65536);
    const Bytes onDisk = tamo::testing::readFileBytes(target);
    ASSERT_GE(onDisk.size(), 65536u);
    // The content is checked as well as the count: an offset must not be published before the
    // bytes it covers.
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.begin() + 65536, source.data.begin()));

    // Completion waits for the rest, however slow the disk.
    std::thread disk([&] {
        // Three more permits, with the one given above, match the four queued buffers. The pauses
        // let completion start while the queue is still held up.
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            permits.release();
        }
    });
    auto done = file->closeAndDeserializeIfComplete();
    // Joined before the ASSERT, because destroying a thread that can still be joined ends the
    // program.
    disk.join();
    ASSERT_EQ(done.status, TAPartialFileCompletionStatus::completed) << done.errorMessage;
    EXPECT_EQ(tamo::testing::readFileBytes(target), source.data);
}

// The last reference to a queue may be dropped by one of its own jobs (the
// file it wrote went with it): the queue then goes away on its own thread,
// which must neither join itself (the program ended there) nor touch what
// is gone.
TEST(TAPartialFileTest, AWriteBehindQueueMayGoAwayWithItsLastJob) {
    // Which thread drops the last reference depends on timing, so the test is repeated to meet
    // different orders.
    for (int round = 0; round < 20; ++round) {
        auto queue = std::make_shared<TAWriteBehindQueue>();
        std::weak_ptr<TAWriteBehindQueue> watch = queue;
        std::atomic<int> ran{0};
        // This job holds a reference to the queue that runs it. Once the test drops its own,
        // destroying the job can destroy the queue from within its own thread.
        queue->enqueue([keep = queue, &ran] { ++ran; }, 1);
        // Holds no reference to the queue, so it can still be waiting when the queue is let go,
        // and it must run all the same.
        queue->enqueue([&ran] { ++ran; }, 1);
        queue.reset();
        for (int i = 0; i < 5000 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(watch.expired());
        // The queue can expire before the second job has run, so the counter is waited for
        // separately. This also keeps the counter alive while a job may still use it.
        for (int i = 0; i < 5000 && ran < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(ran, 2) << "the jobs queued behind the last reference still run";
    }
}

// A buffer that could not be written behind fails the writer's next call,
// and the buffers queued after it never land at the wrong place: the file
// keeps what was written before, resumable from there.
TEST(TAPartialFileTest, AFailedWriteBehindFailsTheWriterAndKeepsTheFileResumable) {
    TempDir src, dst;
    Source source(src, 400000, 0);
    const std::string target = dst / "item";
    std::counting_semaphore<64> permits(0);
    TAWriteBehindQueue::setJobHookForTesting([&] { permits.acquire(); });
    // The process may write files up to a little past the first buffer
    // (the file-size limit, its signal ignored: the write fails instead).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process. Ignored, it lets the oversized write return an
    // error that the code can report.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Undoes the hook, the limit and the signal handling on every way out of the test, including a
    // failing ASSERT, since the limit and the signal apply to the whole process.
    struct Restore {
        rlimit limit;
        void (*signal)(int);
        ~Restore() {
            TAWriteBehindQueue::setJobHookForTesting({});
            (void)::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, signal);
        }
    } restore{saved, savedSignal};
    auto queue = std::make_shared<TAWriteBehindQueue>();
    auto file = TAPartialFile::withFileInfo(source.info, std::nullopt, target);
    ASSERT_TRUE(file->setCurrentWriter(&kWriter));
    file->setWriteBehindQueue(queue);
    // 198,656 bytes: three full buffers are queued and 2,048 bytes stay in memory.
    feed(*file, source, 0, 3 * 65536 + 2048);  // three buffers queued
    permits.release();
    for (int i = 0; i < 5000 && file->headerOffset() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The first buffer has to be on disk before the limit drops, so that there is something to
    // resume from.
    ASSERT_EQ(file->headerOffset(), 65536u);

    rlimit small = saved;
    // The limit of 69,632 lies inside the second buffer, which would run from 65,536 to 131,072.
    // Only the soft limit is lowered, so it can be raised again without special rights.
    small.rlim_cur = 65536 + 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // One permit for the buffer that will fail and one for the buffer behind it. The second job
    // has to run too, to show that it does not write past the gap.
    permits.release(2);
    for (int i = 0; i < 5000 && queue->queuedBytes() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint8_t more = 0;
    // The failure happened on another thread, so it is reported at the writer's next call; a
    // single byte is enough to bring it out. Rewriting the header is refused for the same reason.
    EXPECT_THROW(file->writeData({&more, 1}), TAPartialFileException);
    EXPECT_THROW(file->rewriteHeader(), TAPartialFileException);
    EXPECT_EQ(file->headerOffset(), 65536u) << "the buffers after the failed one were not written";
    (void)::setrlimit(RLIMIT_FSIZE, &saved);
    file->close();
    file->removeCurrentWriter(&kWriter);
    // The last reference has to go before the file is opened again, or the lookup would return the
    // failed object and not what is on disk.
    file.reset();

    auto again = TAPartialFile::withFileOnDisk(target);
    ASSERT_TRUE(again) << "the file is still a whole partial file";
    EXPECT_EQ(again->headerOffset(), 65536u);
    ASSERT_TRUE(again->setCurrentWriter(&kWriter));
    // Everything after the first buffer is sent again from the source, since the two later buffers
    // were received but never reached the file.
    feed(*again, source, again->headerOffset());
    auto done = again->closeAndDeserializeIfComplete();
    ASSERT_EQ(done.status, TAPartialFileCompletionStatus::completed) << done.errorMessage;
    EXPECT_EQ(tamo::testing::readFileBytes(target), source.data);
}
