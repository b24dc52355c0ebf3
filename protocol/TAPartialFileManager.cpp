#include "protocol/TAPartialFileManager.h"

#include <algorithm>

#include "foundation/VarendalLogger.h"
#include "protocol/TAPartialFile.h"

TAPartialFileManager& TAPartialFileManager::sharedManager() {
    static TAPartialFileManager* manager = new TAPartialFileManager;  // never destroyed: files may outlive main
    return *manager;
}

std::shared_ptr<TAPartialFile> TAPartialFileManager::partialFileWithLocalPath(const std::string& path) {
    // The live files are taken out under the lock and compared after it: a
    // file whose last owner lets go meanwhile is destroyed here, and its
    // destructor takes the lock again.
    std::vector<std::shared_ptr<TAPartialFile>> live;
    {
        std::lock_guard guard(lock_);
        for (auto& entry : files_)
            if (auto file = entry.weak.lock()) live.push_back(std::move(file));
    }
    for (auto& file : live) {
        if (file->localPath() == path) {
            VLOG_DEBUG("Returning existing partial file: %@", file->description());
            return file;
        }
    }
    return nullptr;
}

void TAPartialFileManager::addPartialFile(const std::shared_ptr<TAPartialFile>& file) {
    std::lock_guard guard(lock_);
    files_.push_back({file.get(), file});
}

bool TAPartialFileManager::removePartialFile(const TAPartialFile* file) {
    std::lock_guard guard(lock_);
    auto removed = std::erase_if(files_, [&](const Entry& entry) { return entry.file == file; });
    return removed > 0;
}
