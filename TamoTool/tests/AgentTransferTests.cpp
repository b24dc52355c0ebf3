// Downloads through the real agent on a pipe, against real trees: the
// transfer stream (1460 → 1470) checked byte for byte against the files, and
// the resume manifest (1420 → 1430) with the receiving side's decisions.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/UniqueHandle.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TATransferBlock.h"
#include "protocol/TATransferMessages.h"
#include "protocol/TASerializer.h"
#include "tasks/TAResumeManifest.h"
#include "tasks/TAResumeManifestReceiver.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"

using tamo::testing::AgentHarness;
using tamo::testing::AgentRequest;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using agenttest::makePartialFile;
using agenttest::streamOf;
namespace tf = tamo::files;

namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15. A byte depends on nothing but its
// index and the seed, hence a shorter pattern is a prefix of a longer one with the same seed; the
// manifest test relies on this. The pattern repeats after 256 bytes.
Bytes patterned(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// A transfer stream read as the receiving side reads it.
struct Item {
    TATransferBlock::ItemHeader header;
    Bytes data;
};
// Filled in two steps: readTransfer takes the stream's chunks apart, then download adds what came
// as separate replies (notices, size, success) and the recorder's failure.
struct Transfer {
    std::vector<Item> items;
    // In order of arrival and with repeats kept, so that tests can check both the order of the end
    // markers and that none comes twice.
    std::vector<std::string> finishedFolders;
    // Index of the item before which each folder was finished (items.size() at the end).
    std::map<std::string, std::size_t> finishedBefore;
    std::vector<std::pair<std::string, std::string>> notices;  // path, reason
    // Stays empty unless a size message came among the replies, which tells "no size sent" from a
    // size of 0.
    std::optional<std::uint64_t> transferSize;
    std::optional<std::string> failure;
    bool succeeded = false;
    // Taken over all chunks, metadata blocks included, while largestDataPiece covers just those
    // read as item data.
    std::size_t largestPayload = 0;
    std::size_t largestDataPiece = 0;
    std::size_t chunkCount = 0;

    // Answers a pointer into `items`, null when the path never came. It is valid as long as this
    // Transfer lives and `items` does not grow.
    const Item* item(const std::string& path) const {
        for (const auto& i : items)
            if (i.header.path == path) return &i;
        return nullptr;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.header.path);
        return out;
    }
};

// Reads the chunks as the receiving side does: item data while the current
// item still has bytes to come, otherwise a metadata block.
Transfer readTransfer(const std::vector<Bytes>& payloads, const std::map<std::string, std::uint64_t>& offsetOf) {
    Transfer t;
    // Bytes of the current item still to come. The chunks carry no mark of their own that is
    // looked at here: this count alone decides whether a payload is read as item data or as a
    // metadata block.
    std::uint64_t remaining = 0;
    for (const auto& payload : payloads) {
        ++t.chunkCount;
        t.largestPayload = std::max(t.largestPayload, payload.size());
        if (remaining > 0) {
            // An overlong payload fails the test without ending the function, so the subtraction
            // below has to cope with it.
            EXPECT_LE(payload.size(), remaining) << "no bytes past the announced length";
            t.largestDataPiece = std::max(t.largestDataPiece, payload.size());
            // There is a last item here, since `remaining` becomes nonzero only just before an
            // item is appended.
            t.items.back().data.insert(t.items.back().data.end(), payload.begin(), payload.end());
            // The minimum keeps the unsigned count from wrapping: 10 bytes left and a payload of
            // 12 leaves 0, not a huge number that would swallow the rest of the stream as data.
            remaining -= std::min<std::uint64_t>(remaining, payload.size());
            continue;
        }
        // An empty chunk between items holds no block to read. Inside an item it is taken by the
        // branch above, where it adds nothing.
        if (payload.empty()) continue;
        auto block = TATransferBlock::readBlock(payload);
        EXPECT_FALSE(block.unknownMarker);
        // The end markers are handled before the header of the same block, so the index noted is
        // that of the item this header starts. With 7 items read so far, the folder is noted at 7
        // and the new item becomes number 7.
        for (auto& folder : block.finishedFolders) {
            // Has to come before the move on the next line, which leaves the folder's name
            // unspecified. A repeated marker would overwrite the index here, but still shows in
            // finishedFolders.
            t.finishedBefore[folder] = t.items.size();
            t.finishedFolders.push_back(std::move(folder));
        }
        if (block.header) {
            // Offsets are known for the requested paths; an item found inside a requested folder
            // is not in the map and starts at 0.
            const auto it = offsetOf.find(block.header->path);
            const std::uint64_t offset = it == offsetOf.end() ? 0 : it->second;
            // The header announces the whole stream, whatever the offset, so the bytes to expect
            // are the difference: 3100 announced at offset 2500 leaves 600. Offsets at or past the
            // end give 0, where the bare unsigned subtraction would wrap.
            remaining = offset >= block.header->streamLength ? 0 : block.header->streamLength - offset;
            // The header is moved away here, so its path and length must have been read before
            // this line.
            t.items.push_back(Item{std::move(*block.header), {}});
        }
    }
    // Holds for streams that run to their end. Tests that cancel a stream or cut its file short
    // therefore read the recorder themselves instead of going through download.
    EXPECT_EQ(remaining, 0u) << "the stream ended inside an item";
    return t;
}

// Sends the request, waits for the stream to end and gathers chunks and replies into one Transfer.
// Its own checks do not stop the calling test, so callers assert on `failure` or `succeeded`
// before they look at the items.
Transfer download(AgentHarness& agent, const std::vector<std::string>& paths, std::vector<std::uint64_t> offsets = {},
                  bool askForSize = false) {
    // Paths without an offset of their own start at 0, so a caller may leave the list out; the
    // request then carries one offset for each path.
    offsets.resize(paths.size(), 0);
    std::map<std::string, std::uint64_t> offsetOf;
    // The same offsets go to the reader, which needs them to know how many bytes of each item will
    // come.
    for (std::size_t i = 0; i < paths.size(); ++i) offsetOf[paths[i]] = offsets[i];
    auto request = std::make_shared<G_REQUEST_TRANSFER_STREAM_MSG>();
    request->setPaths(paths);
    request->setOffsets(offsets);
    request->setSendTransferSize(askForSize);
    auto recorder = agent.send(request, 1470, true);
    EXPECT_TRUE(recorder->waitUntilDone(std::chrono::seconds(60))) << "no end message";
    Transfer t = readTransfer(recorder->streamPayloads(), offsetOf);
    // Notices, size and success arrive as messages beside the stream's chunks, so they are sorted
    // out here by type; replies of other types are passed over.
    for (const auto& reply : recorder->replies()) {
        if (auto notice = std::dynamic_pointer_cast<G_UNABLE_TO_SEND_FILE_MSG>(reply))
            t.notices.emplace_back(notice->path(), notice->reason());
        else if (auto size = std::dynamic_pointer_cast<G_TRANSFER_SIZE_MSG>(reply))
            t.transferSize = size->transferSize();
        else if (reply->type() == SC_GENERIC_SUCCESS_MSG::kType)
            t.succeeded = true;
    }
    t.failure = recorder->failure();
    return t;
}

// The receive task's side of a manifest comparison, as a recorder: client
// paths under `remoteRoot` map into `localRoot`.
class ManifestOwner : public TAResumeManifestOwner {
public:
    // For these tests the remote root is a client path such as "/Test/src" and the local root a
    // temporary folder; neither may end in a slash, as the mapping below adds or keeps the
    // separator itself.
    ManifestOwner(std::string remoteRoot, std::string localRoot)
        : remoteRoot_(std::move(remoteRoot)), localRoot_(std::move(localRoot)) {}
    void setManifestDetails(const std::string& details) override { details_.push_back(details); }
    bool isTopmostPath(const std::string& clientPath) const override { return clientPath == remoteRoot_; }
    std::optional<std::string> localPathFromRemotePath(const std::string& clientPath) const override {
        if (clientPath == remoteRoot_) return localRoot_;
        // The slash in the prefix keeps a sibling such as "/Test/src2" from passing as something
        // inside "/Test/src".
        if (!clientPath.starts_with(remoteRoot_ + "/")) return std::nullopt;
        // The rest keeps its leading slash: "/Test/src/sub" under the root "/Test/src" becomes the
        // local root followed by "/sub".
        return localRoot_ + clientPath.substr(remoteRoot_.size());
    }
    void setFileInfoForDirectory(const std::shared_ptr<TAFileInfo>&, const std::string& localPath) override {
        folders_.push_back(localPath);
    }
    // Records the client path and the offset to resume at; the middle argument is not kept.
    void addRequestPath(const std::string& clientPath, const std::string&, std::uint64_t offset) override {
        requests_.emplace_back(clientPath, offset);
    }
    void manifestReceiveComplete() override {
        // The flag is set under the lock that the waiter holds while testing it, so a completion
        // between its test and its sleep is not lost.
        std::lock_guard l(lock_);
        done_ = true;
        changed_.notify_all();
    }
    bool waitUntilDone() {
        std::unique_lock l(lock_);
        // The predicate covers a completion that came before the wait began as well as spurious
        // wakeups. Answers false when 20 seconds pass without one.
        return changed_.wait_for(l, std::chrono::seconds(20), [&] { return done_; });
    }

    // These lists are written without the lock, so a test reads them after waitUntilDone has
    // returned true.
    std::vector<std::pair<std::string, std::uint64_t>> requests_;
    std::vector<std::string> folders_;
    std::vector<std::string> details_;

private:
    std::string remoteRoot_;
    std::string localRoot_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
};

// The windowed stream of a file of `size` zero bytes (a sparse one), only
// counted as it comes.
std::shared_ptr<AgentRequest> windowedStreamOfFile(AgentHarness& agent, std::uint64_t size) {
    const auto big = agent.testTree() / "big";
    tf::UniqueFd fd(::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    // Extending an empty file this way gives it its full length without writing data; reads of the
    // hole return zeros.
    EXPECT_EQ(::ftruncate(fd.get(), std::int64_t(size)), 0);
    auto request = std::make_shared<G_REQUEST_TRANSFER_STREAM_MSG>();
    request->setPaths({"/Test/big"});
    request->setOffsets({0});
    request->setWindowed(true);
    auto recorder = agent.send(request, 1470, true);
    // Callers follow the stream through streamBytes(), so payloads of several windows need not be
    // held in memory.
    recorder->setKeepsPayloads(false);
    return recorder;
}

}  // namespace

// Builds a tree with each case the sender tells apart (forks, Finder metadata, a locked file, a
// package, an empty folder, two links), downloads it in one request and compares the result with
// the disk.
TEST(AgentTransfer, TreeIsStreamedDepthFirstWithBothForksAndMetadata) {
    AgentHarness agent;
    const auto& tree = agent.testTree();
    tree.writeFile("tree/plain.txt", "hello");
    tree.writeFile("tree/empty", "");
    const auto forked = tree.writeFile("tree/forked", patterned(5000, 1));
    ASSERT_TRUE(tf::writeResourceFork(forked, 0, patterned(3000, 9)));
    // 6149 bytes: three full pieces of 2048 and a rest of 5, so the piece limit checked below is
    // met by a file that needs several pieces.
    const auto typed = tree.writeFile("tree/sub/deeper/typed", patterned(2048 * 3 + 5, 3));
    tf::FinderInfo info{};
    tf::setTypeCode(info, fourCC("TEXT"));
    tf::setCreatorCode(info, fourCC("ttxt"));
    ASSERT_TRUE(tf::writeFinderInfo(typed, info));
    ASSERT_TRUE(tf::writeComment(typed, "a note"));
    ASSERT_TRUE(tf::writeCreationDate(typed, std::int64_t{1'000'000'000'000}));
    const auto locked = tree.writeFile("tree/sub/locked", "keep");
    ASSERT_TRUE(tf::writeLocked(locked, true));
    tree.writeFile("tree/Thing.app/Contents/Info.plist", "<plist/>");
    tree.writeFile("tree/Thing.app/Contents/MacOS/Thing", patterned(100, 5));
    tree.makeDir("tree/sub/emptyFolder");
    // One link leads out of the tree by an absolute path, the other to a neighbour by a relative
    // one. Following the first would add items from /etc, which the exact list of paths below
    // would show.
    ASSERT_EQ(::symlink("/etc", (tree / "tree/outside").c_str()), 0);
    ASSERT_EQ(::symlink("plain.txt", (tree / "tree/inside").c_str()), 0);

    Transfer t = download(agent, {"/Test/tree"}, {}, true);
    ASSERT_FALSE(t.failure) << *t.failure;
    EXPECT_TRUE(t.succeeded);
    EXPECT_TRUE(t.notices.empty());
    // The order of siblings is left open; the parent and child order is checked separately below.
    // The match is exact, so an extra item fails as well as a missing one.
    EXPECT_THAT(t.paths(), UnorderedElementsAre("/Test/tree", "/Test/tree/plain.txt", "/Test/tree/empty",
                                                "/Test/tree/forked", "/Test/tree/sub", "/Test/tree/sub/deeper",
                                                "/Test/tree/sub/deeper/typed", "/Test/tree/sub/locked",
                                                "/Test/tree/sub/emptyFolder", "/Test/tree/Thing.app",
                                                "/Test/tree/Thing.app/Contents", "/Test/tree/Thing.app/Contents/Info.plist",
                                                "/Test/tree/Thing.app/Contents/MacOS",
                                                "/Test/tree/Thing.app/Contents/MacOS/Thing", "/Test/tree/outside",
                                                "/Test/tree/inside"))
        << "sidecars travel with their items, never as items";
    EXPECT_EQ(t.items.front().header.path, "/Test/tree");
    EXPECT_LE(t.largestDataPiece, 2048u);

    // Every file's bytes as they are on disk; containers and links carry none.
    for (const auto& item : t.items) {
        // Drops the five characters of "/Test": "/Test/tree/plain.txt" becomes "/tree/plain.txt"
        // below the test tree's own path.
        const std::string local = tree.path() + item.header.path.substr(5);
        struct stat st {};
        // lstat looks at the link itself. With stat, "inside" would count as a regular file and be
        // expected to carry the bytes of plain.txt.
        ASSERT_EQ(::lstat(local.c_str(), &st), 0) << local;
        if (S_ISREG(st.st_mode)) {
            // streamOf puts the resource fork behind the data fork, so for "forked" this compares
            // 5000 + 3000 bytes in that order.
            EXPECT_EQ(item.data, streamOf(local)) << item.header.path;
            EXPECT_EQ(item.header.streamLength, item.data.size());
        } else {
            EXPECT_EQ(item.header.streamLength, 0u) << item.header.path;
            EXPECT_TRUE(item.data.empty());
        }
    }
    // A folder before its contents, and finished once, after its last item.
    for (const auto& item : t.items) {
        if (!item.header.fileInfo->isContainer()) continue;
        const auto& folder = item.header.path;
        // Stops the test on a missing marker, which also guards the at() below: it throws for a
        // folder that was never finished.
        ASSERT_EQ(std::count(t.finishedFolders.begin(), t.finishedFolders.end(), folder), 1) << folder;
        for (std::size_t i = 0; i < t.items.size(); ++i) {
            if (!t.items[i].header.path.starts_with(folder + "/")) continue;
            // `item` is a reference into the vector, so the pointer difference is the folder's own
            // index. A copy in the outer loop would make it meaningless.
            EXPECT_GT(i, static_cast<std::size_t>(&item - t.items.data())) << t.items[i].header.path;
            // finishedBefore holds the number of items read when the marker came. If the folder's
            // last item has index 6 and the marker follows it directly, the value is 7 and 6 < 7
            // holds.
            EXPECT_LT(i, t.finishedBefore.at(folder)) << t.items[i].header.path << " after " << folder << " ended";
        }
    }
    EXPECT_EQ(t.finishedFolders.back(), "/Test/tree");

    const auto& typedInfo = *t.item("/Test/tree/sub/deeper/typed")->header.fileInfo;
    EXPECT_EQ(typedInfo.macType(), fourCC("TEXT"));
    EXPECT_EQ(typedInfo.macCreator(), fourCC("ttxt"));
    EXPECT_EQ(typedInfo.comments(), "a note");
    EXPECT_TRUE(typedInfo.creationDate().has_value());
    EXPECT_TRUE(t.item("/Test/tree/sub/locked")->header.fileInfo->locked());
    EXPECT_EQ(t.item("/Test/tree/forked")->header.fileInfo->resourceForkLength(), 3000u);
    EXPECT_EQ(t.item("/Test/tree/Thing.app")->header.fileInfo->nodeType(), TANodeTypeMacPackage);
    const auto& outside = *t.item("/Test/tree/outside")->header.fileInfo;
    EXPECT_EQ(outside.nodeType(), TANodeTypeSymbolicLink) << "a link is sent as a link, never followed";
    EXPECT_EQ(outside.symlinkTarget(), "/etc");
    // 14279 in all: plain.txt 5, the two forks 8000, typed 6149, locked 4, Info.plist 8, Thing
    // 100, and the link targets "/etc" 4 and "plain.txt" 9. The links announce a stream length of
    // 0, so this is 13 more than the sum of the stream lengths.
    EXPECT_EQ(t.transferSize, 5u + 5000 + 3000 + 2048 * 3 + 5 + 4 + 8 + 100 + 4 + 9)
        << "data and forks of the files, links at their own size";
}

// An offset counts through the joined stream of both forks, not through one fork.
TEST(AgentTransfer, StartOffsetsServeTheRestOfTheStream) {
    AgentHarness agent;
    const auto file = agent.testTree().writeFile("offsets/file", patterned(3000, 11));
    ASSERT_TRUE(tf::writeResourceFork(file, 0, patterned(100, 200)));
    const Bytes whole = streamOf(file);
    ASSERT_EQ(whole.size(), 3100u);
    // With 3000 data bytes and a fork of 100, these are the start, a point within the data fork,
    // the exact seam between the forks, a point within the resource fork, and the very end.
    for (std::uint64_t offset : {0, 2500, 3000, 3050, 3100}) {
        SCOPED_TRACE(offset);
        Transfer t = download(agent, {"/Test/offsets/file"}, {offset}, true);
        ASSERT_TRUE(t.succeeded);
        ASSERT_EQ(t.items.size(), 1u);
        EXPECT_EQ(t.items[0].header.streamLength, 3100u) << "the header names the whole stream";
        EXPECT_EQ(t.items[0].data, Bytes(whole.begin() + static_cast<std::ptrdiff_t>(offset), whole.end()));
        // The size is what is still to be sent, not the file's size: 600 at offset 2500 and 0 at
        // 3100.
        EXPECT_EQ(t.transferSize, 3100 - offset);
    }
    // Offsets past the end, up to the largest the wire holds, leave nothing to send.
    for (std::uint64_t offset : {std::uint64_t(3101), std::numeric_limits<std::uint64_t>::max()}) {
        SCOPED_TRACE(offset);
        // 3101 is the first offset at which length minus offset would wrap in unsigned arithmetic,
        // and the largest value is one that wraps as soon as anything is added to it.
        Transfer t = download(agent, {"/Test/offsets/file"}, {offset}, true);
        ASSERT_TRUE(t.succeeded);
        ASSERT_EQ(t.items.size(), 1u);
        EXPECT_TRUE(t.items[0].data.empty());
        EXPECT_EQ(t.transferSize, 0u);
    }
}

TEST(AgentTransfer, UnreadableAndMissingItemsAreLeftOutWithTheirNotice) {
    AgentHarness agent;
    const auto& tree = agent.testTree();
    tree.writeFile("some/a", "first");
    const auto held = tree.writeFile("some/held", "held exclusively elsewhere");
    tree.writeFile("some/z", "last");
    tf::UniqueFd fd(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
    // The descriptor has to stay open through the download, because closing it gives up the lock.
    // The agent opens the file for itself, so its own open conflicts with this lock even though
    // the file's mode lets it read.
    ASSERT_EQ(::flock(fd.get(), LOCK_EX), 0);

    // "/Test/gone" is never created. It is named directly in the request, while the locked file is
    // met during the walk through its folder, so both ways of leaving an item out are covered.
    Transfer t = download(agent, {"/Test/some", "/Test/gone"});
    ASSERT_FALSE(t.failure) << *t.failure;
    EXPECT_TRUE(t.succeeded) << "the stream goes on past them";
    EXPECT_THAT(t.paths(), UnorderedElementsAre("/Test/some", "/Test/some/a", "/Test/some/z"));
    // The reasons differ: a file that exists but cannot be read is told apart from one that is not
    // there.
    EXPECT_THAT(t.notices, UnorderedElementsAre(std::pair<std::string, std::string>("/Test/some/held", "Could not read file."),
                                                std::pair<std::string, std::string>(
                                                    "/Test/gone", "There is no longer a file at that location.")));
}

TEST(AgentTransfer, HostilePathsAreRefused) {
    AgentHarness agent;
    agent.testTree().writeFile("ok", "fine");
    // Three kinds of path: one that climbs out with "..", one under an unknown root, and one that
    // is not absolute. The good path comes last, so it arrives only if the refusals before it do
    // not end the stream.
    Transfer t = download(agent, {"/Test/../Boot/etc/passwd", "/Nowhere/etc/passwd", "relative/path", "/Test/ok"});
    ASSERT_FALSE(t.failure) << *t.failure;
    EXPECT_TRUE(t.succeeded);
    EXPECT_THAT(t.paths(), ElementsAre("/Test/ok"));
    // A set, as the order of the notices does not matter here.
    std::set<std::string> refused;
    for (const auto& [path, reason] : t.notices) {
        EXPECT_EQ(reason, "Could not read file.");
        refused.insert(path);
    }
    EXPECT_THAT(refused, UnorderedElementsAre("/Test/../Boot/etc/passwd", "/Nowhere/etc/passwd", "relative/path"));

    // The manifest refuses them the same way.
    auto manifestRequest = std::make_shared<G_REQUEST_RESUME_MANIFEST_MSG>();
    manifestRequest->setPaths({"/Test/../Boot/etc", "/Nowhere/etc", "/Test/ok"});
    auto manifest = agent.send(manifestRequest, 1430);
    ASSERT_TRUE(manifest->waitUntilDone());
    std::vector<std::string> described;
    for (const auto& payload : manifest->streamPayloads())
        if (!payload.empty()) described.push_back(TATransferBlock::readManifestRecord(payload).path);
    EXPECT_THAT(described, ElementsAre("/Test/ok"));
    // The end of the manifest stream is not taken as proof that both notices have arrived, so the
    // test waits for them separately.
    ASSERT_TRUE(tamo::testing::waitFor([&] { return manifest->replies().size() >= 2; }, std::chrono::seconds(10)));
    for (const auto& reply : manifest->replies()) {
        auto notice = std::dynamic_pointer_cast<G_UNABLE_TO_SEND_FILE_MSG>(reply);
        // Any reply other than a refusal notice fails here, so none may be added to this exchange
        // unnoticed.
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->reason(), "Could not read file.");
    }
}

TEST(AgentTransfer, FolderEndMarkersOfADeepTreeAreSplitOverBlocks) {
    AgentHarness agent;
    // Enough levels of long names that their end markers together pass one
    // chunk's 65535 bytes, while each path stays within the system's limit.
    const std::string name(100, 'd');
    std::string relative = "deep";
    // Listed from the outermost folder inwards, 37 in all with the top one; the expected order of
    // the markers is this list reversed.
    std::vector<std::string> folders{"/Test/deep"};
    for (int level = 0; level < 36; ++level) {
        relative += "/" + name;
        folders.push_back("/Test/" + relative);
    }
    agent.testTree().writeFile(relative + "/leaf", "bottom");
    std::size_t markerBytes = 0;
    // Each marker is counted as its path and three bytes more. The paths are 10 + 101 * level
    // characters long, 67636 together for levels 0 to 36, and with 37 * 3 the sum is 67747.
    for (const auto& f : folders) markerBytes += 3 + f.size();
    // Guards the premise of the test: if the names or the depth were reduced, the markers would
    // fit one block and the split would go untested.
    ASSERT_GT(markerBytes, TATransferBlock::kMaxBlockLength);

    Transfer t = download(agent, {"/Test/deep"});
    ASSERT_FALSE(t.failure) << *t.failure;
    EXPECT_TRUE(t.succeeded);
    EXPECT_LE(t.largestPayload, TATransferBlock::kMaxBlockLength);
    std::vector<std::string> innermostFirst(folders.rbegin(), folders.rend());
    // Comparing the whole list shows that no marker is lost, doubled or reordered where one block
    // ends and the next begins.
    EXPECT_EQ(t.finishedFolders, innermostFirst);
    EXPECT_EQ(t.items.back().data, bytesOf("bottom"));
}

// The agent produces the manifest from its tree; the test then feeds those chunks by hand to a
// receiver that compares them with a second folder, one item for each possible decision.
TEST(AgentTransfer, ManifestDecidesMissingPartialCompleteAndConflictingItems) {
    AgentHarness agent;
    const auto& src = agent.testTree();
    src.writeFile("src/missing.txt", "not here yet");
    const auto partial = src.writeFile("src/partial.bin", patterned(4000, 2));
    const auto complete = src.writeFile("src/complete.txt", "already there");
    src.writeFile("src/conflict.txt", "the sender's version");
    src.writeFile("src/sub/inner", "inside a missing folder");
    // An item the sender itself is still receiving: its record carries the
    // final file's information and what it holds so far.
    const auto arrivingSource = src.writeFile("elsewhere/arriving.bin", patterned(3000, 4));
    // The complete source lies under "elsewhere", outside the requested folder, so the manifest
    // describes just the partial file. The assertion confirms that the partial file records 1500
    // of the 3000 bytes.
    ASSERT_EQ(makePartialFile(arrivingSource, src / "src/arriving.bin", 1500), 1500u);

    tamo::testing::TempDir dst("tamo-manifest-dst");
    ASSERT_EQ(makePartialFile(partial, dst / "partial.bin", 1000), 1000u);
    // A hard link shares the inode, so contents, size and dates agree without copying them. It
    // needs both temporary folders on one file system.
    ASSERT_EQ(::link(complete.c_str(), (dst / "complete.txt").c_str()), 0) << "the very same item";
    dst.writeFile("conflict.txt", "the receiver's version");

    auto request = std::make_shared<G_REQUEST_RESUME_MANIFEST_MSG>();
    request->setPaths({"/Test/src"});
    auto manifest = agent.send(request, 1430);
    ASSERT_TRUE(manifest->waitUntilDone());
    const auto payloads = manifest->streamPayloads();

    // The sender's records, as they came.
    std::map<std::string, TATransferBlock::ManifestRecord> records;
    for (const auto& payload : payloads)
        if (!payload.empty()) {
            auto record = TATransferBlock::readManifestRecord(payload);
            records[record.path] = record;
        }
    // The folder src itself, its five files missing.txt, partial.bin, complete.txt, conflict.txt
    // and arriving.bin, then sub and sub/inner.
    EXPECT_THAT(records, ::testing::SizeIs(8));
    const auto& arriving = records.at("/Test/src/arriving.bin");
    EXPECT_TRUE(arriving.isPartial());
    // The record's length is what the sender holds now, while the final file's information tells
    // the full 3000.
    EXPECT_EQ(arriving.length, 1500u);
    ASSERT_TRUE(arriving.finalFileInfo);
    EXPECT_EQ(arriving.finalFileInfo->dataForkLength(), 3000u);
    EXPECT_EQ(records.at("/Test/src/partial.bin").length, 4000u);

    // The receiving side's comparison, chunk by chunk.
    auto owner = std::make_shared<ManifestOwner>("/Test/src", dst.path());
    auto receiver = TATask::taskWithConnection<TAResumeManifestReceiver>(agent.taskList()->connection());
    // The owner has to be in place before the chunks are processed, since the receiver asks it for
    // local paths and reports its decisions to it.
    receiver->setManifestOwner(owner);
    receiver->start();
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        TAChunk chunk;
        // Marks the last payload as the end of the manifest: with 9 payloads that is i = 8. The
        // others go without the flag.
        chunk.setOptions(i + 1 == payloads.size() ? TAChunk::kFinalChunk : 0);
        chunk.setPayload(payloads[i]);
        receiver->processChunk(chunk);
    }
    ASSERT_TRUE(owner->waitUntilDone());
    EXPECT_TRUE(receiver->completed());
    // partial.bin resumes at the 1000 bytes already held. The missing folder is requested once as
    // a whole, so sub/inner gets no request, and the conflicting file is left for a decision
    // instead of being requested.
    EXPECT_THAT(owner->requests_, UnorderedElementsAre(std::pair<std::string, std::uint64_t>("/Test/src/missing.txt", 0),
                                                       std::pair<std::string, std::uint64_t>("/Test/src/partial.bin", 1000),
                                                       std::pair<std::string, std::uint64_t>("/Test/src/sub", 0),
                                                       std::pair<std::string, std::uint64_t>("/Test/src/arriving.bin", 0)))
        << "nothing inside a missing folder, nothing for the complete item";
    ASSERT_EQ(receiver->conflicts().size(), 1u);
    EXPECT_EQ(receiver->conflicts()[0]->localPath(), dst / "conflict.txt");
    EXPECT_EQ(receiver->conflicts()[0]->remotePath(), "/Test/src/conflict.txt");
    EXPECT_FALSE(receiver->conflicts()[0]->localPartial());
    EXPECT_TRUE(receiver->receivedTopmostPath("/Test/src"));
    EXPECT_TRUE(receiver->foldersNeedingModDateSet().empty()) << "the transfer finishes a folder it writes into";

    // The sender's partial file goes out as what it holds, under the final file's information.
    Transfer t = download(agent, {"/Test/src/arriving.bin"});
    ASSERT_TRUE(t.succeeded);
    ASSERT_EQ(t.items.size(), 1u);
    // Stream length and file information disagree on purpose: 1500 bytes are held and sent, but
    // the information describes the finished file of 3000.
    EXPECT_EQ(t.items[0].header.streamLength, 1500u);
    EXPECT_EQ(t.items[0].header.fileInfo->dataForkLength(), 3000u);
    EXPECT_EQ(t.items[0].header.fileInfo->fileName(), "arriving.bin");
    // Equal to the first 1500 bytes of the 3000 byte source, as both patterns start from seed 4.
    EXPECT_EQ(t.items[0].data, patterned(1500, 4));
}

TEST(AgentTransfer, CancelEndsTheStreamAndIsConfirmed) {
    AgentHarness agent;
    const auto big = agent.testTree() / "big";
    {
        tf::UniqueFd fd(::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        // A gigabyte, so that plenty is left to send when the abort arrives; as a hole it takes no
        // time to write.
        ASSERT_EQ(::ftruncate(fd.get(), std::int64_t{1} << 30), 0);
    }
    auto request = std::make_shared<G_REQUEST_TRANSFER_STREAM_MSG>();
    request->setPaths({"/Test/big"});
    request->setOffsets({0});
    auto recorder = agent.send(request, 1470, true);
    // Waits until several chunks have come, so the abort meets a stream in progress and not a
    // request that has yet to start.
    ASSERT_TRUE(tamo::testing::waitFor([&] { return recorder->streamPayloads().size() > 4; }, std::chrono::seconds(20)));
    recorder->sendAbortMessage();
    ASSERT_TRUE(recorder->waitUntilDone(std::chrono::seconds(60)));
    std::vector<std::int16_t> endTypes;
    for (const auto& reply : recorder->replies()) endTypes.push_back(reply->type());
    // The confirmation is the sole reply: a success message beside it would fail this as well.
    EXPECT_THAT(endTypes, ElementsAre(G_DID_CANCEL_REQUEST_MSG::kType));
    std::uint64_t received = 0;
    for (const auto& payload : recorder->streamPayloads()) received += payload.size();
    EXPECT_LT(received, std::uint64_t{1} << 30) << "the stream ended early";
}

// A windowed stream stops at the window its receiver granted however much
// is left, while the agent still answers; each grant lets that much more
// come, and the stream ends whole.
TEST(AgentTransfer, AWindowedStreamKeepsWithinItsWindowAndGoesOnAtEachGrant) {
    AgentHarness agent;
    constexpr std::uint64_t kWindow = G_TRANSFER_WINDOW_MSG::kStreamWindowBytes;
    // Two windows and a bit more, so the stream has to stop twice. The first window and two grants
    // allow three windows, enough for the file and its header.
    constexpr std::uint64_t kSize = 2 * kWindow + 12345;
    auto recorder = windowedStreamOfFile(agent, kSize);
    std::uint64_t windowEnd = kWindow;
    // windowEnd is the limit in force: round 0 waits for one window and grants up to two, round 1
    // waits for two and grants up to three.
    for (int grant = 0; grant < 2; ++grant, windowEnd += kWindow) {
        SCOPED_TRACE(grant);
        ASSERT_TRUE(tamo::testing::waitFor([&] { return recorder->streamBytes() >= windowEnd; }, std::chrono::seconds(20)))
            << recorder->streamBytes() << " bytes came of a window of " << windowEnd;
        // Sent while the stream is at a standstill: a sender that blocked the agent while waiting
        // for its grant would leave this unanswered.
        auto ping = std::make_shared<G_PING_MSG>();
        ping->setTimestamp1(TADate{std::chrono::milliseconds(1700000000123)});
        EXPECT_TRUE(agent.send(ping)->waitUntilDone(std::chrono::seconds(10))) << "a ping waits behind the stream";
        // Gives a stream that ignores its window time to run past it; without the pause the next
        // check could pass too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The chunk that crosses the limit may still come whole, so less than one full payload
        // beyond the window is allowed.
        EXPECT_LT(recorder->streamBytes(), windowEnd + TAChunk::kMaxPayloadLength) << "past the window";
        EXPECT_FALSE(recorder->waitUntilDone(std::chrono::milliseconds(0)));
        auto more = std::make_shared<G_TRANSFER_WINDOW_MSG>();
        // The grant names an absolute position in the stream, not a number of further bytes.
        more->setWindowEnd(windowEnd + kWindow);
        // Ties the grant to this stream's request.
        more->setRequestId(recorder->requestId());
        TATask::sendMessageOnList(agent.taskList(), *more);
    }
    ASSERT_TRUE(recorder->waitUntilDone(std::chrono::seconds(60)));
    EXPECT_EQ(recorder->failure(), std::nullopt);
    // Strictly greater, because streamBytes counts the header block along with the file's bytes.
    EXPECT_GT(recorder->streamBytes(), kSize) << "the whole file and its header came";
}

// Cancelled while it waits for its window, the stream still ends and the
// cancel is confirmed.
TEST(AgentTransfer, ACancelWhileTheStreamWaitsForItsWindowIsConfirmed) {
    AgentHarness agent;
    constexpr std::uint64_t kWindow = G_TRANSFER_WINDOW_MSG::kStreamWindowBytes;
    // Twice the window and no grant in this test, so the stream cannot finish by itself and must
    // come to rest at its first limit.
    auto recorder = windowedStreamOfFile(agent, 2 * kWindow);
    ASSERT_TRUE(tamo::testing::waitFor([&] { return recorder->streamBytes() >= kWindow; }, std::chrono::seconds(20)));
    // Lets the sender settle into its wait, so the abort has to wake it and does not just meet it
    // between two chunks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    recorder->sendAbortMessage();
    ASSERT_TRUE(recorder->waitUntilDone(std::chrono::seconds(10))) << "the cancel was never confirmed";
    std::vector<std::int16_t> endTypes;
    for (const auto& reply : recorder->replies()) endTypes.push_back(reply->type());
    EXPECT_THAT(endTypes, ElementsAre(G_DID_CANCEL_REQUEST_MSG::kType));
}

TEST(AgentTransfer, AFileThatShrinksWhileSentEndsTheStreamWithoutPadding) {
    AgentHarness agent;
    const auto path = agent.testTree() / "shrinking";
    // Kept open for the whole test, as the file is cut through this same descriptor while the
    // agent reads it.
    tf::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::ftruncate(fd.get(), std::int64_t{1} << 30), 0);
    auto request = std::make_shared<G_REQUEST_TRANSFER_STREAM_MSG>();
    request->setPaths({"/Test/shrinking"});
    request->setOffsets({0});
    auto recorder = agent.send(request, 1470, true);
    ASSERT_TRUE(tamo::testing::waitFor([&] { return recorder->streamPayloads().size() > 4; }, std::chrono::seconds(20)));
    constexpr std::int64_t kLeft = 1 << 20;
    // Leaves 1 MiB of the announced 1 GiB. Wherever the agent has got to by now, it meets the end
    // of the file long before the promised length.
    ASSERT_EQ(::ftruncate(fd.get(), kLeft), 0);
    ASSERT_TRUE(recorder->waitUntilDone(std::chrono::seconds(60)));

    EXPECT_EQ(recorder->failure(), "Send transfer did not complete");
    bool noticed = false;
    for (const auto& reply : recorder->replies())
        if (auto notice = std::dynamic_pointer_cast<G_UNABLE_TO_SEND_FILE_MSG>(reply))
            noticed = notice->path() == "/Test/shrinking" && notice->reason() == "Could not read file.";
    // `noticed` holds the verdict on the last notice that came, so a later one about something
    // else would turn it false again.
    EXPECT_TRUE(noticed);
    const auto payloads = recorder->streamPayloads();
    // The header is expected in the first payload; the loop below counts the payloads after it as
    // file data.
    const auto header = TATransferBlock::readBlock(payloads.at(0)).header;
    ASSERT_TRUE(header);
    // The length was announced before the file was cut and cannot be taken back, which is why the
    // stream must end as a failure.
    EXPECT_EQ(header->streamLength, std::uint64_t{1} << 30);
    std::uint64_t data = 0;
    for (std::size_t i = 1; i < payloads.size(); ++i) {
        data += payloads[i].size();
        // The file is one hole, so its data is all zeros; anything else would be a metadata block
        // or foreign bytes among the data.
        EXPECT_TRUE(std::all_of(payloads[i].begin(), payloads[i].end(), [](std::uint8_t b) { return b == 0; }));
    }
    EXPECT_LT(data, header->streamLength) << "never padded to the announced length";
}

// A package with a ContainedPackage folder in its Contents goes out under the wrapper's own path,
// followed by what lies in the inner package. The wrapper's own Info.plist and program stay
// behind.
TEST(AgentTransfer, APartialPackageWrapperSendsOnlyTheRealPackageInside) {
    AgentHarness agent;
    const auto& tree = agent.testTree();
    tree.writeFile("Wrapped.app/Contents/Info.plist", "the wrapper's own");
    tree.writeFile("Wrapped.app/Contents/MacOS/stub", "the wrapper's program");
    tree.writeFile("Wrapped.app/Contents/ContainedPackage/Contents/Info.plist", "<plist/>");
    tree.writeFile("Wrapped.app/Contents/ContainedPackage/Contents/Resources/r.txt", "resource");

    Transfer t = download(agent, {"/Test/Wrapped.app"});
    ASSERT_FALSE(t.failure) << *t.failure;
    EXPECT_TRUE(t.succeeded);
    const std::string inside = "/Test/Wrapped.app/Contents/ContainedPackage";
    // The wrapper's Contents folder and ContainedPackage get no items of their own, though the
    // paths of the items inside still run through them.
    EXPECT_THAT(t.paths(), UnorderedElementsAre("/Test/Wrapped.app", inside + "/Contents", inside + "/Contents/Info.plist",
                                                inside + "/Contents/Resources", inside + "/Contents/Resources/r.txt"));
    EXPECT_EQ(t.items.front().header.path, "/Test/Wrapped.app");
    // The closing markers walk up through the wrapper's own folders.
    const std::vector<std::string> tail(t.finishedFolders.end() - 4, t.finishedFolders.end());
    // ContainedPackage and the wrapper's Contents are closed here although neither was sent as an
    // item, so a receiver must accept end markers for folders it was never given a header for.
    EXPECT_THAT(tail, ElementsAre(inside + "/Contents", inside, "/Test/Wrapped.app/Contents", "/Test/Wrapped.app"));
}
