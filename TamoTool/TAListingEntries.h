// The entries of one folder as a listing reads them, in bounded batches: a
// listing holds one batch of names at a time, never the whole folder.
//
// Opening looks through the folder once for what the readers of its entries
// must know beforehand: the sidecars ("._name"), which travel with their
// items and are not entries themselves, and which items have one. The first
// pass then reads the entries a batch at a time, in the file system's order,
// noting where each batch starts and a digest of its names. The second pass
// reads each batch again from where it started; when the folder changed
// under it so that a batch no longer holds the same names, that batch is
// reported as changed and its entries' second records cannot be matched to
// their first (the listing sends them empty, which changes no entry).
//
// Used by one thread at a time (the listing's read-ahead thread once the
// listing has started).
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "TamoTool/TAListingFolder.h"
#include "platform/files/UniqueHandle.h"

class TAListingEntries {
public:
    // Names a batch holds at most: a few tens of kilobytes of names.
    static constexpr std::size_t kBatchEntries = 1024;

    // The entries of `folder`; with `volumesOnly` (the volumes folder) only
    // those not beginning with "." that are folders or links. Nothing when
    // the folder cannot be read.
    static std::unique_ptr<TAListingEntries> open(const std::string& folder, bool volumesOnly);

    TAListingEntries(const TAListingEntries&) = delete;
    TAListingEntries& operator=(const TAListingEntries&) = delete;

    // What the readers of these entries share.
    const std::shared_ptr<TAListingFolder>& folder() const { return folder_; }

    // First pass: the next batch of names (at most kBatchEntries); empty at
    // the end of the folder. With `fileTypes`, each name's file type as the
    // folder gives it (the S_IFMT bits of a mode; 0 where it gives none), so
    // the first records need no look at the entries' status.
    std::vector<std::string> nextBatch(std::vector<std::uint32_t>* fileTypes = nullptr);
    // The batches the first pass read, and how many names each held.
    std::size_t batchCount() const { return batches_.size(); }
    std::size_t batchSize(std::size_t batch) const { return batches_[batch].count; }
    // Second pass: the names of a batch read again; nothing when they are
    // no longer the names the first pass read there.
    std::optional<std::vector<std::string>> rereadBatch(std::size_t batch);

private:
    struct Batch {
        long start = 0;  // telldir position of its first entry
        std::uint64_t digest = 0;
        std::size_t count = 0;
    };

    TAListingEntries(std::string path, tamo::files::UniqueDir dir, bool volumesOnly)
        : path_(std::move(path)), dir_(std::move(dir)), volumesOnly_(volumesOnly) {}
    // The next entry that is listed, from where the folder is read; false
    // at its end.
    bool nextEntry(std::string& name, std::uint32_t& fileType);
    // Up to kBatchEntries names from where the folder is read, and their
    // digest; their file types into `fileTypes` when given.
    std::vector<std::string> readBatch(std::size_t limit, std::uint64_t& digest, std::vector<std::uint32_t>* fileTypes);

    std::string path_;
    tamo::files::UniqueDir dir_;
    bool volumesOnly_ = false;
    std::shared_ptr<TAListingFolder> folder_;
    // Sidecars whose item is in the folder and which are AppleDouble files.
    std::unordered_set<std::string> hiddenSidecars_;
    std::vector<Batch> batches_;
    // The batch whose start the second pass's reading is at, when known.
    std::optional<std::size_t> rereadAt_;
};
