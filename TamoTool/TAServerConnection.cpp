#include "TamoTool/TAServerConnection.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TamoTool/TAServerTaskFactory.h"
#include "foundation/VarendalLogger.h"
#include "protocol/SC_TAMO_HELLO_MSG.h"
#include "protocol/TAMessageMultiplexer.h"
#include "tasks/TATask.h"

TAServerConnection::TAServerConnection(int inFd, int outFd)
    : inFd_(inFd), outFd_(outFd), taskList_(TABaseTaskList::initWithDefaultServerRange(TAServerTaskFactory::agentVariant())) {
    sendMessage(SC_TAMO_HELLO_MSG());
}

TAServerConnection::~TAServerConnection() = default;

void TAServerConnection::sendMessage(const TAMessage& message) {
    auto multiplexer = std::make_shared<TAMessageMultiplexer>();
    multiplexer->setTaskList(taskList_);
    multiplexer->sendMessage(message);
}

TAServerConnection::ReadEnd TAServerConnection::runReadLoop() {
    for (;;) {
        auto room = readBuffer_.prepareAppend(kReadSize);
        const ssize_t n = ::read(inFd_, room.data(), room.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            VLOG_DEBUG("Read from the client failed: %@", std::strerror(errno));
            return ReadEnd::ReadFailure;
        }
        if (n == 0) return ReadEnd::EndOfInput;
        readBuffer_.didAppend(static_cast<std::size_t>(n));
        // Every complete chunk now, so none waits for the next input.
        while (auto chunk = TAChunk::withReadBuffer(readBuffer_)) chunkReceived(*chunk);
    }
}

void TAServerConnection::chunkReceived(const TAChunk& chunk) {
    // The task list routes and keeps every receiver's exception to that
    // receiver; anything else must still not end the reader.
    try {
        taskList_->chunkReceived(chunk);
    } catch (const std::exception& e) {
        VLOG_DEBUG("DROPPING CHUNK @ %@: %@", chunk.description(), e.what());
    }
}

void TAServerConnection::runWriteLoop() {
    Bytes chunk;
    chunk.reserve(kWriteBatchSize + TAChunk::kMaxHeaderLength + TAChunk::kMaxPayloadLength);
    for (;;) {
        chunk.clear();
        if (!taskList_->nextQueuedChunk(true, chunk)) return;  // closed
        // Whatever else is ready goes out in the same write: a listing is
        // many small chunks, and one system call each would dominate.
        while (chunk.size() < kWriteBatchSize && taskList_->nextQueuedChunk(false, chunk)) {
        }
        if (!writeAll(outFd_, chunk)) VLOG_DEBUG("EXCEPTION ON WRITE! %@", std::strerror(errno));
    }
}

bool TAServerConnection::writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

void TAServerConnection::shutDown() {
    for (const auto& task : taskList_->tasks()) {
        try {
            task->abortWithoutSending();
        } catch (const std::exception& e) {
            VLOG_DEBUG("Stopping %@ at end of input: %@", task->description(), e.what());
        }
    }
    taskList_->close();
}
