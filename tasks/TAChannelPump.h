// Moves chunks between one byte channel and one task list, both ways: the
// reading side keeps the bytes that have arrived, cuts every complete chunk
// from them and routes it through the list; the writing side takes what
// the list has queued, several chunks per write, and writes it out. Every
// side of the protocol runs its channel through one: the agent on its
// standard input and output, the test harness on pipes, and a connection
// whose bytes come and go through another library, which feeds
// bytesArrived() and sends what takeQueuedBytes() gives.
//
// The pump owns the receive buffer; it takes ownership of neither
// descriptor (-1 where a side is not a descriptor); the caller keeps them
// open while a loop runs. It holds its task list.
//
// Threads: the reading side (runReadLoop or bytesArrived) belongs to one
// thread, the receive buffer is its own; the writing side (runWriteLoop or
// takeQueuedBytes) to another, or the same. writeBetweenBatches and
// stopWriting may come from any thread. Each loop is guarded: an exception
// that would leave it is logged, the list's tasks fail with its text and
// the list closes, and the loop answers End::Exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "foundation/QSBytes.h"
#include "protocol/TAByteBuffer.h"
#include "protocol/TAChunk.h"
#include "tasks/TABaseTaskList.h"

class TAChannelPump {
public:
    // How a loop ended.
    enum class End { EndOfInput, ReadFailure, Closed, Exception };

    // Most bytes one read asks for: several requests at once, and no more
    // memory than a few chunks' worth.
    static constexpr std::size_t kReadSize = 64 * 1024;
    // Most bytes gathered for one write: a pipe's usual capacity. A listing
    // is many small chunks, and one system call each would dominate.
    static constexpr std::size_t kWriteBatchSize = 64 * 1024;

    explicit TAChannelPump(std::shared_ptr<TABaseTaskList> list, int readFd = -1, int writeFd = -1);
    TAChannelPump(const TAChannelPump&) = delete;
    TAChannelPump& operator=(const TAChannelPump&) = delete;

    const std::shared_ptr<TABaseTaskList>& taskList() const { return list_; }
    // Shown every chunk before it is routed, on the reading thread. Set it
    // before reading starts.
    void setChunkObserver(std::function<void(const TAChunk&)> observer) { observer_ = std::move(observer); }

    // ---- Reading ----
    // Reads the descriptor until the input ends or a read fails, routing
    // every complete chunk after each read; a partial chunk waits for the
    // rest of its bytes. Then the channel has ended (channelEnded).
    End runReadLoop();
    // Bytes that arrived from elsewhere: kept, and every chunk they
    // complete routed before this returns.
    void bytesArrived(std::span<const std::uint8_t> bytes);
    // Bytes kept that make no whole chunk yet.
    std::size_t pendingByteCount() const { return buffer_.length(); }

    // ---- Writing ----
    // Writes queued chunks until the list closes (End::Closed). A failed
    // write is logged and its bytes are lost; the writer goes on, and the
    // reading side sees the channel end.
    End runWriteLoop();
    // Appends queued chunks to `out`, up to about kWriteBatchSize bytes;
    // with `wait` it first waits for one. False when none was taken (the
    // list is closed, or, without wait, nothing is queued).
    bool takeQueuedBytes(Bytes& out, bool wait);
    // Writes bytes that belong to no chunk of the list, between two of the
    // writer's batches (a peer's damaged input in tests). False when the
    // write failed or writing has stopped.
    bool writeBetweenBatches(std::span<const std::uint8_t> bytes);
    // No more writes: answers the write descriptor, which the caller may
    // then close (once a write that is under way has finished). Later
    // batches are dropped.
    int stopWriting();

    // ---- Ending ----
    // The channel has ended: every task fails with the text, telling the
    // peer nothing, and the list closes, which ends the writer.
    void channelEnded(const std::string& text);

private:
    void routeBufferedChunks();
    bool writeOut(std::span<const std::uint8_t> bytes);
    template <typename Body>
    End guarded(const char* side, Body body);

    std::shared_ptr<TABaseTaskList> list_;
    const int readFd_;
    TAByteBuffer buffer_;                              // reading thread only
    std::function<void(const TAChunk&)> observer_;     // set before reading
    std::mutex writeLock_;
    int writeFd_;  // guarded by writeLock_; -1 once writing has stopped
};
