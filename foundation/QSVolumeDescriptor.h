// The mounted volumes of this machine with their sizes: every real file
// system of /proc/self/mountinfo (kernel and pseudo file systems left out),
// measured with statvfs. Nothing in the system calls it; it is part of the
// library. Descriptors are plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QSVolumeDescriptor {
public:
    using Date = std::chrono::system_clock::time_point;

    // In mount order. Logged at level 0.
    static std::vector<QSVolumeDescriptor> allVolumes();

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& rootPath() const { return rootPath_; }
    void setRootPath(std::string path) { rootPath_ = std::move(path); }
    // Linux keeps no creation or modification date of a volume: both stay empty.
    const std::optional<Date>& creationDate() const { return creationDate_; }
    void setCreationDate(std::optional<Date> date) { creationDate_ = date; }
    const std::optional<Date>& modificationDate() const { return modificationDate_; }
    void setModificationDate(std::optional<Date> date) { modificationDate_ = date; }
    std::uint64_t totalSize() const { return totalSize_; }
    void setTotalSize(std::uint64_t size) { totalSize_ = size; }
    // Bytes free for an ordinary user.
    std::uint64_t freeSize() const { return freeSize_; }
    void setFreeSize(std::uint64_t size) { freeSize_ = size; }
    // Linux counts used inodes, files and folders together: all in numFiles.
    std::uint32_t numFiles() const { return numFiles_; }
    void setNumFiles(std::uint32_t n) { numFiles_ = n; }
    std::uint32_t numFolders() const { return numFolders_; }
    void setNumFolders(std::uint32_t n) { numFolders_ = n; }

    std::string description() const;

private:
    std::string name_;
    std::string rootPath_;
    std::optional<Date> creationDate_;
    std::optional<Date> modificationDate_;
    std::uint64_t totalSize_ = 0;
    std::uint64_t freeSize_ = 0;
    std::uint32_t numFiles_ = 0;
    std::uint32_t numFolders_ = 0;
};
