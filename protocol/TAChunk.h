// One chunk of the wire: a flag byte, then the stream id, payload length,
// message type and request id each when flagged, then the payload. Every
// byte either side sends after the agent's start line is a chunk.
//
// A parsed chunk does not own its payload: it views the bytes in the input
// buffer it was cut from, valid until that buffer is next appended to. The
// router hands it to one multiplexer, which copies the payload once into its
// gather buffer, and drops it. A chunk built for sending may view any bytes
// its builder keeps alive until asData()/appendTo() has run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "foundation/QSBytes.h"
#include "protocol/TAByteBuffer.h"

class TAChunk {
public:
    // Flag bits.
    static constexpr std::uint8_t kInitialChunk = 0x80;     // first chunk of a message or stream
    static constexpr std::uint8_t kFinalChunk = 0x40;       // last chunk of a message or stream
    static constexpr std::uint8_t kHasStreamId = 0x20;
    static constexpr std::uint8_t kHasPayloadLength = 0x10;  // and that many payload bytes
    static constexpr std::uint8_t kHasMessageType = 0x08;
    static constexpr std::uint8_t kHasRequestId = 0x04;
    static constexpr std::uint8_t kPadding = 0x02;           // skipped by the reader

    // The payload length field is 16 bits wide.
    static constexpr std::size_t kMaxPayloadLength = 0xFFFF;
    // Flag byte, stream id, length, type and request id.
    static constexpr std::size_t kMaxHeaderLength = 8;

    TAChunk() = default;

    // Cuts the next chunk from the front of `buffer`, skipping and removing
    // padding chunks before it. Nothing when the buffer does not yet hold a
    // whole chunk: the partial chunk stays in the buffer, untouched, and is
    // parsed from its first byte again once more input has been appended.
    // On success the chunk's bytes have been removed from the buffer.
    static std::optional<TAChunk> withReadBuffer(TAByteBuffer& buffer);

    // The wire bytes: flag byte, the flagged fields in order (the length
    // field holding the payload's length), then the payload.
    Bytes asData() const;
    // The same appended to `out`, so a writer can reuse one buffer.
    void appendTo(Bytes& out) const;

    bool isInitialChunk() const { return options_ & kInitialChunk; }
    bool isFinalChunk() const { return options_ & kFinalChunk; }
    bool hasStreamId() const { return options_ & kHasStreamId; }
    bool hasChunkPayloadLength() const { return options_ & kHasPayloadLength; }
    bool hasMessageType() const { return options_ & kHasMessageType; }
    bool hasRequestId() const { return options_ & kHasRequestId; }
    bool isPadding() const { return options_ & kPadding; }

    // Empty when the chunk carries no payload.
    std::span<const std::uint8_t> payload() const { return payload_; }
    void setPayload(std::span<const std::uint8_t> payload) { payload_ = payload; }
    std::uint8_t streamId() const { return streamId_; }
    void setStreamId(std::uint8_t v) { streamId_ = v; }
    std::uint16_t chunkPayloadLength() const { return chunkPayloadLength_; }
    void setChunkPayloadLength(std::uint16_t v) { chunkPayloadLength_ = v; }
    std::uint8_t options() const { return options_; }
    void setOptions(std::uint8_t v) { options_ = v; }
    std::int16_t messageType() const { return messageType_; }
    void setMessageType(std::int16_t v) { messageType_ = v; }
    std::uint16_t requestId() const { return requestId_; }
    void setRequestId(std::uint16_t v) { requestId_ = v; }

    std::string description() const;
    // Parses one chunk from a copy of `raw` and describes both.
    static std::string chunkDescriptionFromRawData(std::span<const std::uint8_t> raw);

private:
    std::span<const std::uint8_t> payload_;
    std::uint8_t options_ = 0;
    std::uint8_t streamId_ = 0;
    std::uint16_t chunkPayloadLength_ = 0;
    std::int16_t messageType_ = 0;
    std::uint16_t requestId_ = 0;
};

// "<0011aabb ccdd>", as byte blocks are described in logs; "(null)" for none.
std::string TADataDescription(std::span<const std::uint8_t> bytes, bool isNil = false);
