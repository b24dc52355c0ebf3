// The freedesktop.org Trash: the home trash ($XDG_DATA_HOME/Trash) for
// items on its device, "$topdir/.Trash/<uid>" or "$topdir/.Trash-<uid>" on
// other devices. A trashed item moves (never copied across devices) into
// "files/" under a free name, with its sidecar, and "info/<name>.trashinfo"
// records where it came from. Shared by the application and the agent.
#pragma once

#include <ctime>
#include <string>

#include "platform/files/CheckedPath.h"
#include "platform/files/FilesResult.h"

namespace tamo::files {

struct TrashLocation {
    std::string trashFolder;  // .../Trash, .../.Trash/<uid> or .../.Trash-<uid>
    std::string filesFolder;  // trashFolder + "/files"
    std::string infoFolder;   // trashFolder + "/info"
    std::string topFolder;    // the mount point for a volume trash; empty for the home trash
};

// The trash for the item at `path`, created (mode 0700) when missing.
FilesResult trashLocationForItem(const CheckedPath& path, TrashLocation& location);
// Moves the item to its trash; `trashedPath` receives its new path.
FilesResult trashItem(const CheckedPath& path, std::string* trashedPath = nullptr);

// The text of a .trashinfo file for `originalPath` (absolute, or relative
// to the volume's top folder), deleted at `deletionTime` (local time).
std::string trashInfoText(const std::string& originalPath, std::time_t deletionTime);
// Percent-encodes a path for a .trashinfo file; "/" and unreserved
// characters stay.
std::string percentEncodePath(const std::string& path);

}  // namespace tamo::files
