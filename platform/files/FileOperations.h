// Moving, renaming, copying and deleting items the way the Mac did it:
// nothing is ever replaced, a locked item is refused (-45), a folder never
// goes into itself (-122), and an item's sidecar goes wherever the item goes.
// Paths arrive checked (no NUL byte) as CheckedPath values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/CheckedPath.h"
#include "platform/files/FilesResult.h"

namespace tamo::files {

// True when `name` can stand as exactly one path component: not empty, not
// "." or "..", and without "/" or NUL (which c_str() would silently cut).
bool isSafePathComponent(std::string_view name);

// The path with every link, "." and ".." resolved (realpath); nothing, with
// errno set, when a part of it is missing or unreadable.
std::optional<std::string> realPath(const std::string& path);

// Told of the data bytes a copy has just written, after each piece;
// answering false stops the copy, which then fails with -128 and leaves
// nothing of itself behind. Called on the copying thread.
using CopyProgress = std::function<bool(std::uint64_t bytesJustCopied)>;

// Moves `source` to the full path `destination` with renameat2
// (RENAME_NOREPLACE); across devices copies, then deletes the source. -48
// when the destination or its sidecar name is taken.
FilesResult moveItem(const CheckedPath& source, const CheckedPath& destination,
                     const CopyProgress* progress = nullptr);
// moveItem within the item's folder; `newName` may hold no "/".
FilesResult renameItem(const CheckedPath& path, const std::string& newName, std::string* newPath = nullptr);
// Moves `source` into `folder` under `name`, or the first free numbered
// variant of it ("name 2.ext", ...), retrying when another process takes a
// name first. `finalPath` receives where it went.
FilesResult moveItemToFreeName(const CheckedPath& source, const CheckedPath& folder, const CheckedPath& name,
                               std::string* finalPath = nullptr, std::size_t maxNameBytes = 255);
// Copies an item (folders with everything in them, links as links) with its
// Mac metadata, dates and permissions; setuid and setgid are not copied.
// Files are created with O_EXCL. On failure nothing of the copy is left.
FilesResult copyItem(const CheckedPath& source, const CheckedPath& destination,
                     const CopyProgress* progress = nullptr);
// Deletes an item and everything in it. Refused (-45, nothing deleted)
// when the item or anything in it is locked.
FilesResult removeItem(const CheckedPath& path);
// Copies the Mac metadata (sidecar, Finder information, comment, creation
// date, other user xattrs) from one item to another; the lock comes last.
FilesResult copyMacMetadata(const std::string& source, const std::string& destination);
// -45 naming the first locked item at or below `path`, else success.
FilesResult checkNothingLocked(const std::string& path);
// -122 when `destination` would lie inside the folder `source`.
FilesResult checkNotInside(const std::string& source, const std::string& destination);

}  // namespace tamo::files
