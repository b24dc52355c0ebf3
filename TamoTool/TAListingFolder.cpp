#include "TamoTool/TAListingFolder.h"

#include "protocol/TABaseFileInfoDisk.h"
#include "protocol/TAServerFileManager.h"

TAListingFolder::TAListingFolder(const std::string& path, std::span<const std::string> entryNames)
    : sidecars_(std::in_place, entryNames) {
    // Every entry has this folder as its parent, so one entry answers for all.
    if (!entryNames.empty())
        holdsVolumes_ = TAServerFileManager::pathIsVolume(path == "/" ? "/" + entryNames.front()
                                                                      : path + "/" + entryNames.front());
}

const std::string& TAListingFolder::userName(uid_t uid) {
    if (auto it = users_.find(uid); it != users_.end()) return it->second;
    return users_.emplace(uid, TAUserNameForId(uid)).first->second;
}

const std::string& TAListingFolder::groupName(gid_t gid) {
    if (auto it = groups_.find(gid); it != groups_.end()) return it->second;
    return groups_.emplace(gid, TAGroupNameForId(gid)).first->second;
}
