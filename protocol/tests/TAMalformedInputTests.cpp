// Known-good input, cut short and with bits flipped: the chunk parser and
// every message class built into the program must answer a value or refuse
// the input, never crash or let an exception out.
#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"
#include "protocol/TAChunk.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAMessageClassRegistry.h"
#include "protocol/TAMessageFactory.h"

using namespace tamo::protocol_test;

namespace {

// Each variant of `good`: every prefix, and every byte with one bit flipped
// and set to 00 and FF.
std::vector<Bytes> mutations(const Bytes& good) {
    std::vector<Bytes> out;
    for (std::size_t n = 0; n < good.size(); ++n) out.emplace_back(good.begin(), good.begin() + std::ptrdiff_t(n));
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (std::uint8_t v : {std::uint8_t(good[i] ^ (1u << (i % 8))), std::uint8_t(0), std::uint8_t(0xFF)}) {
            Bytes m = good;
            m[i] = v;
            out.push_back(std::move(m));
        }
    }
    return out;
}

std::vector<Bytes> chunksOf(const Bytes& stream) {
    TAByteBuffer buffer(stream);
    std::vector<Bytes> out;
    while (auto c = TAChunk::withReadBuffer(buffer)) out.push_back(c->asData());
    return out;
}

TEST(TAMalformedInput, ChunkStreamsCutOrCorrupted) {
    Bytes stream;
    for (std::uint8_t sid : {0, 7}) {
        TAMultiplexer m;
        m.setSendBuffer(pattern(150, sid));
        m.setStreamId(sid);
        m.setOutgoingMessageType(1381);
        m.setRequestId(12);
        while (m.appendNextChunk(stream)) {
        }
    }
    const auto whole = chunksOf(stream);
    ASSERT_EQ(whole.size(), 4u);

    for (std::size_t n = 0; n <= stream.size(); ++n) {
        auto got = chunksOf(Bytes(stream.begin(), stream.begin() + std::ptrdiff_t(n)));
        ASSERT_LE(got.size(), whole.size());
        ASSERT_TRUE(std::equal(got.begin(), got.end(), whole.begin())) << "a cut stream yields a prefix, at " << n;
    }
    for (const auto& bad : mutations(stream)) {
        TAByteBuffer buffer(bad);
        std::size_t consumed = 0;
        while (auto c = TAChunk::withReadBuffer(buffer)) {
            consumed += c->asData().size();
            auto m = std::make_shared<TAMultiplexer>();
            m->processChunk(*c);
        }
        EXPECT_LE(consumed + buffer.length(), bad.size());
    }
}

// A payload that decodes for the class, where one is easy to make.
Bytes seedFor(const TAMessageClass& cls) {
    try {
        auto m = cls.make();
        Bytes payload = m->serialize();
        if (!payload.empty()) return payload;
    } catch (const TAException&) {
        // Some classes gather their values when they serialize; fall back.
    }
    Bytes generic;
    TADataWriter::appendTARequestId(generic, 5);
    TADataWriter::appendTAString(generic, "/Macintosh HD/Users/me");
    TADataWriter::appendTAVariableInt(generic, 70000);
    TADataWriter::appendTAString(generic, "notes.txt");
    return generic;
}

TEST(TAMalformedInput, EveryMessageClassRefusesOrDecodesCorruptPayloads) {
    auto& registry = TAMessageClassRegistry::shared();
    const auto names = registry.classNames();
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const TAMessageClass& cls = *registry.classNamed(name);
        for (const auto& payload : mutations(seedFor(cls))) {
            auto m = cls.make();
            try {
                m->initWithType(cls.type, payload);
            } catch (const std::exception& e) {
                FAIL() << "exception escaped the decode: " << e.what();
            }
        }
    }
}

TEST(TAMalformedInput, ClientTypeMapNeverThrows) {
    const Bytes payload = hex("00 05 00 04 2F 41 2F 42 08 FF FF FF FF FF FF FF FF");
    for (const auto& entry : TAClientMessageFactory::shared().table()) {
        for (const auto& bad : mutations(payload)) {
            EXPECT_NO_THROW(TAClientMessageFactory::messageWithType(entry.type, bad)) << entry.type;
        }
    }
}

}  // namespace
