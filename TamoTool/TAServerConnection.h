// The agent's one connection: chunks in on one descriptor (standard input),
// chunks out on another (standard output). A reader thread reads, cuts
// every complete chunk and routes it through the task list; the main thread
// writes whatever the task list queues. The hello is queued first, when the
// connection is made, so it is the first message on the wire.
//
// Threads: runReadLoop on the reader thread (readBuffer_ is its own);
// runWriteLoop on the main thread; the task list carries its own locks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "protocol/TAByteBuffer.h"
#include "protocol/TAChunk.h"
#include "protocol/TAMessage.h"
#include "tasks/TABaseTaskList.h"

class TAServerConnection {
public:
    // How the reader ended.
    enum class ReadEnd { EndOfInput, ReadFailure };

    // Most bytes one read asks for: several listing requests at once, and
    // no more memory than a few chunks' worth.
    static constexpr std::size_t kReadSize = 64 * 1024;
    // Most bytes gathered for one write: a pipe's usual capacity.
    static constexpr std::size_t kWriteBatchSize = 64 * 1024;

    // Takes ownership of neither descriptor; the caller keeps them open for
    // the life of the connection.
    TAServerConnection(int inFd, int outFd);
    ~TAServerConnection();
    TAServerConnection(const TAServerConnection&) = delete;
    TAServerConnection& operator=(const TAServerConnection&) = delete;

    const std::shared_ptr<TABaseTaskList>& taskList() const { return taskList_; }

    // Reads until the input ends or fails, routing every complete chunk
    // after each read. A partial chunk waits for the rest of its bytes.
    ReadEnd runReadLoop();
    void chunkReceived(const TAChunk& chunk);
    // Writes queued chunks until the task list is closed.
    void runWriteLoop();
    // Sends one message outside any task.
    void sendMessage(const TAMessage& message);

    // Before the process ends under them: stops every running task locally
    // (no message to the peer) so each closes what it has open (a receiving
    // transfer writes its partial file's trailer), then closes the task
    // list, which ends the writer.
    void shutDown();

    // Writes all the bytes, retrying short writes and interruptions; false
    // on a write error (errno tells).
    [[nodiscard]] static bool writeAll(int fd, std::span<const std::uint8_t> bytes);

private:
    int inFd_;
    int outFd_;
    std::shared_ptr<TABaseTaskList> taskList_;
    TAByteBuffer readBuffer_;  // reader thread only
};
