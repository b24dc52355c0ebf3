/*
 * Streams descriptions of the requested items, made one at a time as the writer asks for them.
 * messageReceived translates the paths, builds the walk and queues the stream; prepareNextSegment
 * then advances the walk until it has a record or a notice to let out. didFinishNextChunk sends
 * the notices and ends the task.
 */
#include "tasks/TASendResumeManifestTask.h"

#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TATransferBlock.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TAPathTranslator.h"

TASendResumeManifestTask::TASendResumeManifestTask() { setPriority(kManifestStreamPriority); }

void TASendResumeManifestTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    auto request = std::dynamic_pointer_cast<G_REQUEST_RESUME_MANIFEST_MSG>(message);
    if (!request) {
        TATask::messageReceived(message);
        return;
    }
    if (enumerator_) return;  // one manifest per request
    std::vector<std::string> localPaths;
    translateRequestedPaths(request->paths(), [&](std::size_t, std::string local) {
        localPaths.push_back(std::move(local));
    });
    // Must be in place before queueStream, because the writer's thread may ask for a segment at
    // once and uses the walk unchecked.
    enumerator_ = std::make_unique<TAPathSetEnumerator>(std::move(localPaths));
    queueStream(kManifestStreamType);
}

bool TASendResumeManifestTask::prepareNextSegment() {
    if (!running() || finished_) return false;
    // A segment not yet taken is offered again; going on would lose its record.
    if (hasPreparedSegment()) return true;
    // The index flips 0, 1, 0, so the buffer filled last time is left untouched.
    Bytes& out = records_[recordIndex_ ^= 1];
    out.clear();
    // Notices waiting: an empty chunk lets them out before the stream ends.
    if (hasQueuedNotices()) return prepared({});
    const auto host = this->host();
    const TAPathTranslator* translator = &host->pathTranslator();
    while (auto path = enumerator_->nextObject()) {
        auto info = TAFileInfo::infoWithFile(*path, false, true);
        if (!info) {
            addUnreadableItemMessage(*path);
            return prepared({});  // an empty chunk carries the notice out
        }
        auto clientPath = translator->translateLocalPath(*path);
        if (!clientPath) continue;
        TATransferBlock::ManifestRecord record;
        record.path = std::move(*clientPath);
        record.fileInfo = info;
        record.length = info->totalStreamLength();
        if (info->isPartialFile() && !info->isSymbolicLink()) {
            // If the partial file cannot be opened, the record goes out as an ordinary one with
            // the full stream length.
            if (auto partial = TAPartialFile::withFileOnDisk(*path)) {
                record.flags = TATransferBlock::kManifestPartialFlag;
                // Just the stream bytes present on disk, not the length of the finished file,
                // which finalFileInfo describes.
                record.length = partial->headerOffset();
                record.finalFileInfo = partial->partialFileHeader().fileInfo();
            }
        }
        try {
            out = TATransferBlock::encodeManifestRecord(record);
        } catch (const std::exception& e) {
            VLOG_DEBUG("WARNING: unable to serialize fileInfo %@ (%@)", info->description(), e.what());
            continue;  // a record the reader could not parse is not sent
        }
        return prepared(out);
    }
    finished_ = true;
    return false;
}

void TASendResumeManifestTask::didFinishNextChunk() {
    auto self = shared_from_this();
    sendQueuedNotices();
    // Comes after the notices, so those of the last items are sent before the task ends.
    if (hasSentFinalChunk() && running()) complete();
}
