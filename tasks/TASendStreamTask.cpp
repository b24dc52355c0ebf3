/*
 * Keeps one segment prepared ahead between the writer's question whether there is more and its
 * taking of the data. Both go through the subclass's prepareNextSegment, so asking repeatedly must
 * not consume anything. Problems met on the way are queued as notices, because sending has to wait
 * until the queue lock is released.
 */
#include "tasks/TASendStreamTask.h"

#include <sys/stat.h>

#include <utility>

#include "foundation/QSUTF8.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TADataWriter.h"
#include "tasks/TAFileTransferTask.h"
#include "tasks/TAPathTranslator.h"

bool TASendStreamTask::hasMorePayload() const {
    return const_cast<TASendStreamTask*>(this)->prepareNextSegment();
}

std::span<const std::uint8_t> TASendStreamTask::getNextPayloadSegment() {
    if (!hasMorePayload()) return {};
    // Cleared so that the next question prepares a new segment; the span itself still points into
    // the subclass's buffer.
    hasPreparedSegment_ = false;
    segmentTaken(preparedSegment_.size());
    return preparedSegment_;
}

std::string TASendStreamTask::printablePath(const std::string& path) {
    std::string text = lenientUTF8(path);
    if (text.empty()) return "(no name)";
    // The far end of a very deep path says most: keep it.
    constexpr std::size_t kKeep = kTAMaxDataLength - 16;
    if (text.size() > kKeep) {
        // Cutting may land inside a character, so the start moves past continuation bytes. The
        // three-byte ellipsis then fits in the 16 bytes held back.
        std::size_t from = text.size() - kKeep;
        while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
        text = "\xE2\x80\xA6" + text.substr(from);
    }
    return text;
}

void TASendStreamTask::setOwningTask(const std::shared_ptr<TATask>& task) {
    TATask::setOwningTask(task);
    std::lock_guard l(ownerLock_);
    // Empty when the owning task is no file transfer; being weak, it does not keep the owner
    // alive.
    transferOwner_ = std::dynamic_pointer_cast<TAFileTransferTask>(task);
}

std::shared_ptr<TAFileTransferTask> TASendStreamTask::transferOwner() const {
    std::lock_guard l(ownerLock_);
    return transferOwner_.lock();
}

void TASendStreamTask::addUnableToSendFileMessage(const std::string& localPath, const std::string& reason) {
    auto notice = std::make_shared<G_UNABLE_TO_SEND_FILE_MSG>();
    // Whatever the name holds, the notice can carry it and the user can read it.
    const std::string path =
        printablePath(host()->pathTranslator().translateLocalPath(localPath).value_or(localPath));
    notice->setPath(path);
    notice->setReason(reason);
    unableToSendFileMessages_.push_back(std::move(notice));
    // The owner gets the same printable form that the notice carries.
    if (auto owner = transferOwner()) owner->addFailedPath(path);
}

void TASendStreamTask::addUnreadableItemMessage(const std::string& localPath) {
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as there.
    addUnableToSendFileMessage(localPath,
                               ::lstat(localPath.c_str(), &st) == 0 ? kCouldNotReadText : kNoLongerThereText);
}

void TASendStreamTask::translateRequestedPaths(const std::vector<std::string>& paths,
                                               const std::function<void(std::size_t, std::string)>& take) {
    const auto host = this->host();
    const TAPathTranslator* translator = &host->pathTranslator();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (auto local = translator->translateRemotePath(paths[i])) {
            take(i, std::move(*local));
            continue;
        }
        VLOG_DEBUG("Refusing to send %@: not a path of any volume", paths[i]);
        auto notice = std::make_shared<G_UNABLE_TO_SEND_FILE_MSG>();
        notice->setPath(printablePath(paths[i]));
        notice->setReason(kCouldNotReadText);
        // Queued directly, since addUnableToSendFileMessage expects a local path to translate and
        // this one is already in the peer's form.
        unableToSendFileMessages_.push_back(std::move(notice));
    }
}

void TASendStreamTask::queueStream(std::int16_t streamType) {
    // Set before queueing, as the writer may take the first chunk straight away.
    setOutgoingMessageType(streamType);
    if (auto list = baseTaskList()) list->addMultiplexer(shared_from_this());
}

void TASendStreamTask::sendQueuedNotices() {
    // The queue is emptied before the first send, so a notice goes out once and the loop runs over
    // a list nothing else changes.
    for (const auto& notice : std::exchange(unableToSendFileMessages_, {})) sendMessage(*notice);
}
