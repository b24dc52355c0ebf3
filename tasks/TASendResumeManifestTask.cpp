#include "tasks/TASendResumeManifestTask.h"

#include <sys/stat.h>

#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TATransferBlock.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TAPathTranslator.h"
#include "tasks/TASendTransferTask.h"

TASendResumeManifestTask::TASendResumeManifestTask() { setPriority(kManifestStreamPriority); }

void TASendResumeManifestTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    auto request = std::dynamic_pointer_cast<G_REQUEST_RESUME_MANIFEST_MSG>(message);
    if (!request) {
        TATask::messageReceived(message);
        return;
    }
    if (enumerator_) return;  // one manifest per request
    const auto translator = TAPathTranslator::defaultTranslator();
    std::vector<std::string> localPaths;
    for (const auto& path : request->paths()) {
        if (auto local = translator->translateRemotePath(path)) {
            localPaths.push_back(std::move(*local));
            continue;
        }
        VLOG_DEBUG("Refusing to describe %@: not a path of any volume", path);
        auto notice = std::make_shared<G_UNABLE_TO_SEND_FILE_MSG>();
        notice->setPath(path);
        notice->setReason(TASendTransferTask::kCouldNotReadText);
        unableToSendFileMessages_.push_back(std::move(notice));
    }
    enumerator_ = std::make_unique<TAPathSetEnumerator>(std::move(localPaths));
    setOutgoingMessageType(kManifestStreamType);
    if (auto list = baseTaskList()) list->addMultiplexer(shared_from_this());
}

void TASendResumeManifestTask::addUnableToSendFileMessage(const std::string& localPath, const std::string& reason) {
    auto notice = std::make_shared<G_UNABLE_TO_SEND_FILE_MSG>();
    notice->setPath(TAPathTranslator::defaultTranslator()->translateLocalPath(localPath).value_or(localPath));
    notice->setReason(reason);
    unableToSendFileMessages_.push_back(std::move(notice));
}

bool TASendResumeManifestTask::hasMorePayload() const {
    return const_cast<TASendResumeManifestTask*>(this)->prepareNextSegment();
}

bool TASendResumeManifestTask::prepareNextSegment() {
    if (!running() || finished_) return false;
    if (hasPreparedSegment_) return true;
    Bytes& out = records_[recordIndex_ ^= 1];
    out.clear();
    // Notices waiting: an empty chunk lets them out before the stream ends.
    if (!unableToSendFileMessages_.empty()) {
        hasPreparedSegment_ = true;
        return true;
    }
    const auto translator = TAPathTranslator::defaultTranslator();
    while (auto path = enumerator_->nextObject()) {
        auto info = TAFileInfo::infoWithFile(*path, false, true);
        if (!info) {
            struct stat st {};
            addUnableToSendFileMessage(*path, ::lstat(path->c_str(), &st) == 0 ? TASendTransferTask::kCouldNotReadText
                                                                             : TASendTransferTask::kNoLongerThereText);
            hasPreparedSegment_ = true;  // an empty chunk carries the notice out
            return true;
        }
        auto clientPath = translator->translateLocalPath(*path);
        if (!clientPath) continue;
        TATransferBlock::ManifestRecord record;
        record.path = std::move(*clientPath);
        record.fileInfo = info;
        record.length = info->totalStreamLength();
        if (info->isPartialFile() && !info->isSymbolicLink()) {
            if (auto partial = TAPartialFile::withFileOnDisk(*path)) {
                record.flags = TATransferBlock::kManifestPartialFlag;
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
        hasPreparedSegment_ = true;
        return true;
    }
    finished_ = true;
    return false;
}

std::span<const std::uint8_t> TASendResumeManifestTask::getNextPayloadSegment() {
    if (!hasMorePayload()) return {};
    hasPreparedSegment_ = false;
    return records_[recordIndex_];
}

void TASendResumeManifestTask::didFinishNextChunk() {
    auto self = shared_from_this();
    for (const auto& notice : std::exchange(unableToSendFileMessages_, {})) sendMessage(*notice);
    if (hasSentFinalChunk() && running()) complete();
}
