// Downloads and uploads end to end: the application's transfer tasks
// against the real agent on a pipe, on real trees whose every item is then
// compared byte for byte with its source, metadata included. Prompts go to
// a callout that records them and answers as the test says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "protocol/TAConflictDescriptor.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TAGUICallout.h"
#include "foundation/QSMainThread.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TAUploadTask.h"
#include "testing/AgentHarness.h"
#include "testing/MacTree.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tamo::testing::AgentHarness;
using tamo::testing::TempDir;

// Records every prompt and answers it with the operation the test chose.
class RecordingCallout : public TAGUICallout {
public:
    enum class Answer { merge, skip, trash, newFolder, cancel };
    struct Record {
        std::vector<std::vector<std::string>> collidingFolders;
        std::vector<std::vector<std::string>> conflicts;  // local paths
    };
    static inline std::mutex lock;
    static inline Record record;                      // guarded by lock
    static inline Answer collidingAnswer = Answer::merge;  // guarded by lock
    static inline Answer conflictAnswer = Answer::skip;    // guarded by lock

    static void install(Answer colliding, Answer conflict = Answer::skip) {
        std::lock_guard l(lock);
        record = {};
        collidingAnswer = colliding;
        conflictAnswer = conflict;
        setDefaultCalloutClass<RecordingCallout>();
    }
    static Record recorded() {
        std::lock_guard l(lock);
        return record;
    }

    void promptForCollidingFolders(const std::vector<std::string>& paths, const std::shared_ptr<TATask>& task) override {
        Answer a;
        {
            std::lock_guard l(lock);
            record.collidingFolders.push_back(paths);
            a = collidingAnswer;
        }
        answerWith(a, task);
    }
    void promptForConflictResolution(const Conflicts& conflicts, const std::shared_ptr<TATask>& task) override {
        std::vector<std::string> paths;
        for (const auto& c : conflicts) paths.push_back(c->localPath());
        Answer a;
        {
            std::lock_guard l(lock);
            record.conflicts.push_back(paths);
            a = conflictAnswer;
        }
        answerWith(a, task);
    }
    bool shouldRequestTransferSize() const override { return true; }

private:
    static void answerWith(Answer a, const std::shared_ptr<TATask>& task) {
        auto* protocol = dynamic_cast<TAGUICalloutProtocol*>(task.get());
        ASSERT_TRUE(protocol);
        switch (a) {
            case Answer::merge: protocol->calloutMergeTransfer(); break;
            case Answer::skip: protocol->calloutSkipConflicts(); break;
            case Answer::trash: protocol->calloutTrashConflicts(); break;
            case Answer::newFolder: protocol->calloutCreateNewUploadDirectory(); break;
            case Answer::cancel: protocol->calloutAbort(); break;
        }
    }
};

// Runs the main thread's work (the upload's prompts) until the task ends.
bool waitForEnd(const TATask& task, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return QSRunLoop::shared().runUntil([&] { return task.descriptor()->ended(); }, timeout);
}

class AgentReceive : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingCallout::install(RecordingCallout::Answer::merge);
        TAReceiveTransferTask::setPartialPackageTemplatePath(TAMO_PARTIAL_PACKAGE_TEMPLATE);
    }
    void TearDown() override { TAGUICallout::setDefaultCalloutFactory(nullptr); }

    // The source tree lives outside any one agent's test tree, so a second
    // agent serves the very same files: each test tree links to it.
    static std::string linkSource(const AgentHarness& agent, const TempDir& source) {
        fs::create_symlink(source.path(), agent.testTree().path() + "/src");
        return "/Test/src";
    }

    static std::shared_ptr<TAReceiveTransferTask> download(AgentHarness& agent, const std::vector<std::string>& paths,
                                                           const std::string& destination) {
        auto task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(paths, destination,
                                                                              agent.taskList()->connection());
        task->start();
        EXPECT_TRUE(waitForEnd(*task)) << agent.agentLog();
        return task;
    }
};

TEST_F(AgentReceive, DownloadsATreeByteForByte) {
    AgentHarness agent;
    TempDir source;
    const std::string tree = tamo::testing::makeMacTree(source);
    const std::string remote = linkSource(agent, source) + "/tree";
    TempDir dest;

    auto task = download(agent, {remote}, dest.path());
    EXPECT_TRUE(task->completed()) << task->exitMessage() << agent.agentLog();
    EXPECT_EQ(task->exitMessage(), "Transfer complete.");
    EXPECT_EQ(task->requestedOffsets(), std::vector<std::uint64_t>{0});
    EXPECT_TRUE(RecordingCallout::recorded().collidingFolders.empty());
    tamo::testing::expectSameTree(tamo::testing::expectedCopyOf(tamo::testing::snapshotTree(tree)),
                                  tamo::testing::snapshotTree(dest.path() + "/tree"));
}

// Stopped mid-stream by the end of the channel or by the user, a download
// leaves partial files with their trailers, and the next one resumes each
// from the length it holds.
TEST_F(AgentReceive, ResumesAfterBeingStoppedMidStream) {
    TempDir source;
    const std::string tree = tamo::testing::makeMacTree(source, "tree", 6 * 1024 * 1024);
    for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "agent killed");
    RecordingCallout::install(RecordingCallout::Answer::merge);
    TempDir dest;
    std::string remote;
    {
        AgentHarness agent;
        remote = linkSource(agent, source) + "/tree";
        // Holds the stream at its 1000th chunk until it has been stopped.
        std::mutex m;
        std::condition_variable cv;
        int chunks = 0;
        bool held = false, killed = false;
        agent.setChunkObserver([&](const TAChunk& chunk) {
            if (chunk.hasMessageType() && chunk.messageType() != 1470) return;
            std::unique_lock l(m);
            if (++chunks != 1000) return;
            held = true;
            cv.notify_all();
            cv.wait(l, [&] { return killed; });
        });
        auto task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths({remote}, dest.path(),
                                                                              agent.taskList()->connection());
        task->start();
        {
            std::unique_lock l(m);
            ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return held; })) << agent.agentLog();
        }
        if (cancel)
            task->abort();
        else
            agent.killAgent();
        {
            std::lock_guard l(m);
            killed = true;
            cv.notify_all();
        }
        ASSERT_TRUE(waitForEnd(*task));
        EXPECT_TRUE(cancel ? task->aborted() : task->failed());
    }
    // What arrived is on disk as partial files, each with its trailer.
    std::map<std::string, std::uint64_t> received;
    for (const auto& entry : fs::recursive_directory_iterator(dest.path())) {
        if (!entry.is_regular_file()) continue;
        if (auto partial = TAPartialFile::withFileOnDisk(entry.path().string()))
            received["/Test/src/" + entry.path().lexically_relative(dest.path()).string()] = partial->headerOffset();
    }
    ASSERT_FALSE(received.empty());

    AgentHarness agent;
    ASSERT_EQ(linkSource(agent, source) + "/tree", remote);
    auto task = download(agent, {remote}, dest.path());
    EXPECT_TRUE(task->completed()) << task->exitMessage() << agent.agentLog();
    EXPECT_EQ(RecordingCallout::recorded().collidingFolders.size(), 1u) << "the tree exists: merge";
    // Every partial file is asked for from exactly the length it holds.
    const auto& paths = task->requestedRemotePaths();
    for (const auto& [path, offset] : received) {
        const auto it = std::find(paths.begin(), paths.end(), path);
        ASSERT_NE(it, paths.end()) << path;
        EXPECT_EQ(task->requestedOffsets()[std::size_t(it - paths.begin())], offset) << path;
    }
    EXPECT_TRUE(std::any_of(task->requestedOffsets().begin(), task->requestedOffsets().end(),
                            [](std::uint64_t o) { return o > 0; }));
    tamo::testing::expectSameTree(tamo::testing::expectedCopyOf(tamo::testing::snapshotTree(tree)),
                                  tamo::testing::snapshotTree(dest.path() + "/tree"));
    }
}

// ---- Uploads ----

class AgentUpload : public AgentReceive {
protected:
    void SetUp() override {
        AgentReceive::SetUp();
        // The agent's copy of the template, where its install places it.
        const std::string installed = agent_.home() + "/Library/Application Support/Tamo/2.7/TamoPartialPackage.app";
        fs::create_directories(installed);
        fs::copy(TAMO_PARTIAL_PACKAGE_TEMPLATE, installed, fs::copy_options::recursive);
        tree_ = tamo::testing::makeMacTree(source_);
        fs::create_directories(remoteDest());
    }
    std::string remoteDest() const { return agent_.testTree().path() + "/up"; }

    std::shared_ptr<TAUploadTask> upload() {
        auto task = TAUploadTask::uploadTaskWithLocalFiles({tree_}, "/Test/up", nullptr, agent_.taskList()->connection());
        task->start();
        EXPECT_TRUE(waitForEnd(*task)) << agent_.agentLog();
        return task;
    }
    tamo::testing::MacTreeSnapshot expected() const {
        return tamo::testing::expectedCopyOf(tamo::testing::snapshotTree(tree_));
    }

    AgentHarness agent_;
    TempDir source_;
    std::string tree_;
};

TEST_F(AgentUpload, IntoANewFolder) {
    auto task = upload();
    EXPECT_TRUE(task->completed()) << task->exitMessage() << agent_.agentLog();
    EXPECT_EQ(task->exitMessage(), "Transfer complete.");
    EXPECT_TRUE(RecordingCallout::recorded().collidingFolders.empty());
    tamo::testing::expectSameTree(expected(), tamo::testing::snapshotTree(remoteDest() + "/tree"));
}

TEST_F(AgentUpload, MergesIntoAnExistingFolder) {
    fs::create_directories(remoteDest() + "/tree/sub");
    auto task = upload();
    EXPECT_TRUE(task->completed()) << task->exitMessage() << agent_.agentLog();
    EXPECT_EQ(RecordingCallout::recorded().collidingFolders.size(), 1u);
    EXPECT_TRUE(RecordingCallout::recorded().conflicts.empty());
    tamo::testing::expectSameTree(expected(), tamo::testing::snapshotTree(remoteDest() + "/tree"));
}

TEST_F(AgentUpload, SkipsOrTrashesAConflict) {
    for (auto answer : {RecordingCallout::Answer::skip, RecordingCallout::Answer::trash}) {
        SCOPED_TRACE(answer == RecordingCallout::Answer::skip ? "skip" : "trash");
        RecordingCallout::install(RecordingCallout::Answer::merge, answer);
        fs::remove_all(remoteDest() + "/tree");
        fs::create_directories(remoteDest() + "/tree");
        const std::string theirs = remoteDest() + "/tree/plain.txt";
        { std::ofstream(theirs) << "their own text\n"; }
        const auto theirItem = tamo::testing::snapshotItem(theirs);

        auto task = upload();
        EXPECT_TRUE(task->completed()) << task->exitMessage() << agent_.agentLog();
        const auto recorded = RecordingCallout::recorded();
        ASSERT_EQ(recorded.conflicts.size(), 1u);
        EXPECT_EQ(recorded.conflicts[0], std::vector<std::string>{theirs});
        auto want = expected();
        if (answer == RecordingCallout::Answer::skip) {
            want["plain.txt"] = theirItem;
        } else {
            // Theirs went to the agent's Trash; ours took its place.
            EXPECT_TRUE(fs::exists(agent_.home() + "/.local/share/Trash/files/plain.txt")) << agent_.agentLog();
        }
        tamo::testing::expectSameTree(want, tamo::testing::snapshotTree(remoteDest() + "/tree"));
    }
}

TEST_F(AgentUpload, IntoANewUploadFolderBesideTheExistingOne) {
    RecordingCallout::install(RecordingCallout::Answer::newFolder);
    fs::create_directories(remoteDest() + "/tree");
    auto task = upload();
    EXPECT_TRUE(task->completed()) << task->exitMessage() << agent_.agentLog();
    EXPECT_FALSE(task->shouldDebugVerify());
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(remoteDest())) made.push_back(entry.path().filename().string());
    ASSERT_EQ(made.size(), 2u);
    const std::string folder = made[0] == "tree" ? made[1] : made[0];
    EXPECT_TRUE(folder.starts_with("tree (uploaded ")) << folder;
    EXPECT_TRUE(fs::is_empty(remoteDest() + "/tree"));
    tamo::testing::expectSameTree(expected(), tamo::testing::snapshotTree(remoteDest() + "/" + folder + "/tree"));
}

}  // namespace
