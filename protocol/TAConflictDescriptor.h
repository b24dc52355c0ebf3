// One conflict between an item at a transfer's destination and the incoming
// item of the same name, as the resume comparison finds it and as the agent
// puts it to the application in SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG.
// Held by std::shared_ptr; descriptors compare by identity. The record is
// filled by one thread and then only read; the two icons are made on first
// use under the descriptor's lock and kept.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include <mutex>

#include "foundation/QSBytes.h"
#include "foundation/QSIconCache.h"
#include "protocol/TADataCursor.h"
#include "protocol/TAFileInfo.h"

class TAConflictDescriptor {
public:
    static std::shared_ptr<TAConflictDescriptor> descriptor() { return std::make_shared<TAConflictDescriptor>(); }

    // The record: local path, local information, remote path, remote
    // information, local partial, remote partial. Raises
    // TAInternalInconsistencyException when a path or record cannot be written.
    Bytes toData() const;
    // Nothing, with a logged line, when the record is damaged.
    static std::shared_ptr<TAConflictDescriptor> fromCursor(TADataCursor& cursor);
    static std::shared_ptr<TAConflictDescriptor> fromData(std::span<const std::uint8_t> data);

    // The item on the receiving side.
    const std::string& localPath() const { return localPath_; }
    void setLocalPath(std::string path) { localPath_ = std::move(path); }
    const std::shared_ptr<TAFileInfo>& localFileInfo() const { return localFileInfo_; }
    void setLocalFileInfo(std::shared_ptr<TAFileInfo> info) { localFileInfo_ = std::move(info); }
    // The item on the sending side, client form.
    const std::string& remotePath() const { return remotePath_; }
    void setRemotePath(std::string path) { remotePath_ = std::move(path); }
    const std::shared_ptr<TAFileInfo>& remoteFileInfo() const { return remoteFileInfo_; }
    void setRemoteFileInfo(std::shared_ptr<TAFileInfo> info) { remoteFileInfo_ = std::move(info); }
    // The receiving side's item is a partial file or partial-package wrapper.
    bool localPartial() const { return localPartial_; }
    void setLocalPartial(bool partial) { localPartial_ = partial; }
    bool remotePartial() const { return remotePartial_; }
    void setRemotePartial(bool partial) { remotePartial_ = partial; }

    // 16-point icons of the two items from the shared icon cache (the path's
    // extension, the information's type and creator), made once.
    static constexpr double kRuntimeIconSize = 16;
    QSIconImagePtr localRuntimeIcon() const;
    QSIconImagePtr remoteRuntimeIcon() const;

private:
    std::string localPath_;
    std::shared_ptr<TAFileInfo> localFileInfo_;
    std::string remotePath_;
    std::shared_ptr<TAFileInfo> remoteFileInfo_;
    bool localPartial_ = false;
    bool remotePartial_ = false;
    mutable std::mutex iconLock_;
    mutable QSIconImagePtr localRuntimeIcon_;   // guarded by iconLock_
    mutable QSIconImagePtr remoteRuntimeIcon_;  // guarded by iconLock_
};
