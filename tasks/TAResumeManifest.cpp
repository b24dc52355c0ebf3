#include "tasks/TAResumeManifest.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/files/MacMetadataStore.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFile.h"

namespace {

// The sender's record as the receiver writes it: set-id bits are never
// written, so a copy made earlier lacks them and is still the same item.
std::shared_ptr<TAFileInfo> asWritten(const std::shared_ptr<TAFileInfo>& info) {
    if (!info || !info->hasField(TAField::perms) || (info->permissions() & TABaseFileInfo::kSetIDBits) == 0) return info;
    auto copy = std::make_shared<TAFileInfo>(*info);
    copy->setPermissions(info->permissions() & ~TABaseFileInfo::kSetIDBits);
    return copy;
}

}  // namespace

TAManifestDecision decideForRecord(const TATransferBlock::ManifestRecord& record, const std::string& localPath) {
    TAManifestDecision decision;
    struct stat st {};
    if (::lstat(localPath.c_str(), &st) != 0) return decision;  // missing

    decision.localFileInfo = TAFileInfo::infoWithFile(localPath, false);
    if (S_ISDIR(st.st_mode)) {
        // A folder takes the sender's folder in; a file cannot go where a
        // folder stands.
        const bool remoteIsFolder = record.fileInfo && record.fileInfo->isContainer() && !record.fileInfo->isSymbolicLink();
        decision.kind = remoteIsFolder ? TAManifestDecisionKind::complete : TAManifestDecisionKind::conflict;
        decision.localIsFolder = true;
        return decision;
    }
    const auto& remoteInfo = record.isPartial() && record.finalFileInfo ? record.finalFileInfo : record.fileInfo;
    if (decision.localFileInfo && decision.localFileInfo->isPartialFile() && S_ISREG(st.st_mode)) {
        if (auto partial = TAPartialFile::withFileOnDisk(localPath)) {
            const auto& recorded = partial->partialFileHeader().fileInfo();
            const bool same = recorded && remoteInfo && recorded->isEqualToFileInfo(*remoteInfo);
            if (!same) {
                decision.kind = TAManifestDecisionKind::conflict;
                decision.localPartial = true;
                return decision;
            }
            const std::uint64_t held = partial->headerOffset();
            // Holding every byte is not yet having the item: a partial file
            // whose stream ended before it became the final item is asked
            // for from its end, and the empty rest turns it into the item.
            // Holding all the sender has of an item still arriving there is
            // another matter: nothing more can come yet.
            const bool wholeButUnfinished = record.length == held && partial->isDeserializable();
            if (record.length <= held && !wholeButUnfinished) {
                decision.kind = TAManifestDecisionKind::complete;
            } else {
                decision.kind = TAManifestDecisionKind::resume;
                decision.offset = held;
            }
            return decision;
        }
        // Marked as ours but without a trailer to read: a stop came before
        // any reached it, and the item arrives again in its place.
        if (TAPartialFile::isUnreadablePartialFile(localPath)) return TAManifestDecision{};
    }
    // A finished file may keep the trailer copy of its partial file when a
    // kill came just before it was dropped: it is ours to remove.
    // So may a sidecar rewritten as the kill came.
    if (S_ISREG(st.st_mode)) (void)::lremovexattr(localPath.c_str(), TAPartialFileHeader::kTrailerCopyAttribute);
    (void)tamo::files::clearSidecarTemporary(localPath);
    const auto written = asWritten(record.fileInfo);
    const bool same = decision.localFileInfo && written && decision.localFileInfo->isEqualToFileInfo(*written);
    decision.kind = same ? TAManifestDecisionKind::complete : TAManifestDecisionKind::conflict;
    return decision;
}
