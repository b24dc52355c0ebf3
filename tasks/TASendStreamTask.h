// The common part of the tasks that answer a request with a stream of the
// items of a path set (the transfer stream, the resume manifest): the
// segment read ahead, the refusal of requested paths no volume holds, and
// the notices (305) of items left out.
//
// Threads and locks: the request arrives on the routing thread, which
// translates the paths and queues the stream. hasMorePayload and
// getNextPayloadSegment run on the writer's thread under the task list's
// queue lock: they prepare the next segment and end or fail nothing.
// didFinishNextChunk runs on the same thread with the lock released; the
// subclasses send the queued notices there (sendQueuedNotices). The notice
// queue is the routing thread's until the stream is queued, then the
// writer's thread's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tasks/TATask.h"

class G_UNABLE_TO_SEND_FILE_MSG;
class TAFileTransferTask;

class TASendStreamTask : public TATask {
public:
    static constexpr const char* kCouldNotReadText = "Could not read file.";
    static constexpr const char* kNoLongerThereText = "There is no longer a file at that location.";
    static constexpr const char* kSpecialFileText =
        "Pipes, sockets and devices are not transferred: they hold no data of their own.";
    static constexpr const char* kUndecodableNameText =
        "Its name is not valid UTF-8: neither it nor anything inside it was sent.";

    bool overlappingAllowed() const override { return true; }
    bool abortNotifiesServer() const override { return false; }
    bool hasMorePayload() const final;
    std::span<const std::uint8_t> getNextPayloadSegment() final;

    // Queues a notice naming the item (local path) with the reason.
    void addUnableToSendFileMessage(const std::string& localPath, const std::string& reason);
    // Queues the notice of an item that could not be described: gone, or
    // there but unreadable.
    void addUnreadableItemMessage(const std::string& localPath);
    // The transfer task this stream works for (the upload that started
    // it), if any: it learns every item left out and every byte sent.
    void setOwningTask(const std::shared_ptr<TATask>& task) override;
    std::shared_ptr<TAFileTransferTask> transferOwner() const;
    // A printable form of a path for a notice or a message: valid UTF-8,
    // and short enough for any text field.
    static std::string printablePath(const std::string& path);

protected:
    // hasMorePayload's work: true with a segment prepared (through
    // `prepared`, or still waiting from an earlier call); false when the
    // stream has nothing more. The multiplexer asks through a const call,
    // but preparing the segment is what answers it.
    virtual bool prepareNextSegment() = 0;
    bool prepared(std::span<const std::uint8_t> segment) {
        preparedSegment_ = segment;
        hasPreparedSegment_ = true;
        return true;
    }
    bool hasPreparedSegment() const { return hasPreparedSegment_; }
    // Told of every segment handed to the channel, on the writer's thread
    // under the queue lock.
    virtual void segmentTaken(std::size_t) {}

    // The requested paths on this side, each handed to `take` with its
    // index in the request; a path from the peer that names nothing it may
    // reach is refused with a notice naming it as sent.
    void translateRequestedPaths(const std::vector<std::string>& paths,
                                 const std::function<void(std::size_t, std::string)>& take);
    // Sets the stream's type and queues it on the task list.
    void queueStream(std::int16_t streamType);
    bool hasQueuedNotices() const { return !unableToSendFileMessages_.empty(); }
    void sendQueuedNotices();

private:
    // The writer's thread's.
    std::span<const std::uint8_t> preparedSegment_;
    bool hasPreparedSegment_ = false;
    std::vector<std::shared_ptr<G_UNABLE_TO_SEND_FILE_MSG>> unableToSendFileMessages_;
    mutable std::mutex ownerLock_;
    std::weak_ptr<TAFileTransferTask> transferOwner_;  // guarded by ownerLock_
};
