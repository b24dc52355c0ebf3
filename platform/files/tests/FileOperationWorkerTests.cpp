/*
 * Runs FileOperationWorker on real files and checks what arrives, what is left behind and what the
 * callbacks hear. The parameterized suite runs each test twice, with metadata in extended
 * attributes and with sidecar files forced. makeMacFile plants a fork, a comment and Finder
 * information, and expectMacFile later looks for the same values at the target, while a Recorder
 * collects the callbacks. The cancel test runs the worker on its own thread and steers it through
 * a condition variable; the last test checks the percent arithmetic alone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/files/FileOperationWorker.h"
#include "platform/files/FileOperations.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/TreeWalk.h"
#include "testing/TempDir.h"

namespace tf = tamo::files;
using tamo::testing::readFileString;
using tamo::testing::TempDir;

namespace {

using tamo::testing::pathExists;

const std::string kFork = "fork bytes, seventeen";  // 21 bytes

// A file of `data` with a fork, a comment, a type code and a foreign user attribute.
std::string makeMacFile(const TempDir& dir, const std::string& relative, const std::string& data) {
    const std::string file = dir.writeFile(relative, data);
    EXPECT_TRUE(tf::writeResourceFork(file, 0, std::span(reinterpret_cast<const std::uint8_t*>(kFork.data()), kFork.size())));
    EXPECT_TRUE(tf::writeComment(file, "note"));
    tf::FinderInfo info{};
    tf::setTypeCode(info, 0x54455854);
    EXPECT_TRUE(tf::writeFinderInfo(file, info));
    // The foreign attribute is planted only in the attribute form. expectMacFile looks for it
    // under the same condition, so the two must change together.
    if (!tf::forceSidecarStore()) {
        EXPECT_EQ(::lsetxattr(file.c_str(), "user.other", "v", 1, 0), 0);
    }
    return file;
}

// The failed assertions in here end only this helper, not the calling test, which goes on to its
// next check.
void expectMacFile(const std::string& file, const std::string& data) {
    EXPECT_EQ(readFileString(file), data);
    std::vector<std::uint8_t> fork;
    // Asks for up to 100 bytes of a 21-byte fork, so surplus bytes after the expected ones would
    // show in the comparison.
    ASSERT_TRUE(tf::readResourceFork(file, 0, 100, fork));
    EXPECT_EQ(std::string(fork.begin(), fork.end()), kFork);
    std::string comment;
    ASSERT_TRUE(tf::readComment(file, comment));
    EXPECT_EQ(comment, "note");
    tf::FinderInfo info{};
    ASSERT_TRUE(tf::readFinderInfo(file, info));
    EXPECT_EQ(tf::typeCodeOf(info), 0x54455854u);
    if (!tf::forceSidecarStore()) {
        char value[4] = {};
        // The call answers with the length of the value, so 1 means that the single byte "v" came
        // along.
        EXPECT_EQ(::lgetxattr(file.c_str(), "user.other", value, sizeof value), 1);
    }
}

// What a run told its callbacks.
struct Recorder {
    std::vector<std::string> started, finished;
    std::vector<tf::FileOperationProgress> reports, preflights;
    tf::FileOperationWorker::Callbacks callbacks() {
        // Starts and finishes keep only the third argument, which the copy test compares with the
        // paths in the destination.
        return {[this](std::size_t, const std::string&, const std::string& t) { started.push_back(t); },
                [this](std::size_t, const std::string&, const std::string& t) { finished.push_back(t); },
                [this](const tf::FileOperationProgress& p) { reports.push_back(p); },
                [this](const tf::FileOperationProgress& p) {
                    EXPECT_TRUE(started.empty()) << "the totals come before anything moves";
                    preflights.push_back(p);
                }};
    }
};

// A temporary folder on /dev/shm, another device than TempDir's.
class ShmDir {
public:
    ShmDir() {
        // mkdtemp writes the final name over the X letters, so this has to be a writable array and
        // not a pointer to a literal. If it fails, path_ stays empty and the test using the folder
        // asserts on that.
        char name[] = "/dev/shm/tamo-test-XXXXXX";
        if (::mkdtemp(name)) path_ = name;
    }
    ~ShmDir() {
        std::error_code ignored;
        // The overload with an error code keeps the destructor from throwing when something cannot
        // be removed.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// The forced store is a setting shared by the whole process. TearDown puts it back to false, so
// the tests outside this suite start from the default form. Each test gets a fresh fixture and
// with it an empty folder.
class FileOperationWorkerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { tf::setForceSidecarStore(GetParam()); }
    void TearDown() override { tf::setForceSidecarStore(false); }
    TempDir dir;
};

TEST_P(FileOperationWorkerTest, TreeTotalsCountForksAndSkipSidecars) {
    makeMacFile(dir, "t/a.txt", "12345");
    dir.writeFile("t/sub/b.bin", std::string(1000, 'b'));
    // A sidecar whose item is gone is an ordinary file.
    dir.writeFile("t/._orphan", "xyz");
    // The link counts as an item of its own, with the length of its target's path as its size; the
    // file it names adds nothing.
    ASSERT_EQ(::symlink("/etc/passwd", (dir / "t/link").c_str()), 0);

    tf::TreeTotals totals;
    ASSERT_TRUE(tf::treeTotals(dir / "t", totals));
    // t, a.txt, sub, b.bin, ._orphan, link
    EXPECT_EQ(totals.items, 6u);
    EXPECT_EQ(totals.folders, 2u);
    // 5 + 21 + 1000 + 3 + 11 = 1040 bytes in both forms: the fork counts the same whether it lies
    // in an attribute or in a sidecar, and a sidecar's own header is not added.
    EXPECT_EQ(totals.bytes, 5 + kFork.size() + 1000 + 3 + std::string("/etc/passwd").size());

    std::string failedPath;
    tf::WalkOptions options;
    options.failedPath = &failedPath;
    EXPECT_EQ(tf::treeTotals(dir / "missing", totals, options).code, tf::kFnfErr);
    EXPECT_EQ(failedPath, dir / "missing");
    // The flag is already set when the walk begins, so a tree that was counted without trouble
    // above now ends as cancelled.
    std::atomic<bool> cancelled{true};
    options.cancelled = &cancelled;
    EXPECT_EQ(tf::treeTotals(dir / "t", totals, options).code, tf::kUserCanceledErr);
}

TEST_P(FileOperationWorkerTest, CopyCarriesMetadataAndReportsTotals) {
    makeMacFile(dir, "src/folder/inner.txt", "inner data");
    const std::string file = makeMacFile(dir, "src/file.txt", "file data");
    // Sets both the setuid and the setgid bit on the source, so that the 0755 expected of the copy
    // proves that they were dropped.
    ASSERT_EQ(::chmod(file.c_str(), 06755), 0);
    dir.makeDir("dst");

    Recorder rec;
    tf::FileOperationWorker worker(tf::FileOperationKind::copy, {dir / "src/folder", file}, dir / "dst",
                                   rec.callbacks());
    ASSERT_TRUE(worker.run());

    expectMacFile(dir / "dst/folder/inner.txt", "inner data");
    expectMacFile(dir / "dst/file.txt", "file data");
    expectMacFile(file, "file data");  // the source stays
    struct stat st;
    ASSERT_EQ(::stat((dir / "dst/file.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "setuid and setgid are never copied";
    // The folder was given no metadata, so its copy must not gain a sidecar.
    EXPECT_FALSE(pathExists(dir / "dst/folder/._folder"));

    // Only the two listed sources are announced, in the order given; inner.txt travels inside its
    // folder without a call of its own.
    EXPECT_EQ(rec.started, (std::vector<std::string>{dir / "dst/folder", dir / "dst/file.txt"}));
    EXPECT_EQ(rec.finished, rec.started);
    ASSERT_FALSE(rec.reports.empty());
    const auto& last = rec.reports.back();
    EXPECT_TRUE(last.finished);
    EXPECT_EQ(last.totalItems, 3u);  // folder, inner.txt, file.txt: no sidecar counted
    // 10 bytes of "inner data", 9 of "file data" and two forks of 21 make 61.
    EXPECT_EQ(last.totalBytes, 10 + 9 + 2 * kFork.size());
    // The totals are announced once, before any byte is copied, and must match those of the last
    // report.
    ASSERT_EQ(rec.preflights.size(), 1u);
    EXPECT_EQ(rec.preflights[0].totalBytes, last.totalBytes);
    EXPECT_EQ(rec.preflights[0].bytesDone, 0u);
    EXPECT_EQ(last.bytesDone, last.totalBytes);
    EXPECT_EQ(last.percent(), 100);
}

TEST_P(FileOperationWorkerTest, MoveWithinOneDeviceRenames) {
    const std::string file = makeMacFile(dir, "src/file.txt", "data");
    // Taken before the move, because the source path is gone afterwards.
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    dir.makeDir("dst");
    Recorder rec;
    tf::FileOperationWorker worker(tf::FileOperationKind::move, {file}, dir / "dst", rec.callbacks());
    ASSERT_TRUE(worker.run());
    EXPECT_FALSE(pathExists(file));
    EXPECT_FALSE(pathExists(dir / "src/._file.txt"));
    expectMacFile(dir / "dst/file.txt", "data");
    struct stat after;
    ASSERT_EQ(::stat((dir / "dst/file.txt").c_str(), &after), 0);
    // The same inode number shows that the item itself was renamed; a copy would have received a
    // new one.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_P(FileOperationWorkerTest, AcrossDevicesCopyAndMoveKeepEverything) {
    struct stat shm, disk;
    if (::stat("/dev/shm", &shm) != 0) GTEST_SKIP() << "no /dev/shm on this machine";
    ASSERT_EQ(::stat(dir.path().c_str(), &disk), 0);
    if (shm.st_dev == disk.st_dev) GTEST_SKIP() << "/dev/shm is on the same device as the temporary folder";
    ShmDir other;
    ASSERT_FALSE(other.path().empty());
    // A probe on the folder itself: a failure matters only in the attribute form, since the
    // sidecar form needs no attributes there.
    if (::lsetxattr(other.path().c_str(), "user.probe", "1", 1, 0) != 0 && !tf::forceSidecarStore())
        GTEST_SKIP() << "/dev/shm takes no user extended attributes";

    makeMacFile(dir, "src/folder/inner.txt", "inner");
    makeMacFile(dir, "src/file.txt", "moved");
    tf::FileOperationWorker copy(tf::FileOperationKind::copy, {dir / "src/folder"}, other.path(), {});
    ASSERT_TRUE(copy.run());
    expectMacFile(other / "folder/inner.txt", "inner");

    // One run takes a source already on the destination's device and one from /dev/shm, so both
    // kinds of move have to work within a single list. The folder moved back is the copy made just
    // above, which means its metadata has crossed the devices twice.
    tf::FileOperationWorker move(tf::FileOperationKind::move, {dir / "src/file.txt", other / "folder"}, dir.path(), {});
    ASSERT_TRUE(move.run());
    EXPECT_FALSE(pathExists(dir / "src/file.txt"));
    EXPECT_FALSE(pathExists(dir / "src/._file.txt"));
    EXPECT_FALSE(pathExists(other / "folder"));
    expectMacFile(dir / "file.txt", "moved");
    expectMacFile(dir / "folder/inner.txt", "inner");
}

TEST_P(FileOperationWorkerTest, RefusedBeforeAnythingStarts) {
    const std::string locked = dir.writeFile("src/locked.txt", "x");
    ASSERT_TRUE(tf::writeLocked(locked, true));
    dir.writeFile("src/plain.txt", "p");
    dir.writeFile("dst/plain.txt", "taken");
    dir.makeDir("src/folder/deeper");

    struct Case {
        const char* what;
        tf::FileOperationKind kind;
        std::vector<std::string> sources;
        std::string destination;
        std::int16_t code;
    };
    // Several rows put the valid src/folder first and the refused item second. With no start
    // recorded for them, the whole list must have been checked before the first item was touched.
    // The NUL is added as a one-character string because a plain literal would end at it.
    const Case cases[] = {
        {"a locked item moved", tf::FileOperationKind::move, {dir / "src/folder", locked}, dir / "dst", tf::kFLckdErr},
        {"a name taken", tf::FileOperationKind::copy, {dir / "src/folder", dir / "src/plain.txt"}, dir / "dst",
         tf::kDupFNErr},
        {"a folder copied into itself", tf::FileOperationKind::copy, {dir / "src/folder"}, dir / "src/folder",
         tf::kBadMovErr},
        {"a folder moved into its descendant", tf::FileOperationKind::move, {dir / "src/folder"},
         dir / "src/folder/deeper", tf::kBadMovErr},
        {"a missing item", tf::FileOperationKind::copy, {dir / "src/folder", dir / "src/none"}, dir / "dst",
         tf::kFnfErr},
        {"a missing destination", tf::FileOperationKind::copy, {dir / "src/folder"}, dir / "nowhere", tf::kFnfErr},
        {"a file as destination", tf::FileOperationKind::copy, {dir / "src/folder"}, dir / "src/plain.txt",
         tf::kDirNFErr},
        {"a path with NUL", tf::FileOperationKind::move, {dir / "src/folder" + std::string(1, '\0') + "x"},
         dir / "dst", tf::kBdNamErr},
    };
    for (const auto& c : cases) {
        Recorder rec;
        tf::FileOperationWorker worker(c.kind, c.sources, c.destination, rec.callbacks());
        EXPECT_EQ(worker.run().code, c.code) << c.what;
        EXPECT_TRUE(rec.started.empty()) << c.what;
    }
    // Looked at after all rows: the folder that was the first source in most of them is still
    // whole, no copy of it was begun, and the taken name kept its content.
    EXPECT_TRUE(pathExists(dir / "src/folder/deeper"));
    EXPECT_FALSE(pathExists(dir / "dst/folder"));
    EXPECT_EQ(readFileString(dir / "dst/plain.txt"), "taken");
    // A locked item may be copied; its copy is locked too.
    tf::FileOperationWorker copy(tf::FileOperationKind::copy, {locked}, dir / "dst", {});
    ASSERT_TRUE(copy.run());
    EXPECT_TRUE(tf::isLocked(dir / "dst/locked.txt"));
}

// The generator replaces the index at the end of each test name, so a failure or a filter shows
// which form was meant.
INSTANTIATE_TEST_SUITE_P(Forms, FileOperationWorkerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sidecar" : "Xattr"; });

TEST(FileOperationWorkerCancel, StopsInTheMiddleAndLeavesNoHalfFile) {
    TempDir dir;
    const std::string big = dir / "big.bin";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        // Gives the file 256 MiB of length without writing data, so the source is quick to make
        // yet long enough to be interrupted.
        ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);
        ::close(fd);
    }
    dir.writeFile("small.txt", "s");
    dir.makeDir("dst");

    // The first report holds the worker until the test thread has asked for
    // the cancel, so the copy is certainly under way when it comes.
    std::mutex m;
    std::condition_variable cv;
    bool reported = false, cancelAsked = false;
    Recorder rec;
    tf::FileOperationWorker::Callbacks callbacks = rec.callbacks();
    // Replaces the recorder's own progress callback, so it has to fill rec.reports itself. It does
    // so outside the mutex; the test thread reads the list only after worker.wait() has returned.
    callbacks.progress = [&](const tf::FileOperationProgress& p) {
        rec.reports.push_back(p);
        std::unique_lock lock(m);
        reported = true;
        cv.notify_all();
        // The predicate covers a wake-up without cause and a notice sent before the wait began.
        // cancelAsked stays true, so later reports pass straight through.
        cv.wait(lock, [&] { return cancelAsked; });
    };
    tf::FileOperationWorker worker(tf::FileOperationKind::copy, {big, dir / "small.txt"}, dir / "dst", callbacks,
                                   std::chrono::milliseconds(0));
    worker.start();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return reported; }));
        // The cancel comes before cancelAsked, and both happen under the mutex, so the callback
        // cannot let the copy go on until the cancel has been requested.
        worker.cancel();
        cancelAsked = true;
        cv.notify_all();
    }
    EXPECT_EQ(worker.wait().code, tf::kUserCanceledErr);
    // The target of the interrupted copy must be gone, and the second source must not have been
    // begun.
    EXPECT_FALSE(pathExists(dir / "dst/big.bin"));
    EXPECT_FALSE(pathExists(dir / "dst/small.txt"));
    EXPECT_TRUE(rec.finished.empty());
    ASSERT_FALSE(rec.reports.empty());
    // The first report already shows less than the total, which confirms that the cancel met an
    // unfinished copy.
    EXPECT_LT(rec.reports.front().bytesDone, rec.reports.front().totalBytes);
    EXPECT_FALSE(rec.reports.back().finished);
}

TEST(FileOperationProgressTest, PercentIsWideAndClamped) {
    struct Case {
        std::uint64_t total, done;
        bool finished;
        int percent;
    };
    // The second row adds 1 because ~0ull / 4 rounds down to 2^62 - 1, just under a quarter of the
    // total, which a truncating division would show as 24. An empty total cannot be divided by: it
    // gives 0 until the run is finished and 100 from then on.
    const Case cases[] = {
        {10'000'000'000ull, 5'000'000'000ull, false, 50},  // above 4 GB
        {~0ull, ~0ull / 4 + 1, false, 25},                 // done * 100 would wrap in 64 bits
        {100, 250, false, 100},                            // more done than announced
        {0, 0, false, 0},
        {0, 0, true, 100},
    };
    for (const auto& c : cases) {
        tf::FileOperationProgress p;
        p.totalBytes = c.total;
        p.bytesDone = c.done;
        p.finished = c.finished;
        EXPECT_EQ(p.percent(), c.percent) << c.total << " " << c.done;
    }
}

}  // namespace
