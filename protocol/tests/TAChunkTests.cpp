/*
 * Checks how a byte stream is cut into chunks and how a chunk is written. Parsing takes a chunk
 * from the front of a TAByteBuffer only once all of it has arrived, and skips padding on the way.
 * The main test cuts one mixed stream in many ways and expects equal results each time. The
 * options byte comes first and its flags decide which header fields follow, which is the key to
 * reading the hex literals.
 */
#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"
#include "protocol/TAChunk.h"
#include "protocol/TAMultiplexer.h"

using namespace tamo::protocol_test;

namespace {

// What a parsed chunk is, owned, so results of different feeds compare.
struct Parsed {
    std::uint8_t options;
    std::uint8_t streamId;
    std::int16_t type;
    std::uint16_t requestId;
    Bytes payload;
    bool operator==(const Parsed&) const = default;
};

// Optional fields are read only if their flag is set, and a missing one becomes 0 so that two
// results can be compared. The payload is copied because the buffer's bytes change with later
// appends.
Parsed own(const TAChunk& c) {
    return {c.options(), c.hasStreamId() ? c.streamId() : std::uint8_t(0), c.hasMessageType() ? c.messageType() : std::int16_t(0),
            c.hasRequestId() ? c.requestId() : std::uint16_t(0), Bytes(c.payload().begin(), c.payload().end())};
}

// Feeds the stream in pieces of the given sizes (the last repeated) and
// collects every chunk as soon as it is whole.
std::vector<Parsed> feed(const Bytes& stream, std::vector<std::size_t> pieces) {
    TAByteBuffer buffer;
    std::vector<Parsed> out;
    std::size_t at = 0, i = 0;
    while (at < stream.size()) {
        // The index stops at the last size, and a piece never reaches past the end of the stream.
        // With {7, 1, 300} the pieces are 7, 1 and then 300 bytes until the rest is shorter.
        std::size_t n = std::min(pieces[std::min(i++, pieces.size() - 1)], stream.size() - at);
        buffer.append(std::span(stream).subspan(at, n));
        at += n;
        while (auto chunk = TAChunk::withReadBuffer(buffer)) out.push_back(own(*chunk));
    }
    // Left-over bytes would mean that a chunk was cut wrongly or never recognised as whole.
    EXPECT_TRUE(buffer.empty());
    return out;
}

// A stream of mixed chunks: several messages, padding, empty payloads.
Bytes mixedStream() {
    Bytes s;
    for (std::uint8_t streamId : {0, 3, 200}) {
        TAMultiplexer m;
        // The fill starts at the stream id, so a payload that ended up in another stream would
        // show.
        m.setSendBuffer(pattern(streamId == 0 ? 20 : 333, streamId));
        m.setStreamId(streamId);
        m.setOutgoingMessageType(std::int16_t(1200 + streamId));
        m.setRequestId(streamId);
        // Each call appends one chunk to the stream, and false ends the message.
        while (m.appendNextChunk(s)) {
        }
        // 0x12 is the padding flag 0x02 plus the length flag 0x10, so a two-byte length of 3
        // follows.
        s.insert(s.end(), {0x12, 0x00, 0x03, 1, 2, 3});  // padding with payload
        s.insert(s.end(), {0x02});                        // padding, header only
    }
    s.insert(s.end(), {0xD1, 0x00, 0x00, 0x00, 0x00});  // unused flag 0x01, empty payload
    return s;
}

TEST(TAChunk, OneByteAtATimeOrSplitAnywhereYieldsTheSameChunks) {
    const Bytes stream = mixedStream();
    const auto whole = feed(stream, {stream.size()});
    // The parser swallows padding, so the six padding chunks do not count towards these ten.
    ASSERT_EQ(whole.size(), 3 + 3 + 3 + 1u);
    EXPECT_EQ(feed(stream, {1}), whole);
    EXPECT_EQ(feed(stream, {7, 1, 300}), whole);
    // Tries each inner position, so the cut falls within headers, length fields and payloads
    // alike.
    for (std::size_t split = 1; split < stream.size(); ++split) {
        ASSERT_EQ(feed(stream, {split, stream.size()}), whole) << "split at " << split;
    }
}

TEST(TAChunk, PartialChunkStaysUntilTheRestArrives) {
    // 0x30 promises a stream id and a length. The id 5 is there but the length is not, so the
    // chunk cannot be sized yet.
    TAByteBuffer buffer(hex("30 05"));
    EXPECT_FALSE(TAChunk::withReadBuffer(buffer));
    EXPECT_EQ(buffer.length(), 2u);
    buffer.append(hex("00 02 AA"));
    EXPECT_FALSE(TAChunk::withReadBuffer(buffer));
    // The length says 2 and one payload byte is there. Nothing is consumed, so the next attempt
    // starts again at the options byte.
    EXPECT_EQ(buffer.length(), 5u);
    buffer.append(hex("BB"));
    auto chunk = TAChunk::withReadBuffer(buffer);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->streamId(), 5);
    EXPECT_EQ(own(*chunk).payload, hex("AA BB"));
    EXPECT_TRUE(buffer.empty());
}

TEST(TAChunk, Padding) {
    // Padding then a whole chunk: both go, the second is answered.
    TAByteBuffer buffer(hex("12 00 03 01 02 03  C8 01 32"));
    auto chunk = TAChunk::withReadBuffer(buffer);
    ASSERT_TRUE(chunk);
    // Six bytes of padding are passed over, then C8 announces a message type and 01 32 is 306.
    EXPECT_EQ(chunk->messageType(), 306);
    EXPECT_TRUE(buffer.empty());

    // Padding followed by nothing: nothing answered, the padding is gone.
    TAByteBuffer alone(hex("12 00 03 01 02 03"));
    EXPECT_FALSE(TAChunk::withReadBuffer(alone));
    EXPECT_TRUE(alone.empty());

    // Padding whose payload has not all arrived: nothing consumed.
    TAByteBuffer cut(hex("12 00 03 01 02"));
    EXPECT_FALSE(TAChunk::withReadBuffer(cut));
    EXPECT_EQ(cut.length(), 5u);
}

TEST(TAChunk, ZeroLengthPayloadAndUnusedFlag) {
    TAByteBuffer buffer(hex("11 00 00  C8 00 64"));
    auto chunk = TAChunk::withReadBuffer(buffer);
    ASSERT_TRUE(chunk);
    EXPECT_TRUE(chunk->hasChunkPayloadLength());
    EXPECT_TRUE(chunk->payload().empty());
    EXPECT_EQ(buffer.length(), 3u) << "the three header bytes are consumed, the next chunk kept";
    chunk = TAChunk::withReadBuffer(buffer);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->messageType(), 100);
    EXPECT_FALSE(TAChunk::withReadBuffer(buffer));
}

TEST(TAChunk, EncodingWritesOnlyFlaggedFields) {
    TAChunk c;
    const Bytes payload = hex("01 02 03");
    // The flags add up as 0x40 + 0x20 + 0x10 = 0x70. The header is then options, stream id and
    // two-byte length. The request id set below is left out as well, having no flag.
    c.setOptions(TAChunk::kFinalChunk | TAChunk::kHasStreamId | TAChunk::kHasPayloadLength);
    c.setStreamId(9);
    c.setMessageType(1200);  // not flagged: not written
    c.setRequestId(4);
    c.setPayload(payload);
    EXPECT_EQ(c.asData(), hex("70 09 00 03 01 02 03"));
}

TEST(TAChunk, Descriptions) {
    // DC is 220, or 0x80 + 0x40 + 0x10 + 0x08 + 0x04: initial, final, length, type and request id.
    // The fields follow in that order: 00 02, 01 32 and 00 07. Flag 0x20 is not set, hence the
    // stream id n/a.
    const Bytes raw = hex("DC 00 02 01 32 00 07 AB CD");
    TAByteBuffer buffer(raw);
    auto chunk = TAChunk::withReadBuffer(buffer);
    ASSERT_TRUE(chunk);
    std::string d = chunk->description();
    EXPECT_NE(d.find("= {options: 220, streamId: n/a, chunkPayloadLength: 2, messageType: 306, requestId: 7, "
                     "isInitial: YES, isFinal: YES, isPadding:NO, payload: <abcd>}"),
              std::string::npos)
        << d;
    // A find limited to position 0 is a prefix test. The address after it differs from run to run.
    EXPECT_EQ(d.rfind("<TAChunk 0x", 0), 0u) << d;
    std::string raw_d = TAChunk::chunkDescriptionFromRawData(raw);
    EXPECT_NE(raw_d.find("(raw data: <dc000201 320007ab cd>)"), std::string::npos) << raw_d;
    // Bytes that do not make a whole chunk still get a description, with (null) in place of the
    // chunk.
    EXPECT_EQ(TAChunk::chunkDescriptionFromRawData(hex("30 05")), "(null) (raw data: <3005>)");
}

}  // namespace
