// The receiving side's half of the resume manifest: what it decides for
// each record of the sender's manifest stream (1430), and what it asks of
// the receive task that owns the comparison.
//
// decideForRecord compares one record with the one local item and answers
// the decision; TAResumeManifestReceiver (the stream's receiver) turns the
// decisions into requests, conflicts and folders to finish on its owner.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocol/TATransferBlock.h"

class TAConflictDescriptor;
class TAFileInfo;

// One item's decision.
enum class TAManifestDecisionKind {
    missing,   // nothing at the local path: request it whole (offset 0)
    resume,    // a matching local partial file: request the rest from its recorded length
    complete,  // the local item already holds everything: request nothing
    conflict,  // the local item differs: ask the user
};

struct TAManifestDecision {
    TAManifestDecisionKind kind = TAManifestDecisionKind::missing;
    std::uint64_t offset = 0;                          // resume: the partial file's header offset
    std::shared_ptr<TAFileInfo> localFileInfo;         // conflict, complete: the local item's information
    bool localPartial = false;                         // the local item is a partial file that opened
    bool localIsFolder = false;                        // the local item is a folder or package
};

// What the receiver asks of the receive task that owns it.
class TAResumeManifestOwner {
public:
    virtual ~TAResumeManifestOwner() = default;
    virtual void setManifestDetails(const std::string& details) = 0;  // no log line, no notification
    virtual bool isTopmostPath(const std::string& clientPath) const = 0;
    // Nothing when the client path names no local item of this transfer.
    virtual std::optional<std::string> localPathFromRemotePath(const std::string& clientPath) const = 0;
    virtual void setFileInfoForDirectory(const std::shared_ptr<TAFileInfo>& info, const std::string& localPath) = 0;
    virtual void addRequestPath(const std::string& clientPath, const std::string& localPath, std::uint64_t offset) = 0;
    virtual void manifestReceiveComplete() = 0;
    // A package's wrapper left parked by a transfer that was stopped while
    // it built the wrapper or moved the package out of it: put back when it
    // still holds the package, else removed. Called before the package is
    // compared.
    virtual void clearParkedWrapper(const std::string& localPackagePath) const { (void)localPackagePath; }
};

// The decision for one record against the item at `localPath` (a final
// link not followed). Folders answer `complete` with localIsFolder set; the
// caller compares their information to decide on their dates.
TAManifestDecision decideForRecord(const TATransferBlock::ManifestRecord& record, const std::string& localPath);
