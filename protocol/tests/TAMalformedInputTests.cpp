// Known-good input, cut short and with bits flipped: the chunk parser and
// every message class built into the program must answer a value or refuse
// the input, never crash or let an exception out.
#include <gtest/gtest.h>

#include <map>

#include "ProtocolTestSupport.h"
#include "protocol/TAChunk.h"
#include "protocol/TAConflictDescriptor.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAFileItem.h"
#include "protocol/TAMessageFactory.h"
#include "protocol/tests/RecordsTestSupport.h"

using namespace tamo::protocol_test;
using tamo::records_test::taString;

namespace {

// Each variant of `good`: every prefix, and every byte with one bit flipped
// and set to 00 and FF.
std::vector<Bytes> mutations(const Bytes& good) {
    // An input of n bytes gives 4n variants: n prefixes, from empty to one byte short, and three
    // changed copies for each byte. A copy can equal the input where the byte already was 00 or
    // FF.
    std::vector<Bytes> out;
    for (std::size_t n = 0; n < good.size(); ++n) out.emplace_back(good.begin(), good.begin() + std::ptrdiff_t(n));
    for (std::size_t i = 0; i < good.size(); ++i) {
        // The flipped bit moves with the position, so byte 0 loses or gains bit 0 and byte 9 bit
        // 1. Over eight neighbouring bytes each bit position is tried once.
        for (std::uint8_t v : {std::uint8_t(good[i] ^ (1u << (i % 8))), std::uint8_t(0), std::uint8_t(0xFF)}) {
            Bytes m = good;
            m[i] = v;
            out.push_back(std::move(m));
        }
    }
    return out;
}

// Takes chunks off the front of a buffer until the parser gives none, which happens at the end of
// the data or at a chunk it cannot complete.
std::vector<Bytes> chunksOf(const Bytes& stream) {
    TAByteBuffer buffer(stream);
    std::vector<Bytes> out;
    while (auto c = TAChunk::withReadBuffer(buffer)) out.push_back(c->asData());
    return out;
}

TEST(TAMalformedInput, ChunkStreamsCutOrCorrupted) {
    Bytes stream;
    // Two messages of 150 bytes, with different stream ids, are appended one after the other to
    // the same stream.
    for (std::uint8_t sid : {0, 7}) {
        TAMultiplexer m;
        m.setSendBuffer(pattern(150, sid));
        m.setStreamId(sid);
        m.setOutgoingMessageType(1381);
        m.setRequestId(12);
        // The call does the work in the condition: it appends one chunk and answers false when the
        // message has no more to send.
        while (m.appendNextChunk(stream)) {
        }
    }
    const auto whole = chunksOf(stream);
    // The exact count guards the test itself: with the payloads split over four chunks, cuts fall
    // between chunks as well as inside them.
    ASSERT_EQ(whole.size(), 4u);

    for (std::size_t n = 0; n <= stream.size(); ++n) {
        auto got = chunksOf(Bytes(stream.begin(), stream.begin() + std::ptrdiff_t(n)));
        // This must come before the comparison. std::equal with three iterators reads as many
        // chunks from whole as got holds, and would run past its end if got were longer.
        ASSERT_LE(got.size(), whole.size());
        ASSERT_TRUE(std::equal(got.begin(), got.end(), whole.begin())) << "a cut stream yields a prefix, at " << n;
    }
    for (const auto& bad : mutations(stream)) {
        TAByteBuffer buffer(bad);
        std::size_t consumed = 0;
        while (auto c = TAChunk::withReadBuffer(buffer)) {
            consumed += c->asData().size();
            // A new multiplexer for each chunk means that a damaged chunk is handled without state
            // from the ones before it.
            auto m = std::make_shared<TAMultiplexer>();
            m->processChunk(*c);
        }
        // The parser may drop bytes it refuses, but the chunks it returns and the bytes still
        // buffered can never add up to more than it was given.
        EXPECT_LE(consumed + buffer.length(), bad.size());
    }
}

// A payload each class decodes, by type: where the corruptions start from.
std::map<std::int16_t, Bytes> goodPayloads() {
    // One small record serves several types below, both as a whole payload and after a path.
    auto item = TAFileItem::item();
    item->setFileName("x.txt");
    item->setNodeType(TANodeTypeMacFile);
    const Bytes record = *item->asData();

    // The same file information stands for both sides of the conflict; decoding needs no
    // difference between them.
    auto info = std::make_shared<TAFileInfo>();
    info->setNodeType(TANodeTypeMacFile);
    info->setFileName("x.txt");
    auto conflict = TAConflictDescriptor::descriptor();
    conflict->setLocalPath("/Users/me/x.txt");
    conflict->setLocalFileInfo(info);
    conflict->setRemotePath("/Data/x.txt");
    conflict->setRemoteFileInfo(info);
    Bytes conflicts;
    TADataWriter::appendTAData(conflicts, conflict->toData());

    const Bytes copy = concat({hex("00 02"), taString("/Users/me/a"), taString("/Users/me/b"), taString("/D")});
    const Bytes info1380 = concat({taString("/D/x.txt"), hex("FF BF FF FF")});
    const Bytes set1390 = concat({taString("/D/x.txt"), record});
    // The keys are message types. A class in the factory's table needs an entry here, or the test
    // that walks the table fails for it. Empty payloads are valid starting points too, but have no
    // variants.
    return {
        {0, hex("01 02 03")},
        {100, {}},
        {200, {}},
        {300, hex("00 05")},
        {301, concat({hex("00 05"), taString("Could not do that.")})},
        {302, hex("32")},
        {303, hex("00 05")},
        {305, concat({taString("/D/a"), taString("Could not read file.")})},
        {306, hex("00 00 01 8B CF E5 68 7B 00 00 01 8B CF E5 68 80")},
        {1200, concat({taString("/D"), hex("C0 00 00 00")})},
        {1220, hex("00 00 00 20 00 00 00 02 00 00 00 07 00 00 00 09")},
        {1221, hex("00 00 00 20 00 00 00 02 00 00 00 07 00 04 89 50 4E 47 00 00 00 09 00 01 AA")},
        {1285, hex("01 2A")},
        {1346, concat({taString("/D/old"), hex("03"), bytesFromString("new")})},
        {1360, concat({hex("00 02"), taString("/D/a"), taString("/D/b"), hex("01")})},
        {1361, concat({hex("00 01"), taString("/D/a"), taString("/E"), hex("00")})},
        {1362, copy},
        {1380, info1380},
        {1381, record},
        {1382, taString("/D/x.txt")},
        {1383, concat({taString("/D/x.txt"), record})},
        {1385, info1380},
        {1386, taString("/D")},
        {1387, hex("02 01 00")},
        {1390, set1390},
        {1395, set1390},
        {1400, taString("/D/new")},
        {1420, concat({hex("00 02"), taString("/D/a"), taString("/D/b")})},
        {1455, copy},
        {1460, hex("80 00 02 00 02 2F 61 08 00 00 00 00 00 01 11 70 00 02 2F 62 01 05")},
        {1465, hex("08 00 00 00 00 00 00 01 2C")},
        {1466, hex("08 00 00 00 00 01 00 00 00")},
        {1480, concat({hex("00 01"), taString("/D/x")})},
        {2005, concat({hex("00 00 00 01"), taString("kMDItemFSSize > 1000"), hex("00 00 00 01"), taString("/D")})},
        {2006, concat({hex("00 00 00 07 00 00 00 00 01"), taString(stringFromBytes(record)), taString("/D/x.txt")})},
        {2008, hex("00 00 00 07")},
        {5000, concat({taString("/Boot/home/me"), taString("/Boot"), hex("00 00 10 58")})},
        {5100, hex("00 00 00 02")},
        {5110, conflicts},
    };
}

// Every decoder, asked directly (initWithType would hide what escapes it),
// answers true or false for every corruption of a payload it decodes:
// nothing, not even a standard exception, gets out.
TEST(TAMalformedInput, EveryMessageClassRefusesOrDecodesCorruptPayloads) {
    const auto good = goodPayloads();
    const auto& all = TAMessageFactory::allClasses().table();
    std::vector<TAMessageClass> rows(all.begin(), all.end());
    // The table does not list the fallback class, so it is fetched through a type without a class.
    // The row's own type is used for the lookup below, and 4242 is not a key there.
    rows.push_back(TAMessageFactory::allClasses().classForType(4242));  // TAUnknownMessage
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto seed = good.find(row.type);
        ASSERT_NE(seed, good.end()) << "no payload to start from";
        // If the starting payload were refused already, its variants would mostly be refused at
        // the same place and the rest of the decoder would go untested.
        ASSERT_TRUE(row.make()->deserialize(seed->second, row.type)) << "the starting payload must decode";
        for (const auto& payload : mutations(seed->second)) {
            try {
                // Each variant gets a new message, so nothing is left over from the previous
                // decode. The answer is ignored because a changed byte can still form a valid
                // payload.
                row.make()->deserialize(payload, row.type);
            } catch (const std::exception& e) {
                // This ends the whole test at the first escaping exception; the trace above names
                // the class.
                FAIL() << "exception escaped the decode: " << e.what();
            }
        }
    }
}

// The application's map decodes the good payload of each of its types, and
// answers a message or nothing for every corruption of it.
TEST(TAMalformedInput, ClientTypeMapDecodesOrRefuses) {
    const auto good = goodPayloads();
    for (const auto& row : TAClientMessageFactory::shared().table()) {
        SCOPED_TRACE(row.name);
        // at() throws for a type without a payload, so a gap in the map fails the test instead of
        // passing unnoticed.
        const Bytes& payload = good.at(row.type);
        // The good payload has to yield a message first; otherwise a map that refused everything
        // would pass the loop below.
        EXPECT_NE(TAClientMessageFactory::messageWithType(row.type, payload), nullptr);
        // The results are dropped on purpose: this loop fails if an exception comes out of the
        // call.
        for (const auto& bad : mutations(payload)) TAClientMessageFactory::messageWithType(row.type, bad);
    }
}

}  // namespace
