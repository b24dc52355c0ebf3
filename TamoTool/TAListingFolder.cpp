#include "TamoTool/TAListingFolder.h"

#include <grp.h>
#include <pwd.h>

#include <vector>

#include "protocol/TAServerFileManager.h"

namespace {

constexpr std::size_t kAccountBufferSize = 16384;  // a group with many members

}  // namespace

TAListingFolder::TAListingFolder(const std::string& path, std::span<const std::string> entryNames)
    : sidecars_(std::in_place, entryNames) {
    // Every entry has this folder as its parent, so one entry answers for all.
    if (!entryNames.empty())
        holdsVolumes_ = TAServerFileManager::pathIsVolume(path == "/" ? "/" + entryNames.front()
                                                                      : path + "/" + entryNames.front());
}

const std::string& TAListingFolder::userName(uid_t uid) {
    if (auto it = users_.find(uid); it != users_.end()) return it->second;
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buffer(kAccountBufferSize);
    std::string name = ::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found
                           ? std::string(found->pw_name)
                           : std::to_string(uid);
    return users_.emplace(uid, std::move(name)).first->second;
}

const std::string& TAListingFolder::groupName(gid_t gid) {
    if (auto it = groups_.find(gid); it != groups_.end()) return it->second;
    struct group gr;
    struct group* found = nullptr;
    std::vector<char> buffer(kAccountBufferSize);
    std::string name = ::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found
                           ? std::string(found->gr_name)
                           : std::to_string(gid);
    return groups_.emplace(gid, std::move(name)).first->second;
}
