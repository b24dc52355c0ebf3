// The mounted file systems, from /proc/self/mountinfo.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files/FilesResult.h"

namespace tamo::files {

struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the mounted part of the file system
    std::string mountPoint;  // where it is mounted
    std::string mountOptions;
    std::string fsType;
    std::string source;
    std::string superOptions;
};

// Every well-formed line, in file order; malformed lines are skipped. The
// kernel's octal escapes ("\040" for a blank) are decoded.
std::vector<MountEntry> parseMountInfo(std::string_view text);
FilesResult readMountInfo(std::vector<MountEntry>& entries, const std::string& file = "/proc/self/mountinfo");
// proc, sysfs, cgroup, tmpfs and the other kernel file systems that hold no
// user volume.
bool isPseudoFileSystem(std::string_view fsType);
// "\040" → " ", and the other three-digit octal escapes.
std::string unescapeMountField(std::string_view field);

}  // namespace tamo::files
