#include "TamoTool/TAListingFolder.h"

#include <fcntl.h>

#include "protocol/TAServerFileManager.h"

TAListingFolder::TAListingFolder(const std::string& path, std::span<const std::string> entryNames)
    : sidecars_(std::in_place, entryNames), folder_(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    // Every entry has this folder as its parent, so one entry answers for all.
    if (!entryNames.empty())
        holdsVolumes_ = TAServerFileManager::pathIsVolume(path == "/" ? "/" + entryNames.front()
                                                                      : path + "/" + entryNames.front());
}
