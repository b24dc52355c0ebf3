// What a drag out of the files table carries and what a drop onto it does,
// as functions of the drag's data and the place under the pointer, so that
// the table's events only gather their inputs and carry out the answer.
//
// A drag of remote items carries a binary property list under
// kRemoteFileDescriptorType: the source connection's id, the items' remote
// paths in row order, and this process's drag token. Data without our token
// (another process, an earlier run) is never read as remote items. Drops
// from the file manager are "text/uri-list" of local file: URLs only.
//
// Paths are absolute client paths; "/" lists the disks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Qt>

class QMimeData;

namespace TAFilesDragAndDrop {

inline constexpr const char* kRemoteFileDescriptorType = "TARemoteFileDescriptorPboardType";
inline constexpr const char* kConnectionIdKey = "Tamo connection id";
inline constexpr const char* kRemotePathsKey = "Tamo remote file paths";
inline constexpr const char* kDragTokenKey = "Tamo drag token";
inline constexpr const char* kUriListType = "text/uri-list";

struct RemoteItems {
    std::int32_t connectionId = 0;
    std::vector<std::string> paths;
};

// The token of this process's drags: random, made once.
const std::string& processDragToken();

// The drag of remote items: the descriptor, and the names one a line as text.
QMimeData* mimeDataForRemoteItems(std::int32_t connectionId, const std::vector<std::string>& paths);
// Our remote items, or nothing (no descriptor, damaged, another token).
std::optional<RemoteItems> remoteItemsIn(const QMimeData* data);
// The local paths of a file manager's drop; nothing unless every URL is a local file.
std::optional<std::vector<std::string>> localFilesIn(const QMimeData* data);

// The path's components ("/a/b" gives a, b).
std::vector<std::string> pathComponents(const std::string& path);
// Whether `path` is `folder` or lies inside it, by whole components.
bool isSameOrInside(const std::string& path, const std::string& folder);

// Where the pointer is and what the view shows.
struct DropPlace {
    std::int32_t connectionId = 0;
    std::string shownFolder;           // the listing's path
    bool shownFolderHasParent = false; // false for "/" and search results
    int rowCount = 0;
    int row = -1;                      // -1: no row
    bool above = false;                // between rows rather than on one
    bool pointerBelowLastRow = false;
    std::optional<std::string> targetPath; // the item at the row
    bool targetIsFolderLike = true;    // a folder or disk (a row without an item counts)
};

enum class DropKind { None, RemoteItems, LocalFiles };

struct DropDecision {
    DropKind kind = DropKind::None;
    Qt::DropAction action = Qt::IgnoreAction;  // CopyAction or MoveAction when taken
    std::string destination;                   // the remote folder
    std::vector<std::string> paths;            // remote or local
    bool dragContainsDisk = false;
    bool dragCrossesDisks = false;
};

// The answer to a drop at the place. `option` asks for a copy, `command` for
// a move (not of disks); `sourceInApplication`: the drag started in this program.
DropDecision decideDrop(const QMimeData* data, const DropPlace& place, bool option, bool command,
                        bool sourceInApplication);

}  // namespace TAFilesDragAndDrop
