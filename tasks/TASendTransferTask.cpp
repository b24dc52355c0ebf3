#include "tasks/TASendTransferTask.h"

#include "tasks/TAFileTransferTask.h"

#include "foundation/QSFileManager.h"
#include "foundation/QSUTF8.h"
#include "foundation/QSWorkerThread.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/PathNames.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TAPartialFileDataProvider.h"
#include "protocol/TASerializer.h"
#include "protocol/TAServerFileManager.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TAPathTranslator.h"

TASendTransferTask::TASendTransferTask() { setPriority(kTransferStreamPriority); }

void TASendTransferTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    if (auto grant = std::dynamic_pointer_cast<G_TRANSFER_WINDOW_MSG>(message)) {
        windowGranted(grant->windowEnd());
        return;
    }
    if (message->isFailureMessage() || message->isCancelMessage() ||
        message->type() == G_DID_CANCEL_REQUEST_MSG::kType) {
        VLOG_DEBUG("%@ aborting due to remote message of type %@", className(), message->className());
        // The stream's last chunk carries the one end message (see
        // didFinishNextChunk); nothing is answered here.
        if (message->isFailureMessage()) {
            failWithoutSending(message->errorString().value_or(""));
        } else {
            abortWithoutSending();
        }
        return;
    }
    auto request = std::dynamic_pointer_cast<G_REQUEST_TRANSFER_STREAM_MSG>(message);
    if (!request) TA_RAISE("internal routing error ddsdh08fh0");
    if (requestedPathEnumerator_) {
        VLOG_DEBUG("%@ is already sending; a repeated request on its id is ignored.", className());
        return;
    }
    const auto& offsets = request->offsets();
    translateRequestedPaths(request->paths(), [&](std::size_t i, std::string local) {
        offsetMap_[local] = i < offsets.size() ? offsets[i] : 0;
        localPaths_.push_back(std::move(local));
    });
    requestedPathEnumerator_ = std::make_unique<TAPathSetEnumerator>(localPaths_);
    windowed_ = request->windowed();
    windowEnd_ = G_TRANSFER_WINDOW_MSG::kStreamWindowBytes;
    if (request->sendTransferSize()) {
        partsBeforeEnd_ = 2;
        auto self = std::static_pointer_cast<TASendTransferTask>(shared_from_this());
        // The size is an extra: a failure to count costs the size, not the transfer.
        QSWorkerThread::detach(
            "transfer size",
            [self] {
                (void)QSWorkerThread::runGuarded("transfer size", [&] { self->sendTransferSizeMessage(); }, {});
                self->finishPart();
            },
            [self](const std::string& text) { self->failWithText(text); });
    }
    queueStream(kTransferStreamType);
}

bool TASendTransferTask::pauseForWindow() {
    if (!windowed_) return false;
    std::lock_guard lock(windowLock_);
    if (sentBytes_ < windowEnd_) return false;
    // Out of the send order, as for a partial file's wait; the grant that
    // moves the window brings it back.
    auto list = baseTaskList();
    if (!list) return false;
    list->pauseMultiplexer(*this);
    waitingForWindow_ = true;
    return true;
}

void TASendTransferTask::windowGranted(std::uint64_t windowEnd) {
    bool resume = false;
    {
        std::lock_guard lock(windowLock_);
        if (windowEnd <= windowEnd_) return;
        windowEnd_ = windowEnd;
        resume = std::exchange(waitingForWindow_, false);
    }
    if (!resume) return;
    if (auto list = baseTaskList()) list->resumeMultiplexer(*this);
}

void TASendTransferTask::end() {
    TASendStreamTask::end();
    // Stopped while it waited for the window (a cancel, a failure): back in
    // the send order, so its last chunk and the end message still go.
    bool resume = false;
    {
        std::lock_guard lock(windowLock_);
        resume = std::exchange(waitingForWindow_, false);
    }
    if (!resume) return;
    if (auto list = baseTaskList()) list->resumeMultiplexer(*this);
}

void TASendTransferTask::waitForPartialFile() {
    // The wait is out of the send order, not under the queue lock, so the
    // connection's other streams (pings included) go on meanwhile.
    auto list = baseTaskList();
    if (!list) return;
    list->pauseMultiplexer(*this);
    QSWorkerThread::performAfter("partial file retry", TAPartialFileDataProvider::kRetryWait,
                                 [weak = weak_from_this()] {
                                     auto self = std::static_pointer_cast<TASendTransferTask>(weak.lock());
                                     if (!self) return;
                                     if (auto list = self->baseTaskList()) list->resumeMultiplexer(*self);
                                 });
}

void TASendTransferTask::sendTransferSizeMessage() {
    setDetails("Sending transfer size...", true, false);
    const std::uint64_t size = calculateTransferSize();
    if (!running() || streamStoppedShort_) return;
    G_TRANSFER_SIZE_MSG message;
    message.setTransferSize(size);
    sendMessage(message);
}

std::uint64_t TASendTransferTask::calculateTransferSize() const {
    TAPathSetEnumerator walk(localPaths_);
    std::uint64_t total = 0;
    std::size_t count = 0;
    while (auto path = walk.nextObject()) {
        if (++count % 8 == 0 && (!running() || streamStoppedShort_)) return 0;
        // Offsets come from the peer and may be anything up to 2^64 - 1:
        // compared unsigned, never cast to a signed count.
        const std::int64_t size = QSFileManager::sizeOfFile(*path);
        const std::uint64_t offset = startOffsetFor(*path);
        if (size > 0 && offset < static_cast<std::uint64_t>(size)) total += static_cast<std::uint64_t>(size) - offset;
    }
    return running() && !streamStoppedShort_ ? total : 0;
}

std::uint64_t TASendTransferTask::startOffsetFor(const std::string& localPath) const {
    const auto it = offsetMap_.find(localPath);
    return it == offsetMap_.end() ? 0 : it->second;
}

bool TASendTransferTask::prepareNextSegment() {
    // Nothing here ends or fails the task: that waits for didFinishNextChunk,
    // outside the queue lock.
    if (!running() || failure_ || streamExhausted_) return false;
    if (hasPreparedSegment()) return true;
    // An empty piece keeps the stream open while it waits for the window.
    if (pauseForWindow()) return prepared({});
    try {
        if (bytesToSend_ > 0) {
            if (nextDataPiece()) return true;
            if (failure_) return false;
            // A partial file still arriving has nothing more on disk yet: an
            // empty piece keeps the stream open without holding the writer.
            waitForPartialFile();
            return prepared({});
        }
        Bytes& block = blockBuffers_[blockBufferIndex_ ^= 1];
        if (!nextMetadataChunk(block)) {
            streamExhausted_ = true;
            return false;
        }
        return prepared(block);
    } catch (const std::exception& e) {
        log("Got exception: %@", e.what());
        VLOG_DEBUG("Got exception: %@", e.what());
        // The item's bytes stop short of its header's length: name it too.
        if (bytesToSend_ > 0) addUnableToSendFileMessage(currentItemPath_, kCouldNotReadText);
        failure_ = e.what();
        return false;
    }
}

bool TASendTransferTask::nextDataPiece() {
    Bytes* buffer = &readBuffers_[readBufferIndex_];
    if (readPosition_ >= buffer->size()) {
        // The other buffer: the piece handed out last stays valid.
        readBufferIndex_ ^= 1;
        buffer = &readBuffers_[readBufferIndex_];
        readPosition_ = 0;
        buffer->clear();
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadSize, bytesToSend_));
        auto data = currentDataProvider_ ? currentDataProvider_->provideDataOfLength(want) : std::nullopt;
        if (!data || data->empty()) {
            auto partial = std::dynamic_pointer_cast<TAPartialFileDataProvider>(currentDataProvider_);
            if (partial && !partial->isStopped()) return false;  // nothing on disk yet
            // Announced bytes that will never come: end the stream rather than pad it.
            log("Item %@ ended %llu bytes short of its announced length", currentItemPath_, bytesToSend_);
            addUnableToSendFileMessage(currentItemPath_, kCouldNotReadText);
            failure_ = kCouldNotReadText;
            return false;
        }
        if (data->size() > bytesToSend_) data->resize(static_cast<std::size_t>(bytesToSend_));
        // The upload that started this stream shows its progress from here.
        if (auto owner = transferOwner()) owner->incrementBytesReceived(static_cast<std::uint32_t>(data->size()));
        *buffer = std::move(*data);
    }
    const std::size_t n = std::min<std::size_t>(TAStreamSource::kTransferPieceSize, buffer->size() - readPosition_);
    const std::span<const std::uint8_t> piece(buffer->data() + readPosition_, n);
    readPosition_ += n;
    bytesToSend_ -= n;
    if (bytesToSend_ == 0) currentDataProvider_.reset();
    return prepared(piece);
}

bool TASendTransferTask::nextMetadataChunk(Bytes& out) {
    // Markers that did not fit the last block go first, in blocks of their own.
    if (!blockWriter_.empty()) {
        out = blockWriter_.take();
        return true;
    }
    const auto host = this->host();
    const TAPathTranslator* translator = &host->pathTranslator();
    for (;;) {
        auto path = requestedPathEnumerator_->nextObject();
        // Leave the folders the next item is not in.
        while (dirStack_) {
            if (path && TAServerFileManager::pathIsContainedByDir(*path, *dirStack_)) break;
            if (!requestedPathEnumerator_->inPathSet(*dirStack_)) break;
            blockWriter_.addFolderEnd(translator->translateLocalPath(*dirStack_).value_or(*dirStack_));
            dirStack_ = tamo::files::parentOf(*dirStack_);
        }
        if (!path) {
            currentDataProvider_.reset();
            out = blockWriter_.take();
            return !out.empty();
        }
        if (prepareItem(*path, out)) return true;
    }
}

std::optional<std::string> TASendTransferTask::clientPathOf(const std::string& path, const TAFileInfo& info) {
    // A folder may be where a volume is mounted, which names it anew: each
    // is translated on its own. Anything else in a folder is that folder's
    // client path and its name; translating every file afresh resolved the
    // links of the volumes folder for each one.
    if (info.isContainer() && !info.isSymbolicLink()) return host()->pathTranslator().translateLocalPath(path);
    const std::string folder = tamo::files::parentOf(path);
    if (folder == "." || folder == "/") return host()->pathTranslator().translateLocalPath(path);
    if (!translatedFolder_ || translatedFolder_->first != folder) {
        auto client = host()->pathTranslator().translateLocalPath(folder);
        if (!client) return host()->pathTranslator().translateLocalPath(path);
        translatedFolder_.emplace(folder, std::move(*client));
    }
    const std::string& client = translatedFolder_->second;
    return (client == "/" ? std::string() : client) + "/" + lastPathComponent(path);
}

bool TASendTransferTask::prepareItem(const std::string& path, Bytes& out) {
    // The read handle is not tried here: the serializer's own open (under
    // the same shared lock) refuses an item held exclusively, with the same notice.
    if (!isValidUTF8(lastPathComponent(path))) {
        // No record can carry the name; the walk did not enter it.
        addUnableToSendFileMessage(path, kUndecodableNameText);
        return false;
    }
    auto info = TAFileInfo::infoWithFile(path, false);
    if (!info) {
        addUnreadableItemMessage(path);
        return false;
    }
    if (info->isSpecialFile()) {
        // Never a substitute: an empty file in its place would look delivered.
        addUnableToSendFileMessage(path, kSpecialFileText);
        return false;
    }
    const auto clientPath = clientPathOf(path, *info);
    if (!clientPath) {
        VLOG_DEBUG("No client path for %@; not sent", path);
        return false;
    }
    if (info->isContainer() && !info->isSymbolicLink()) dirStack_ = path;

    std::shared_ptr<TAStreamSource> provider;
    std::shared_ptr<TAFileInfo> headerInfo = info;
    std::uint64_t length = 0;
    if (info->isPartialFile() && !info->isSymbolicLink()) {
        auto partial = TAPartialFile::withFileOnDisk(path);
        if (!partial) {
            VLOG_DEBUG("Failed to open partial file at: %@", path);
            return false;
        }
        headerInfo = partial->partialFileHeader().fileInfo();
        length = partial->headerOffset();
        auto dataProvider = partial->newDataProvider();
        dataProvider->setStreamLimit(length);
        provider = std::move(dataProvider);
    } else if (!info->isContainer() && !info->isSymbolicLink()) {
        // The serializer serves exactly the lengths of the information in
        // the header, whatever the file does meanwhile.
        auto serializer = std::make_shared<TASerializer>(path);
        if (serializer->preflightWithFileInfo(info) != 0) {
            addUnableToSendFileMessage(path, kCouldNotReadText);
            return false;
        }
        length = serializer->streamFormatLength();
        provider = std::move(serializer);
    }
    std::uint64_t offset = startOffsetFor(path);
    if (offset > length) {
        VLOG_DEBUG("Start offset %llu of %@ is past its %llu stream bytes", offset, path, length);
        offset = length;
    }
    if (provider) {
        provider->setStartingOffset(offset);
        if (offset != 0) log("Sending file %@ with starting offset %llu", path, offset);
    }
    blockWriter_.setHeader(*clientPath, headerInfo ? *headerInfo : *info, length);
    out = blockWriter_.take();
    currentDataProvider_ = provider;
    currentItemPath_ = path;
    bytesToSend_ = provider ? length - offset : 0;
    readPosition_ = readBuffers_[readBufferIndex_].size();  // nothing of the last item is left to hand out
    return true;
}

void TASendTransferTask::didFinishNextChunk() {
    auto self = shared_from_this();
    sendQueuedNotices();
    if (!hasSentFinalChunk() || sentFinalSuccessOrFailure_) return;
    sentFinalSuccessOrFailure_ = true;
    currentDataProvider_.reset();
    if (failure_ || !running()) streamStoppedShort_ = true;
    finishPart();
}

void TASendTransferTask::finishPart() {
    if (partsBeforeEnd_.fetch_sub(1, std::memory_order_acq_rel) == 1) sendEndMessage();
}

void TASendTransferTask::sendEndMessage() {
    // Sent explicitly: as an upload's sub-task the request is the
    // application's own, and the peer still waits for the end.
    if (aborted()) {
        sendDidCancelMessage();
    } else if (running() && streamExhausted_ && !failure_) {
        sendGenericSuccessMessage();
        complete();
    } else {
        sendErrorString(kIncompleteText);
        failWithoutSending(kIncompleteText);
    }
}
