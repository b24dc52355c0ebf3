// Downloads and uploads end to end: the application's transfer tasks
// against the real agent on a pipe, on real trees whose every item is then
// compared byte for byte with its source, metadata included. Prompts go to
// a callout that records them and answers as the test says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "AgentTestSupport.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/UniqueHandle.h"
#include "protocol/TAConflictDescriptor.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TAWriteBehindQueue.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TAGUICallout.h"
#include "foundation/QSMainThread.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TAUploadTask.h"
#include "tasks/TATaskHost.h"
#include "testing/AgentHarness.h"
#include "testing/MacTree.h"
#include "testing/ProcessRunner.h"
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

// A file system of 2 MiB (tmpfs) mounted on a temporary folder for one
// test and unmounted when it goes away; where mounting is refused (not
// root, no capability), unavailable() says why.
class SmallFileSystem {
public:
    SmallFileSystem() {
        if (::mount("tamo-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") == 0)
            mounted_ = true;
        else
            unavailable_ = std::string("Cannot mount a 2 MiB tmpfs: ") + std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    const std::string& path() const { return dir_.path(); }
    const std::string& unavailable() const { return unavailable_; }

private:
    TempDir dir_{"tamo-small-fs"};
    bool mounted_ = false;
    std::string unavailable_;
};

// After a transfer that stopped part way, every file of the copy that has a
// counterpart in the source is either an exact copy of it or a partial file
// (its trailer readable) whose bytes are the start of the source's stream:
// nothing damaged looks finished. Answers how many partial files there were.
std::size_t expectExactCopiesOrCleanPartialFiles(const std::string& source, const std::string& copy) {
    const auto want = tamo::testing::expectedCopyOf(tamo::testing::snapshotTree(source));
    std::size_t partials = 0;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        const std::string relative = entry.path().lexically_relative(copy).string();
        const auto expected = want.find(relative);
        if (expected == want.end() || expected->second.kind != 'f') continue;
        if (auto partial = TAPartialFile::withFileOnDisk(entry.path().string())) {
            ++partials;
            const std::uint64_t held = partial->headerOffset();
            partial->close();
            const Bytes stream = agenttest::streamOf(source + "/" + relative);
            const Bytes onDisk = tamo::testing::readFileBytes(entry.path().string());
            EXPECT_LE(held, stream.size()) << relative;
            EXPECT_TRUE(held <= stream.size() && onDisk.size() >= held &&
                        std::equal(onDisk.begin(), onDisk.begin() + std::ptrdiff_t(held), stream.begin()))
                << relative << ": the partial file's " << held << " bytes are not the start of the stream";
        } else {
            EXPECT_EQ(tamo::testing::snapshotItem(entry.path().string()), expected->second) << relative;
        }
    }
    return partials;
}

// An agent whose application side asks RecordingCallout at every prompt.
AgentHarness::Options recordingHarness() {
    AgentHarness::Options options;
    options.host = std::make_shared<TAApplicationTaskHost>(TAShellServices{},
                                                           TAGUICallout::factoryOfClass<RecordingCallout>());
    return options;
}

class AgentReceive : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingCallout::install(RecordingCallout::Answer::merge);
        TAReceiveTransferTask::setPartialPackageTemplatePath(TAMO_PARTIAL_PACKAGE_TEMPLATE);
    }

    // The source tree lives outside any one agent's test tree, so a second
    // agent serves the very same files: each test tree links to it.
    static std::string linkSource(const AgentHarness& agent, const TempDir& source) {
        fs::create_symlink(source.path(), agent.testTree().path() + "/src");
        return "/Test/src";
    }

    // The agent's copy of the partial-package template, where its install
    // places it.
    static void installPartialPackageTemplate(const AgentHarness& agent) {
        const std::string installed = agent.home() + "/Library/Application Support/Tamo/2.7/TamoPartialPackage.app";
        fs::create_directories(installed);
        fs::copy(TAMO_PARTIAL_PACKAGE_TEMPLATE, installed, fs::copy_options::recursive);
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
    AgentHarness agent{recordingHarness()};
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
        AgentHarness agent{recordingHarness()};
        remote = linkSource(agent, source) + "/tree";
        // Holds the stream at its 1000th chunk until it has been stopped.
        std::mutex m;
        std::condition_variable cv;
        int chunks = 0;
        bool held = false, killed = false;
        const auto observing = agent.observeChunks([&](const TAChunk& chunk) {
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

    AgentHarness agent{recordingHarness()};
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

// A partial file holding any prefix of an item's stream, from none of it to
// all of it, resumes to an exact copy, forks and metadata included.
TEST_F(AgentReceive, APartialFileOfAnyLengthResumesToAnExactCopy) {
    TempDir source;
    const std::string tree = tamo::testing::makeMacTree(source, "tree", 1536 * 1024);
    const std::string file = tree + "/mac.bin";
    const std::size_t size = agenttest::streamOf(file).size();
    const auto want = tamo::testing::expectedCopyOf({{"mac.bin", tamo::testing::snapshotItem(file)}});
    AgentHarness agent{recordingHarness()};
    const std::string remote = linkSource(agent, source) + "/tree/mac.bin";
    for (const std::size_t held : {std::size_t(0), std::size_t(1), std::size_t(1024), std::size_t(1024 * 1024),
                                   size - 1, size}) {
        SCOPED_TRACE(::testing::Message() << held << " of " << size << " bytes held");
        TempDir dest;
        ASSERT_EQ(agenttest::makePartialFile(file, dest / "mac.bin", held), held);
        auto task = download(agent, {remote}, dest.path());
        EXPECT_TRUE(task->completed()) << task->exitMessage() << agent.agentLog();
        if (held < size) {
            EXPECT_EQ(task->requestedOffsets(), std::vector<std::uint64_t>{held});
        }
        tamo::testing::expectSameTree(want, {{"mac.bin", tamo::testing::snapshotItem(dest / "mac.bin")}});
    }
}

// A destination that fills up ends the download with the system's reason;
// what arrived is whole or a clean partial file, never a damaged final file.
TEST_F(AgentReceive, ADestinationThatFillsUpFailsTheDownloadAndDamagesNothing) {
    SmallFileSystem small;
    if (!small.unavailable().empty()) GTEST_SKIP() << small.unavailable();
    TempDir source;
    const std::string tree = tamo::testing::makeMacTree(source, "tree", 3 * 1024 * 1024);
    AgentHarness agent{recordingHarness()};
    auto task = download(agent, {linkSource(agent, source) + "/tree"}, small.path());
    EXPECT_TRUE(task->failed()) << task->exitMessage();
    EXPECT_THAT(task->exitMessage(), ::testing::HasSubstr(std::strerror(ENOSPC)));
    EXPECT_EQ(expectExactCopiesOrCleanPartialFiles(tree, small.path() + "/tree"), 1u);
}

// ---- Uploads ----

// The same, with the agent's disk filling up during an upload.
TEST_F(AgentReceive, ADestinationThatFillsUpFailsTheUploadAndDamagesNothing) {
    SmallFileSystem small;
    if (!small.unavailable().empty()) GTEST_SKIP() << small.unavailable();
    TempDir source;
    const std::string tree = tamo::testing::makeMacTree(source, "tree", 3 * 1024 * 1024);
    AgentHarness agent{recordingHarness()};
    installPartialPackageTemplate(agent);
    fs::create_symlink(small.path(), agent.testTree() / "up");
    auto task = TAUploadTask::uploadTaskWithLocalFiles({tree}, "/Test/up", nullptr, agent.taskList()->connection());
    task->start();
    ASSERT_TRUE(waitForEnd(*task));
    EXPECT_TRUE(task->failed()) << task->exitMessage();
    EXPECT_THAT(task->exitMessage(), ::testing::HasSubstr(std::strerror(ENOSPC))) << agent.agentLog();
    EXPECT_EQ(expectExactCopiesOrCleanPartialFiles(tree, small.path() + "/tree"), 1u);
}

// The agent killed in the middle of an upload (between two writes) leaves the big file as a
// partial file holding a clean prefix of its stream; the same upload to a
// new agent resumes it and ends with an exact copy.
TEST_F(AgentReceive, AnUploadCutByTheAgentsDeathResumesToAnExactCopy) {
    TempDir source;
    const std::string tree = tamo::testing::makeMacTree(source, "tree", 24 * 1024 * 1024);
    const Bytes bigStream = agenttest::streamOf(tree + "/mac.bin");
    TempDir remote;  // the destination both agents serve
    const std::string big = remote / "tree/mac.bin";
    const auto start = [&](AgentHarness& agent) {
        installPartialPackageTemplate(agent);
        fs::create_symlink(remote.path(), agent.testTree() / "up");
        auto task = TAUploadTask::uploadTaskWithLocalFiles({tree}, "/Test/up", nullptr, agent.taskList()->connection());
        task->start();
        return task;
    };
    {
        AgentHarness agent{recordingHarness()};
        auto task = start(agent);
        // Killed once a few MiB of the big file are on disk, well before its end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        struct stat st {};
        while (!(::stat(big.c_str(), &st) == 0 && st.st_size >= 4 * 1024 * 1024) && !task->descriptor()->ended() &&
               std::chrono::steady_clock::now() < deadline)
            QSRunLoop::shared().runPending();
        // Stopped first, so the kill lands between two writes of the
        // partial file and the prefix checked below is the file's own
        // trailer's; kills inside a write are the kill loop's part.
        ASSERT_EQ(::kill(agent.pid(), SIGSTOP), 0);
        const std::string stat = "/proc/" + std::to_string(agent.pid()) + "/stat";
        ASSERT_TRUE(QSRunLoop::shared().runUntil(
            [&] {
                const std::string text = tamo::testing::readFileString(stat);
                const auto close = text.rfind(')');
                return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
            },
            std::chrono::seconds(10)))
            << "the agent did not stop";
        agent.killAgent();
        ASSERT_TRUE(waitForEnd(*task));
        ASSERT_TRUE(task->failed()) << "the upload ended before the kill: " << task->exitMessage();
    }
    {
        auto partial = TAPartialFile::withFileOnDisk(big);
        ASSERT_TRUE(partial) << "no partial file at " << big;
        const std::uint64_t held = partial->headerOffset();
        partial->close();
        ASSERT_GT(held, 0u);
        ASSERT_LT(held, bigStream.size());
        const Bytes onDisk = tamo::testing::readFileBytes(big);
        ASSERT_GE(onDisk.size(), held);
        EXPECT_TRUE(std::equal(bigStream.begin(), bigStream.begin() + std::ptrdiff_t(held), onDisk.begin()))
            << "the partial file's " << held << " bytes are not the start of the stream";
    }
    AgentHarness agent{recordingHarness()};
    auto task = start(agent);
    ASSERT_TRUE(waitForEnd(*task));
    EXPECT_TRUE(task->completed()) << task->exitMessage() << agent.agentLog();
    EXPECT_EQ(RecordingCallout::recorded().collidingFolders.size(), 1u) << "the tree exists: merge";
    tamo::testing::expectSameTree(tamo::testing::expectedCopyOf(tamo::testing::snapshotTree(tree)),
                                  tamo::testing::snapshotTree(remote / "tree"));
}

// ---- Nothing dropped ----

enum class Direction { download, upload };

struct DroppedItemCase {
    const char* name;
    // Fills the source's folder "tree" (already made, empty).
    std::function<void(const TempDir& source)> make;
    // Checks the copy of the tree and the ended task.
    std::function<void(const std::string& tree, const std::string& copy, const TATask& task)> check;
};

// Sends `tree` (a folder of `source`) to a fresh agent's test tree or
// fetches it from there; answers the task and the copy's path.
std::pair<std::shared_ptr<TATask>, std::string> transferTree(Direction direction, const TempDir& source,
                                                             const std::string& tree, AgentHarness& agent,
                                                             const TempDir& local, bool wait = true) {
    const std::string name = fs::path(tree).filename().string();
    if (direction == Direction::download) {
        if (!tamo::testing::pathExists(agent.testTree() / "src")) fs::create_symlink(source.path(), agent.testTree() / "src");
        auto task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths({"/Test/src/" + name}, local.path(),
                                                                              agent.taskList()->connection());
        task->start();
        if (wait) {
            EXPECT_TRUE(waitForEnd(*task)) << agent.agentLog();
        }
        return {task, local / name};
    }
    const std::string installed = agent.home() + "/Library/Application Support/Tamo/2.7/TamoPartialPackage.app";
    fs::create_directories(installed);
    fs::copy(TAMO_PARTIAL_PACKAGE_TEMPLATE, installed,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::create_directories(agent.testTree() / "up");
    auto task = TAUploadTask::uploadTaskWithLocalFiles({tree}, "/Test/up", nullptr, agent.taskList()->connection());
    task->start();
    if (wait) {
        EXPECT_TRUE(waitForEnd(*task)) << agent.agentLog();
    }
    return {task, agent.testTree() / ("up/" + name)};
}

std::string commentOf(const std::string& path) {
    std::string comment;
    EXPECT_TRUE(tamo::files::readComment(path, comment));
    return comment;
}

// The last components of the paths the transfer names as not sent.
std::vector<std::string> namesNotSent(const TATask& task) {
    std::vector<std::string> names;
    if (const auto* transfer = dynamic_cast<const TAFileTransferTask*>(&task))
        for (const auto& path : transfer->failedPaths()) names.push_back(fs::path(path).filename().string());
    return names;
}

// A pipe, a socket and, where this user may make them, a character and a
// block device inside `folder`; answers their names.
std::vector<std::string> makeSpecialFiles(const std::string& folder) {
    std::vector<std::string> names;
    EXPECT_EQ(::mkfifo((folder + "/pipe").c_str(), 0644), 0);
    names.push_back("pipe");
    tamo::files::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = folder + "/sock";
    EXPECT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    EXPECT_EQ(::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    names.push_back("sock");
    if (::mknod((folder + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) names.push_back("null");
    if (::mknod((folder + "/loop").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0) names.push_back("loop");
    return names;
}

TEST_F(AgentReceive, NothingIsDroppedInEitherDirection) {
    const DroppedItemCase cases[] = {
        {"a user's own ._ file that is not AppleDouble",
         [](const TempDir& source) {
             source.writeFile("tree/notes", "notes");
             source.writeFile("tree/._notes", "my own file, not metadata");
         },
         [](const std::string&, const std::string& copy, const TATask& task) {
             EXPECT_TRUE(task.completed()) << task.exitMessage();
             EXPECT_EQ(tamo::testing::readFileString(copy + "/notes"), "notes");
             EXPECT_EQ(tamo::testing::readFileString(copy + "/._notes"), "my own file, not metadata");
         }},
        {"a partial item of less than the write buffer",
         [](const TempDir& source) {
             const std::string whole = source.writeFile("whole", Bytes(20000, 7));
             ASSERT_EQ(agenttest::makePartialFile(whole, source / "tree/small.part", 5000), 5000u);
         },
         [](const std::string&, const std::string& copy, const TATask&) {
             auto partial = TAPartialFile::withFileOnDisk(copy + "/small.part");
             ASSERT_TRUE(partial) << "the partial item did not arrive";
             EXPECT_EQ(partial->headerOffset(), 5000u);
             partial->close();
         }},
        {"a comment that is not UTF-8",
         [](const TempDir& source) {
             const std::string file = source.writeFile("tree/latin", "x");
             const std::string latin1 = "caf\xe9";
             ASSERT_EQ(::setxattr(file.c_str(), "user.xdg.comment", latin1.data(), latin1.size(), 0), 0);
         },
         [](const std::string&, const std::string& copy, const TATask& task) {
             EXPECT_TRUE(task.completed()) << task.exitMessage();
             EXPECT_EQ(commentOf(copy + "/latin"), "caf\xEF\xBF\xBD");
         }},
        {"a name that is not UTF-8",
         [](const TempDir& source) {
             source.writeFile("tree/good", "good");
             source.writeFile("tree/bad\xff", "bad");
         },
         [](const std::string&, const std::string& copy, const TATask& task) {
             EXPECT_TRUE(task.failed());
             EXPECT_THAT(task.exitMessage(), ::testing::HasSubstr("bad\xEF\xBF\xBD was not "));
             EXPECT_EQ(tamo::testing::readFileString(copy + "/good"), "good");
         }},
        {"pipes, sockets and devices",
         [](const TempDir& source) {
             source.writeFile("tree/plain", "plain");
             source.writeFile("tree/inner/after", "after");
             makeSpecialFiles(source / "tree");
             makeSpecialFiles(source / "tree/inner");
         },
         [](const std::string& tree, const std::string& copy, const TATask& task) {
             EXPECT_TRUE(task.failed());
             EXPECT_THAT(task.exitMessage(), ::testing::HasSubstr("were not "));
             const auto special = makeSpecialFiles(TempDir("tamo-probe").path());
             std::vector<std::string> expected;
             for (int twice = 0; twice < 2; ++twice) expected.insert(expected.end(), special.begin(), special.end());
             EXPECT_THAT(namesNotSent(task), ::testing::UnorderedElementsAreArray(expected));
             for (const auto& folder : {std::string(), std::string("/inner")})
                 for (const auto& name : special)
                     EXPECT_FALSE(tamo::testing::pathExists(copy + folder + "/" + name)) << "a substitute for " << name;
             EXPECT_EQ(tamo::testing::readFileString(copy + "/plain"), "plain");
             EXPECT_EQ(tamo::testing::readFileString(copy + "/inner/after"), "after");
             (void)tree;
         }},
        {"a folder whose name is not UTF-8",
         [](const TempDir& source) {
             source.writeFile("tree/before", "before");
             source.writeFile("tree/bad\xff/inside", "inside");
             source.writeFile("tree/bad\xff/deeper/more", "more");
             source.writeFile("tree/zafter/after", "after");
         },
         [](const std::string& tree, const std::string& copy, const TATask& task) {
             EXPECT_TRUE(task.failed());
             EXPECT_THAT(task.exitMessage(), ::testing::HasSubstr("bad\xEF\xBF\xBD was not "));
             EXPECT_EQ(tamo::testing::readFileString(copy + "/before"), "before");
             EXPECT_EQ(tamo::testing::readFileString(copy + "/zafter/after"), "after");
             EXPECT_FALSE(tamo::testing::pathExists(copy + "/bad\xff"));
             // The copy's folder got its information: nothing ended early.
             struct stat want {}, got {};
             ASSERT_EQ(::stat(tree.c_str(), &want), 0);
             ASSERT_EQ(::stat(copy.c_str(), &got), 0);
             EXPECT_EQ(got.st_mode & 07777, want.st_mode & 07777);
         }},
        {"a path longer than 4096 bytes",
         [](const TempDir& source) {
             // Made folder by folder: no call takes the whole path.
             tamo::files::UniqueFd folder(::open((source / "tree").c_str(), O_PATH | O_DIRECTORY));
             const std::string name(200, 'd');
             for (int depth = 0; depth < 22; ++depth) {
                 ASSERT_EQ(::mkdirat(folder.get(), name.c_str(), 0755), 0);
                 folder.reset(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY));
             }
             tamo::files::UniqueFd file(::openat(folder.get(), "deep", O_CREAT | O_WRONLY, 0644));
             ASSERT_GE(file.get(), 0);
             source.writeFile("tree/shallow", "shallow");
         },
         [](const std::string&, const std::string& copy, const TATask& task) {
             EXPECT_TRUE(task.failed());
             EXPECT_NE(task.exitMessage(), "Transfer complete.");
             EXPECT_EQ(tamo::testing::readFileString(copy + "/shallow"), "shallow");
         }},
    };
    for (const auto direction : {Direction::download, Direction::upload}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << (direction == Direction::download ? "download: " : "upload: ") << c.name);
            TempDir source, local;
            const std::string tree = source.makeDir("tree");
            c.make(source);
            AgentHarness agent{recordingHarness()};
            auto [task, copy] = transferTree(direction, source, tree, agent, local);
            c.check(tree, copy, *task);
        }
    }
}

// The disk a download writes to stops taking its bytes: the thread reading
// the agent goes on (past the write queue's own bound), so a ping is
// answered meanwhile, and the agent sends no more than the stream's window
// ahead of the disk. Once the disk takes bytes again the file arrives
// whole; an upload longer than its window arrives whole too, the agent
// granting it as it writes.
TEST_F(AgentReceive, AHeldDiskHoldsBackItsOwnStreamAndNothingElse) {
    constexpr std::uint64_t kWindow = G_TRANSFER_WINDOW_MSG::kStreamWindowBytes;
    TempDir source, local;
    const std::string tree = source.makeDir("tree");
    Bytes data(2 * kWindow + 4321);
    std::uint32_t x = 2463534242u;
    for (auto& b : data) b = std::uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    source.writeFile("tree/big", data);
    // Made first, so that it goes after the disk is let go: its reader may
    // wait on the held disk.
    AgentHarness agent{recordingHarness()};

    std::mutex lock;
    std::condition_variable changed;
    bool held = true;
    const auto release = [&] {
        {
            std::lock_guard l(lock);
            held = false;
        }
        changed.notify_all();
    };
    TAWriteBehindQueue::setJobHookForTesting([&] {
        std::unique_lock l(lock);
        changed.wait(l, [&] { return !held; });
    });
    struct Unhook {
        std::function<void()> release;
        ~Unhook() {
            release();
            TAWriteBehindQueue::setJobHookForTesting({});
        }
    } unhook{release};

    auto [task, copy] = transferTree(Direction::download, source, tree, agent, local, /*wait=*/false);
    const auto queued = [] { return TAWriteBehindQueue::shared()->queuedBytes(); };
    ASSERT_TRUE(tamo::testing::waitFor([&] { return queued() > TAWriteBehindQueue::kMaxQueuedBytes; },
                                       std::chrono::seconds(20)))
        << "the thread reading the agent stopped for the disk at " << queued() << " bytes";
    auto ping = std::make_shared<G_PING_MSG>();
    ping->setTimestamp1(TADate{std::chrono::milliseconds(1700000000123)});
    EXPECT_TRUE(agent.send(ping)->waitUntilDone(std::chrono::seconds(10))) << "the ping waited for the disk";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(queued(), kWindow + TAChunk::kMaxPayloadLength) << "the agent sent past the window";
    EXPECT_FALSE(task->descriptor()->ended());

    release();
    ASSERT_TRUE(waitForEnd(*task)) << agent.agentLog();
    EXPECT_TRUE(task->completed()) << task->exitMessage();
    EXPECT_TRUE(tamo::testing::readFileBytes(copy + "/big") == data) << "the download differs";

    auto [upload, uploaded] = transferTree(Direction::upload, source, tree, agent, local);
    EXPECT_TRUE(upload->completed()) << upload->exitMessage() << agent.agentLog();
    EXPECT_TRUE(tamo::testing::readFileBytes(uploaded + "/big") == data) << "the upload differs";
}

// Someone else plants a link inside the destination at an item's name or
// its sidecar's after the transfer has decided what to send, just before
// the items arrive: the link itself goes, the item is made in its place,
// what the link points at is untouched, and every item arrives.
TEST_F(AgentReceive, ALinkPlantedInTheDestinationIsReplacedNeverFollowed) {
    struct PlantCase {
        const char* name;
        const char* linkName;  // inside the copy of the tree
    };
    const PlantCase cases[] = {
        {"at a file's name", "plain"},
        {"at a sidecar's name", "._forked"},
        {"at a folder's name", "sub"},
    };
    for (const auto direction : {Direction::download, Direction::upload}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << (direction == Direction::download ? "download: " : "upload: ") << c.name);
            RecordingCallout::install(RecordingCallout::Answer::merge);
            TempDir source, local, outside;
            const std::string tree = source.makeDir("tree");
            source.writeFile("tree/plain", "plain");
            const std::string forked = source.writeFile("tree/forked", "data");
            ASSERT_TRUE(tamo::files::writeResourceFork(forked, 0, Bytes(300, 9)));
            source.writeFile("tree/sub/inner", "inner");
            source.writeFile("tree/zlast", "last");
            // Whole seconds, which is what the dates carry.
            for (const char* item : {"/plain", "/forked", "/sub/inner", "/sub", "/zlast", ""})
                tamo::testing::setTimes(tree + item, 1200000000);
            const std::string victim = outside.writeFile("victim", "not yours");
            const std::string victimFolder = outside.makeDir("folder");

            AgentHarness agent{recordingHarness()};
            const std::string copy = direction == Direction::download ? local / "tree" : agent.testTree() / "up/tree";
            fs::create_directories(copy);
            // Planted when the stream is about to flow: the agent's first
            // stream chunk of a download, its request of an upload's stream.
            const std::int16_t plantAt = direction == Direction::download ? 1470 : 1460;
            std::atomic<bool> planted{false};
            const auto observing = agent.observeChunks([&](const TAChunk& chunk) {
                if (!chunk.hasMessageType() || chunk.messageType() != plantAt || planted.exchange(true)) return;
                const std::string target = std::string(c.linkName) == "sub" ? victimFolder : victim;
                EXPECT_EQ(::symlink(target.c_str(), (copy + "/" + c.linkName).c_str()), 0);
            });
            auto [task, made] = transferTree(direction, source, tree, agent, local);
            ASSERT_EQ(made, copy);
            EXPECT_TRUE(planted);
            EXPECT_TRUE(task->completed()) << task->exitMessage() << agent.agentLog();
            EXPECT_EQ(tamo::testing::readFileString(victim), "not yours");
            EXPECT_FALSE(tamo::testing::pathExists(outside / "._victim"));
            EXPECT_TRUE(fs::is_empty(victimFolder));
            tamo::testing::expectSameTree(tamo::testing::expectedCopyOf(tamo::testing::snapshotTree(tree)),
                                          tamo::testing::snapshotTree(copy));
        }
    }
}

// A second transfer of the same tree asks only where an item really differs:
// a file copied without its set-id bits is the same file; a file marked as
// our partial file without a trailer (cut before one reached it) is
// replaced; a file where a folder of that name stands is a conflict, never
// "complete".
TEST_F(AgentReceive, AnotherTransferConflictsOnlyWhereAnItemDiffers) {
    for (const auto direction : {Direction::download, Direction::upload}) {
        SCOPED_TRACE(direction == Direction::download ? "download" : "upload");
        RecordingCallout::install(RecordingCallout::Answer::merge, RecordingCallout::Answer::skip);
        TempDir source, local;
        const std::string tree = source.makeDir("tree");
        const std::string program = source.writeFile("tree/program", "#!/bin/sh\n");
        ASSERT_EQ(::chmod(program.c_str(), 04755), 0);
        source.writeFile("tree/x", "a file here");
        const std::string whole(3000, 'w');
        source.writeFile("tree/cut", whole);
        AgentHarness agent{recordingHarness()};
        auto [first, copy] = transferTree(direction, source, tree, agent, local);
        ASSERT_TRUE(first->completed()) << first->exitMessage() << agent.agentLog();
        EXPECT_EQ(fs::status(copy + "/program").permissions(), fs::perms(0755)) << "set-id bits are never written";
        // Their folder now stands where our file was.
        fs::remove(copy + "/x");
        fs::create_directories(copy + "/x/inside");
        // Cut while it was written in one go: our marks, part of its bytes, no trailer.
        fs::resize_file(copy + "/cut", 1000);
        tamo::files::FinderInfo marks{};
        std::memcpy(marks.data(), "TApfTamo", 8);
        ASSERT_TRUE(tamo::files::writeFinderInfo(copy + "/cut", marks));
        ASSERT_TRUE(TAPartialFile::isUnreadablePartialFile(copy + "/cut"));

        RecordingCallout::install(RecordingCallout::Answer::merge, RecordingCallout::Answer::skip);
        auto [second, again] = transferTree(direction, source, tree, agent, local);
        EXPECT_TRUE(second->completed()) << second->exitMessage() << agent.agentLog();
        const auto recorded = RecordingCallout::recorded();
        ASSERT_EQ(recorded.conflicts.size(), 1u);
        EXPECT_EQ(recorded.conflicts[0], std::vector<std::string>{copy + "/x"});
        EXPECT_TRUE(fs::is_directory(copy + "/x/inside"));
        EXPECT_EQ(tamo::testing::readFileString(copy + "/cut"), whole);
        EXPECT_FALSE(TAPartialFile::isUnreadablePartialFile(copy + "/cut"));
    }
}

// ---- Killed anywhere ----

// Nothing of a transfer in progress may stay beside its copy: partial files,
// parked wrappers, trailer copies.
void expectNoLeftovers(const std::string& copy) {
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        const std::string path = entry.path().string();
        EXPECT_EQ(path.find(".tamo-parked"), std::string::npos) << path;
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        EXPECT_FALSE(TAPartialFile::withFileOnDisk(path)) << "a partial file is left: " << path;
        EXPECT_LT(::lgetxattr(path.c_str(), "user.tamo.partialTrailer", nullptr, 0), 0) << path;
    }
}

// The agent is killed at seeded points of an upload and of a download (once
// so many bytes have gone, from nothing to past the end), and the same
// transfer with a new agent resumes: every time the result is the exact
// tree, metadata included, without a conflict and without anything of ours
// left behind. TAMO_KILL_LOOP_COUNT sets the number of kills per direction
// (20 by default; run it by hand with 100), TAMO_KILL_LOOP_SEED the seed of
// their points.
TEST_F(AgentReceive, KilledAtAnyPointEveryTransferResumesToAnExactCopy) {
    const char* count = std::getenv("TAMO_KILL_LOOP_COUNT");
    const int kills = count ? std::max(1, std::atoi(count)) : 20;
    TempDir source;
    const std::string tree = tamo::testing::makeMacTree(source, "tree", 2 * 1024 * 1024);
    // Items small enough to arrive whole in memory are written in one go;
    // a package full of them puts many of those moments, and the package's
    // rebuild, where a kill lands.
    for (int i = 0; i < 24; ++i) {
        const std::string item = source.writeFile("tree/Thing.app/Contents/Resources/piece" + std::to_string(i),
                                                  tamo::testing::macTreePattern(20000, std::uint8_t(10 + i)));
        tamo::testing::setTimes(item, 1200000000);
    }
    tamo::testing::setTimes(tree + "/Thing.app/Contents/Resources", 1200000000);
    const auto want = tamo::testing::expectedCopyOf(tamo::testing::snapshotTree(tree));
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();

    const char* seed = std::getenv("TAMO_KILL_LOOP_SEED");
    std::mt19937_64 seeds(seed ? std::strtoull(seed, nullptr, 10) : 20261217);
    int cut = 0;  // kills that landed before the transfer had ended (for the record)
    for (const auto direction : {Direction::upload, Direction::download}) {
        for (int i = 0; i < kills; ++i) {
            const std::uint64_t threshold = seeds() % (total + total / 8);
            SCOPED_TRACE(::testing::Message() << (direction == Direction::download ? "download" : "upload")
                                              << ", killed after " << threshold << " of " << total << " bytes");
            RecordingCallout::install(RecordingCallout::Answer::merge, RecordingCallout::Answer::cancel);
            // Downloads land here; uploads in `remote`, which each agent serves as "/Test/up".
            TempDir local, remote;
            const std::string copy = (direction == Direction::download ? local : remote) / "tree";
            const auto serveRemote = [&](const AgentHarness& agent) {
                fs::create_directory_symlink(remote.path(), agent.testTree() / "up");
            };
            {
                AgentHarness agent{recordingHarness()};
                serveRemote(agent);
                auto started = transferTree(direction, source, tree, agent, local, false).first;
                auto& transfer = dynamic_cast<TAFileTransferTask&>(*started);
                QSRunLoop::shared().runUntil(
                    [&] { return started->descriptor()->ended() || transfer.bytesReceived() >= double(threshold); },
                    std::chrono::seconds(60));
                agent.killAgent();
                ASSERT_TRUE(waitForEnd(*started));
                if (!started->completed()) ++cut;
            }
            AgentHarness agent{recordingHarness()};
            serveRemote(agent);
            auto task = transferTree(direction, source, tree, agent, local).first;
            EXPECT_TRUE(task->completed()) << task->exitMessage() << agent.agentLog();
            EXPECT_TRUE(RecordingCallout::recorded().conflicts.empty())
                << "a conflict was shown: " << ::testing::PrintToString(RecordingCallout::recorded().conflicts);
            tamo::testing::expectSameTree(want, tamo::testing::snapshotTree(copy));
            expectNoLeftovers(copy);
            if (HasFailure()) return;
        }
    }
    RecordProperty("transfersCutByTheKill", cut);
    std::printf("%d of %d transfers were cut by the kill and resumed to exact copies\n", cut, 2 * kills);
}

// What a stop leaves on disk at each step of building a package's wrapper
// and of moving the finished package out of it, taken during a download:
// from each of those states the next transfer makes the exact tree, without
// a prompt and without anything of ours left.
TEST_F(AgentReceive, APackageStoppedAtAnyStepOfItsRebuildResumesToAnExactCopy) {
    TempDir source, local;
    const std::string tree = tamo::testing::makeMacTree(source);
    const auto want = tamo::testing::expectedCopyOf(tamo::testing::snapshotTree(tree));
    struct Image {
        std::unique_ptr<TempDir> folder;  // the destination as it stood
        std::string changed;              // what the step before it changed
    };
    std::vector<Image> images;
    TAReceiveTransferTask::setPackageStepHookForTesting([&](const std::string& path) {
        auto folder = std::make_unique<TempDir>();
        const auto copied = tamo::testing::runProcess({"/bin/cp", "-a", "--", local / "tree", folder->path()});
        ASSERT_EQ(copied.exitCode, 0) << copied.output;
        images.push_back({std::move(folder), path.substr(local.path().size())});
    });
    {
        AgentHarness agent{recordingHarness()};
        auto first = transferTree(Direction::download, source, tree, agent, local).first;
        TAReceiveTransferTask::setPackageStepHookForTesting({});
        ASSERT_TRUE(first->completed()) << first->exitMessage() << agent.agentLog();
    }
    ASSERT_GE(images.size(), 8u) << "the package was not rebuilt step by step";
    // One more by hand: every item of the package in its wrapper, a folder
    // among them not yet given its information (stopped just after the
    // last item in it was finished).
    const auto parkedWhole = std::find_if(images.begin(), images.end(), [](const Image& image) {
        return fs::exists(*image.folder / "tree/.Thing.app.tamo-parked/Contents/ContainedPackage/Contents/Resources");
    });
    ASSERT_NE(parkedWhole, images.end());
    {
        auto folder = std::make_unique<TempDir>();
        const auto copied =
            tamo::testing::runProcess({"/bin/cp", "-a", "--", *parkedWhole->folder / "tree", folder->path()});
        ASSERT_EQ(copied.exitCode, 0) << copied.output;
        const std::string wrapper = *folder / "tree/Thing.app";
        fs::rename(*folder / "tree/.Thing.app.tamo-parked", wrapper);
        const std::string resources = wrapper + "/Contents/ContainedPackage/Contents/Resources";
        fs::permissions(resources, fs::perms(0700));
        fs::last_write_time(resources, fs::file_time_type::clock::now());
        images.push_back({std::move(folder), "(by hand) a folder inside the wrapper"});
    }
    AgentHarness agent{recordingHarness()};
    for (const auto& image : images) {
        SCOPED_TRACE("stopped after the step that changed " + image.changed);
        RecordingCallout::install(RecordingCallout::Answer::merge, RecordingCallout::Answer::cancel);
        auto task = transferTree(Direction::download, source, tree, agent, *image.folder).first;
        EXPECT_TRUE(task->completed()) << task->exitMessage() << agent.agentLog();
        EXPECT_TRUE(RecordingCallout::recorded().conflicts.empty())
            << "a conflict was shown: " << ::testing::PrintToString(RecordingCallout::recorded().conflicts);
        tamo::testing::expectSameTree(want, tamo::testing::snapshotTree(*image.folder / "tree"));
        expectNoLeftovers(*image.folder / "tree");
    }
}

class AgentUpload : public AgentReceive {
protected:
    void SetUp() override {
        AgentReceive::SetUp();
        installPartialPackageTemplate(agent_);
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

    AgentHarness agent_{recordingHarness()};
    TempDir source_;
    std::string tree_;
};

TEST_F(AgentUpload, IntoANewFolder) {
    auto task = upload();
    EXPECT_TRUE(task->completed()) << task->exitMessage() << agent_.agentLog();
    EXPECT_EQ(task->exitMessage(), "Transfer complete.");
    // The upload's own progress counts what its stream sent.
    std::uint64_t streamBytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree_))
        if (entry.is_regular_file() && !entry.is_symlink() && !entry.path().filename().string().starts_with("._"))
            streamBytes += agenttest::streamOf(entry.path().string()).size();
    EXPECT_EQ(task->bytesReceived(), double(streamBytes));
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
