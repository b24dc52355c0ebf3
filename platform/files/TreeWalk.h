// One walk over a tree for everything that visits every item below a folder:
// folder sizes, the totals a copy announces before it starts, searches.
//
// Each folder is opened once relative to its parent's descriptor and read
// whole; an entry's status is one statx relative to that descriptor, made
// only when the visitor asks for it (the folder's entry types tell folders
// apart without one), so no path is resolved again per entry and a search
// by name looks at no file's status at all. Links are never followed, and the walk never
// goes into a folder where a kernel file system (proc, sysfs, tmpfs, ...) is
// mounted below the root. A sidecar "._x" whose item "x" is in the same
// folder is not an item: its item carries the fork's length instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files/FilesResult.h"
#include "platform/files/ItemMetadata.h"

namespace tamo::files {

class WalkEntry {
public:
    // The folder holding the entry, open for reading (for *at calls); for
    // the root, AT_FDCWD.
    int folderFd = -1;
    const std::string* folderPath = nullptr;
    std::string_view name;  // for the root, its whole path
    int depth = 0;          // 0 for the root
    bool hasSidecar = false;
    std::uint64_t forkLength = 0;  // from the sidecar, 0 without one

    // The item's status, read on the first call. All zeros when it could
    // not be read; statusError() then tells why (ENOENT: gone since the
    // folder was read).
    const ItemStatus& status() const;
    int statusError() const;
    bool isDirectory() const;
    // The entry's full path, made only when asked for.
    std::string path() const;
    // Data plus fork for a file or link, 0 for a folder: the size the
    // Finder shows for it.
    std::uint64_t size() const;

private:
    friend class TreeWalker;
    // The folder's entry type (DT_*), DT_UNKNOWN where it gave none.
    unsigned char entryType_ = 0;
    mutable bool statusRead_ = false;
    mutable int statusError_ = 0;
    mutable ItemStatus status_;
};

enum class WalkAction : std::uint8_t {
    proceed,       // and go into the entry when it is a folder
    skipChildren,  // do not go into this folder
    stop,          // end the walk, successfully
};

struct WalkOptions {
    // A folder that cannot be read is passed over instead of failing the walk.
    bool skipUnreadableFolders = false;
    // Checked before each entry; when set the walk fails with -128.
    const std::atomic<bool>* cancelled = nullptr;
    // Receives the path of the item a failed walk could not read or look
    // at, for a message that names it.
    std::string* failedPath = nullptr;
};

// Visits `root` (depth 0) and everything below it, a folder before its
// contents. A root that does not exist is -43; a folder that cannot be read
// fails the walk with its error naming that folder, unless the options say
// otherwise.
FilesResult walkTree(const std::string& root, const std::function<WalkAction(const WalkEntry&)>& visit,
                     const WalkOptions& options = {});

// Items, bytes (data plus forks) and folders below and including `root`.
struct TreeTotals {
    std::uint64_t items = 0;
    std::uint64_t bytes = 0;
    std::uint64_t folders = 0;
};
FilesResult treeTotals(const std::string& root, TreeTotals& totals, const WalkOptions& options = {});

}  // namespace tamo::files
