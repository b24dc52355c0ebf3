// Serving an item while it is still being received, and across its
// completion into the final file.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "protocol/tests/ProtocolTestSupport.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TAPartialFileDataProvider.h"
#include "protocol/TASerializer.h"
#include "protocol/tests/TransferTestSupport.h"

using namespace tamo::transfer_test;
using tamo::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

using tamo::protocol_test::kWriter;

// A partial file being received from a real source file, with the first
// `onDisk` stream bytes written (a multiple of the flush size).
struct Receiving {
    // The writer is registered before the first byte is sent, because a partial file refuses bytes
    // without one. The closing check holds only if onDisk is a multiple of 65,536: bytes short of
    // a full buffer stay in memory and are not counted by headerOffset.
    Receiving(std::size_t dataLength, std::size_t forkLength, std::uint64_t onDisk)
        : data(macTreePattern(dataLength, 9)), fork(macTreePattern(forkLength, 10)) {
        source = makeMacFile(src, "source", data, fork);
        file = TAPartialFile::withFileInfo(infoOf(source), std::nullopt, dst / "item");
        EXPECT_TRUE(file->setCurrentWriter(&kWriter));
        sender = TASerializer::serializerWithPath(source);
        send(onDisk);
        EXPECT_EQ(file->headerOffset(), onDisk);
    }
    // Sends whole pieces, so it may pass the requested count when that is no multiple of the piece
    // size. The sender keeps its position, so the next call carries on from there, and a count
    // beyond the source simply sends the rest.
    void send(std::uint64_t bytes) {
        for (std::uint64_t sent = 0; sent < bytes;) {
            auto piece = sender->provideData();
            if (!piece) break;
            file->writeData(*piece);
            sent += piece->size();
        }
    }
    Bytes stream() const { return concat(data, fork); }

    // Members are destroyed in reverse order. The directories come first so that they outlive the
    // partial file, which may still write its buffer when it goes.
    TempDir src, dst;
    Bytes data, fork;
    std::string source;
    std::shared_ptr<TAPartialFile> file;
    std::shared_ptr<TASerializer> sender;
};

template <typename F>
std::chrono::milliseconds timed(F&& f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

}  // namespace

TEST(TAPartialFileDataProviderTest, ServesWhatIsOnDiskAndWaitsForTheWriter) {
    Receiving r(200000, 0, 65536);
    auto provider = r.file->newDataProvider();
    std::vector<Bytes> pieces;
    // 32 pieces of 2,048 bytes make 65,536, exactly what has been flushed.
    for (int i = 0; i < 32; ++i) pieces.push_back(*provider->provideData());
    EXPECT_EQ(joined(pieces), Bytes(r.data.begin(), r.data.begin() + 65536));
    // Nothing new on disk: "nothing now", at once; the sender does the waiting.
    EXPECT_FALSE(provider->provideData());
    r.send(65536);  // the next flush adds bytes
    auto next = provider->provideData();
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, Bytes(r.data.begin() + 65536, r.data.begin() + 65536 + 2048));
}

TEST(TAPartialFileDataProviderTest, StartsAtItsOffsetAndEndsWithTheFileWhenTheWriterIsGone) {
    Receiving r(200000, 0, 131072);
    auto provider = r.file->newDataProvider();
    provider->setStartingOffset(10000);
    ASSERT_TRUE(r.file->removeCurrentWriter(&kWriter));
    std::vector<Bytes> pieces;
    // A provider that still hoped for more bytes might wait for a retry. With the writer gone, the
    // end of the file is final, so draining must finish in less than one wait.
    EXPECT_LT(timed([&] { pieces = drain(*provider); }), TAPartialFileDataProvider::kRetryWait);
    // 131,072 - 10,000 = 121,072 bytes: the starting offset counts from the beginning of the
    // stream.
    EXPECT_EQ(joined(pieces), Bytes(r.data.begin() + 10000, r.data.begin() + 131072));
}

TEST(TAPartialFileDataProviderTest, ContinuesFromTheFinishedItemWithoutASeam) {
    Receiving r(150000, 30000, 65536);
    auto provider = r.file->newDataProvider();
    provider->setStartingOffset(1000);
    std::vector<Bytes> pieces;
    // These ten pieces are read from the partial file, well inside the first 65,536 bytes. The
    // rest is read after completion, so the switch falls in the middle of the stream.
    for (int i = 0; i < 10; ++i) pieces.push_back(*provider->provideData());

    provider->setBusy(true);
    // Bytes are available on disk, yet a busy provider hands out nothing. The joined result below
    // shows that this refusal loses no data.
    EXPECT_FALSE(provider->provideData());
    provider->setBusy(false);

    // Far more than the source holds, so everything left is sent, including the last partly filled
    // buffer.
    r.send(1 << 30);
    auto done = r.file->closeAndDeserializeIfComplete();
    ASSERT_EQ(done.status, TAPartialFileCompletionStatus::completed) << done.errorMessage;
    EXPECT_FALSE(provider->partialFile()) << "switched to the finished item";
    for (auto& p : drain(*provider)) pieces.push_back(std::move(p));
    const Bytes stream = r.stream();
    // The data and then the resource fork, less the first 1,000 bytes: 179,000 bytes with nothing
    // repeated or skipped at the switch.
    EXPECT_EQ(joined(pieces), Bytes(stream.begin() + 1000, stream.end()));
}

TEST(TAPartialFileDataProviderTest, NeverServesBeyondTheAnnouncedLength) {
    Receiving r(200000, 0, 65536);
    auto provider = r.file->newDataProvider();
    // Fixes the end at 65,536. The file then grows to 131,072, but a receiver that was told the
    // shorter length must not get more.
    provider->setStreamLimit(r.file->headerOffset());
    r.send(65536);  // the file grows after the length went out
    EXPECT_EQ(joined(drain(*provider)).size(), 65536u);
}

TEST(TAPartialFileDataProviderTest, StoppedProvidersAndProgrammingErrors) {
    Receiving r(100000, 0, 65536);
    auto provider = r.file->newDataProvider();
    r.file->unregisterDataProvider(provider);
    EXPECT_TRUE(provider->isStopped());
    // Being stopped is an ordinary end and is answered at once, whereas the provider below, which
    // has no partial file, throws.
    EXPECT_LT(timed([&] { EXPECT_FALSE(provider->provideData()); }), TAPartialFileDataProvider::kRetryWait);

    TAPartialFileDataProvider orphan;
    EXPECT_THROW(orphan.provideData(), TAInternalInconsistencyException);
}
