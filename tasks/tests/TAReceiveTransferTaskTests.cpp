// The receive task in process, where a case needs a sender that misbehaves
// at one exact moment, or a state the agent cannot be made to reach: blocks
// of the transfer stream are handed to the task chunk by chunk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <filesystem>

#include "protocol/TAChunk.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TATransferBlock.h"
#include "protocol/TAWriteBehindQueue.h"
#include "tasks/TAGUICallout.h"
#include "tasks/TAPartialPackageWriter.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TAReceiveTransferTask.h"
#include "tasks/TASendTransferTask.h"
#include "tasks/TAUploadTask.h"
#include "tasks/tests/TaskWire.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tamo::testing::TempDir;

// Answers every colliding-folders prompt with a new upload folder.
class NewFolderCallout : public TAGUICallout {
public:
    // Answers inside the prompt call itself, so the task has its answer before the prompt returns.
    // The cast to a reference throws if the task does not take callout answers.
    void promptForCollidingFolders(const std::vector<std::string>&, const std::shared_ptr<TATask>& task) override {
        dynamic_cast<TAGUICalloutProtocol&>(*task).calloutCreateNewUploadDirectory();
    }
};

// googletest builds a new fixture for each test, so the connection and both folders start fresh
// every time.
class ReceiveTask : public ::testing::Test {
protected:
    // The template has to be known before a package arrives, because the wrapper around an
    // unfinished package is made from it.
    void SetUp() override { TAReceiveTransferTask::setPartialPackageTemplatePath(TAMO_PARTIAL_PACKAGE_TEMPLATE); }

    // A started download of `paths` into the destination, its request sent.
    std::shared_ptr<TAReceiveTransferTask> started(const std::vector<std::string>& paths) {
        auto task = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(paths, dest_.path(), connection_);
        task->start();
        return task;
    }
    // Hands the payload straight to the task, past the pipe and the task list, so the chunk needs
    // no type, identifier or length. `final` marks the end of the whole stream, not of one item.
    static void feed(TAReceiveTransferTask& task, const Bytes& payload, bool final = false) {
        TAChunk chunk;
        chunk.setOptions(final ? TAChunk::kFinalChunk : 0);
        chunk.setPayload(payload);
        task.processChunk(chunk);
    }

    std::shared_ptr<wire::Connection> connection_ = wire::makeConnection();
    TempDir dest_;
    TempDir source_;
};

// A requested item keeps its last name under the destination and loses its parent folders:
// /A/y/B/x lies inside /A/y and so becomes y/B/x, even though it also ends in B/x. Whatever is not
// inside a requested item, or is not written in its plain form, maps to nothing.
TEST_F(ReceiveTask, MapsOnlyCleanPathsInsideTheRequestedItems) {
    auto task = started({"/A/B/x", "/A/y"});
    ASSERT_TRUE(task->running()) << task->exitMessage();
    struct Case {
        const char* remote;
        std::optional<std::string> local;
    };
    const Case cases[] = {
        {"/A/B/x", dest_.path() + "/x"},
        {"/A/B/x/z", dest_.path() + "/x/z"},
        {"/A/y/B/x", dest_.path() + "/y/B/x"},
        {"/A/B", std::nullopt},             // the parent of what was asked for
        {"/A/B/xx", std::nullopt},          // shares a prefix, is no child
        {"/A/B/x/../../y", std::nullopt},
        {"/A/B/x/./z", std::nullopt},
        {"/A/B/x//z", std::nullopt},
        {"/A/B/x/", std::nullopt},
        {"A/B/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(task->localPathFromRemotePath(c.remote), c.local) << c.remote;
    // The explicit length of 10 keeps the NUL and the "w" behind it. Built from the literal alone,
    // the string would end at the NUL and be the valid path /A/B/x/z.
    EXPECT_EQ(task->localPathFromRemotePath(std::string("/A/B/x/z\0w", 10)), std::nullopt);
}

TEST_F(ReceiveTask, ASecondDownloadOfTheSameItemStopsAtOnce) {
    auto first = started({"/R/item"});
    ASSERT_TRUE(first->running());
    // `first` is still alive and running, which is what makes the item taken. The failure comes
    // out of start() itself, so it can be checked straight away.
    auto second = started({"/R/item"});
    EXPECT_TRUE(second->failed());
    EXPECT_EQ(second->exitMessage(), "Failed. You are already downloading item.");
    // Nothing after the failure: no request identifier, no place in the queue.
    EXPECT_EQ(second->requestId(), 0);
    EXPECT_EQ(second->queueState(), TAFileTransferTask::QueueState::NotQueued);
    // Among other items, and however many tasks named it before.
    auto third = started({"/R/other", "/R/item"});
    EXPECT_EQ(third->exitMessage(), "Failed. You are already downloading item.");
    // `third` named this item too and still exists at this point, so a failed task must give up
    // its items when it fails, not when it is destroyed.
    EXPECT_TRUE(started({"/R/other"})->running()) << "the failed ones hold no item";
    // Destroying the refused tasks must not free the item that `first` holds. The last check would
    // find the item available if their clean-up removed the entry by path alone.
    second.reset();
    third.reset();
    EXPECT_EQ(started({"/R/item"})->exitMessage(), "Failed. You are already downloading item.");
}

TEST_F(ReceiveTask, AnUnknownAnswerCodeFails) {
    auto task = started({"/R/item"});
    // The known answers are 1 to 4, so 5 is the first code past them. The task fails on it instead
    // of waiting on for an answer.
    task->processRemoteCalloutEvent(5);
    EXPECT_TRUE(task->failed());
    EXPECT_EQ(task->exitMessage(), "Failed. Unknown remote callout event cannot be processed.");
}

TEST_F(ReceiveTask, ANewUploadFolderTakesTheFirstFreeName) {
    char date[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Gives a short month name and a two-digit day, such as "Mar 07", the form the task puts into
    // the folder name.
    std::strftime(date, sizeof date, "%b %d", &local);
    // The existing Photos folder collides with the item and brings up the prompt. The second
    // folder occupies the first name the task would try, which forces it on to the one ending in
    // "[2]".
    fs::create_directories(dest_.path() + "/Photos");
    fs::create_directories(dest_.path() + "/Photos (uploaded " + std::string(date) + ")");
    // The callout class comes with the connection's host, so the fixture's connection has to be
    // replaced before the task is made on it.
    connection_ = wire::makeConnection(
        std::make_shared<TAApplicationTaskHost>(TAShellServices{}, TAGUICallout::factoryOfClass<NewFolderCallout>()));

    auto task = started({"/R/Photos"});
    const std::string expected = dest_.path() + "/Photos (uploaded " + std::string(date) + " [2])";
    EXPECT_TRUE(fs::is_directory(expected));
    // The new folder becomes the destination itself, and the item keeps its own name inside it.
    // That is why the requested path below ends in Photos twice, once with the date and once
    // without.
    EXPECT_EQ(task->destPath(), expected);
    // Nothing collides in the new folder: the whole item is asked for.
    EXPECT_EQ(task->requestedLocalPaths(), std::vector<std::string>{expected + "/Photos"});
}

TEST_F(ReceiveTask, AFailedPackageRebuildLeavesTheWrapperUnderItsName) {
    // A folder with this extension and a Contents folder is enough to count as a package. The
    // assertion below guards that, since the wrapper is made for packages only.
    fs::create_directories(source_.path() + "/Thing.app/Contents");
    auto info = TAFileInfo::infoWithFile(source_.path() + "/Thing.app", false);
    ASSERT_TRUE(info && info->isPackage());
    auto task = started({"/R/Thing.app"});
    ASSERT_TRUE(task->running()) << task->exitMessage();

    TATransferBlock::Writer writer;
    // The header alone opens the package: no file data has to follow for the wrapper to appear on
    // disk.
    writer.setHeader("/R/Thing.app", *info, 0);
    feed(*task, writer.take());
    const std::string wrapper = dest_.path() + "/Thing.app";
    // During the transfer the wrapper stands under the package's final name, and the real package
    // grows inside it.
    ASSERT_TRUE(fs::is_directory(wrapper + "/Contents/ContainedPackage"));
    // The wrapper carries the program that explains it, runnable.
    EXPECT_EQ(::access((wrapper + "/Contents/MacOS/TamoPartialPackage").c_str(), X_OK), 0);
    // The package's own folder is gone when the rebuild comes.
    fs::remove_all(wrapper + "/Contents/ContainedPackage");
    writer.addFolderEnd("/R/Thing.app");
    feed(*task, writer.take(), true);

    // Listing the destination, and not just looking for the wrapper, also catches a copy left
    // behind under a temporary name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dest_.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Thing.app"}) << "no wrapper left under another name";
    EXPECT_TRUE(fs::exists(wrapper + "/Contents/Info.plist"));
}

TEST_F(ReceiveTask, AWrapperLeftParkedByAStoppedTransferIsPutBackOrCleared) {
    const std::string package = dest_.path() + "/Thing.app";
    const std::string parked = TAPartialPackageWriter::parkedWrapperPath(package);
    // The files below are written by the parked wrapper's last name relative to the destination,
    // so they would land in the wrong place if it were parked in any other folder.
    ASSERT_EQ(fs::path(parked).parent_path(), fs::path(dest_.path()));
    struct Case {
        const char* name;
        bool packageMoved;  // stopped after the package moved out of its wrapper
    };
    // Putting a package in place takes two moves: the wrapper is parked aside, then the package
    // moves out to its final name. Stopped between them, the parked wrapper still holds the data
    // and must go back; stopped after them, the package is in place and the wrapper is a leftover.
    for (const auto c : {Case{"stopped between the two moves", false}, Case{"stopped after them", true}}) {
        SCOPED_TRACE(c.name);
        // The first round leaves a wrapper under this name, which the second would otherwise take
        // for its own state.
        fs::remove_all(package);
        fs::create_directories(parked + "/Contents");
        dest_.writeFile(fs::path(parked).filename().string() + "/Contents/Info.plist", std::string("wrapper"));
        if (c.packageMoved) {
            dest_.writeFile("Thing.app/Contents/Info.plist", std::string("the package"));
        } else {
            dest_.writeFile(fs::path(parked).filename().string() + "/Contents/ContainedPackage/Contents/Info.plist",
                            std::string("the package"));
        }
        // The repair belongs to the start of a new download of the same item, before any block has
        // arrived, so both outcomes can be checked at once.
        auto task = started({"/R/Thing.app"});
        EXPECT_FALSE(fs::exists(parked));
        if (c.packageMoved) {
            EXPECT_EQ(tamo::testing::readFileString(package + "/Contents/Info.plist"), "the package");
        } else {
            EXPECT_EQ(tamo::testing::readFileString(package + "/Contents/ContainedPackage/Contents/Info.plist"),
                      "the package");
        }
        // Lets go of the item before the next round asks for the same path, since an item still
        // being downloaded is refused a second time.
        task->abortWithoutSending();
    }
}

// Stopped on the main thread while the routing thread writes the item: the
// item stays on disk as a partial file holding a start of what arrived,
// whichever thread lets it go.
TEST_F(ReceiveTask, AStopWhileChunksAreWrittenLeavesAPartialFileOfWhatArrived) {
    Bytes data(4 * 1024 * 1024);
    // i * 131 alone repeats every 256 bytes, so 16 KiB chunks would look alike. The i / 7 term
    // moves the values on by 36 or 37 (modulo 256) from one chunk to the same place in the next,
    // so a chunk that is lost or swapped shows up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 131 + i / 7);
    const std::string original = source_.writeFile("big", data);
    auto info = TAFileInfo::infoWithFile(original, false);
    ASSERT_TRUE(info);
    const std::string local = dest_.path() + "/big";
    // Each round stops 256 KiB later than the one before, from 256 KiB up to 3 MiB, and so stays
    // short of the 4 MiB file.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // Removes the partial file of the round before, so that this one starts from nothing
        // instead of meeting it.
        fs::remove(local);
        auto task = started({"/R/big"});
        ASSERT_TRUE(task->running()) << task->exitMessage();
        TATransferBlock::Writer writer;
        writer.setHeader("/R/big", *info, data.size());
        feed(*task, writer.take());
        std::atomic<std::size_t> fed{0};
        std::atomic<bool> done{false};
        std::thread routing([&] {
            constexpr std::size_t kChunk = 16 * 1024;
            // Never the last chunk: the item stays unfinished whenever the stop comes.
            for (std::size_t at = 0; at + kChunk < data.size() && task->running(); at += kChunk) {
                feed(*task, Bytes(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + kChunk)));
                // Stored after feed() has returned, so it counts bytes the task has already taken.
                fed = at + kChunk;
            }
            // Releases the waiting loop below if the task ends early, when `fed` would not reach
            // the mark.
            done = true;
        });
        while (fed < std::size_t(round + 1) * 256 * 1024 && !done) std::this_thread::yield();
        // Comes before the join on purpose: the other thread may be inside processChunk at this
        // moment, which is the overlap under test.
        task->abort();
        routing.join();
        auto partial = TAPartialFile::withFileOnDisk(local);
        ASSERT_TRUE(partial) << "no partial file after the stop";
        // The number of data bytes the partial file vouches for. The file on disk may be longer,
        // so the comparison below covers this many bytes and no more.
        const std::uint64_t held = partial->headerOffset();
        partial->close();
        // The stop came after at least this much had been taken, so a smaller figure would mean
        // that bytes already accepted were lost.
        EXPECT_GE(held, std::uint64_t(round + 1) * 256 * 1024);
        const Bytes onDisk = tamo::testing::readFileBytes(local);
        ASSERT_GE(onDisk.size(), held);
        EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.begin() + std::ptrdiff_t(held), data.begin()));
    }
}

// A sender that names items by paths that are not UTF-8 costs those items
// only: the folder is named once as not received, its bytes pass by, and
// the items after it arrive.
TEST_F(ReceiveTask, AnUndecodableFolderIsNamedAndTheRestArrives) {
    auto task = started({"/R/tree"});
    ASSERT_TRUE(task->running()) << task->exitMessage();
    // Describes items that exist on no disk, so the bad name does not depend on what the local
    // file system accepts.
    auto info = [](const std::string& name, std::uint8_t type, std::uint64_t length) {
        auto i = std::make_shared<TAFileInfo>();
        i->setNodeType(type);
        i->setFileName(name);
        i->setDataForkLength(length);
        i->setPermissions(type == TANodeTypeDirectory ? 0755 : 0644);
        return i;
    };
    // Ended folders go into the block ahead of the next header: the bad folder is closed in the
    // same block that opens "after", its sibling.
    const auto header = [&](const std::string& path, const std::shared_ptr<TAFileInfo>& i, std::uint64_t length,
                            const std::vector<std::string>& ended = {}) {
        TATransferBlock::Writer writer;
        for (const auto& folder : ended) writer.addFolderEnd(folder);
        writer.setHeader(path, *i, length);
        feed(*task, writer.take());
    };
    header("/R/tree", info("tree", TANodeTypeDirectory, 0), 0);
    header("/R/tree/bad\xff", info("bad\xff", TANodeTypeDirectory, 0), 0);
    header("/R/tree/bad\xff/inside", info("inside", TANodeTypeMacFile, 6), 6);
    // Exactly the 6 bytes the header announced. They have to be counted off although nothing is
    // written, or the next block would be read from the wrong place.
    feed(*task, Bytes{'i', 'n', 's', 'i', 'd', 'e'});
    header("/R/tree/after", info("after", TANodeTypeMacFile, 5), 5, {"/R/tree/bad\xff"});
    feed(*task, Bytes{'a', 'f', 't', 'e', 'r'});
    TATransferBlock::Writer end;
    end.addFolderEnd("/R/tree");
    feed(*task, end.take(), true);

    EXPECT_FALSE(task->failed()) << task->exitMessage();
    // The invalid byte is reported as U+FFFD, which is EF BF BD in UTF-8, so the path can be
    // shown. The file inside is not listed separately.
    EXPECT_EQ(task->failedPaths(), std::vector<std::string>{"/R/tree/bad\xEF\xBF\xBD"});
    EXPECT_EQ(tamo::testing::readFileString(dest_.path() + "/tree/after"), "after");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dest_.path() + "/tree")) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"after"});
    struct stat st {};
    ASSERT_EQ(::stat((dest_.path() + "/tree").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, here those given in the
    // folder's header.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the folder's information was applied at its end";
}

// The file's bytes reach the disk on the write-behind thread, however slow
// the disk: the chunks are taken as they come, and the item ends whole.
TEST_F(ReceiveTask, ADownloadQueuedBehindASlowDiskEndsWhole) {
    // Holds up each write job for 3 ms, so that chunks arrive faster than they are written.
    TAWriteBehindQueue::setJobHookForTesting([] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); });
    // The hook is shared by the whole process. A destructor takes it out even when a failed ASSERT
    // leaves the test early, which keeps later tests from running slowly.
    struct Unhook {
        ~Unhook() { TAWriteBehindQueue::setJobHookForTesting({}); }
    } unhook;
    auto task = started({"/R/big"});
    ASSERT_TRUE(task->running()) << task->exitMessage();
    // Not a multiple of the chunk size: 96 chunks of 32 KiB are followed by one of 123 bytes, so
    // the end of the file falls on a short write.
    Bytes data(3 * 1024 * 1024 + 123);
    std::uint32_t x = 12345;
    // A fixed seed gives the same bytes on every run. The arithmetic wraps modulo 2^32, and the
    // top byte is used because the low bits of such a generator repeat after short periods.
    for (auto& b : data) b = std::uint8_t((x = x * 1103515245u + 12345u) >> 24);
    auto info = std::make_shared<TAFileInfo>();
    info->setNodeType(TANodeTypeMacFile);
    info->setFileName("big");
    info->setDataForkLength(data.size());
    info->setPermissions(0644);
    TATransferBlock::Writer header;
    header.setHeader("/R/big", *info, data.size());
    feed(*task, header.take());
    std::size_t mostQueued = 0;
    constexpr std::size_t kChunk = 32 * 1024;
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
        const std::size_t end = std::min(data.size(), at + kChunk);
        feed(*task, Bytes(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(end)), end == data.size());
        // Sampled before the last chunk only, because ending the item empties the queue. A figure
        // above zero shows that feed() returned while bytes were still waiting to be written.
        if (end < data.size()) mostQueued = std::max(mostQueued, TAWriteBehindQueue::shared()->queuedBytes());
    }
    EXPECT_FALSE(task->failed()) << task->exitMessage();
    EXPECT_GT(mostQueued, 0u) << "the chunks waited for the disk on their own thread";
    // Nothing waits between the last feed() and this read, so the final chunk must not return
    // before the queued bytes are on disk.
    EXPECT_EQ(tamo::testing::readFileBytes(dest_.path() + "/big"), data);
    EXPECT_EQ(TAWriteBehindQueue::shared()->queuedBytes(), 0u);
}

// ---- The upload serves what it uploads, nothing else ----

TEST_F(ReceiveTask, AnUploadServesOnlyItsOwnItems) {
    const std::string tree = source_.path() + "/tree";
    fs::create_directories(tree + "/sub");
    source_.writeFile("tree/sub/file", std::string("ours"));
    // The link lies inside the uploaded tree but leads out of it, so comparing path text alone
    // would let /etc/passwd through as a child.
    fs::create_directory_symlink("/etc", tree + "/sub/etc");
    struct Case {
        const char* name;
        std::int16_t type;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases{
        {"another file", G_REQUEST_TRANSFER_STREAM_MSG::kType, {"/etc/passwd"}},
        {"a sibling sharing a prefix", G_REQUEST_TRANSFER_STREAM_MSG::kType, {tree + "x"}},
        {"climbing out", G_REQUEST_TRANSFER_STREAM_MSG::kType, {tree + "/sub/../../other"}},
        {"through a link inside", G_REQUEST_TRANSFER_STREAM_MSG::kType, {tree + "/sub/etc/passwd"}},
        {"one bad path among good ones", G_REQUEST_TRANSFER_STREAM_MSG::kType, {tree + "/sub/file", "/etc"}},
        {"a manifest of another folder", G_REQUEST_RESUME_MANIFEST_MSG::kType, {"/etc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal fails the upload for good, so every case needs one of its own.
        auto upload = TAUploadTask::uploadTaskWithLocalFiles({tree}, "/Test/up", nullptr, connection_);
        upload->start();
        // A zero would mean that start() stopped before its request got an identifier, and the
        // agent's message below would have nothing to address.
        ASSERT_NE(upload->requestId(), 0) << upload->exitMessage();
        Bytes payload;
        if (c.type == G_REQUEST_TRANSFER_STREAM_MSG::kType) {
            G_REQUEST_TRANSFER_STREAM_MSG request;
            request.setPaths(c.paths);
            // One offset goes with each path, so the paths are the only thing wrong with the
            // request.
            request.setOffsets(std::vector<std::uint64_t>(c.paths.size(), 0));
            payload = request.serialize();
        } else {
            G_REQUEST_RESUME_MANIFEST_MSG request;
            request.setPaths(c.paths);
            payload = request.serialize();
        }
        TAChunk chunk;
        // Initial and final at once: the whole request fits into one chunk, which therefore
        // carries the type, the identifier and the length itself.
        chunk.setOptions(TAChunk::kInitialChunk | TAChunk::kFinalChunk | TAChunk::kHasMessageType |
                         TAChunk::kHasRequestId | TAChunk::kHasPayloadLength);
        chunk.setMessageType(c.type);
        chunk.setRequestId(upload->requestId());
        chunk.setPayload(payload);
        chunk.setChunkPayloadLength(static_cast<std::uint16_t>(payload.size()));
        // Goes in through the task list, unlike feed(), so the request is routed to the upload by
        // its identifier just as one from the agent would be.
        connection_->clientList()->chunkReceived(chunk);
        EXPECT_TRUE(upload->failed());
        EXPECT_EQ(upload->exitMessage(), "Failed. The remote side asked for items that are not being uploaded.");
        EXPECT_FALSE(upload->activeSubtask()) << "nothing was served";
    }
}

TEST_F(ReceiveTask, AFailedSendingSubtaskGivesTheUploadItsTextOnce) {
    const std::string tree = source_.path() + "/tree";
    fs::create_directories(tree);
    auto upload = TAUploadTask::uploadTaskWithLocalFiles({tree}, "/Test/up", nullptr, connection_);
    upload->start();
    auto sub = TATask::taskWithConnection<TASendTransferTask>(connection_);
    // Puts the sub-task in place by hand, where a stream request from the agent would otherwise
    // have made it. This comes before the failure so that the upload is tied to the sub-task when
    // it ends.
    upload->setActiveSubtask(sub);
    sub->start();
    sub->failWithoutSending(TASendTransferTask::kIncompleteText);
    EXPECT_TRUE(upload->failed());
    // The prefix appears once: the upload takes over the sub-task's bare text. Passing on its
    // complete exit message would give "Failed. Failed." at the front.
    EXPECT_EQ(upload->exitMessage(), "Failed. Send transfer did not complete");
}

}  // namespace
