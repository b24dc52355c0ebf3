// The folder a transfer writes into, and the only way the receiving side
// makes, opens or removes items whose names came from the peer.
//
// Every path handed in must lie strictly inside the folder. Its components
// are checked one by one (never empty after splitting, never "." or "..",
// never holding NUL; a "/" cannot hide in one since the path is split on
// it), and the folders between the root and the item are walked with
// openat(O_NOFOLLOW | O_DIRECTORY), so a symbolic link anywhere below the
// root, received earlier in the same stream or found on disk, is refused
// rather than followed. The final item is made or opened with *at() calls on
// the verified parent, again without following a link; removal never
// follows one either. The root itself is the user's choice and is followed
// when it is given as a link.
//
// Shared (std::shared_ptr) by the receiving task and the partial files it
// makes; immutable after construction, so any thread may use it.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/FilesResult.h"
#include "platform/files/UniqueHandle.h"

class TADestinationFolder {
public:
    // An item reached through the descriptor of the folder that holds it:
    // every later step on it, and on its "._" sidecar beside it, resolves
    // its name in that very folder, whatever is renamed or swapped for a
    // link above it meanwhile. Finishing an item goes through this, never
    // through its full path again.
    struct PinnedItem {
        tamo::files::UniqueFd parent;
        std::string name;
        bool isValid() const { return parent.get() >= 0 && !name.empty(); }
        // The item's name under its parent's descriptor, for calls that take
        // a path: "/proc/self/fd/<parent>/<name>". The final name is never
        // followed by our metadata calls.
        std::string path() const;
    };

    // Outcome of one operation: a Mac error code (-43 missing, -48 exists,
    // -37 a name or path we refuse...), a text naming the item, and the errno
    // behind it (0 when the refusal is ours).
    using Result = tamo::files::FilesResult;

    // The folder at `path`; empty when it is not a folder or cannot be opened.
    static std::shared_ptr<TADestinationFolder> withPath(const std::string& path);
    // The nearest existing folder above `path`, for callers that were handed
    // a single item rather than a destination: only what lies below that
    // folder is then guarded.
    static std::shared_ptr<TADestinationFolder> forParentOf(const std::string& path);

    // The root as given, without a trailing slash.
    const std::string& path() const { return path_; }

    // The components of `fullPath` below the root; empty when the path does
    // not lie strictly inside the root or any component is not a safe name.
    std::optional<std::vector<std::string>> relativeComponents(std::string_view fullPath) const;
    bool contains(std::string_view fullPath) const { return relativeComponents(fullPath).has_value(); }

    // Opens the folder that holds `fullPath` (walking without links,
    // creating missing folders when asked) and names the last component.
    Result openParent(std::string_view fullPath, bool createMissing, tamo::files::UniqueFd& parent, std::string& name) const;

    // The folder holding `fullPath`, kept open, and the item's name.
    Result pin(std::string_view fullPath, PinnedItem& item, bool createMissingFolders = false) const;

    // Items arrive private (0600 files, 0700 folders) and get the sender's
    // permissions when they are finished. `pinned`, when given, receives
    // the folder the item was made or opened in.
    // A new regular file (O_EXCL, never through a link), open for reading and writing.
    Result createFile(std::string_view fullPath, bool createMissingFolders, tamo::files::UniqueFd& fd,
                      PinnedItem* pinned = nullptr) const;
    // An existing regular file; `flags` is the access mode (O_RDONLY, O_WRONLY or O_RDWR).
    Result openFile(std::string_view fullPath, int flags, tamo::files::UniqueFd& fd, PinnedItem* pinned = nullptr) const;
    Result makeDirectory(std::string_view fullPath, PinnedItem* pinned = nullptr) const;
    Result makeSymbolicLink(std::string_view fullPath, const std::string& target) const;
    // Removes a file or a link (the link itself, never what it points at);
    // a folder is refused.
    Result removeFile(std::string_view fullPath) const;
    // Moves an item to a name that is free, both walked without links; the
    // item itself may be a folder and is moved whole.
    Result renameItem(std::string_view fromPath, std::string_view toPath) const;
    // The item's status without following a final link; code -43 when missing.
    Result statItem(std::string_view fullPath, struct stat& st, PinnedItem* pinned = nullptr) const;

private:
    TADestinationFolder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    Result refused(std::string_view fullPath) const;

    std::string path_;
    tamo::files::UniqueFd fd_;  // O_PATH descriptor of the root folder
};
