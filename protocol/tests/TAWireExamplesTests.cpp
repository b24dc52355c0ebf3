// Every worked byte example of the wire as one table: each row gives the
// bytes and checks that our encoder produces them or our decoder reads them
// as stated.
#include <gtest/gtest.h>

#include <functional>

#include "ProtocolTestSupport.h"
#include "protocol/TAChunk.h"
#include "protocol/TADataCursor.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAMultiplexer.h"

using namespace tamo::protocol_test;
using namespace TADataWriter;

namespace {

// One row of the table. The check gets the row's own bytes and decides the direction: it compares
// them with what an encoder writes or feeds them to a decoder.
struct WireExample {
    const char* name;
    Bytes bytes;
    std::function<void(const Bytes&)> check;
};

Bytes written(const std::function<void(Bytes&)>& write) {
    Bytes b;
    write(b);
    return b;
}

// Turns a writing function into a check that its output equals the row's bytes. The writer is
// captured by value because the check is stored in the table and outlives this call.
std::function<void(const Bytes&)> encodes(std::function<void(Bytes&)> write) {
    return [write](const Bytes& expected) { EXPECT_EQ(written(write), expected); };
}

// The second condition makes sure the field uses up all of the row's bytes, so a wrong length
// cannot pass by luck of the value.
std::function<void(const Bytes&)> readsVariableInt(std::uint64_t value) {
    return [value](const Bytes& bytes) {
        TADataCursor c(bytes);
        EXPECT_EQ(c.readTAVariableInt(), value);
        EXPECT_FALSE(c.hasMoreData());
    };
}

// Chunks the multiplexer cuts from a send buffer, concatenated.
Bytes multiplexed(std::size_t length, std::uint8_t streamId, std::int16_t type, std::uint16_t requestId) {
    TAMultiplexer m;
    m.setSendBuffer(pattern(length));
    m.setStreamId(streamId);
    m.setOutgoingMessageType(type);
    m.setRequestId(requestId);
    Bytes out;
    // Each call appends one chunk to out until it returns false. A send buffer of length 0 still
    // gives one chunk, so the loop also serves the rows with an empty payload.
    while (m.appendNextChunk(out)) {
    }
    return out;
}

// A failed read must put the cursor back. Position 0 shows that not even the length byte has been
// used up.
std::function<void(const Bytes&)> raisesRange(std::function<void(TADataCursor&)> read) {
    return [read](const Bytes& bytes) {
        TADataCursor c(bytes);
        EXPECT_THROW(read(c), QSRangeException);
        EXPECT_EQ(c.position(), 0u);
    };
}

TEST(TAWireExamples, EveryWorkedExampleHolds) {
    const Bytes payload16 = pattern(16, 0xA0);
    // The encoder writes 255 in one byte and 256 in eight, while the decoder also accepts lengths
    // 0 and 2; a length of 9 would not fit 64 bits. The 300 bytes are cut into 128 + 128 + 44. The
    // first chunk carries stream, length, type and request id, the later ones only stream and
    // length: 00 80 is 128 and 00 2C is 44. The third pattern starts at 0 again because its offset
    // of 256 wraps in a byte.
    const WireExample examples[] = {
        {"varint 0", hex("01 00"), encodes([](Bytes& d) { appendTAVariableInt(d, 0); })},
        {"varint 255", hex("01 FF"), encodes([](Bytes& d) { appendTAVariableInt(d, 255); })},
        {"varint 256", hex("08 00 00 00 00 00 00 01 00"), encodes([](Bytes& d) { appendTAVariableInt(d, 256); })},
        {"varint read 00", hex("00"), readsVariableInt(0)},
        {"varint read 02 01 00", hex("02 01 00"), readsVariableInt(256)},
        {"varint read eight bytes", hex("08 01 02 03 04 05 06 07 08"), readsVariableInt(0x0102030405060708ull)},
        {"varint length 9", hex("09 00 00 00 00 00 00 00 00 00"), raisesRange([](TADataCursor& c) { c.readTAVariableInt(); })},
        {"nil date", hex("00 00 00 00 00 00 00 00"), encodes([](Bytes& d) { appendTADate(d, std::nullopt); })},
        {"date read 0 is the epoch", hex("00 00 00 00 00 00 00 00"),
         [](const Bytes& b) {
             TADataCursor c(b);
             // A missing date is written as the same eight zero bytes, so it reads back as the
             // epoch and not as missing.
             EXPECT_EQ(c.readTADate(), TADate{});
         }},
        {"23-byte chunk", concat({hex("DC 00 10 01 32 00 07"), payload16}),
         [&](const Bytes& b) {
             // 7 bytes of header and 16 of payload make the 23. After the first byte come the
             // length 00 10, the type 01 32, which is 306, and the request id 00 07; there is no
             // stream byte.
             TAByteBuffer buffer(b);
             auto chunk = TAChunk::withReadBuffer(buffer);
             ASSERT_TRUE(chunk);
             EXPECT_TRUE(chunk->isInitialChunk() && chunk->isFinalChunk());
             EXPECT_FALSE(chunk->hasStreamId());
             EXPECT_EQ(chunk->chunkPayloadLength(), 16);
             EXPECT_EQ(chunk->messageType(), 306);
             EXPECT_EQ(chunk->requestId(), 7);
             EXPECT_EQ(Bytes(chunk->payload().begin(), chunk->payload().end()), payload16);
             // The chunk is taken out of the buffer whole, yet its payload can still be read and
             // asData still gives back the row's bytes.
             EXPECT_TRUE(buffer.empty());
             EXPECT_EQ(chunk->asData(), b);
         }},
        {"300 bytes, stream 5, type 1200, request 9",
         concat({hex("BC 05 00 80 04 B0 00 09"), pattern(128), hex("30 05 00 80"), pattern(128, 128),
                 hex("70 05 00 2C"), pattern(44, 0)}),
         [](const Bytes& b) { EXPECT_EQ(multiplexed(300, 5, 1200, 9), b); }},
        {"empty buffer, stream 5, type 100, request 9", hex("EC 05 00 64 00 09"),
         [](const Bytes& b) { EXPECT_EQ(multiplexed(0, 5, 100, 9), b); }},
        {"request 0 has no request id flag", hex("C8 00 64"),
         [](const Bytes& b) { EXPECT_EQ(multiplexed(0, 0, 100, 0), b); }},
    };
    for (const auto& example : examples) {
        SCOPED_TRACE(example.name);
        example.check(example.bytes);
    }
}

// The string limits of the field encodings and the texts they raise.
TEST(TAWireExamples, StringLimitsAndTheirTexts) {
    const std::string reason = kTAInvalidEncodingReason;
    // A field encoding and the longest content it can hold, in bytes.
    struct Limit {
        const char* name;
        std::function<void(Bytes&, const std::string&)> write;
        std::size_t largest;
    };
    const Limit limits[] = {
        {"small string", [](Bytes& d, const std::string& s) { appendTASmallString(d, s); }, 255},
        {"string", [](Bytes& d, const std::string& s) { appendTAString(d, s); }, 65535},
        {"small data", [](Bytes& d, const std::string& s) { appendTASmallData(d, bytesFromString(s)); }, 255},
        {"data", [](Bytes& d, const std::string& s) { appendTAData(d, bytesFromString(s)); }, 65535},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.name);
        // The byte put in first shows that a field is appended to what is there and does not
        // replace it.
        Bytes d{0xEE};
        limit.write(d, std::string(limit.largest, 'x'));
        // 1 byte was there before, and the length prefix has 1 byte for the small forms and 2 for
        // the others: 1 + 1 + 255 = 257, or 1 + 2 + 65535 = 65538.
        EXPECT_EQ(d.size(), 1 + (limit.largest == 255 ? 1 : 2) + limit.largest);
        Bytes before = d;
        try {
            // One byte more than the prefix can count. It must raise before the prefix is written,
            // since a caller that catches the exception goes on with the same buffer.
            limit.write(d, std::string(limit.largest + 1, 'x'));
            // Records the failure without leaving the test, so the remaining encodings are still
            // tried.
            ADD_FAILURE() << "no exception";
        } catch (const TAInternalInconsistencyException& e) {
            EXPECT_EQ(e.reason(), reason);
        }
        EXPECT_EQ(d, before) << "nothing of the refused field is appended";
    }

    // Byte limits, not characters: 128 two-byte letters pass 255 bytes.
    std::string accented;
    for (int i = 0; i < 128; ++i) accented += "\xC3\xA9";
    Bytes d;
    EXPECT_THROW(appendTASmallString(d, accented), TAInternalInconsistencyException);

    // A field to read and the exact text of the exception it must raise.
    struct ReadCase {
        const char* name;
        Bytes bytes;
        std::function<void(TADataCursor&)> read;
        const char* reason;  // nullptr: reads fine
    };
    // The lengths are 0x1000 and 0x1001, the largest that a maximum of 4096 admits and the first
    // that it refuses.
    const Bytes s4096 = concat({hex("10 00"), Bytes(4096, 'a')});
    const Bytes s4097 = concat({hex("10 01"), Bytes(4097, 'a')});
    // An empty field reads as an empty string through readTAString, but the NonNull forms refuse
    // it. C3 opens a two-byte letter and 28 cannot continue it: plain reading answers with no
    // value, while the form with a maximum raises. That form reports an overlong field under the
    // name readTAStringWithMax.
    const ReadCase reads[] = {
        {"empty via readTAString", hex("00 00"), [](TADataCursor& c) { EXPECT_EQ(c.readTAString(), ""); }, nullptr},
        {"empty via NonNull", hex("00 00"), [](TADataCursor& c) { c.readTAStringNonNull(); },
         "Invalid data. (-readTAStringNotNull encountered null value)"},
        {"empty via SmallNonNull", hex("00"), [](TADataCursor& c) { c.readTASmallStringNonNull(); },
         "Invalid data. (-readTASmallStringNotNull encountered null value)"},
        {"empty via NonNullWithMax", hex("00 00"), [](TADataCursor& c) { c.readTAStringNonNullWithMax(4096); },
         "Invalid data. (-readTAStringNonNullWithMax encountered null value)"},
        {"4096 with max 4096", s4096, [](TADataCursor& c) { EXPECT_EQ(c.readTAStringWithMax(4096)->size(), 4096u); },
         nullptr},
        {"4097 with max 4096", s4097, [](TADataCursor& c) { c.readTAStringWithMax(4096); },
         "Invalid data. (-readTAStringWithMax: got overlong data)"},
        {"4097 with NonNull max 4096", s4097, [](TADataCursor& c) { c.readTAStringNonNullWithMax(4096); },
         "Invalid data. (-readTAStringWithMax: got overlong data)"},
        {"invalid UTF-8 with NonNull max", hex("00 02 C3 28"),
         [](TADataCursor& c) { c.readTAStringNonNullWithMax(4096); },
         "Invalid data. (-readTAStringNonNullWithMax: got invalid UTF-8)"},
        {"invalid UTF-8 reads nil", hex("00 02 C3 28"), [](TADataCursor& c) { EXPECT_EQ(c.readTAString(), std::nullopt); },
         nullptr},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        TADataCursor c(r.bytes);
        // A row that reads fine has its checks inside read. The position is not compared, because
        // a successful read moves it past the field.
        if (!r.reason) {
            r.read(c);
            continue;
        }
        try {
            r.read(c);
            ADD_FAILURE() << "no exception";
        } catch (const TADataCursorInvalidDataException& e) {
            // The text is compared word for word, including the spelling NotNull where the method
            // is called NonNull, so the two must not be made alike on one side only.
            EXPECT_EQ(e.reason(), r.reason);
            EXPECT_EQ(e.name(), "TADataCursorInvalidDataException");
        }
        EXPECT_EQ(c.position(), 0u) << "a refused field leaves the position before its length";
    }
}

}  // namespace
