/*
 * Turns manifest records into requests, conflicts and follow-up lists by comparing them with local
 * items in the order they arrive. processChunk feeds compareRecord, which keeps three cursors
 * between records: the sender's partial package, the local package and the missing folder it is
 * currently inside. A cursor is dropped once a path falls outside it, so the logic relies on a
 * folder's contents following the folder's own record directly. finish settles what the last
 * record left open.
 */
#include "tasks/TAResumeManifestReceiver.h"

#include <algorithm>

#include "foundation/QSFormat.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAServerFileManager.h"
#include "tasks/TAReceiveTransferTask.h"

void TAResumeManifestReceiver::processChunk(const TAChunk& chunk) {
    // finish() takes this task off the list and completes it, which may drop the last outside
    // reference; this one lasts until the call returns.
    auto keepAlive = shared_from_this();
    // The sender uses empty chunks to let notices out, so an empty payload is no error. After
    // finish() owner_ is null and later records are dropped.
    if (!chunk.payload().empty() && owner_) compareRecord(TATransferBlock::readManifestRecord(chunk.payload()));
    if (chunk.isFinalChunk()) finish();
}

void TAResumeManifestReceiver::compareRecord(const TATransferBlock::ManifestRecord& record) {
    const std::string& path = record.path;
    owner_->setManifestDetails(qsFormat("Comparing notes for \"%@\"", lastPathComponent(path)));
    // Noted before the mapping is tried, so a topmost path counts as received even when it maps to
    // nothing here.
    if (owner_->isTopmostPath(path)) receivedTopmostPaths_.push_back(path);
    auto mapped = owner_->localPathFromRemotePath(path);
    if (!mapped) {
        VLOG_DEBUG("Manifest record for %@ names nothing of this transfer; ignored", path);
        return;
    }
    // From here on local may be rewritten to where the data really lies, while path stays as the
    // sender wrote it, since requests must name it that way.
    std::string local = std::move(*mapped);

    // The sender's partial packages: their real contents sit one level down.
    if (!currentRemotePartialPackage_.empty() &&
        !TAServerFileManager::pathIsContainedByDir(path, currentRemotePartialPackage_))
        currentRemotePartialPackage_.clear();
    if (currentRemotePartialPackage_.empty() && !currentPackage_ && record.fileInfo->isPartialPackage()) {
        currentRemotePartialPackage_ = path;
        // The set outlives the cursor: it is consulted when a local package is closed and by
        // remotePathIsInsidePartialPackage.
        remotePartialPackagePaths_.insert(path);
    } else if (!currentRemotePartialPackage_.empty() &&
               path.find(TAServerFileManager::kContainedPackageFolder) != std::string::npos) {
        // The wrapper's inner folder is taken out of the path before mapping, so the item is
        // compared at its place in an ordinary package.
        auto unwrapped = owner_->localPathFromRemotePath(
            TAServerFileManager::unPrefixInternalPackagePath(path, currentRemotePartialPackage_));
        if (!unwrapped) return;
        local = std::move(*unwrapped);
    }

    // The local package being compared.
    if (currentPackage_ && !TAServerFileManager::pathIsContainedByDir(local, currentPackage_->localPath())) {
        // Only on leaving the package is it known whether something inside was requested, so the
        // decision to deserialize waits until here.
        if (currentPackage_->localPartial())
            addPackageToDeserializeIfNecessary(currentPackage_->localPath(), currentPackage_->remotePath());
        currentPackage_.reset();
    } else if (currentPackage_ && currentPackage_->localPartial()) {
        // A local partial package keeps its contents one level down as well, so the comparison has
        // to look there.
        local = TAServerFileManager::prefixInternalPackagePath(local, currentPackage_->localPath());
    }

    // Inside a folder that is missing: its request brings everything.
    if (!currentMissingFolder_.empty()) {
        // With /a/b missing, /a/b/c is skipped without a request of its own; /a/d ends the
        // skipping and is compared normally.
        if (TAServerFileManager::pathIsContainedByDir(local, currentMissingFolder_)) return;
        currentMissingFolder_.clear();
    }

    if (record.fileInfo->isContainer()) owner_->setFileInfoForDirectory(record.fileInfo, local);
    if (record.fileInfo->isPackage()) owner_->clearParkedWrapper(local);

    // Taken before the switch, which may open a package: a package's own record does not count as
    // lying inside it.
    const bool inPartialPackage = currentPackage_ && currentPackage_->localPartial();
    const TAManifestDecision decision = decideForRecord(record, local);
    switch (decision.kind) {
    case TAManifestDecisionKind::missing:
        owner_->setManifestDetails(qsFormat("Will request missing item %@", path));
        request(path, local, 0);
        // Marks the package as still being filled, which keeps it off the deserialization list
        // when it is closed.
        if (inPartialPackage) addResumingPackagePath(currentPackage_->localPath());
        if (record.fileInfo->isContainer()) currentMissingFolder_ = local;
        return;
    case TAManifestDecisionKind::resume:
        owner_->setManifestDetails(
            qsFormat("Will request resumable item %@ from byte offset %llu", path, decision.offset));
        request(path, local, decision.offset);
        if (inPartialPackage) addResumingPackagePath(currentPackage_->localPath());
        return;
    case TAManifestDecisionKind::complete:
        if (decision.localIsFolder) {
            if (record.fileInfo->isPackage() && !currentPackage_) {
                // No conflict yet: the descriptor serves as the cursor for the package and enters
                // conflicts_ only if something inside it conflicts. A package nested in this one
                // does not replace it.
                auto package = TAConflictDescriptor::descriptor();
                package->setLocalPath(local);
                package->setRemotePath(path);
                package->setLocalFileInfo(decision.localFileInfo);
                package->setRemoteFileInfo(record.fileInfo);
                package->setLocalPartial(TAServerFileManager::packageIsPartialPackage(local));
                currentPackage_ = std::move(package);
            }
            // Missing local information counts as a difference, so the date is set again then too.
            if (!decision.localFileInfo || !decision.localFileInfo->isEqualToFileInfo(*record.fileInfo))
                foldersNeedingModDateSet_.push_back(local);
        } else if (decision.localPartial) {
            owner_->setManifestDetails(qsFormat("Already have all available data for %@", path));
        }
        return;
    case TAManifestDecisionKind::conflict: {
        owner_->setManifestDetails(qsFormat("Item is conflicting %@", path));
        if (currentPackage_) {
            // The conflict is charged to the whole package: three conflicting files inside give
            // the same descriptor three times, and addConflict keeps one.
            addConflict(currentPackage_);
            return;
        }
        auto conflict = TAConflictDescriptor::descriptor();
        conflict->setLocalPath(local);
        conflict->setRemotePath(path);
        conflict->setLocalFileInfo(decision.localFileInfo);
        conflict->setRemoteFileInfo(record.fileInfo);
        conflict->setLocalPartial(decision.localPartial);
        addConflict(std::move(conflict));
        return;
    }
    }
}

void TAResumeManifestReceiver::request(const std::string& clientPath, const std::string& localPath,
                                       std::uint64_t offset) {
    // finish() needs these paths to tell which folders the transfer will still touch.
    requestedLocalPaths_.push_back(localPath);
    owner_->addRequestPath(clientPath, localPath, offset);
}

void TAResumeManifestReceiver::addConflict(std::shared_ptr<TAConflictDescriptor> conflict) {
    // Compares pointers, not paths, which suffices because a package's conflicts share the one
    // descriptor in currentPackage_.
    if (std::find(conflicts_.begin(), conflicts_.end(), conflict) == conflicts_.end())
        conflicts_.push_back(std::move(conflict));
}

void TAResumeManifestReceiver::finish() {
    if (auto list = baseTaskList(); list && isInDemultiplexerQueue()) list->removeDemultiplexer(*this);
    // Moving the owner out breaks the link between the two even when the task was stopped, and
    // keeps the owner alive for the callback below.
    auto owner = std::move(owner_);
    if (!owner || !running()) return;
    // No further record will close the last package, so it is closed here.
    if (currentPackage_ && currentPackage_->localPartial())
        addPackageToDeserializeIfNecessary(currentPackage_->localPath(), currentPackage_->remotePath());
    currentPackage_.reset();
    // A folder with something requested inside is finished by the transfer.
    for (auto i = foldersNeedingModDateSet_.size(); i-- > 0;) {
        // Going from the back, an erase shifts only entries already looked at. A request for
        // /d/a/x drops /d and /d/a from the list, while /d/b stays.
        const auto& folder = foldersNeedingModDateSet_[i];
        const bool holdsRequest = std::any_of(requestedLocalPaths_.begin(), requestedLocalPaths_.end(),
                                              [&](const std::string& requested) {
                                                  return TAServerFileManager::pathIsContainedByOrEqualToPath(requested, folder);
                                              });
        if (holdsRequest) foldersNeedingModDateSet_.erase(foldersNeedingModDateSet_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The task is completed first, so the owner does not find it still running when it is called.
    complete();
    owner->manifestReceiveComplete();
}

std::vector<std::string> TAResumeManifestReceiver::conflictingLocalPaths() const {
    std::vector<std::string> out;
    for (const auto& c : conflicts_) out.push_back(c->localPath());
    return out;
}

bool TAResumeManifestReceiver::receivedTopmostPath(const std::string& clientPath) const {
    return std::find(receivedTopmostPaths_.begin(), receivedTopmostPaths_.end(), clientPath) !=
           receivedTopmostPaths_.end();
}

bool TAResumeManifestReceiver::remotePathIsInsidePartialPackage(const std::string& clientPath) const {
    return std::any_of(remotePartialPackagePaths_.begin(), remotePartialPackagePaths_.end(),
                       [&](const std::string& p) { return TAServerFileManager::pathIsContainedByDir(clientPath, p); });
}

std::optional<std::string> TAResumeManifestReceiver::containingResumingPackageForPath(
    const std::string& localPath) const {
    // The set is sorted and a path sorts before its extensions, so with /a/P and /a/P/Q both
    // resuming, /a/P/Q/x yields the outer /a/P.
    for (const auto& p : resumingPackagePaths_)
        if (TAServerFileManager::pathIsContainedByDir(localPath, p)) return p;
    return std::nullopt;
}

void TAResumeManifestReceiver::addResumingPackagePath(const std::string& localPath) {
    if (resumingPackagePaths_.insert(localPath).second) VLOG_DEBUG("We are resuming package at %@", localPath);
}

void TAResumeManifestReceiver::addPackageToDeserializeIfNecessary(const std::string& localPath,
                                                                  const std::string& remotePath) {
    // Such a package is not whole yet: either data for it has been requested, or the sender itself
    // holds just a part.
    if (resumingPackagePaths_.contains(localPath) || remotePartialPackagePaths_.contains(remotePath)) return;
    if (std::find(packagesNeedingDeserialization_.begin(), packagesNeedingDeserialization_.end(), localPath) ==
        packagesNeedingDeserialization_.end())
        packagesNeedingDeserialization_.push_back(localPath);
}
