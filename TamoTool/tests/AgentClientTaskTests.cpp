// The application's remote file-operation tasks against the real agent on a
// pipe: each request, its replies and the task's own texts.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "foundation/QSFileManager.h"
#include "protocol/TAFileOperationMessages.h"
#include "platform-services/search/TAPredicate.h"
#include "protocol/TASearchMessages.h"
#include "tasks/TARemoteFileTasks.h"

using tamo::testing::AgentHarness;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Makes a task bound to the harness's task list. It is not started, so a test can fill in its
// paths and delegate first.
template <typename Task>
std::shared_ptr<Task> make(AgentHarness& agent) {
    return TATask::taskWithTaskList<Task>(agent.taskList());
}

// Polls every 5 ms until the task has completed, failed or aborted. True means only that it ended,
// so callers check completed() separately; false means the timeout passed.
bool waitForEnd(const std::shared_ptr<TATask>& task, std::chrono::milliseconds timeout = 20s) {
    for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
        if (task->completed() || task->failed() || task->aborted()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Counts listing chunks without decoding them. The lock lets the test read the count while chunks
// may be arriving on another thread.
class CountingListing : public TAListingReceiver {
public:
    void processChunk(const TAChunk&) override {
        std::lock_guard l(lock_);
        ++chunks_;
    }
    int chunks() {
        std::lock_guard l(lock_);
        return chunks_;
    }

private:
    std::mutex lock_;
    int chunks_ = 0;  // guarded by lock_
};

// Gathers the paths of all result batches in arrival order and ignores messages of other types.
// Once ended is true it stays true, whatever arrives later. The lock is public so that a test can
// hold it while reading both fields together.
class SearchResults : public TAConversationTaskDelegate {
public:
    void conversationTask(TAConversationTask&, const std::shared_ptr<TAMessage>& message) override {
        auto* results = dynamic_cast<SC_SPOTLIGHT_SEARCH_RESULTS_MSG*>(message.get());
        if (!results) return;
        std::lock_guard l(lock_);
        paths.insert(paths.end(), results->parentPaths().begin(), results->parentPaths().end());
        ended = ended || results->searchEnded();
    }
    std::mutex lock_;
    std::vector<std::string> paths;  // guarded by lock_
    bool ended = false;              // guarded by lock_
};

}  // namespace

// Runs a copy and then a trash against real files and checks both the task's texts and the disk.
TEST(RemoteFileTasks, CopyReportsItsSizeAndPercentAndNamesWhatItDid) {
    AgentHarness agent;
    const auto& tree = agent.testTree();
    tree.writeFile("a.bin", std::string(3000, 'a'));
    tree.writeFile("b.bin", std::string(1000, 'b'));
    tree.makeDir("dest");
    auto copy = make<TACopyFileTask>(agent);
    copy->setPaths({"/Test/a.bin", "/Test/b.bin"});
    copy->setDestinationDirectoryPath("/Test/dest");
    copy->start();
    EXPECT_EQ(copy->name(), "Copy 2 items (a.bin, etc.)");
    ASSERT_TRUE(waitForEnd(copy)) << agent.agentLog();
    ASSERT_TRUE(copy->completed()) << copy->exitMessage();
    EXPECT_TRUE(copy->hasTotalSize());
    // The two sources add up to 3000 + 1000 = 4000 bytes, which is also the size the details text
    // must show below.
    EXPECT_EQ(copy->totalSize(), 4000u);
    EXPECT_EQ(copy->percentComplete(), 100);
    EXPECT_EQ(copy->exitMessage(), "Complete. Copied 2 items  to folder \"dest\"");
    EXPECT_EQ(copy->generateDetailsString(), "Copying 2 items (\"a.bin\", etc.) on the remote computer... 100% of " +
                                                 QSFileManager::humanReadableSize(4000));
    EXPECT_TRUE(fs::exists(tree / "dest/a.bin"));

    auto trash = make<TADeleteFileTask>(agent);
    trash->setPaths({"/Test/a.bin"});
    // Read before start(), so the text is still the preparing form, without a size or percentage.
    EXPECT_EQ(trash->generateDetailsString(), "Preparing to trash \"a.bin\" on the remote computer...");
    trash->start();
    ASSERT_TRUE(waitForEnd(trash));
    EXPECT_TRUE(trash->completed()) << trash->exitMessage();
    EXPECT_EQ(trash->exitMessage(), "Complete. Trashed a.bin ");
    EXPECT_FALSE(fs::exists(tree / "a.bin"));
}

// The steps build on one another: "old" becomes "new" by the rename and "newer" by the set-info
// request. A failure early on therefore makes later checks fail too.
TEST(RemoteFileTasks, RenameNewFolderSetInfoAndFolderSize) {
    AgentHarness agent;
    const auto& tree = agent.testTree();
    tree.writeFile("old", std::string(700, 'o'));

    auto rename = make<TARenameTask>(agent);
    rename->setOriginalPath("/Test/old");
    rename->setNewName("new");
    EXPECT_EQ(rename->name(), "Rename \"old\" to \"new\"");
    rename->start();
    ASSERT_TRUE(waitForEnd(rename));
    EXPECT_TRUE(rename->completed()) << rename->exitMessage();
    EXPECT_TRUE(fs::exists(tree / "new"));

    auto folder = make<TANewFolderTask>(agent);
    auto request = std::make_shared<CS_NEW_FOLDER_MSG>();
    request->setPath("/Test/Fresh");
    folder->setRequest(request);
    folder->start();
    ASSERT_TRUE(waitForEnd(folder));
    EXPECT_EQ(folder->exitMessage(), "Complete. Created folder \"Fresh\" successfully.");
    EXPECT_TRUE(fs::is_directory(tree / "Fresh"));

    auto setInfo = make<TASetInfoTask>(agent);
    setInfo->setPath("/Test/new");
    // Only the file name is set on the item, so this set-info request acts as a rename.
    auto item = TAFileItem::item();
    item->setFileName("newer");
    setInfo->setFileItem(item);
    setInfo->start();
    ASSERT_TRUE(waitForEnd(setInfo));
    EXPECT_TRUE(setInfo->completed()) << setInfo->exitMessage();
    EXPECT_TRUE(fs::exists(tree / "newer"));

    auto size = make<TADirSizeTask>(agent);
    size->setPath("/Test");
    size->start();
    ASSERT_TRUE(waitForEnd(size));
    EXPECT_TRUE(size->completed()) << size->exitMessage();
    // The one file keeps its 700 bytes through both renames, and the empty folder "Fresh" adds
    // nothing.
    EXPECT_EQ(size->size(), 700u);
}

// Covers the reading requests: one file's details, a folder listing and a search, all on the same
// two files.
TEST(RemoteFileTasks, GetInfoListingAndSearch) {
    AgentHarness agent;
    const auto& tree = agent.testTree();
    tree.writeFile("docs/report.txt", "12345");
    tree.writeFile("docs/other.txt", "x");

    auto info = make<TAGetInfoTask>(agent);
    info->setPath("/Test/docs/report.txt");
    EXPECT_EQ(info->name(), "Get Info for \"report.txt\"");
    info->start();
    ASSERT_TRUE(waitForEnd(info)) << agent.agentLog();
    ASSERT_TRUE(info->completed()) << info->exitMessage();
    // The task's lock is held while its file item is read, as the item belongs to the task and not
    // to the test.
    info->lock();
    EXPECT_EQ(info->fileItem()->fileName(), "report.txt");
    EXPECT_EQ(info->fileItem()->fileSize(), 5u);
    info->unlock();

    auto listing = std::make_shared<CountingListing>();
    auto list = make<TAListDirectoryTask>(agent);
    list->setPath("/Test/docs");
    list->setOptions(agenttest::kAllListingFields);
    list->setListing(listing);
    list->start();
    ASSERT_TRUE(waitForEnd(list));
    EXPECT_TRUE(list->completed()) << list->exitMessage();
    // One chunk for the path plus two for each of the two files: 1 + 2 * 2 = 5.
    EXPECT_EQ(listing->chunks(), 5) << "the folder's path and two records for each entry";

    auto results = std::make_shared<SearchResults>();
    auto search = make<TASpotlightSearchRequestTask>(agent);
    auto start = std::make_shared<CS_SPOTLIGHT_SEARCH_START_MSG>();
    start->setPredicates({TAPredicate::predicateWithFormat("kMDItemFSName == \"report.txt\"")});
    // The leading slash makes the agent resolve this scope through the volume's link instead of
    // passing it on as a named platform scope.
    start->setSearchScopes({"/Test"});
    search->addOutgoingMessage(start);
    search->setDelegate(results);
    search->start();
    // Waits for the delegate's ended flag, because the batches come before the end message and the
    // paths are then complete. The inner braces release the lock before the sleep; holding it
    // would keep the delegate from storing results.
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        {
            std::lock_guard l(results->lock_);
            if (results->ended) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    std::lock_guard l(results->lock_);
    EXPECT_TRUE(results->ended);
    // Despite the name parentPaths, each entry is the client path of the hit itself. The single
    // entry also shows that other.txt was not matched and that the local path was translated back
    // to the client's form.
    EXPECT_EQ(results->paths, (std::vector<std::string>{"/Test/docs/report.txt"}));
}
