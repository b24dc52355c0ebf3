// The sending side of a transfer: answers a transfer-stream request (1460)
// with the transfer stream (1470) on the request's identifier. For every
// item the path-set walk yields it sends one metadata block (the folder-end
// markers of the folders it has left, then the item's header) and then the
// item's stream (data fork, then resource fork) from the start offset the
// request named, in pieces of at most 2048 bytes, each one chunk. Runs in
// the agent for downloads and in the application, as the upload's
// sub-task, for uploads.
//
// Every item sends exactly the stream length its header announced: the
// length is the one its reader will serve (the serializer's, taken when the
// header is made, or the partial file's recorded length, to which its
// provider is held). A read that fails after the header ends the stream
// ("Send transfer did not complete") rather than pad or cut it; an item that
// cannot be read before its header is left out with a notice (305).
//
// A windowed request (kWindowedOption) has the receiver grant the stream's
// window (G_TRANSFER_WINDOW_MSG): once the payload handed out reaches it,
// the stream leaves the send order until a grant moves it, so the rest of
// the connection goes on while the receiver's disk catches up.
//
// Threads and locks as TASendStreamTask: messageReceived runs on the
// routing thread and sets everything up before the stream is queued; the
// segments are read ahead and blocks built under the queue lock;
// didFinishNextChunk sends the notices and, after the final chunk, the end
// message, and ends the task. The size computation runs on a thread of its own and reads
// only localPaths_ and offsetMap_, fixed before it starts; when it ends
// after the stream, it sends the end message (see finishPart).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/TAStreamSource.h"
#include "protocol/TATransferBlock.h"
#include "tasks/TAPathSetEnumerator.h"
#include "tasks/TASendStreamTask.h"

class TAFileInfo;

class TASendTransferTask : public TASendStreamTask {
public:
    static constexpr std::int16_t kTransferStreamType = 1470;
    static constexpr std::int32_t kTransferStreamPriority = -2;
    // Bytes read from an item at once; handed out in kTransferPieceSize pieces.
    static constexpr std::uint32_t kReadSize = 256 * 1024;
    static constexpr const char* kIncompleteText = "Send transfer did not complete";

    TASendTransferTask();

    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    void didFinishNextChunk() override;
    void end() override;

    // The stream bytes still to come: each item's size less its start
    // offset, positive results only; 0 when the task stops running meanwhile.
    std::uint64_t calculateTransferSize() const;
    const std::vector<std::string>& localPaths() const { return localPaths_; }

private:
    bool prepareNextSegment() override;
    void segmentTaken(std::size_t bytes) override { sentBytes_ += bytes; }
    // Writer's thread, under the queue lock: true when the window is used
    // up, the stream then out of the send order until the next grant.
    bool pauseForWindow();
    // Routing thread: the receiver's grant.
    void windowGranted(std::uint64_t windowEnd);
    // Leaves the send order for the partial file's retry wait, then comes back.
    void waitForPartialFile();
    void sendTransferSizeMessage();
    // The stream's final chunk and the size message (when asked for) each
    // count down once; the last of them sends the end message, so the size
    // always reaches the receiver before the end.
    void finishPart();
    void sendEndMessage();
    // The next metadata block into `out`; false at the end of the stream.
    bool nextMetadataChunk(Bytes& out);
    // Opens the item's reader and announces it; false when the item is left out.
    bool prepareItem(const std::string& path, Bytes& out);
    // The client path of the item at `path`, described by `info`.
    std::optional<std::string> clientPathOf(const std::string& path, const TAFileInfo& info);
    // The next data piece of the current item; false when it has none now.
    bool nextDataPiece();
    std::uint64_t startOffsetFor(const std::string& localPath) const;

    // Set on the routing thread before the stream is queued, then read only.
    std::vector<std::string> localPaths_;
    std::map<std::string, std::uint64_t> offsetMap_;
    std::unique_ptr<TAPathSetEnumerator> requestedPathEnumerator_;

    // The writer's thread's.
    TATransferBlock::Writer blockWriter_;
    std::optional<std::string> dirStack_;
    // The last folder whose items were sent, and its client path.
    std::optional<std::pair<std::string, std::string>> translatedFolder_;
    std::shared_ptr<TAStreamSource> currentDataProvider_;
    std::string currentItemPath_;
    std::uint64_t bytesToSend_ = 0;  // of the current item, still to come
    // Read-ahead and block storage, two of each: a segment handed out stays
    // valid while the next one is prepared.
    std::array<Bytes, 2> readBuffers_;
    std::size_t readBufferIndex_ = 0;
    std::size_t readPosition_ = 0;
    std::array<Bytes, 2> blockBuffers_;
    std::size_t blockBufferIndex_ = 0;
    bool streamExhausted_ = false;
    std::optional<std::string> failure_;  // why the stream stopped early
    bool sentFinalSuccessOrFailure_ = false;  // the writer's thread's
    std::atomic<int> partsBeforeEnd_{1};
    // The stream stopped short (failed or cancelled): the size walk stops too.
    std::atomic<bool> streamStoppedShort_{false};

    // The receiver's window. Lock order: the queue lock before windowLock_;
    // a grant resumes the stream after leaving windowLock_.
    bool windowed_ = false;       // set before the stream is queued
    std::uint64_t sentBytes_ = 0;  // the writer's thread's: payload handed out
    std::mutex windowLock_;
    std::uint64_t windowEnd_ = 0;     // guarded by windowLock_
    bool waitingForWindow_ = false;  // guarded by windowLock_: paused for it
};
