// Copying or moving several items into a folder on a thread of its own, with
// the totals known before the first byte moves, progress at most once per
// interval, and a cancel that any thread may ask for.
//
// The items go one after another in the order given; the first failure ends
// the run and the items after it are not started. Before anything starts,
// every item is checked: it exists, the name is free in the destination
// (nothing is ever replaced, -48), a folder does not go into itself or
// anything inside it (-122), and an item to be moved is not locked (-45).
// The single-item operations of FileOperations.h do the work, so sidecars,
// Mac metadata and the never-replace rules are theirs: a move within one
// device is a rename, across devices a copy followed by a delete.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/FilesResult.h"

namespace tamo::files {

enum class FileOperationKind : std::uint8_t { copy, move };

struct FileOperationProgress {
    std::uint64_t totalItems = 0;  // every item, the ones inside folders too
    std::uint64_t totalBytes = 0;  // data plus forks
    std::uint64_t bytesDone = 0;   // never above totalBytes
    std::size_t sourcesDone = 0;
    bool finished = false;  // the last report of a run that succeeded

    // 0 to 100; 100 for a run with nothing to copy once it has finished.
    int percent() const;
};

class FileOperationWorker {
public:
    // Every callback runs on the worker's thread (or run()'s caller).
    struct Callbacks {
        // An item is about to go to `target` (its path at the destination).
        std::function<void(std::size_t index, const std::string& source, const std::string& target)> itemStarted;
        // It is there, and for a move no longer at `source`.
        std::function<void(std::size_t index, const std::string& source, const std::string& target)> itemFinished;
        // At most once per interval while the items go, and once at the end
        // of a run that succeeded.
        std::function<void(const FileOperationProgress&)> progress;
        // Every item has been checked and the totals are known; nothing has
        // moved yet.
        std::function<void(const FileOperationProgress&)> preflighted;
    };

    FileOperationWorker(FileOperationKind kind, std::vector<std::string> sources, std::string destinationFolder,
                        Callbacks callbacks, std::chrono::milliseconds reportInterval = std::chrono::seconds(1));
    // Cancels a run still going and waits for it.
    ~FileOperationWorker();
    FileOperationWorker(const FileOperationWorker&) = delete;
    FileOperationWorker& operator=(const FileOperationWorker&) = delete;

    // The whole run on the caller's thread.
    FilesResult run();
    // run() on a thread of its own; wait() answers its result.
    void start();
    FilesResult wait();
    // From any thread: the run stops at the next piece of data it copies
    // (-128); the copy under way is removed, items already done stay.
    void cancel() { cancelled_.store(true); }

private:
    FilesResult preflight(std::vector<std::string>& targets, std::vector<std::uint64_t>& bytes);
    bool reportDue();
    void report(bool finished);

    const FileOperationKind kind_;
    const std::vector<std::string> sources_;
    const std::string destinationFolder_;
    const Callbacks callbacks_;
    const std::chrono::milliseconds reportInterval_;

    std::atomic<bool> cancelled_{false};
    // Touched only by the thread running run().
    FileOperationProgress progress_;
    std::chrono::steady_clock::time_point lastReport_;
    // Set by the worker thread before it ends, read by wait() after the join.
    FilesResult result_;
    std::thread thread_;
};

}  // namespace tamo::files
