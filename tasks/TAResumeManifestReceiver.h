// The receiving side of a resume manifest: takes the sender's manifest
// stream (1430) record by record, compares each with the local item the
// record names (decideForRecord) and tells its owner, the receive task, what
// to request; it collects the conflicts (a package counts once), the local
// partial packages something is requested inside, the sender's partial
// packages, the folders whose dates must be set again and the local
// partial-package wrappers that already hold everything.
//
// The owner makes and starts the receiver (setManifestOwner first) and
// registers it as the one-shot demultiplexer of type 1430 on its request
// before it asks (1420). A record naming a path the owner does not map is
// ignored. At the final chunk the
// receiver leaves the routing tables, completes and calls the owner's
// manifestReceiveComplete(); cancelled or failed, it only lets go of its owner.
//
// Threads: every call runs on the thread that routes incoming chunks (the
// application's connection thread, the agent's reader thread), the owner's
// queries afterwards too.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/TAConflictDescriptor.h"
#include "tasks/TAResumeManifest.h"
#include "tasks/TATask.h"

class TAResumeManifestReceiver : public TATask {
public:
    // The receive task it works for; named apart from TATask::setOwningTask
    // since the owner is the comparison's interface, not a task.
    void setManifestOwner(std::shared_ptr<TAResumeManifestOwner> owner) { owner_ = std::move(owner); }

    void processChunk(const TAChunk& chunk) override;

    const std::vector<std::shared_ptr<TAConflictDescriptor>>& conflicts() const { return conflicts_; }
    std::vector<std::string> conflictingLocalPaths() const;
    const std::vector<std::string>& packagesNeedingDeserialization() const { return packagesNeedingDeserialization_; }
    const std::vector<std::string>& foldersNeedingModDateSet() const { return foldersNeedingModDateSet_; }
    bool receivedTopmostPath(const std::string& clientPath) const;
    // A local package is being compared.
    bool inPackage() const { return currentPackage_ != nullptr; }
    bool remotePathIsInsidePartialPackage(const std::string& clientPath) const;
    // The first resuming package the local path lies strictly inside.
    std::optional<std::string> containingResumingPackageForPath(const std::string& localPath) const;
    void addResumingPackagePath(const std::string& localPath);
    void addPackageToDeserializeIfNecessary(const std::string& localPath, const std::string& remotePath);

private:
    void compareRecord(const TATransferBlock::ManifestRecord& record);
    void finish();
    void addConflict(std::shared_ptr<TAConflictDescriptor> conflict);
    void request(const std::string& clientPath, const std::string& localPath, std::uint64_t offset);

    std::shared_ptr<TAResumeManifestOwner> owner_;
    std::vector<std::shared_ptr<TAConflictDescriptor>> conflicts_;
    std::set<std::string> resumingPackagePaths_;
    std::set<std::string> remotePartialPackagePaths_;
    std::vector<std::string> foldersNeedingModDateSet_;
    std::vector<std::string> packagesNeedingDeserialization_;
    std::vector<std::string> receivedTopmostPaths_;
    std::vector<std::string> requestedLocalPaths_;
    std::string currentRemotePartialPackage_;
    std::shared_ptr<TAConflictDescriptor> currentPackage_;
    std::string currentMissingFolder_;
};
