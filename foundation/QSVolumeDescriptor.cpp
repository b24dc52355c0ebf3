/*
 * Builds one descriptor for each mount point that passes the pseudo file-system test and answers
 * statvfs. allVolumes makes a single pass over the mount table, fills the descriptors through
 * their setters, and logs the finished list through description(). A table that cannot be read
 * gives an empty list and no log line here.
 */
#include "foundation/QSVolumeDescriptor.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <set>

#include "foundation/QSFormat.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/MountInfo.h"

namespace {

std::string dateText(const std::optional<QSVolumeDescriptor::Date>& date) {
    if (!date) return "(null)";
    const std::time_t t = std::chrono::system_clock::to_time_t(*date);
    struct tm utc;
    ::gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

std::string hostName() {
    // Zeroed, and offered to gethostname at one byte less than its size, so a name cut short still
    // ends in a null.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "/";
    return name;
}

}  // namespace

std::vector<QSVolumeDescriptor> QSVolumeDescriptor::allVolumes() {
    std::vector<tamo::files::MountEntry> mounts;
    std::vector<QSVolumeDescriptor> volumes;
    if (!tamo::files::readMountInfo(mounts)) return volumes;
    std::set<std::string> seen;
    for (const auto& m : mounts) {
        // The pseudo test comes first, so a skipped pseudo mount does not claim its mount point in
        // `seen`; among the rest, the first entry for a path wins.
        if (tamo::files::isPseudoFileSystem(m.fsType) || !seen.insert(m.mountPoint).second) continue;
        struct statvfs vfs;
        if (::statvfs(m.mountPoint.c_str(), &vfs) != 0) continue;
        QSVolumeDescriptor v;
        v.setName(m.mountPoint == "/" ? hostName() : lastPathComponent(m.mountPoint));
        v.setRootPath(m.mountPoint);
        v.setTotalSize(std::uint64_t(vfs.f_blocks) * vfs.f_frsize);
        v.setFreeSize(std::uint64_t(vfs.f_bavail) * vfs.f_frsize);
        // A free count above the total reads as 0 instead of wrapping round; 1000 inodes with 300
        // free give 700.
        const std::uint64_t used = vfs.f_files >= vfs.f_ffree ? vfs.f_files - vfs.f_ffree : 0;
        v.setNumFiles(std::uint32_t(std::min<std::uint64_t>(used, UINT32_MAX)));
        volumes.push_back(std::move(v));
    }
    std::string all = "(";
    for (const auto& v : volumes) all += "\n" + v.description() + ",";
    VLOG_DEBUG("%@", all + "\n)");
    return volumes;
}

std::string QSVolumeDescriptor::description() const {
    std::string s = qsFormat("{%@ @ %p: ", "QSVolumeDescriptor", static_cast<const void*>(this));
    s += qsFormat("\n    name: %@", name_);
    s += qsFormat("\n    rootPath: %@", rootPath_);
    s += qsFormat("\n    creationDate: %@", dateText(creationDate_));
    s += qsFormat("\n    modificationDate: %@", dateText(modificationDate_));
    s += qsFormat("\n    totalSize: %llu", totalSize_);
    s += qsFormat("\n    freeSize: %llu", freeSize_);
    s += qsFormat("\n    numFiles: %d", numFiles_);
    s += qsFormat("\n    numFolders: %d", numFolders_);
    return s + " }";
}
