// The application's tasks for one remote file operation each, started by
// the file windows, the Get Info window and the search view and run over
// the connection's task list: Get Info (1380, and 1385 for a partially
// transferred item), folder listing (1200), set information (1390), copy,
// move and trash (1362, 1361, 1360), new folder (1400), rename (1346),
// folder size (1386) and search (2005).
//
// Threads: started on the main thread; replies and chunks arrive on the
// thread that routes incoming chunks. Fields a window reads while replies
// arrive are guarded as noted.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/TAChunk.h"
#include "protocol/TAFileItem.h"
#include "tasks/TAConversationTask.h"
#include "tasks/TARequestResponseTask.h"

// ---- Get Info ----

class TAGetInfoTask : public TARequestResponseTask {
public:
    static constexpr std::int16_t kFileInfoStreamType = 1381;
    // Every field but 0x00400000.
    static constexpr std::uint32_t kRequestedFields = 0xFFFFFFFF & ~0x00400000u;

    TAGetInfoTask() : fileItem_(TAFileItem::item()) {}

    void setPath(std::string path) { path_ = std::move(path); }
    const std::string& path() const { return path_; }
    // Read the item under lock()/unlock() while replies may still fill it.
    std::shared_ptr<TAFileItem> fileItem() const { return fileItem_; }
    void setFileItem(std::shared_ptr<TAFileItem> item) { fileItem_ = std::move(item); }
    void lock() { privateLock_.lock(); }
    void unlock() { privateLock_.unlock(); }
    // Kept for the caller; the request is the same either way.
    void setShouldRequestSlowData(bool v) { shouldRequestSlowData_ = v; }
    bool shouldRequestSlowData() const { return shouldRequestSlowData_; }

    virtual std::shared_ptr<TAMessage> createRequest() const;
    void start() override;
    void processChunk(const TAChunk& chunk) override;
    std::string name() const override;
    std::string details() const override { return path_.empty() ? "error" : path_; }
    // A failed Get Info shows no alert.
    void displayError() override {}

private:
    std::string path_;
    std::shared_ptr<TAFileItem> fileItem_;  // filled under privateLock_
    std::mutex privateLock_;
    bool shouldRequestSlowData_ = false;
    // The routing thread's.
    int chunkCount_ = 0;
    bool progressiveMode_ = false;
};

class TAGetPartialFileInfoTask : public TAGetInfoTask {
public:
    std::shared_ptr<TAMessage> createRequest() const override;
};

// ---- Folder listing ----

// What takes the listing stream's chunks as they arrive: the browser's
// folder listing.
class TAListingReceiver {
public:
    virtual ~TAListingReceiver() = default;
    virtual void processChunk(const TAChunk& chunk) = 0;
};

class TAListDirectoryTask : public TATask {
public:
    static constexpr std::int16_t kListingStreamType = 1210;

    void setPath(std::string path) { path_ = std::move(path); }
    const std::string& path() const { return path_; }
    void setOptions(std::uint32_t options) { options_ = options; }
    std::uint32_t options() const { return options_; }
    void setListing(std::shared_ptr<TAListingReceiver> listing) { listing_ = std::move(listing); }
    const std::shared_ptr<TAListingReceiver>& listing() const { return listing_; }

    void start() override;
    void processChunk(const TAChunk& chunk) override;
    void receiveCompleted() override;
    std::string details() const override { return path_.empty() ? "error" : path_; }

private:
    std::string path_;
    std::uint32_t options_ = 0;
    std::shared_ptr<TAListingReceiver> listing_;
    std::int16_t streamType_ = 0;  // the routing thread's
};

// ---- Set information ----

class TASetInfoTask : public TATask {
public:
    void setPath(std::string path) { path_ = std::move(path); }
    const std::string& path() const { return path_; }
    void setFileItem(std::shared_ptr<TAFileItem> item) { fileItem_ = std::move(item); }
    const std::shared_ptr<TAFileItem>& fileItem() const { return fileItem_; }
    void setFileItemToUpdateOnSuccess(std::shared_ptr<TAFileItem> item) { fileItemToUpdateOnSuccess_ = std::move(item); }
    const std::shared_ptr<TAFileItem>& fileItemToUpdateOnSuccess() const { return fileItemToUpdateOnSuccess_; }

    void start() override;
    std::string name() const override;
    std::string details() const override;

private:
    std::string path_;
    std::shared_ptr<TAFileItem> fileItem_;
    std::shared_ptr<TAFileItem> fileItemToUpdateOnSuccess_;
};

// ---- Copy, move, trash ----

class TAFileOperationTask : public TAConversationTask {
public:
    void setPaths(std::vector<std::string> paths) { paths_ = std::move(paths); }
    const std::vector<std::string>& paths() const { return paths_; }
    void setDestinationDirectoryPath(std::string path) { destinationDirectoryPath_ = std::move(path); }
    const std::string& destinationDirectoryPath() const { return destinationDirectoryPath_; }

    virtual std::shared_ptr<TAMessage> createMessage() const;
    virtual std::string baseVerbString() const { return "do"; }
    virtual std::string pastVerbString() const { return "did"; }
    virtual std::string presentParticipleVerbString() const { return "doing"; }

    void start() override;
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    void complete() override;
    // The last percent reported, 0 to 100.
    double percentComplete() const override;
    bool requiresAbortBeforeQuit() const override { return true; }
    std::string generateDetailsString() const;
    bool hasTotalSize() const;
    std::uint64_t totalSize() const;

private:
    std::string itemsText(bool quoted) const;

    std::vector<std::string> paths_;
    std::string destinationDirectoryPath_;
    mutable std::mutex progressLock_;
    double percentComplete_ = 0;  // guarded by progressLock_
    bool hasTotalSize_ = false;   // guarded by progressLock_
    std::uint64_t totalSize_ = 0;  // guarded by progressLock_
};

class TACopyFileTask : public TAFileOperationTask {
public:
    std::shared_ptr<TAMessage> createMessage() const override;
    std::string baseVerbString() const override { return "copy"; }
    std::string pastVerbString() const override { return "copied"; }
    std::string presentParticipleVerbString() const override { return "copying"; }
};

class TAMoveFileTask : public TAFileOperationTask {
public:
    std::shared_ptr<TAMessage> createMessage() const override;
    std::string baseVerbString() const override { return "move"; }
    std::string pastVerbString() const override { return "moved"; }
    std::string presentParticipleVerbString() const override { return "moving"; }
};

class TADeleteFileTask : public TAFileOperationTask {
public:
    std::shared_ptr<TAMessage> createMessage() const override;
    std::string baseVerbString() const override { return "trash"; }
    std::string pastVerbString() const override { return "trashed"; }
    std::string presentParticipleVerbString() const override { return "trashing"; }
};

// ---- New folder, rename ----

// The caller sets a new-folder message with the folder's full path as request.
class TANewFolderTask : public TARequestResponseTask {
public:
    void complete() override;
};

class TARenameTask : public TARequestResponseTask {
public:
    TARenameTask();
    void setOriginalPath(std::string path);
    void setNewName(std::string name);
    const std::string& newName() const;
    void start() override;
    std::string name() const override;
};

// ---- Folder size ----

class TADirSizeTask : public TATask {
public:
    void setPath(std::string path) { path_ = std::move(path); }
    const std::string& path() const { return path_; }
    std::uint64_t size() const;
    void setSize(std::uint64_t size);

    void start() override;
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    void displayError() override {}

private:
    std::string path_;
    mutable std::mutex sizeLock_;
    std::uint64_t size_ = 0;  // guarded by sizeLock_
};

// ---- Search ----

// The caller adds the start message and sets itself as delegate.
class TASpotlightSearchRequestTask : public TAConversationTask {
public:
    static constexpr std::int16_t kResultsType = 2006;
    void registerAsDemultiplexer() override;
    std::string autogeneratedName() const override { return "perform Spotlight search"; }
};
