// The agent's item requests, file operations, folder size, icons and search
// through the real agent on a pipe, against real trees with real extended
// attributes and sidecars.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "foundation/QSMacErrorStrings.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/icons/IconFamily.h"
#include "platform/icons/Image.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAFileItemMessages.h"
#include "protocol/TAPartialFile.h"
#include "platform-services/search/TAPredicate.h"
#include "protocol/TASearchMessages.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TATaskReplies.h"
#include "testing/ResourceForks.h"
#include "testing/ScopedEnv.h"

using tamo::testing::AgentHarness;
using tamo::testing::AgentRequest;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
namespace tf = tamo::files;
namespace ti = tamo::icons;
namespace fs = std::filesystem;

namespace {

using tamo::testing::pathExists;

using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string and no error, so callers compare with text
// that is not empty and a missing file fails the comparison.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What the agent says without a request identifier: the advisories, in
// the order they came, as "+/client/path" (added) and "-/client/path".
class Advisories {
public:
    // Members are built in the order they are declared, so the lock, the lists and the stream map
    // exist before the observer is registered and can be called.
    explicit Advisories(AgentHarness& agent)
        : observing_(agent.observeChunks([this](const TAChunk& chunk) {
            // The lock is held for the whole chunk, so a test thread that reads the lists never
            // sees an advisory half recorded.
            std::lock_guard l(lock_);
            // Counted ahead of the advisory filter, because the confirmation of a cancel is not an
            // advisory and would be passed over further down.
            if (chunk.hasMessageType() && chunk.messageType() == TATaskReplies::kDidCancelRequestType) ++didCancel_;
            // The presence of each field is checked before its value is read. A chunk with a
            // request identifier belongs to a reply and is left to the request that waits for it.
            const bool advisory = chunk.hasMessageType() && !chunk.hasRequestId() &&
                                  (chunk.messageType() == SC_ADVISORY_FILE_ADDED_MSG::kType ||
                                   chunk.messageType() == SC_ADVISORY_FILE_REMOVED_MSG::kType);
            // An advisory with a long path or record spans several chunks of its stream.
            if (advisory && chunk.isInitialChunk()) streams_[chunk.streamId()] = {chunk.messageType(), {}};
            // Later chunks are matched by stream identifier alone. For an advisory in three
            // chunks, the first makes the entry with its type, all three append their payload
            // here, and only the third goes on to decoding.
            auto it = streams_.find(chunk.streamId());
            // A stream that did not begin as an advisory has no entry, so chunks of ordinary
            // replies end here.
            if (it == streams_.end() || !chunk.hasStreamId()) return;
            it->second.second.insert(it->second.second.end(), chunk.payload().begin(), chunk.payload().end());
            if (!chunk.isFinalChunk()) return;
            // Type and bytes are taken out before the entry is erased, since the iterator is dead
            // afterwards. Erasing frees the identifier for a later stream.
            const auto [type, payload] = std::move(it->second);
            streams_.erase(it);
            if (type == SC_ADVISORY_FILE_ADDED_MSG::kType) {
                SC_ADVISORY_FILE_ADDED_MSG added;
                // An advisory that does not decode is left out of both lists, so it shows up in a
                // test as a missing entry.
                if (added.deserialize(payload, type)) {
                    seen_.push_back("+" + added.path());
                    // Only added items have a record, so positions here match those in seen_ only
                    // as long as no removal has come.
                    items_.push_back(added.fileItem());
                }
            } else {
                SC_ADVISORY_FILE_REMOVED_MSG removed;
                if (removed.deserialize(payload, type)) seen_.push_back("-" + removed.path());
            }
        })) {}
    std::vector<std::string> seen() const {
        std::lock_guard l(lock_);
        return seen_;
    }
    // The records of the added items in order of arrival. The vector is a copy, but the records
    // themselves are shared.
    std::vector<std::shared_ptr<TAFileItem>> items() const {
        std::lock_guard l(lock_);
        return items_;
    }
    int didCancel() const {
        std::lock_guard l(lock_);
        return didCancel_;
    }
    // Waits for at least n advisories.
    std::vector<std::string> waitFor(std::size_t n) const {
        // Polls with the lock free between looks, so the observer can go on recording while this
        // thread sleeps.
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if (auto s = seen(); s.size() >= n) return s;
            std::this_thread::sleep_for(10ms);
        }
        // On a timeout the caller gets what has come so far, and its matcher then fails and prints
        // that list.
        return seen();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> seen_;                     // guarded by lock_
    std::vector<std::shared_ptr<TAFileItem>> items_;    // guarded by lock_
    int didCancel_ = 0;                                 // guarded by lock_
    std::map<std::uint8_t, std::pair<std::int16_t, Bytes>> streams_;  // guarded by lock_
    const AgentHarness::ChunkObserverScope observing_;  // last: goes first
};

// A request whose replies are several messages: done at generic success,
// failure, a search's end, or a confirmed cancel.
struct Conversation {
    std::shared_ptr<AgentRequest> task;

    // Decides whether a message closes the conversation. Transfer sizes, percentages and search
    // batches that are not the end all fall through to false, so waiting goes on past them.
    static bool isLast(const TAMessage& m) {
        if (m.isSuccessMessage() || m.isFailureMessage()) return true;
        if (m.type() == TATaskReplies::kDidCancelRequestType) return true;
        if (auto* r = dynamic_cast<const SC_SPOTLIGHT_SEARCH_RESULTS_MSG*>(&m)) return r->searchEnded();
        return false;
    }
    // The replies once the last has come; empty when it did not in time.
    std::vector<std::shared_ptr<TAMessage>> wait(std::chrono::milliseconds timeout = 30s) const {
        // Only the newest reply is examined. Calling this again on a finished conversation
        // therefore returns the same replies at once, which the Trash test uses.
        for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
            auto replies = task->replies();
            if (!replies.empty() && isLast(*replies.back())) return replies;
            std::this_thread::sleep_for(5ms);
        }
        return {};
    }
    std::optional<std::string> failure() const { return task->failure(); }
};

// A stream type that never comes, so the request takes every reply as a
// message and stays registered until the last.
constexpr std::int16_t kNoStream = 1210;

// Returns as soon as the request is sent. The caller must call wait() for the outcome, or may act
// on the running task, as the cancel test does.
Conversation converse(AgentHarness& agent, const std::shared_ptr<TAMessage>& request) {
    return {agent.send(request, kNoStream)};
}

// A plain request answered by one reply (success or failure).
std::shared_ptr<AgentRequest> ask(AgentHarness& agent, const std::shared_ptr<TAMessage>& request) {
    // Blocks until the reply is in. A timeout is recorded as a test failure with the agent's log,
    // but the task is still returned and the test goes on.
    auto task = agent.send(request);
    EXPECT_TRUE(task->waitUntilDone()) << agent.agentLog();
    return task;
}

// A request the agent must not carry out: answered with a failure, or not
// decodable at all (the agent drops a request whose path or name is not
// one of the tree's) and so never answered.
bool refused(AgentHarness& agent, const std::shared_ptr<TAMessage>& request) {
    // Silence for half a second counts as a refusal, so each dropped request costs that long.
    // Because silence alone proves little, the tests also look at the disk afterwards.
    auto task = agent.send(request);
    if (!task->waitUntilDone(500ms)) return true;
    return task->failure().has_value();
}

// False for a failure and also when no reply came, so it can be used straight after ask() without
// a check for an empty list.
bool succeeded(const std::shared_ptr<AgentRequest>& task) {
    auto replies = task->replies();
    return !replies.empty() && replies.back()->isSuccessMessage();
}

std::shared_ptr<TAMessage> newFolder(const std::string& path) {
    auto m = std::make_shared<CS_NEW_FOLDER_MSG>();
    m->setPath(path);
    return m;
}

std::shared_ptr<TAMessage> renameRequest(const std::string& path, const std::string& name) {
    auto m = std::make_shared<CS_RENAME_MSG>();
    m->setOriginalPath(path);
    m->setNewName(name);
    return m;
}

// With nullopt the record is sent with no file name set at all, which is a different request from
// one that carries an empty name.
std::shared_ptr<TAMessage> setName(const std::string& path, std::optional<std::string> name) {
    auto m = std::make_shared<CS_SET_FILE_INFO_MSG>();
    m->setPath(path);
    auto item = TAFileItem::item();
    if (name) item->setFileName(*name);
    m->setFileItem(item);
    return m;
}

// Copy and move take the same two fields, so one template builds both. The sources may lie in
// different folders, but there is one destination folder for all of them.
template <typename Message>
std::shared_ptr<TAMessage> fileOperation(std::vector<std::string> paths, const std::string& destination) {
    auto m = std::make_shared<Message>();
    m->setPaths(std::move(paths));
    m->setDestinationDir(destination);
    return m;
}

// Unlike a copy or move, the request names no destination: the agent chooses the place and the
// name in the Trash.
std::shared_ptr<TAMessage> trash(std::vector<std::string> paths) {
    auto m = std::make_shared<CS_DELETE_FILE_MSG>();
    m->setPaths(std::move(paths));
    return m;
}

std::shared_ptr<TAMessage> folderSize(const std::string& path) {
    auto m = std::make_shared<CS_DIR_SIZE_REQUEST_MSG>();
    m->setPath(path);
    return m;
}

// A file with data, a fork and a comment, so a copy or move must carry its sidecar and attributes.
void writeForkedFile(const tamo::testing::TempDir& tree, const std::string& relative, std::size_t forkBytes = 3000) {
    // The text is 9 bytes long. With the default fork a file counts as 9 + 3000 = 3009 bytes, the
    // figure the transfer size checks are built from.
    const auto path = tree.writeFile(relative, "data fork");
    ASSERT_TRUE(tf::writeResourceFork(path, 0, Bytes(forkBytes, 0x42)));
}

void expectForkedFile(const std::string& path, std::size_t forkBytes = 3000) {
    EXPECT_EQ(readAll(path), "data fork") << path;
    Bytes fork;
    // The read allows up to 1 MiB, far more than the tests write, so a fork that came out too long
    // is caught by the comparison as well as one cut short.
    ASSERT_TRUE(tf::readResourceFork(path, 0, 1 << 20, fork)) << path;
    EXPECT_EQ(fork, Bytes(forkBytes, 0x42)) << path;
}

}  // namespace

TEST(AgentItemRequests, NewFolderAnswersBeforeItsAdvisoryAndRefusesHostileNames) {
    AgentHarness agent;
    // Set up before the first request so that no advisory is missed, and declared after the agent
    // so that it is destroyed while the agent still exists.
    Advisories advisories(agent);
    auto made = ask(agent, newFolder("/Test/Made"));
    EXPECT_TRUE(succeeded(made)) << made->failure().value_or("");
    EXPECT_TRUE(fs::is_directory(agent.testTree() / "Made"));
    // The advisory may still be on its way when the answer is in, so this waits for it instead of
    // reading the list directly.
    EXPECT_THAT(advisories.waitFor(1), Contains("+/Test/Made"));

    auto again = ask(agent, newFolder("/Test/Made"));
    EXPECT_EQ(again->failure().value_or(""), "Made already exists");
    // The link's target does not exist. A check that followed the link would take the name for
    // free, so this shows that the link itself counts as the existing item.
    ASSERT_EQ(::symlink("/nowhere", (agent.testTree() / "dangling").c_str()), 0);
    EXPECT_EQ(ask(agent, newFolder("/Test/dangling"))->failure().value_or(""), "dangling already exists");

    // Names that are not one new item of the folder: nothing is made anywhere.
    for (const std::string& hostile : std::vector<std::string>{"/Test/Made/..", "/Test/.", "/Test/Made/", std::string("/Test/x\0y", 9)}) {
        // Uses refused() and not ask(), because some of these paths may never be answered. The
        // last one is given its length, 9, so that the NUL and the letter after it stay in the
        // string.
        EXPECT_TRUE(refused(agent, newFolder(hostile))) << hostile;
    }
    // A path cut short at its NUL would have made a folder named x.
    EXPECT_FALSE(pathExists(agent.testTree() / "x"));
}

TEST(AgentItemRequests, RenameCarriesTheSidecarAdvisesAndNeverReplaces) {
    AgentHarness agent;
    Advisories advisories(agent);
    const auto& tree = agent.testTree();
    // The fork lives apart from the data, so this file shows whether a rename takes both along; a
    // plain file would pass even if the fork stayed behind.
    writeForkedFile(tree, "old.txt");
    tree.writeFile("taken", "keep me");

    auto task = ask(agent, renameRequest("/Test/old.txt", "new.txt"));
    EXPECT_TRUE(succeeded(task)) << task->failure().value_or("");
    expectForkedFile(tree / "new.txt");
    EXPECT_FALSE(pathExists(tree / "old.txt"));
    // A sidecar left under the old name would attach itself to the next file that is given that
    // name.
    EXPECT_FALSE(pathExists(tree / "._old.txt"));
    // Both advisories come before the success, in this order.
    EXPECT_EQ(advisories.seen(), (std::vector<std::string>{"-/Test/old.txt", "+/Test/new.txt"}));

    // The plain rename call replaces an existing target without a word, so both the failure and
    // the untouched content of the target are checked.
    EXPECT_TRUE(ask(agent, renameRequest("/Test/new.txt", "taken"))->failure());
    EXPECT_EQ(readAll(tree / "taken"), "keep me");
    // The text names the item by its path on the agent's disk, under the volumes folder, and not
    // by the client path in the request.
    EXPECT_EQ(ask(agent, renameRequest("/Test/gone", "x"))->failure().value_or(""),
              "The original item (" + agent.volumesFolder() + "/Test/gone) no longer exists");

    // The file system's refusal of a locked item, as its Mac error text.
    const auto locked = tree.writeFile("locked", "x");
    ASSERT_TRUE(tf::writeLocked(locked, true));
    EXPECT_EQ(ask(agent, renameRequest("/Test/locked", "free"))->failure().value_or(""),
              QSMacErrorStrings::stringForOSErr(tf::kFLckdErr));
    EXPECT_TRUE(pathExists(locked));

    // Names from the peer that are not one component are refused before
    // the disk is touched.
    for (const std::string& hostile : std::vector<std::string>{"..", ".", "a/b", "", std::string("n\0x", 3)}) {
        // The name with a NUL is built with its length, 3; from a plain literal it would end after
        // the first letter and be an ordinary valid name.
        EXPECT_TRUE(refused(agent, renameRequest("/Test/new.txt", hostile))) << hostile;
        // Checked after each name, so a rename that did go through is reported with the name that
        // caused it.
        EXPECT_TRUE(pathExists(tree / "new.txt")) << hostile;
    }
    // A path cut at its NUL would name another item.
    EXPECT_TRUE(refused(agent, renameRequest(std::string("/Test/new.txt\0/x", 16), "other")));
    EXPECT_TRUE(pathExists(tree / "new.txt"));
}

TEST(AgentItemRequests, SetInfoAppliesOnlyANewName) {
    AgentHarness agent;
    Advisories advisories(agent);
    const auto& tree = agent.testTree();
    writeForkedFile(tree, "item");
    tree.writeFile("other", "x");
    // The locked item is made before the table runs, as one of the cases relies on the flag being
    // set.
    const auto locked = tree.writeFile("locked", "x");
    ASSERT_TRUE(tf::writeLocked(locked, true));

    struct Case {
        std::string path;
        std::optional<std::string> name;
        std::optional<std::string> failure;
    };
    // The cases run in turn on one tree, and none may change it: the later ones still expect the
    // item under its first name.
    const Case cases[] = {
        {"/Test/item", std::nullopt, std::nullopt},  // no name: success, no change
        {"/Test/item", "item", "Unable to rename 'item' to 'item', because a file of that name already exists."},
        {"/Test/item", "other", "Unable to rename 'item' to 'other', because a file of that name already exists."},
        {"/Test/missing", "x", "Unable to rename 'missing', because that file could no longer be found."},
        {"/Test/locked", "unlocked", "Unable to rename 'locked', because it is locked."},
        {"/Test/item", "../escaped", "Unable to rename"},
        {"/Test/item", "..", "Unable to rename"},
    };
    for (const auto& c : cases) {
        auto task = ask(agent, setName(c.path, c.name));
        // Compares the optionals whole, so nullopt demands that there be no failure, and a text
        // must match exactly. The last two names get the bare text with no reason after it.
        EXPECT_EQ(task->failure(), c.failure) << c.path << " " << c.name.value_or("(none)");
    }
    // One check after the loop covers all cases, the one without a name included: a request that
    // changes nothing announces nothing.
    EXPECT_TRUE(advisories.seen().empty());
    EXPECT_TRUE(pathExists(tree / "item"));
    // Followed as a path, the name would have put the item beside the test tree, outside the
    // volume.
    EXPECT_FALSE(pathExists(tree / "../escaped"));

    // The same item is renamed at last, which proves that the refusals above came from the names
    // and not from the item or the kind of request.
    auto renamed = ask(agent, setName("/Test/item", "renamed"));
    EXPECT_TRUE(succeeded(renamed)) << renamed->failure().value_or("");
    expectForkedFile(tree / "renamed");
    EXPECT_EQ(advisories.seen(), (std::vector<std::string>{"-/Test/item", "+/Test/renamed"}));
}

TEST(AgentItemRequests, GetInfoStreamsTheRecordsOfAnItemAVolumeAndRefusesANonPartialFile) {
    AgentHarness agent;
    agent.testTree().writeFile("file.txt", "12345");
    auto request = std::make_shared<CS_GET_FILE_INFO_MSG>();
    request->setPath("/Test/file.txt");
    request->setOptions(agenttest::kAllListingFields);
    // The second argument is the stream type to expect, so the records are collected as stream
    // payloads and not as reply messages.
    auto info = agent.send(request, 1381);
    ASSERT_TRUE(info->waitUntilDone()) << agent.agentLog();
    auto chunks = info->streamPayloads();
    // A file is answered in two records: the name is read from the first, the size from the
    // second. The count is asserted first because both are indexed below.
    ASSERT_EQ(chunks.size(), 2u);
    auto first = TAFileItem::fromData(chunks[0]);
    auto second = TAFileItem::fromData(chunks[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->fileName(), "file.txt");
    EXPECT_EQ(first->uniqueId(), 0u);
    EXPECT_EQ(second->uniqueId(), 0u);
    EXPECT_EQ(second->fileSize(), 5u);

    // The request object is used again with another path, which is fine here because the first
    // exchange has finished.
    request->setPath("/Test");
    auto volume = agent.send(request, 1381);
    ASSERT_TRUE(volume->waitUntilDone());
    chunks = volume->streamPayloads();
    // A volume is answered with a single record, so a reader must not wait for a second one.
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_TRUE(TAFileItem::fromData(chunks[0])->isDisk());

    auto partial = std::make_shared<CS_GET_IN_PROGRESS_FILE_INFO_MSG>();
    partial->setPath("/Test/file.txt");
    partial->setOptions(agenttest::kAllListingFields);
    // The file is complete and so has no trailer to read. The in-progress request fails here and
    // does not fall back to the ordinary information.
    auto refused = agent.send(partial, 1381);
    ASSERT_TRUE(refused->waitUntilDone());
    EXPECT_EQ(refused->failure().value_or(""), "Cannot get info for file.txt.");
}

TEST(AgentItemRequests, InProgressInfoComesFromThePartialFilesTrailer) {
    AgentHarness agent;
    const auto path = agent.testTree() / "arriving";
    {
        // The record promises 100000 bytes while only 1000 are written below. The gap lets the
        // size check tell the promised length from the length on disk.
        auto info = std::make_shared<TAFileInfo>();
        info->setFileName("arriving");
        info->setNodeType(2);
        info->setDataForkLength(100000);
        info->setTotalStreamLength(100000);
        info->setPermissions(0644);
        auto partial = TAPartialFile::withFileInfo(info, std::nullopt, path);
        ASSERT_TRUE(partial);
        // The writer is identified by an address, so this variable has to live until the partial
        // file is closed at the end of the block.
        const int writer = 0;
        ASSERT_TRUE(partial->setCurrentWriter(&writer));
        (void)partial->writeData(Bytes(1000, 7));
        ASSERT_TRUE(partial->flushWriteBuffer()) << "the first flush makes the file";
        // Closed before the agent is asked, so the agent reads a file that nobody in the test
        // still has open.
        partial->close();
    }
    auto request = std::make_shared<CS_GET_IN_PROGRESS_FILE_INFO_MSG>();
    request->setPath("/Test/arriving");
    request->setOptions(agenttest::kAllListingFields);
    auto task = agent.send(request, 1381);
    ASSERT_TRUE(task->waitUntilDone()) << agent.agentLog();
    // Asserted before the payloads are used, so a refusal shows its own text and not merely a
    // wrong number of chunks.
    ASSERT_FALSE(task->failure()) << *task->failure();
    const auto chunks = task->streamPayloads();
    ASSERT_EQ(chunks.size(), 1u) << "one record, from the trailer";
    auto item = TAFileItem::fromData(chunks[0]);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->fileName(), "arriving");
    EXPECT_EQ(item->fileSize(), 100000u) << "the size the item will have, not the bytes so far";
}

TEST(AgentFileOperations, CopyCarriesSidecarsReportsSizeAndAdvises) {
    AgentHarness agent;
    Advisories advisories(agent);
    const auto& tree = agent.testTree();
    // The tree mixes a folder holding a forked and a plain file with a single forked file, so both
    // ways of naming a source are covered by one request.
    writeForkedFile(tree, "src/folder/inner");
    tree.writeFile("src/folder/plain", std::string(10000, 'p'));
    writeForkedFile(tree, "src/single");
    tree.makeDir("dest");

    // A copy answers with its size and percentages before its success, so it has to be a
    // conversation; ask() is for requests with one reply.
    auto copy = converse(agent, fileOperation<CS_COPY_FILE_MSG>({"/Test/src/folder", "/Test/src/single"}, "/Test/dest"));
    auto replies = copy.wait();
    ASSERT_FALSE(replies.empty()) << agent.agentLog();
    ASSERT_TRUE(replies.back()->isSuccessMessage()) << copy.failure().value_or("");
    expectForkedFile(tree / "dest/folder/inner");
    expectForkedFile(tree / "dest/single");
    expectForkedFile(tree / "src/single");  // a copy leaves the source

    auto size = std::find_if(replies.begin(), replies.end(), [](auto& m) { return m->type() == G_TRANSFER_SIZE_MSG::kType; });
    ASSERT_NE(size, replies.end());
    // The total counts data and forks of all sources: 3009 for inner, 10000 for plain and 3009 for
    // single, 16018 in all. A sidecar counts by its fork, not by its own file length.
    EXPECT_EQ(static_cast<G_TRANSFER_SIZE_MSG&>(**size).transferSize(), 9u + 3000 + 10000 + 9 + 3000);
    for (auto& m : replies) {
        if (auto* percent = dynamic_cast<G_PERCENT_COMPLETE_MSG*>(m.get())) {
            EXPECT_GE(percent->percent(), 0);
            EXPECT_LE(percent->percent(), 100);
        }
    }
    // In progress, then there, for each item.
    EXPECT_EQ(advisories.seen(), (std::vector<std::string>{"+/Test/dest/folder", "+/Test/dest/folder",
                                                             "+/Test/dest/single", "+/Test/dest/single"}));
    // The same path is announced twice, and only this flag tells the two apart: set while the item
    // is arriving, clear once it is there. All advisories here are additions, so first and last
    // match the list above.
    EXPECT_TRUE(advisories.items().front()->isBeingUploaded());
    EXPECT_FALSE(advisories.items().back()->isBeingUploaded());

    // Nothing is replaced, and a folder never goes into itself.
    auto again = converse(agent, fileOperation<CS_COPY_FILE_MSG>({"/Test/src/single"}, "/Test/dest"));
    // Only the arrival of a final reply is asserted here, so that a timeout is not mistaken for a
    // missing failure on the next line.
    ASSERT_FALSE(again.wait().empty());
    EXPECT_TRUE(again.failure());
    auto inside = converse(agent, fileOperation<CS_COPY_FILE_MSG>({"/Test/src"}, "/Test/src/folder"));
    // The destination lies inside the source, so a copy that went ahead would keep meeting its own
    // output.
    ASSERT_FALSE(inside.wait().empty());
    EXPECT_TRUE(inside.failure());
    EXPECT_FALSE(pathExists(tree / "src/folder/src"));
    auto missing = converse(agent, fileOperation<CS_COPY_FILE_MSG>({"/Test/src/single"}, "/Test/nowhere"));
    ASSERT_FALSE(missing.wait().empty());
    EXPECT_EQ(missing.failure().value_or(""), "Destination folder nowhere no longer exists.");
}

TEST(AgentFileOperations, MoveAcrossDevicesAndRefusesLockedItemsAndItself) {
    AgentHarness agent;
    Advisories advisories(agent);
    const auto& tree = agent.testTree();
    // A second volume on another device: memory, beside the disk.
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    // Declared outside the block below, because the second volume has to outlive the changed
    // environment and last to the end of the test.
    std::unique_ptr<tamo::testing::TempDir> shm;
    {
        // The variable is changed only while the directory is made, so later temporary files go to
        // the usual place again.
        tamo::testing::ScopedEnv tmp("TMPDIR", "/dev/shm");
        shm = std::make_unique<tamo::testing::TempDir>("tamo-shm-volume");
    }
    const auto& other = *shm;
    // A rename works only within one file system. The device numbers are compared because on a
    // shared device the move could be a plain rename, and the copy and removal would not be
    // tested.
    struct stat a {}, b {};
    ASSERT_EQ(::stat(tree.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(other.path().c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the test tree's device";
    // A link in the volumes folder is what makes a directory a volume for the agent; this one
    // appears to the client as /Shm.
    ASSERT_EQ(::symlink(other.path().c_str(), (agent.volumesFolder() + "/Shm").c_str()), 0);
    writeForkedFile(other, "moving/inner");
    tree.makeDir("dest");

    auto move = converse(agent, fileOperation<CS_MOVE_FILE_MSG>({"/Shm/moving"}, "/Test/dest"));
    auto replies = move.wait();
    ASSERT_FALSE(replies.empty()) << agent.agentLog();
    ASSERT_TRUE(replies.back()->isSuccessMessage()) << move.failure().value_or("");
    expectForkedFile(tree / "dest/moving/inner");
    // The source has to be gone as a whole, folder included, since a move across devices cannot
    // rely on the rename to take it away.
    EXPECT_FALSE(pathExists(other / "moving"));
    EXPECT_EQ(advisories.seen(),
              (std::vector<std::string>{"+/Test/dest/moving", "-/Shm/moving", "+/Test/dest/moving"}));

    const auto locked = tree.writeFile("locked", "x");
    ASSERT_TRUE(tf::writeLocked(locked, true));
    auto refused = converse(agent, fileOperation<CS_MOVE_FILE_MSG>({"/Test/locked"}, "/Test/dest"));
    ASSERT_FALSE(refused.wait().empty());
    EXPECT_TRUE(refused.failure());
    // Nothing may be lost by a refusal: the locked file must still be where it was.
    EXPECT_TRUE(pathExists(locked));

    // The folder is sent into its own subfolder, which would cut it off from the tree if it were
    // carried out.
    auto into = converse(agent, fileOperation<CS_MOVE_FILE_MSG>({"/Test/dest"}, "/Test/dest/moving"));
    ASSERT_FALSE(into.wait().empty());
    EXPECT_TRUE(into.failure());
    EXPECT_TRUE(pathExists(tree / "dest/moving/inner"));

    // The volume list itself cannot be changed: nothing leaves it, nothing goes into it.
    auto volume = converse(agent, fileOperation<CS_MOVE_FILE_MSG>({"/Shm"}, "/Test/dest"));
    ASSERT_FALSE(volume.wait().empty());
    // The source is a volume, so the same text is expected as for a destination that is the volume
    // list, although the destination here is an ordinary folder.
    EXPECT_EQ(volume.failure().value_or(""), "Cannot modify volume list.");
    auto intoList = converse(agent, fileOperation<CS_MOVE_FILE_MSG>({"/Test/dest/moving"}, "/"));
    ASSERT_FALSE(intoList.wait().empty());
    EXPECT_EQ(intoList.failure().value_or(""), "Cannot modify volume list.");
    auto copyIntoList = converse(agent, fileOperation<CS_COPY_FILE_MSG>({"/Test/locked"}, "/"));
    ASSERT_FALSE(copyIntoList.wait().empty());
    EXPECT_EQ(copyIntoList.failure().value_or(""), "Cannot modify volume list.");
    // The refused moves must leave the item in place, and the refused copy must leave nothing
    // among the volumes.
    EXPECT_TRUE(pathExists(tree / "dest/moving/inner"));
    EXPECT_FALSE(pathExists(agent.volumesFolder() + "/locked"));
}

TEST(AgentFileOperations, TrashMovesItemsWithTheirSidecarsUnderFreeNames) {
    AgentHarness agent;
    Advisories advisories(agent);
    const auto& tree = agent.testTree();
    // Two files with the same name in different folders, so that the second meets the first in the
    // Trash and needs another name.
    writeForkedFile(tree, "a/doomed");
    writeForkedFile(tree, "b/doomed");

    auto first = converse(agent, trash({"/Test/a/doomed"}));
    ASSERT_FALSE(first.wait().empty()) << agent.agentLog();
    EXPECT_FALSE(first.failure()) << *first.failure();
    auto second = converse(agent, trash({"/Test/b/doomed"}));
    ASSERT_FALSE(second.wait().empty());
    EXPECT_FALSE(second.failure()) << *second.failure();
    EXPECT_FALSE(pathExists(tree / "a/doomed"));
    EXPECT_FALSE(pathExists(tree / "a/._doomed"));

    // In progress, gone, in the Trash; the total and the percentages as for a copy.
    const auto seen = advisories.seen();
    // Three advisories for each item. The count is asserted because the entries are read by index:
    // 0 to 2 belong to the first item, 3 to 5 to the second.
    ASSERT_EQ(seen.size(), 6u) << ::testing::PrintToString(seen) << agent.agentLog();
    EXPECT_EQ(seen[0], "+/Test/a/doomed");
    EXPECT_TRUE(advisories.items().front()->isBeingUploaded());
    EXPECT_EQ(seen[1], "-/Test/a/doomed");
    EXPECT_EQ(seen[4], "-/Test/b/doomed");
    // Equal paths would mean that the second item had replaced the first in the Trash.
    EXPECT_NE(seen[2], seen[5]) << "the second item takes a free name";
    EXPECT_THAT(seen[5], HasSubstr("Trash"));
    // The conversation is already over, so this returns its replies without waiting again.
    const auto replies = second.wait();
    auto size = std::find_if(replies.begin(), replies.end(), [](auto& m) { return m->type() == G_TRANSFER_SIZE_MSG::kType; });
    ASSERT_NE(size, replies.end());
    EXPECT_EQ(static_cast<G_TRANSFER_SIZE_MSG&>(**size).transferSize(), 9u + 3000);
    // Finds the first percentage in the list, so this single small item has to report 100 with its
    // very first message.
    auto percent = std::find_if(replies.begin(), replies.end(), [](auto& m) { return m->type() == G_PERCENT_COMPLETE_MSG::kType; });
    ASSERT_NE(percent, replies.end());
    EXPECT_EQ(static_cast<G_PERCENT_COMPLETE_MSG&>(**percent).percent(), 100);

    const auto locked = tree.writeFile("locked", "x");
    ASSERT_TRUE(tf::writeLocked(locked, true));
    auto refused = converse(agent, trash({"/Test/locked"}));
    ASSERT_FALSE(refused.wait().empty());
    EXPECT_TRUE(refused.failure());
    EXPECT_TRUE(pathExists(locked));
}

TEST(AgentFileOperations, CancelInTheMiddleOfALargeCopyLeavesNoPartialCopy) {
    AgentHarness agent;
    Advisories advisories(agent);
    const auto& tree = agent.testTree();
    // Enough small files that the copy takes well over the time a cancel needs.
    for (int i = 0; i < 4000; ++i) tree.writeFile("big/f" + std::to_string(i), std::string(4096, 'x'));
    tree.makeDir("dest");

    auto copy = converse(agent, fileOperation<CS_COPY_FILE_MSG>({"/Test/big"}, "/Test/dest"));
    // Cancel once the copy has begun (its size is announced first).
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        // Looks at the replies directly, since wait() would return only when the whole copy was
        // over and nothing was left to cancel.
        auto replies = copy.task->replies();
        if (std::any_of(replies.begin(), replies.end(), [](auto& m) { return m->type() == G_TRANSFER_SIZE_MSG::kType; }))
            break;
        std::this_thread::sleep_for(1ms);
    }
    // Sent even if the size never came within 20 seconds; the checks below then decide the
    // outcome.
    copy.task->abort();
    for (auto until = std::chrono::steady_clock::now() + 20s;
         advisories.didCancel() == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    // Exactly one confirmation is expected, so a cancel that is confirmed twice fails as well as
    // one that is not confirmed.
    EXPECT_EQ(advisories.didCancel(), 1) << agent.agentLog();
    // The whole folder must go, with the files that had already been copied in full, and not just
    // the file that was being written.
    EXPECT_FALSE(pathExists(tree / "dest/big")) << "the copy under way is removed";
    // A cancelled copy must not also report success, or the client would believe in a folder that
    // has been removed.
    for (auto& m : copy.task->replies()) EXPECT_FALSE(m->isSuccessMessage());
}

TEST(AgentFolderSize, SumsDataAndForksBelowTheFolder) {
    AgentHarness agent;
    const auto& tree = agent.testTree();
    writeForkedFile(tree, "sized/a", 5000);                          // 9 + 5000
    tree.writeFile("sized/sub/b", std::string(1234, 'b'));           // 1234
    // An empty subfolder must add nothing to the sum, so it would show if the agent counted the
    // directory's own size.
    tree.makeDir("sized/empty");
    ASSERT_EQ(::symlink("a", (tree / "sized/link").c_str()), 0);    // the link's own size: 1
    tree.makeDir("empty");

    struct Case {
        std::string path;
        std::optional<std::uint64_t> size;
        std::optional<std::string> failure;
    };
    ASSERT_EQ(::symlink("sized", (tree / "linked").c_str()), 0);
    // The first sum is 9 + 5000 + 1234 + 1 = 6244 bytes. The linked case points to that same
    // folder and is still refused, so a link is not followed even when it is the item asked about.
    const Case cases[] = {
        {"/Test/sized", 9 + 5000 + 1234 + 1, std::nullopt},
        {"/Test/empty", 0, std::nullopt},
        {"/Test/linked", std::nullopt, "/Test/linked is not a directory"},
        {"/Test/sized/a", std::nullopt, "/Test/sized/a is not a directory"},
    };
    for (const auto& c : cases) {
        auto task = ask(agent, folderSize(c.path));
        EXPECT_EQ(task->failure(), c.failure) << c.path;
        // Cases that expect a failure carry no size and are finished here.
        if (!c.size) continue;
        auto replies = task->replies();
        ASSERT_FALSE(replies.empty()) << c.path;
        auto* reply = dynamic_cast<SC_DIR_SIZE_RESPONSE_MSG*>(replies.back().get());
        ASSERT_TRUE(reply) << c.path;
        EXPECT_EQ(reply->size(), *c.size) << c.path;
    }
}

TEST(AgentFolderSize, ASubfolderTheAgentCannotReadFailsTheSizeNamingIt) {
    // Root reads directories whatever their mode says, so the refusal can only be seen with an
    // agent that runs as an ordinary user.
    const agenttest::OrdinaryUserAgent user;
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    AgentHarness agent(user.options());
    const auto& tree = agent.testTree();
    tree.writeFile("outer/readable/a", "x");
    const auto closed = tree.makeDir("outer/closed");
    // Written before the mode is taken away; afterwards the file could not be created by an
    // ordinary user.
    tree.writeFile("outer/closed/secret", "x");
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    // The mode is restored as soon as the answer is in and ahead of the checks, so a failing check
    // cannot leave a closed folder behind.
    auto task = ask(agent, folderSize("/Test/outer"));
    ::chmod(closed.c_str(), 0755);
    EXPECT_EQ(task->failure().value_or(""), "Insufficient permissions to read directory " + agent.volumesFolder() +
                                                "/Test/outer/closed");
    // No size may accompany the failure: a sum without the closed folder would look like a
    // complete answer.
    for (auto& m : task->replies()) EXPECT_FALSE(dynamic_cast<SC_DIR_SIZE_RESPONSE_MSG*>(m.get()));
}

TEST(AgentIcons, CustomIconOfAListedItemComesBackAsPNG) {
    AgentHarness agent;
    const auto& tree = agent.testTree();
    ti::Image image{64, 64, {}};
    // Red is 200 in every pixel while blue runs from 0 to 255 again and again. The constant red is
    // what the test can still recognise after scaling.
    for (unsigned i = 0; i < 64 * 64; ++i) image.rgba.insert(image.rgba.end(), {200, 40, std::uint8_t(i), 255});
    const Bytes icns = ti::buildIconFamily({{ti::fourCharCode("icp6"), ti::encodePNG(image)}});
    const auto file = tree.writeFile("icons/custom", "x");
    ASSERT_TRUE(tf::writeResourceFork(file, 0, tamo::testing::forkWithIcon(icns)));
    tf::FinderInfo info{};
    // The Finder information is read, changed and written back, so that setting the flag leaves
    // its other fields as they are.
    ASSERT_TRUE(tf::readFinderInfo(file, info));
    tf::setFinderFlags(info, tf::kFinderFlagHasCustomIcon);
    ASSERT_TRUE(tf::writeFinderInfo(file, info));
    tree.writeFile("icons/plain.txt", "x");

    // The listing has to come first, because the icon handles used below are taken from its
    // entries.
    auto listing = agenttest::list(agent, "/Test/icons");
    ASSERT_FALSE(listing.failure) << *listing.failure;
    const auto custom = listing.entry("custom");
    const auto plain = listing.entry("plain.txt");
    ASSERT_TRUE(custom && plain);
    ASSERT_NE(custom->remoteIconRef(), 0u);

    auto request = std::make_shared<CS_REQUEST_ICON_LIST_MSG>();
    request->setSize(32);
    // Three handles in one request: one with a custom icon, one of a plain file, and a number not
    // taken from the listing. The last two must not spoil the first.
    request->setRemoteIconRefs({custom->remoteIconRef(), plain->remoteIconRef(), 0xDEADBEEF});
    auto task = ask(agent, request);
    auto replies = task->replies();
    ASSERT_FALSE(replies.empty()) << agent.agentLog();
    auto* icons = dynamic_cast<SC_ICON_LIST_MSG*>(replies.back().get());
    ASSERT_TRUE(icons);
    EXPECT_EQ(icons->size(), 32u);
    ASSERT_EQ(icons->iconDictionary().size(), 1u) << "only the handle with a custom icon draws";
    const auto decoded = ti::decodePNG(icons->iconDictionary().at(custom->remoteIconRef()));
    EXPECT_EQ(decoded.width, 32u);
    EXPECT_EQ(decoded.height, 32u);
    // The first byte is the red of the first pixel, which keeps its value when 64 pixels are
    // reduced to 32 because all neighbours have the same red.
    EXPECT_EQ(decoded.rgba[0], 200);

    // Sizes from the peer outside 1 to 1024 draw nothing, and are answered
    // all the same; so are handles of which none draws.
    for (const std::int32_t size : {0, -1, 1025, 0x7FFFFFFF, 32}) {
        // The order matters: the first four sizes are tried while the handle with a custom icon is
        // still in the request, so only the size can explain an empty answer.
        request->setSize(size);
        // Size 32 drew an icon above, so here the handles are replaced by the two that draw
        // nothing, and the empty answer is due to them.
        if (size == 32) request->setRemoteIconRefs({plain->remoteIconRef(), 0xDEADBEEF});
        auto none = agent.send(request);
        ASSERT_TRUE(none->waitUntilDone(5s)) << size << agent.agentLog();
        auto* empty = dynamic_cast<SC_ICON_LIST_MSG*>(none->replies().back().get());
        ASSERT_TRUE(empty) << size;
        EXPECT_TRUE(empty->iconDictionary().empty()) << size;
    }
}

TEST(AgentIcons, AnIconTooLargeToSendIsDrawnSmallerUntilItFits) {
    // Noise compresses badly: at 512 pixels its PNG is far over the 65,535
    // bytes one icon may take on the wire; at 32 it is well within.
    AgentHarness agent;
    const auto& tree = agent.testTree();
    ti::Image image{128, 128, {}};
    std::uint32_t seed = 1;
    // A simple generator with a fixed seed gives the same noise on every run, in the alpha channel
    // too. The pixels alone are 128 * 128 * 4 = 65536 bytes.
    for (unsigned i = 0; i < 128 * 128 * 4; ++i) image.rgba.push_back(std::uint8_t((seed = seed * 1103515245 + 12345) >> 16));
    const Bytes icns = ti::buildIconFamily({{ti::fourCharCode("ic07"), ti::encodePNG(image)}});
    const auto file = tree.writeFile("icons/noisy", "x");
    ASSERT_TRUE(tf::writeResourceFork(file, 0, tamo::testing::forkWithIcon(icns)));
    tf::FinderInfo info{};
    ASSERT_TRUE(tf::readFinderInfo(file, info));
    tf::setFinderFlags(info, tf::kFinderFlagHasCustomIcon);
    ASSERT_TRUE(tf::writeFinderInfo(file, info));
    auto listing = agenttest::list(agent, "/Test/icons");
    ASSERT_FALSE(listing.failure) << *listing.failure;
    const auto noisy = listing.entry("noisy");
    ASSERT_TRUE(noisy && noisy->remoteIconRef() != 0);

    // The two large sizes have to be reduced to fit, while the last fits as it is and must come
    // back at full size.
    for (const std::int32_t size : {1024, 512, 32}) {
        SCOPED_TRACE(size);
        auto request = std::make_shared<CS_REQUEST_ICON_LIST_MSG>();
        request->setSize(size);
        request->setRemoteIconRefs({noisy->remoteIconRef()});
        auto task = agent.send(request);
        // A longer limit than usual, as the agent may have to draw and compress the large sizes
        // more than once.
        ASSERT_TRUE(task->waitUntilDone(60s)) << agent.agentLog();
        auto* icons = dynamic_cast<SC_ICON_LIST_MSG*>(task->replies().back().get());
        ASSERT_TRUE(icons);
        // The answer repeats the size that was asked for, even when the picture inside is smaller,
        // so the real size has to be read from the PNG.
        EXPECT_EQ(icons->size(), std::uint32_t(size));
        ASSERT_EQ(icons->iconDictionary().size(), 1u);
        const Bytes& png = icons->iconDictionary().at(noisy->remoteIconRef());
        EXPECT_LE(png.size(), kTAMaxDataLength);
        const auto decoded = ti::decodePNG(png);
        EXPECT_EQ(decoded.width, decoded.height);
        if (size == 32) {
            EXPECT_EQ(decoded.width, 32u);
        } else {
            // For a request of 512 this accepts widths from 64 to 511: reduced, but not to a
            // thumbnail.
            EXPECT_LT(decoded.width, unsigned(size));
            EXPECT_GE(decoded.width, 64u) << "not drawn needlessly small";
        }
    }
    // True would mean that the agent had ended, so the test expects the wait to run out.
    EXPECT_FALSE(agent.waitForExit(100ms)) << "the agent ended: " << agent.agentLog();
}

TEST(AgentSearch, ByNameSizeAndDateInAFewThousandFiles) {
    AgentHarness agent;
    const auto& tree = agent.testTree();
    // 30 folders of 100 files give 3000 files of 5 bytes each. The files added below have 1, 5000,
    // 11 and 3 bytes, so a search for size 5 must find exactly 3000.
    for (int d = 0; d < 30; ++d)
        for (int f = 0; f < 100; ++f)
            tree.writeFile("tree/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", "small");
    tree.writeFile("tree/d3/needle.txt", "x");
    tree.writeFile("tree/d7/Needle.TXT", std::string(5000, 'n'));
    tree.writeFile("tree/d9/needle.vcf", "BEGIN:VCARD");  // contact cards never appear
    const auto old = tree.writeFile("tree/d1/old.txt", "old");
    // The first entry is the access time, which is left alone; the second sets the modification
    // time. All other files are dated at their creation during the test, so only this one lies
    // before 2001.
    const timespec times[2] = {{0, UTIME_OMIT}, {946684800, 0}};  // 2000-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);

    // Runs one search to its end and returns the paths found. Every message is checked on the way,
    // so each call tests the form of the answer as well as its content.
    auto search = [&](std::vector<std::string> formats) {
        auto start = std::make_shared<CS_SPOTLIGHT_SEARCH_START_MSG>();
        std::vector<TAPredicate::Ptr> predicates;
        for (auto& f : formats) predicates.push_back(TAPredicate::predicateWithFormat(f));
        start->setPredicates(predicates);
        start->setSearchScopes({"/Test/tree"});
        auto conversation = converse(agent, start);
        auto replies = conversation.wait();
        std::vector<std::string> found;
        EXPECT_FALSE(replies.empty()) << agent.agentLog();
        for (std::size_t i = 0; i < replies.size(); ++i) {
            auto* results = dynamic_cast<SC_SPOTLIGHT_SEARCH_RESULTS_MSG*>(replies[i].get());
            if (!results) continue;
            // Items and paths are two parallel lists, and a client pairs them by position, so
            // their lengths must agree in every batch.
            EXPECT_EQ(results->fileItems().size(), results->parentPaths().size());
            // Only the last reply may say that the search has ended. With four replies, the flag
            // must be false for 0 to 2 and true for 3.
            EXPECT_EQ(results->searchEnded(), i + 1 == replies.size());
            if (results->searchEnded()) {
                EXPECT_TRUE(results->fileItems().empty());
            }
            // The lists hold the full path of each item found, its own name included, which is
            // what the expectations below compare with.
            found.insert(found.end(), results->parentPaths().begin(), results->parentPaths().end());
        }
        return found;
    };
    // The pattern ignores case and so finds both spellings. The contact card matches it too, and
    // must still be missing from the result.
    EXPECT_THAT(search({"kMDItemFSName LIKE[c] \"needle*\""}),
                UnorderedElementsAre("/Test/tree/d3/needle.txt", "/Test/tree/d7/Needle.TXT"));
    // Several predicates must all hold: needle.txt matches the name but has only 1 byte, so the
    // file of 5000 bytes is left.
    EXPECT_THAT(search({"kMDItemFSName LIKE[c] \"needle*\"", "kMDItemFSSize > 1000"}),
                UnorderedElementsAre("/Test/tree/d7/Needle.TXT"));
    // 2001-01-01 as the other platform writes dates.
    EXPECT_THAT(search({"kMDItemFSContentChangeDate < CAST(0, \"NSDate\")"}),
                UnorderedElementsAre("/Test/tree/d1/old.txt"));
    // Every small file: the results come in several batches and all arrive.
    EXPECT_EQ(search({"kMDItemFSSize == 5"}).size(), 3000u);
    // A name or comment that is not UTF-8 travels with replacement
    // characters; it never costs its batch.
    tree.writeFile("tree/odd/bad\xff.txt", "abcd");
    // These two files are made only now and have 4 bytes, a size no other file in the tree has, so
    // they do not disturb the searches above.
    const auto latin = tree.writeFile("tree/odd/latin.txt", "abcd");
    // The byte E9 begins a longer sequence in UTF-8, but the value ends there, so the comment is
    // not valid text. The length is given as 4 because attributes are stored without a closing
    // NUL.
    ASSERT_EQ(::setxattr(latin.c_str(), "user.xdg.comment", "caf\xe9", 4, 0), 0);
    // The byte FF is never valid in UTF-8 and comes back as U+FFFD, in bytes EF BF BD. The second
    // file must be found in spite of its comment.
    EXPECT_THAT(search({"kMDItemFSSize == 4"}),
                UnorderedElementsAre("/Test/tree/odd/bad\xEF\xBF\xBD.txt", "/Test/tree/odd/latin.txt"));
}
