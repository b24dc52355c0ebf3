/*
 * Carries bytes between a channel and the task list: what arrives collects in buffer_, whole
 * chunks are cut out of it and handed to the list, and queued chunks leave in batches. Both loops
 * run inside guarded() and finish through the list: the reader closes it when input stops, and the
 * closed list is what makes the writer stop. writeFd_ can change while the loops run, so writing
 * and stopping both take writeLock_.
 */
#include "tasks/TAChannelPump.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "foundation/QSException.h"
#include "foundation/QSSystemAdditions.h"
#include "foundation/VarendalLogger.h"

TAChannelPump::TAChannelPump(std::shared_ptr<TABaseTaskList> list, int readFd, int writeFd)
    : list_(std::move(list)), readFd_(readFd), writeFd_(writeFd) {}

template <typename Body>
TAChannelPump::End TAChannelPump::guarded(const char* side, Body body) {
    std::string text;
    try {
        return body();
    } catch (const std::exception& e) {
        VLOG_DEBUG("The channel's %@ stopped on an exception: %@", side, e.what());
        text = TAException::messageOf(e);
    } catch (...) {
        VLOG_DEBUG("The channel's %@ stopped on an unknown exception.", side);
        text = "unknown exception";
    }
    // Outside the handlers above, with a try of its own, because failing the tasks may throw as
    // well; the loop still answers End::Exception then.
    try {
        channelEnded(text);
    } catch (const std::exception& e) {
        VLOG_DEBUG("Ending the channel's tasks failed: %@", e.what());
    }
    return End::Exception;
}

// ---- Reading ----

TAChannelPump::End TAChannelPump::runReadLoop() {
    return guarded("reader", [&] {
        for (;;) {
            auto room = buffer_.prepareAppend(kReadSize);
            const ssize_t n = ::read(readFd_, room.data(), room.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0) VLOG_DEBUG("Read from the channel failed: %@", std::strerror(errno));
                if (buffer_.length() > 0)
                    VLOG_DEBUG("The channel ended inside a chunk; %@ bytes dropped.", buffer_.length());
                channelEnded(TABaseTaskList::kChannelClosedText);
                return n == 0 ? End::EndOfInput : End::ReadFailure;
            }
            // Commits just the n bytes read, not the whole room offered. An interrupted read
            // commits nothing and simply prepares the room again.
            buffer_.didAppend(static_cast<std::size_t>(n));
            routeBufferedChunks();
        }
    });
}

void TAChannelPump::bytesArrived(std::span<const std::uint8_t> bytes) {
    buffer_.append(bytes);
    routeBufferedChunks();
}

void TAChannelPump::routeBufferedChunks() {
    // Every complete chunk now, so none waits for the next input.
    while (auto chunk = TAChunk::withReadBuffer(buffer_)) {
        if (observer_) observer_(*chunk);
        // The list keeps a receiver's exception to that receiver; anything
        // else costs this chunk, not the channel.
        try {
            list_->chunkReceived(*chunk);
        } catch (const std::exception& e) {
            VLOG_DEBUG("DROPPING CHUNK @ %@: %@", chunk->description(), e.what());
        }
    }
}

// ---- Writing ----

bool TAChannelPump::takeQueuedBytes(Bytes& out, bool wait) {
    // The caller's buffer may already hold bytes, so the batch is measured by growth: with 1000
    // bytes present, gathering stops once the size reaches 1000 + 65536 = 66536.
    const auto before = out.size();
    // A stream that failed to make its chunk answers false without the
    // list being closed: the writer asks again rather than stop.
    while (!list_->nextQueuedChunk(wait, out)) {
        if (!wait || list_->isClosed()) return false;
    }
    // Asks without waiting, so chunks already gathered are not held back for later ones.
    while (out.size() - before < kWriteBatchSize && list_->nextQueuedChunk(false, out)) {
    }
    return true;
}

TAChannelPump::End TAChannelPump::runWriteLoop() {
    return guarded("writer", [&] {
        Bytes batch;
        // Another chunk is added while the batch is below 65536 bytes, so it can overshoot by
        // nearly one full chunk. The reserve covers that, and clear() keeps the capacity for the
        // next round.
        batch.reserve(kWriteBatchSize + TAChunk::kMaxHeaderLength + TAChunk::kMaxPayloadLength);
        for (;;) {
            batch.clear();
            if (!takeQueuedBytes(batch, true)) return End::Closed;
            (void)writeOut(batch);
        }
    });
}

bool TAChannelPump::writeOut(std::span<const std::uint8_t> bytes) {
    // Held for the whole write, so other bytes cannot land inside a batch and stopWriting() waits
    // for a write under way.
    std::lock_guard l(writeLock_);
    if (writeFd_ < 0) return false;
    if (qsWriteFully(writeFd_, bytes)) return true;
    VLOG_DEBUG("EXCEPTION ON WRITE! %@", std::strerror(errno));
    return false;
}

bool TAChannelPump::writeBetweenBatches(std::span<const std::uint8_t> bytes) { return writeOut(bytes); }

int TAChannelPump::stopWriting() {
    std::lock_guard l(writeLock_);
    return std::exchange(writeFd_, -1);
}

// ---- Ending ----

void TAChannelPump::channelEnded(const std::string& text) {
    list_->failAllTasks(text);
    list_->close();
}
