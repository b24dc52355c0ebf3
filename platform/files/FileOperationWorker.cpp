/*
 * Runs a list of copies or moves into one folder, either on the caller's thread or on one of its
 * own. A first pass checks the sources, works out their targets and adds up their sizes; only then
 * do the items go one by one through copyItem or moveItem. Progress and cancelling share one
 * callback: each copied piece adds to the count, may cause a report, and its return value tells
 * the copy whether to go on. The cancel flag is the one member meant to be touched from other
 * threads during a run.
 */
#include "platform/files/FileOperationWorker.h"

#include <exception>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/FileOperations.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/PathNames.h"
#include "platform/files/TreeWalk.h"

namespace tamo::files {

namespace {

}  // namespace

int FileOperationProgress::percent() const {
    if (totalBytes == 0) return finished ? 100 : 0;
    // Counted wide: totals above 4 GB keep their percentage, and done * 100
    // cannot wrap.
    const long double done = (long double)std::min(bytesDone, totalBytes);
    // The fraction is cut off, so 999 of 1000 bytes show as 99.
    return std::clamp(int(done * 100 / (long double)totalBytes), 0, 100);
}

FileOperationWorker::FileOperationWorker(FileOperationKind kind, std::vector<std::string> sources,
                                         std::string destinationFolder, Callbacks callbacks,
                                         std::chrono::milliseconds reportInterval)
    : kind_(kind),
      sources_(std::move(sources)),
      destinationFolder_(std::move(destinationFolder)),
      callbacks_(std::move(callbacks)),
      reportInterval_(reportInterval) {}

FileOperationWorker::~FileOperationWorker() {
    // A std::thread destroyed while joinable ends the program, so the run is told to stop and then
    // joined. The members it uses must outlive it.
    if (thread_.joinable()) {
        cancel();
        thread_.join();
    }
}

void FileOperationWorker::start() {
    // This layer sits below the foundation's worker-thread guard; the same
    // rule holds: nothing escapes the thread, it becomes the result.
    thread_ = std::thread([this] {
        try {
            result_ = run();
        } catch (const std::exception& e) {
            result_ = FilesResult::failure(kIoErr, e.what());
        }
    });
}

FilesResult FileOperationWorker::wait() {
    // The join makes the worker's write to result_ visible here. A second call finds nothing to
    // join and answers the same result.
    if (thread_.joinable()) thread_.join();
    return result_;
}

// Fills targets and bytes in step with sources_, so index i means the same item in all three, and
// adds the totals to progress_. Nothing on disk is changed.
FilesResult FileOperationWorker::preflight(std::vector<std::string>& targets, std::vector<std::uint64_t>& bytes) {
    if (!CheckedPath::acceptable(destinationFolder_)) return pathHoldsNul();
    struct stat st;
    if (::stat(destinationFolder_.c_str(), &st) != 0)
        return FilesResult::fromErrno(errno, "Destination folder " + destinationFolder_);
    if (!S_ISDIR(st.st_mode))
        return FilesResult::failure(kDirNFErr, destinationFolder_ + " is not a folder", ENOTDIR);
    WalkOptions options;
    options.cancelled = &cancelled_;
    for (const auto& source : sources_) {
        if (!CheckedPath::acceptable(source)) return pathHoldsNul();
        const std::string name(lastComponent(source));
        if (!isSafePathComponent(name)) return FilesResult::failure(kBdNamErr, "No item named by " + source);
        const std::string target = joinPath(destinationFolder_, name);
        // Only the source itself is looked at. Locks deeper in a folder are checked by moveItem,
        // when the move has to cross devices.
        if (kind_ == FileOperationKind::move && isLocked(source))
            return FilesResult::failure(kFLckdErr, source + " is locked");
        if (auto r = checkNotInside(source, target); !r) return r;
        TreeTotals totals;
        if (auto r = treeTotals(source, totals, options); !r) return r;
        if (nameIsTaken(target)) return FilesResult::failure(kDupFNErr, target + " already exists", EEXIST);
        // Two sources of one name would meet at one target.
        if (std::find(targets.begin(), targets.end(), target) != targets.end())
            return FilesResult::failure(kDupFNErr, "Two items named " + name, EEXIST);
        targets.push_back(target);
        bytes.push_back(totals.bytes);
        progress_.totalItems += totals.items;
        progress_.totalBytes += totals.bytes;
    }
    return FilesResult::success();
}

bool FileOperationWorker::reportDue() {
    return std::chrono::steady_clock::now() - lastReport_ >= reportInterval_;
}

void FileOperationWorker::report(bool finished) {
    lastReport_ = std::chrono::steady_clock::now();
    progress_.finished = finished;
    if (callbacks_.progress) callbacks_.progress(progress_);
}

FilesResult FileOperationWorker::run() {
    progress_ = {};
    // Starting the clock here holds back the first report until one interval has passed.
    lastReport_ = std::chrono::steady_clock::now();
    std::vector<std::string> targets;
    std::vector<std::uint64_t> bytes;
    if (auto r = preflight(targets, bytes); !r) return r;
    if (callbacks_.preflighted) callbacks_.preflighted(progress_);

    std::uint64_t bytesOfFinishedItems = 0;
    const CopyProgress copied = [&](std::uint64_t n) {
        // n is the size of the latest piece, not a running total. The sum is capped because a file
        // may have grown since it was measured.
        progress_.bytesDone = std::min(progress_.totalBytes, progress_.bytesDone + n);
        if (reportDue()) report(false);
        // Relaxed order is enough: the flag stands alone and no other data is handed over with it.
        return !cancelled_.load(std::memory_order_relaxed);
    };
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (cancelled_.load()) return FilesResult::failure(kUserCanceledErr, "Cancelled");
        if (callbacks_.itemStarted) callbacks_.itemStarted(i, sources_[i], targets[i]);
        // Both were checked before the run; the check only turns them into paths the files layer takes.
        const auto source = CheckedPath::from(sources_[i]);
        const auto target = CheckedPath::from(targets[i]);
        if (!source || !target) return pathHoldsNul();
        FilesResult r = kind_ == FileOperationKind::copy ? copyItem(*source, *target, &copied)
                                                         : moveItem(*source, *target, &copied);
        if (!r) return r;
        // Forks and renamed items move no counted data: the item's total
        // is done once it is there.
        bytesOfFinishedItems += bytes[i];
        // Replaces the count of pieces with the measured size, so any difference between the two
        // does not carry over into the next item.
        progress_.bytesDone = bytesOfFinishedItems;
        progress_.sourcesDone = i + 1;
        if (callbacks_.itemFinished) callbacks_.itemFinished(i, sources_[i], targets[i]);
        if (reportDue()) report(false);
    }
    // Sent whatever the interval. A run that fails or is cancelled returns earlier and never
    // reports finished.
    report(true);
    return FilesResult::success();
}

}  // namespace tamo::files
