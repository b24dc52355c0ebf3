/*
 * Answers a request for an item's information with a short stream of chunks. messageReceived picks
 * a chunker by request type and queues the task as a multiplexer; the sender then alternates
 * hasMorePayload and getNextPayloadSegment, and sendCompleted finishes the task.
 */
#include "TamoTool/TAServerGetInfoTask.h"

#include <utility>

#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TAServerFileManager.h"

void TAServerGetInfoTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    auto request = std::dynamic_pointer_cast<CS_GET_FILE_INFO_MSG>(message);
    // Once a chunker exists the request is taken, so a further one goes to the base.
    if (!request || chunker_) {
        if (!message->isCancelMessage() && !message->isFailureMessage())
            VLOG_DEBUG("internal message routing error; bad type");
        TATask::messageReceived(message);
        return;
    }
    const auto local = TAServerFileManager::resolveClientPath(request->path());
    if (local) {
        if (request->type() == CS_GET_IN_PROGRESS_FILE_INFO_MSG::kType)
            chunker_ = TAContainedFileItemChunker::chunkerForPath(*local, request->options(), 0);
        else
            chunker_ = TAFileItemChunker::chunkerForPath(*local, request->options(), 0);
    }
    if (!chunker_) {
        failWithString("Cannot get info for %@.", lastPathComponent(local ? local->str() : request->path()));
        return;
    }
    setOutgoingMessageType(kFileInfoStreamType);
    if (auto list = baseTaskList()) list->addMultiplexer(shared_from_this());
}

// The first chunk is due whatever the chunker says; after it the chunker decides. A task no longer
// running offers nothing more.
bool TAServerGetInfoTask::hasMorePayload() const {
    return running() && (!sentFirstChunk_ || chunker_->hasNextPayload());
}

std::span<const std::uint8_t> TAServerGetInfoTask::getNextPayloadSegment() {
    // exchange returns the old value: false on the first call, which takes the first payload, and
    // true from then on.
    currentPayload_ = std::exchange(sentFirstChunk_, true) ? chunker_->getNextPayload() : chunker_->getFirstPayload();
    return currentPayload_;
}

void TAServerGetInfoTask::sendCompleted() {
    TAMultiplexer::sendCompleted();
    complete();
}
