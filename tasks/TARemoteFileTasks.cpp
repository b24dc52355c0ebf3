/*
 * Builds the request for each remote file operation and turns what comes back into an item record,
 * a size, progress text or an exit text. Tasks that receive a stream register for its type
 * together with their request ID, so the ID has to be registered first. Get Info and folder
 * listing take their chunks as they arrive, while copy, move, trash and folder size react to
 * decoded messages. Progress and size values that change while replies arrive sit behind a mutex,
 * and a result is stored before the task is completed.
 */
#include "tasks/TARemoteFileTasks.h"

#include <cctype>

#include "foundation/QSFileManager.h"
#include "foundation/QSFormat.h"
#include "foundation/QSFormatterFactory.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAFileItemMessages.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TABaseTaskList.h"

namespace {

// The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
// "copy" becomes "Copy", and empty text comes back unchanged.
std::string capitalized(std::string text) {
    if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

// ---- Get Info ----

std::shared_ptr<TAMessage> TAGetInfoTask::createRequest() const {
    auto request = std::make_shared<CS_GET_FILE_INFO_MSG>();
    request->setPath(path_);
    // The mask works out to 0xFFBFFFFF, all 32 bits set but one.
    request->setOptions(kRequestedFields);
    return request;
}

// The inherited start() reaches this through the virtual call, so only the request message
// differs; the reply is handled by the same processChunk().
std::shared_ptr<TAMessage> TAGetPartialFileInfoTask::createRequest() const {
    auto request = std::make_shared<CS_GET_IN_PROGRESS_FILE_INFO_MSG>();
    request->setPath(path());
    request->setOptions(kRequestedFields);
    return request;
}

// Builds the request here, so a path set at any time before start() is the one sent. It calls
// TATask::start() directly and does the registration itself, which puts the stream registration
// between getting the request ID and joining the multiplexers.
void TAGetInfoTask::start() {
    setRequest(createRequest());
    TATask::start();
    if (!registerFreshRequestId()) return;
    // The records stream to this task as they come.
    baseTaskList()->registerDemultiplexer(shared_from_this(), kFileInfoStreamType, requestId());
    baseTaskList()->addMultiplexer(shared_from_this());
}

void TAGetInfoTask::processChunk(const TAChunk& chunk) {
    // Only the first chunk picks the mode, and later chunks keep it. A first chunk of type 1381
    // selects streaming; one with another type, or none, sends the whole reply to the base class.
    if (chunkCount_++ == 0) progressiveMode_ = chunk.hasMessageType() && chunk.messageType() == kFileInfoStreamType;
    if (!progressiveMode_) {
        TARequestResponseTask::processChunk(chunk);  // gathered, decoded at the end
        return;
    }
    {
        // The lock covers the update alone. It is released before complete(), because the mutex is
        // not recursive and code run on completion may call lock() to read the item.
        std::lock_guard l(privateLock_);
        (void)fileItem_->updateFromChunk(chunk);
    }
    if (!chunk.isFinalChunk()) return;
    // The task list may be gone by now, hence the null test. The stream registration is dropped
    // before the task is completed.
    if (auto list = baseTaskList(); list && isInDemultiplexerQueue()) list->removeDemultiplexer(*this);
    complete();
}

std::string TAGetInfoTask::name() const { return qsFormat("Get Info for \"%@\"", lastPathComponent(path_)); }

// ---- Folder listing ----

void TAListDirectoryTask::start() {
    TATask::start();
    auto list = baseTaskList();
    if (!list->registerRequestId(std::static_pointer_cast<TATask>(shared_from_this()))) {
        failWithString("%@", TARequestResponseTask::kNoFreeRequestIdText);
        return;
    }
    list->registerDemultiplexer(shared_from_this(), kListingStreamType, requestId());
    // Path, listing and non-zero options are preconditions the caller must meet before start();
    // breaking one raises instead of failing the task.
    if (path_.empty()) TA_RAISE("Nil path in TAListDirectoryTask. This is a programming error.");
    if (!listing_) TA_RAISE("Nil listing/programming error.");
    if (options_ == 0) TA_RAISE("Nil options in TAListDirectoryTask. This is a programming error.");
    setName(qsFormat("List Directory \"%@\"", lastPathComponent(path_)));
    CS_REQUEST_DIRECTORY_LISTING_MSG request;
    request.setPath(path_);
    request.setOptions(options_);
    setOutgoingMessageType(request.type());
    setSendBuffer(request.serialize());
    list->addMultiplexer(shared_from_this());
}

void TAListDirectoryTask::processChunk(const TAChunk& chunk) {
    if (chunk.hasMessageType()) {
        // Remembered for receiveCompleted(), which judges the ending by it. A chunk without a type
        // leaves the last value standing.
        streamType_ = chunk.messageType();
        if (streamType_ != kListingStreamType) {
            VLOG_DEBUG("!todo: handle error message from dir list task");
            fail();
            return;
        }
    }
    // Handed on as it arrives, not gathered: a large folder shows its names early.
    listing_->processChunk(chunk);
    if (chunk.isFinalChunk()) receiveCompleted();
}

// The early return keeps a second report of the end from finishing the task twice.
void TAListDirectoryTask::receiveCompleted() {
    if (isReceiveCompleted()) return;
    TAMultiplexer::receiveCompleted();
    if (streamType_ == kListingStreamType) {
        complete();
        return;
    }
    VLOG_DEBUG("!todo: handle err msg etc");
    fail();
}

// ---- Set information ----

void TASetInfoTask::start() {
    TATask::start();
    if (!fileItem_) TA_RAISE("Programming Error: nil file item");
    // An item that yields no record ends the task here, before a request ID is taken or anything
    // is queued.
    auto record = fileItem_->asData();
    if (!record) {
        failWithString("Unable to rename");
        return;
    }
    Bytes payload;
    // The payload is put together by hand: the path as a string, then the record's bytes directly
    // after it.
    TADataWriter::appendTAString(payload, path_);
    payload.insert(payload.end(), record->begin(), record->end());
    setOutgoingMessageType(CS_SET_FILE_INFO_MSG::kType);
    setSendBuffer(payload);
    auto list = baseTaskList();
    if (!list->registerRequestId(std::static_pointer_cast<TATask>(shared_from_this()))) {
        failWithString("%@", TARequestResponseTask::kNoFreeRequestIdText);
        return;
    }
    list->addMultiplexer(shared_from_this());
}

std::string TASetInfoTask::name() const { return qsFormat("Set Info for \"%@\"", lastPathComponent(path_)); }

std::string TASetInfoTask::details() const { return path_.empty() ? "error" : lastPathComponent(path_); }

// ---- Copy, move, trash ----

std::shared_ptr<TAMessage> TAFileOperationTask::createMessage() const {
    TA_RAISE("-[TAFileOperationTask createMessage] must be overridden by subclass.");
}

std::shared_ptr<TAMessage> TACopyFileTask::createMessage() const {
    auto m = std::make_shared<CS_COPY_FILE_MSG>();
    m->setPaths(paths());
    m->setDestinationDir(destinationDirectoryPath());
    return m;
}

std::shared_ptr<TAMessage> TAMoveFileTask::createMessage() const {
    auto m = std::make_shared<CS_MOVE_FILE_MSG>();
    m->setPaths(paths());
    m->setDestinationDir(destinationDirectoryPath());
    return m;
}

// Carries no destination. When none is set, complete() leaves the folder phrase out of the exit
// text.
std::shared_ptr<TAMessage> TADeleteFileTask::createMessage() const {
    auto m = std::make_shared<CS_DELETE_FILE_MSG>();
    m->setPaths(paths());
    return m;
}

// One path gives its last component, in quotes if asked. Three paths give "3 items", or when
// quoted the count followed by the first name and "etc." An empty list takes the plural form with
// a count of 0, and front() is never called on it.
std::string TAFileOperationTask::itemsText(bool quoted) const {
    const std::string first = paths_.empty() ? std::string() : lastPathComponent(paths_.front());
    if (paths_.size() == 1) return quoted ? qsFormat("\"%@\"", first) : first;
    const auto count = QSFormatterFactory::formatInt(std::int32_t(paths_.size()));
    return quoted ? qsFormat("%@ items (\"%@\", etc.)", count, first) : qsFormat("%@ items", count);
}

void TAFileOperationTask::start() {
    // The virtual createMessage() decides between copy, move and trash. The message is added
    // before the conversation starts.
    addOutgoingMessage(createMessage());
    const std::string first = paths_.empty() ? std::string() : lastPathComponent(paths_.front());
    if (paths_.size() == 1)
        setName(qsFormat("%@ \"%@\"", capitalized(baseVerbString()), first));
    else
        setName(qsFormat("%@ %@ items (%@, etc.)", capitalized(baseVerbString()),
                         QSFormatterFactory::formatInt(std::int32_t(paths_.size())), first));
    setDetails(generateDetailsString());
    // Stays indeterminate until a total size arrives; a percentage alone does not change that.
    setIndeterminate(true);
    TAConversationTask::start();
    postTaskChangedNotification();
}

void TAFileOperationTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    if (auto* percent = dynamic_cast<const G_PERCENT_COMPLETE_MSG*>(message.get())) {
        std::lock_guard l(progressLock_);
        // The peer's byte may be anything: a percentage stays within 0 to 100.
        percentComplete_ = std::clamp<double>(percent->percent(), 0, 100);
    } else if (auto* size = dynamic_cast<const G_TRANSFER_SIZE_MSG*>(message.get())) {
        {
            std::lock_guard l(progressLock_);
            totalSize_ = size->transferSize();
            hasTotalSize_ = true;
        }
        setIndeterminate(false);
    } else {
        TAConversationTask::messageReceived(message);
    }
    // Must run with progressLock_ released, since generateDetailsString() takes the same
    // non-recursive mutex; that is why the locks above have their own scopes.
    setDetails(generateDetailsString());
}

void TAFileOperationTask::complete() {
    const std::string destination =
        destinationDirectoryPath_.empty()
            ? std::string()
            : qsFormat(" to folder \"%@\"", lastPathComponent(destinationDirectoryPath_));
    // Set before the base class completes the task, so the text is in place by then.
    setExitText(qsFormat("Complete. %@ %@ %@", capitalized(pastVerbString()), itemsText(false), destination));
    TAConversationTask::complete();
}

double TAFileOperationTask::percentComplete() const {
    std::lock_guard l(progressLock_);
    return percentComplete_;
}

bool TAFileOperationTask::hasTotalSize() const {
    std::lock_guard l(progressLock_);
    return hasTotalSize_;
}

std::uint64_t TAFileOperationTask::totalSize() const {
    std::lock_guard l(progressLock_);
    return totalSize_;
}

std::string TAFileOperationTask::generateDetailsString() const {
    std::lock_guard l(progressLock_);
    // The total size selects the wording, not the percentage. If 40 percent arrives first, the
    // text still says "Preparing", and the stored 40 shows once the size is known.
    if (hasTotalSize_)
        return qsFormat("%@ %@ on the remote computer... %d%% of %@", capitalized(presentParticipleVerbString()), itemsText(true),
                        int(percentComplete_), QSFileManager::humanReadableSize(totalSize_));
    return qsFormat("Preparing to %@ %@ on the remote computer...", baseVerbString(), itemsText(true));
}

// ---- New folder, rename ----

void TANewFolderTask::complete() {
    std::string path;
    // With no request, or one of another type, the cast gives null and the path stays empty; the
    // task still completes.
    if (auto* m = dynamic_cast<const CS_NEW_FOLDER_MSG*>(request().get())) path = m->path();
    setExitText(qsFormat("Complete. Created folder \"%@\" successfully.", lastPathComponent(path)));
    TARequestResponseTask::complete();
}

// The request exists from construction because the setters write straight into it. Their static
// casts are unchecked, so the request must remain a CS_RENAME_MSG.
TARenameTask::TARenameTask() { setRequest(std::make_shared<CS_RENAME_MSG>()); }

void TARenameTask::setOriginalPath(std::string path) {
    std::static_pointer_cast<CS_RENAME_MSG>(request())->setOriginalPath(std::move(path));
}

void TARenameTask::setNewName(std::string name) {
    std::static_pointer_cast<CS_RENAME_MSG>(request())->setNewName(std::move(name));
}

// The reference points into the request message, so it is good only while that message lives and
// its name is left alone.
const std::string& TARenameTask::newName() const {
    return std::static_pointer_cast<CS_RENAME_MSG>(request())->newName();
}

void TARenameTask::start() {
    // The fields were set after the request was first serialized.
    setRequest(request());
    TARequestResponseTask::start();
}

std::string TARenameTask::name() const {
    auto rename = std::static_pointer_cast<CS_RENAME_MSG>(request());
    return qsFormat("Rename \"%@\" to \"%@\"", lastPathComponent(rename->originalPath()), rename->newName());
}

// ---- Folder size ----

std::uint64_t TADirSizeTask::size() const {
    std::lock_guard l(sizeLock_);
    return size_;
}

void TADirSizeTask::setSize(std::uint64_t size) {
    std::lock_guard l(sizeLock_);
    size_ = size;
}

void TADirSizeTask::start() {
    TATask::start();
    if (!baseTaskList()->registerRequestId(std::static_pointer_cast<TATask>(shared_from_this()))) {
        failWithString("%@", TARequestResponseTask::kNoFreeRequestIdText);
        return;
    }
    CS_DIR_SIZE_REQUEST_MSG request;
    request.setPath(path_);
    sendMessage(request);
}

void TADirSizeTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    if (auto* reply = dynamic_cast<const SC_DIR_SIZE_RESPONSE_MSG*>(message.get())) {
        // Stored before complete(), so whoever reacts to the completion reads the final size.
        setSize(reply->size());
        complete();
        return;
    }
    TATask::messageReceived(message);
}

// ---- Search ----

void TASpotlightSearchRequestTask::registerAsDemultiplexer() {
    baseTaskList()->registerDemultiplexer(shared_from_this(), kResultsType, requestId());
}
