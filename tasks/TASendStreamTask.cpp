#include "tasks/TASendStreamTask.h"

#include <sys/stat.h>

#include <utility>

#include "foundation/VarendalLogger.h"
#include "protocol/TAControlMessages.h"
#include "tasks/TAPathTranslator.h"

bool TASendStreamTask::hasMorePayload() const {
    return const_cast<TASendStreamTask*>(this)->prepareNextSegment();
}

std::span<const std::uint8_t> TASendStreamTask::getNextPayloadSegment() {
    if (!hasMorePayload()) return {};
    hasPreparedSegment_ = false;
    return preparedSegment_;
}

void TASendStreamTask::addUnableToSendFileMessage(const std::string& localPath, const std::string& reason) {
    auto notice = std::make_shared<G_UNABLE_TO_SEND_FILE_MSG>();
    notice->setPath(host()->pathTranslator().translateLocalPath(localPath).value_or(localPath));
    notice->setReason(reason);
    unableToSendFileMessages_.push_back(std::move(notice));
}

void TASendStreamTask::addUnreadableItemMessage(const std::string& localPath) {
    struct stat st {};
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
        notice->setPath(paths[i]);
        notice->setReason(kCouldNotReadText);
        unableToSendFileMessages_.push_back(std::move(notice));
    }
}

void TASendStreamTask::queueStream(std::int16_t streamType) {
    setOutgoingMessageType(streamType);
    if (auto list = baseTaskList()) list->addMultiplexer(shared_from_this());
}

void TASendStreamTask::sendQueuedNotices() {
    for (const auto& notice : std::exchange(unableToSendFileMessages_, {})) sendMessage(*notice);
}
