#include "tasks/TAResumeManifest.h"

#include <sys/stat.h>

#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFile.h"

TAManifestDecision decideForRecord(const TATransferBlock::ManifestRecord& record, const std::string& localPath) {
    TAManifestDecision decision;
    struct stat st {};
    if (::lstat(localPath.c_str(), &st) != 0) return decision;  // missing

    decision.localFileInfo = TAFileInfo::infoWithFile(localPath, false);
    if (S_ISDIR(st.st_mode)) {
        decision.kind = TAManifestDecisionKind::complete;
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
    }
    const bool same = decision.localFileInfo && record.fileInfo && decision.localFileInfo->isEqualToFileInfo(*record.fileInfo);
    decision.kind = same ? TAManifestDecisionKind::complete : TAManifestDecisionKind::conflict;
    return decision;
}
