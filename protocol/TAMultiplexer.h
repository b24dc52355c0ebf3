// One logical message stream over the chunked channel, both ways. Sending,
// it cuts its send buffer into chunks stamped with its stream id, type and
// request id; receiving, it gathers the payloads of the chunks routed to it
// until the final one and then reports the whole payload. It is the base of
// every task and of the one-shot TAMessageMultiplexer.
//
// Ownership: held by std::shared_ptr (the task list owns the multiplexers
// in its queue and tables; make them with std::make_shared). Its reference
// back to the task list is a std::weak_ptr: a task may outlive its
// connection.
//
// Threads: the identifiers are set before the multiplexer is queued or bound
// and read afterwards without a lock. The sending side (hasNextChunk,
// appendNextChunk, sendCompleted) runs on the thread that drains the task
// list's queue, under the queue's lock; didFinishNextChunk right after, with
// the lock released. The receiving side (processChunk, receiveCompleted)
// runs on the thread that reads the connection. log() from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/QSBytes.h"
#include "foundation/QSFormat.h"
#include "protocol/TAByteBuffer.h"
#include "protocol/TAChunk.h"
#include "protocol/TAMultiplexerTaskList.h"

class TAMultiplexer : public std::enable_shared_from_this<TAMultiplexer> {
public:
    // Segment size of ordinary messages; bulk senders use their own.
    static constexpr std::size_t kDefaultChunkSize = 128;

    TAMultiplexer() = default;
    virtual ~TAMultiplexer() = default;
    TAMultiplexer(const TAMultiplexer&) = delete;
    TAMultiplexer& operator=(const TAMultiplexer&) = delete;

    // ---- Sending ----
    // The bytes still to send (a serialized message). Filled before queuing.
    void setSendBuffer(std::span<const std::uint8_t> bytes);

    // True until the final chunk has been produced; after that it runs the
    // sendCompleted() hook (at every such call) and answers false.
    bool hasNextChunk();
    // Appends the next chunk's wire bytes to `out` and answers true; false,
    // appending nothing, once the final chunk has been produced. `out` is the
    // writer's reused buffer, so the steady state allocates nothing.
    bool appendNextChunk(Bytes& out);
    // The same as a new buffer; nothing after the final chunk.
    std::optional<Bytes> nextChunk();
    // Run by the queue, with its lock released, on every queued multiplexer
    // after it has taken a chunk from one of them.
    virtual void didFinishNextChunk() {}
    virtual std::size_t chunkSize() const { return kDefaultChunkSize; }
    // Hook at the end of sending; here it records that sending completed.
    virtual void sendCompleted() { sendCompleted_ = true; }
    bool isSendCompleted() const { return sendCompleted_; }
    // Streaming senders override these two to produce their own segments.
    virtual bool hasMorePayload() const { return !sendBuffer_.empty(); }
    // The next segment, at most kMaxPayloadLength bytes; a view that must
    // stay valid until the next call (the base answers a view into its send
    // buffer, up to chunkSize() bytes, now consumed).
    virtual std::span<const std::uint8_t> getNextPayloadSegment();
    // Asked by the queue when it chooses a stream; the answer does not
    // change the choice.
    virtual bool overlappingAllowed() const { return false; }

    bool hasSentFinalChunk() const { return hasSentFinalChunk_; }

    // ---- Receiving ----
    // Takes one routed chunk: its type and request id (the request id only
    // while none is set), and its payload appended to the receive buffer.
    // The final chunk runs receiveCompleted(). A stream whose gathered bytes
    // pass maxReceiveLength() is failed at once: its bytes are dropped,
    // receiveLimitExceeded() runs and later chunks are ignored.
    // The caller holds a shared_ptr to this multiplexer for the call.
    virtual void processChunk(const TAChunk& chunk);
    // Runs once, when the final chunk has been taken; subclasses decode the
    // receive buffer here after calling this. Leaves the task list's stream
    // table when bound there.
    virtual void receiveCompleted();
    bool isReceiveCompleted() const { return receiveCompleted_; }
    // The most payload bytes this stream gathers for one message: the limit
    // of the incoming type's class in the type map of the list it belongs
    // to (without a list, TAMessageFactory::allClasses());
    // TAMessage::kMaxMessageLength unless the type lifts it. processChunk
    // asks once per message.
    virtual std::size_t maxReceiveLength() const;
    // Runs once when the gathered bytes passed maxReceiveLength(); the
    // receive buffer has already been dropped. The base logs and leaves the
    // stream table; tasks fail themselves.
    virtual void receiveLimitExceeded();
    bool receiveLimitWasExceeded() const { return receiveLimitExceeded_; }

    const Bytes& receiveBuffer() const { return receiveBuffer_; }
    void setReceiveBuffer(Bytes bytes) { receiveBuffer_ = std::move(bytes); }
    // Drops the gathered bytes and their storage (tasks do so after decoding).
    void releaseReceiveBuffer() { Bytes().swap(receiveBuffer_); }

    std::int16_t incomingMessageType() const { return incomingMessageType_; }

    // Set by the task list when it binds (true) or unbinds (false) this
    // multiplexer as the receiver of its stream id.
    void setIsInDemultiplexerQueue(bool v) { isInDemultiplexerQueue_ = v; }
    bool isInDemultiplexerQueue() const { return isInDemultiplexerQueue_; }

    std::shared_ptr<TAMultiplexerTaskList> taskList() const { return taskList_.lock(); }
    void setTaskList(std::weak_ptr<TAMultiplexerTaskList> list) { taskList_ = std::move(list); }

    // ---- Identifiers ----
    std::uint8_t streamId() const { return streamId_; }  // 0: none
    void setStreamId(std::uint8_t v) { streamId_ = v; }
    std::int16_t outgoingMessageType() const { return outgoingMessageType_; }
    void setOutgoingMessageType(std::int16_t v) { outgoingMessageType_ = v; }
    std::uint16_t requestId() const { return requestId_; }  // 0: none
    void setRequestId(std::uint16_t v) { requestId_ = v; }
    std::int32_t priority() const { return priority_; }  // higher is served first
    void setPriority(std::int32_t v) { priority_ = v; }
    // Seconds since 2001-01-01 UTC at which the queue last took a chunk from
    // this stream; 0 before the first. Written and read by the task list only.
    double lastSentTime() const { return lastSentTime_; }
    void setLastSentTime(double t) { lastSentTime_ = t; }

    // ---- Diagnostics ----
    // Appends "\n<date>: " and the formatted text to the stream's own log.
    // Texts from the peer go in as arguments, never as the format.
    template <typename... Args>
    void log(std::string_view format, const Args&... args) {
        appendToLog(qsFormat(format, args...));
    }
    // A copy of the log.
    std::string log() const;

    virtual std::string description() const;

protected:
    // The class name shown in descriptions and logs.
    std::string className() const;

private:
    void appendToLog(const std::string& text);

    TAByteBuffer sendBuffer_;
    Bytes receiveBuffer_;
    bool hasSentInitialChunk_ = false;
    bool hasSentFinalChunk_ = false;
    bool sendCompleted_ = false;
    bool receiveCompleted_ = false;
    bool receiveLimitExceeded_ = false;
    bool isInDemultiplexerQueue_ = false;
    std::uint8_t streamId_ = 0;
    std::int16_t outgoingMessageType_ = 0;
    std::int16_t incomingMessageType_ = 0;
    std::optional<std::size_t> receiveLimit_;  // of the message being gathered; reading thread only
    std::uint16_t requestId_ = 0;
    std::int32_t priority_ = 0;
    double lastSentTime_ = 0;
    std::weak_ptr<TAMultiplexerTaskList> taskList_;

    mutable std::mutex logLock_;
    std::string log_;  // guarded by logLock_
};
