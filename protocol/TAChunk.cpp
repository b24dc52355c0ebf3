/*
 * Turns buffered input into chunks and chunks back into wire bytes. The flag byte drives both
 * directions: it decides which header fields are present, and reading and writing visit them in
 * the same order (stream id, payload length, message type, request id), so a change to one side
 * needs the other. Parsing copies no payload; the text forms at the end serve logs.
 */
#include "protocol/TAChunk.h"

#include "foundation/QSFormat.h"
#include "protocol/TADataWriter.h"

namespace {
// Reads a big-endian 16-bit value; the caller has checked the range.
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
}  // namespace

std::optional<TAChunk> TAChunk::withReadBuffer(TAByteBuffer& buffer) {
    // Parsed straight from the buffer's bytes: running short is the normal
    // "not yet" answer, not an error, so no exception is involved.
    for (;;) {
        const std::uint8_t* p = buffer.data();
        const std::size_t available = buffer.length();
        if (available == 0) return std::nullopt;

        TAChunk chunk;
        chunk.options_ = p[0];
        std::size_t at = 1;
        // The flag byte alone fixes the header size, so one check covers the field reads below.
        // With options 0xF0 the header is 1 + 1 + 2 = 4 bytes; a length field of 00 03 then makes
        // the whole chunk 7 bytes long.
        const std::size_t header = 1 + (chunk.hasStreamId() ? 1 : 0) + (chunk.hasChunkPayloadLength() ? 2 : 0) +
                                   (chunk.hasMessageType() ? 2 : 0) + (chunk.hasRequestId() ? 2 : 0);
        if (available < header) return std::nullopt;
        if (chunk.hasStreamId()) chunk.streamId_ = p[at++];
        if (chunk.hasChunkPayloadLength()) {
            chunk.chunkPayloadLength_ = be16(p + at);
            at += 2;
        }
        if (chunk.hasMessageType()) {
            chunk.messageType_ = std::int16_t(be16(p + at));
            at += 2;
        }
        if (chunk.hasRequestId()) {
            chunk.requestId_ = be16(p + at);
            at += 2;
        }
        const std::size_t payloadLength = chunk.hasChunkPayloadLength() ? chunk.chunkPayloadLength_ : 0;
        // Here at equals header and available is no smaller, so the subtraction cannot wrap.
        // Nothing of this chunk has been discarded yet, which lets a later call parse it again
        // from its flag byte.
        if (available - at < payloadLength) return std::nullopt;
        // Tested only once the payload is complete, so a padding chunk is removed whole. The next
        // pass fetches p and available again because the discard has moved the front.
        if (chunk.isPadding()) {
            buffer.discardFirstBytes(at + payloadLength);
            continue;
        }
        if (payloadLength) chunk.payload_ = {p + at, payloadLength};
        // Consuming moves only the buffer's offset: the payload view stays valid.
        buffer.discardFirstBytes(at + payloadLength);
        return chunk;
    }
}

// The length written is that of payload_; chunkPayloadLength_ is not consulted, so a value set
// there does not reach the wire.
void TAChunk::appendTo(Bytes& out) const {
    using namespace TADataWriter;
    appendTAChunkOptions(out, options_);
    if (hasStreamId()) appendTAStreamId(out, streamId_);
    // Senders never hand over more than the field holds (the multiplexer refuses it).
    if (hasChunkPayloadLength()) appendTAMessagePayloadLength(out, std::uint16_t(payload_.size()));
    if (hasMessageType()) appendTAMessageTypeId(out, messageType_);
    if (hasRequestId()) appendTARequestId(out, requestId_);
    out.insert(out.end(), payload_.begin(), payload_.end());
}

Bytes TAChunk::asData() const {
    Bytes out;
    out.reserve(kMaxHeaderLength + payload_.size());
    appendTo(out);
    return out;
}

namespace {
std::string fieldText(bool present, long long value) { return present ? std::to_string(value) : "n/a"; }
const char* yesNo(bool b) { return b ? "YES" : "NO"; }
}  // namespace

std::string TAChunk::description() const {
    return qsFormat(
        "<%@ %p> = {options: %d, streamId: %@, chunkPayloadLength: %@, messageType: %@, requestId: %@, "
        "isInitial: %@, isFinal: %@, isPadding:%@, payload: %@}",
        "TAChunk", static_cast<const void*>(this), int(options_), fieldText(hasStreamId(), streamId_),
        fieldText(hasChunkPayloadLength(), chunkPayloadLength_), fieldText(hasMessageType(), messageType_),
        fieldText(hasRequestId(), requestId_), yesNo(isInitialChunk()), yesNo(isFinalChunk()), yesNo(isPadding()),
        TADataDescription(payload_, payload_.empty()));
}

std::string TAChunk::chunkDescriptionFromRawData(std::span<const std::uint8_t> raw) {
    // Parsing consumes its buffer, so it runs on a copy, which has to outlive chunk because the
    // payload is a view into it.
    TAByteBuffer copy(raw);
    auto chunk = withReadBuffer(copy);
    return qsFormat("%@ (raw data: %@)", chunk ? chunk->description() : std::string("(null)"),
                    TADataDescription(raw));
}

std::string TADataDescription(std::span<const std::uint8_t> bytes, bool isNil) {
    if (isNil) return "(null)";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s = "<";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 4 == 0) s += ' ';
        s += kHex[bytes[i] >> 4];
        s += kHex[bytes[i] & 0xF];
    }
    s += '>';
    return s;
}
