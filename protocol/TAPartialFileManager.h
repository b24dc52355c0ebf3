// The registry of partial files, so that opening a partial file that is
// already open (by the receiving task, or by a sender serving it while it
// arrives) answers the same object and its writer claim and header offset.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TAPartialFile;

// Every live partial-file object of the process, by path. Does not own them:
// an object leaves the registry when it is destroyed (or completed).
class TAPartialFileManager {
public:
    static TAPartialFileManager& sharedManager();

    // The registered file whose local path equals `path`.
    std::shared_ptr<TAPartialFile> partialFileWithLocalPath(const std::string& path);
    void addPartialFile(const std::shared_ptr<TAPartialFile>& file);
    bool removePartialFile(const TAPartialFile* file);

private:
    TAPartialFileManager() = default;
    std::mutex lock_;
    struct Entry {
        const TAPartialFile* file;  // identity only; compared, never used
        std::weak_ptr<TAPartialFile> weak;
    };
    std::vector<Entry> files_;  // guarded by lock_
};
