/*
 * Checks that what TADataWriter appends, TADataCursor reads back with the same width, sign and
 * length. The wire has no tags, so reads must follow the order of the writes exactly. The tests
 * also cover fields that are cut short, the rounding of dates to milliseconds and the way a cursor
 * trims a shared, growing buffer.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ProtocolTestSupport.h"
#include "protocol/TADataCursor.h"
#include "protocol/TADataWriter.h"

using namespace tamo::protocol_test;
using namespace TADataWriter;
using namespace std::chrono;

namespace {

TEST(TADataCursor, IdentifiersRoundTripWithTheirWidthAndSign) {
    Bytes d;
    appendTAStreamId(d, 0xFE);
    // -2 and the request id 0xFFFE are the same two bytes, FF FE. Only the reader chosen below
    // makes one signed and the other not.
    appendTAMessageTypeId(d, -2);
    appendTARequestId(d, 0xFFFE);
    appendTAMessagePayloadLength(d, 0x1234);
    appendTAChunkOptions(d, 0x80);
    appendTAServerConnectionId(d, 7);
    appendTAClientTaskId(d, -7);
    appendTAResponseId(d, 9);
    appendTAPrivateChatId(d, 10);
    appendTARankId(d, 11);
    // 0xF0 is 240, and read as a signed byte that is 240 - 256 = -16.
    appendTAUserIconId(d, 0xF0);  // written unsigned...
    appendTAErrorCode(d, 0xFFFF);
    // One width per append above, in the same order, 20 bytes in all. A field that changed its
    // size would break this sum.
    EXPECT_EQ(d.size(), 1 + 2 + 2 + 2 + 1 + 2 + 2 + 2 + 2 + 1 + 1 + 2u);
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 5), hex("FE FF FE FF FE"));

    TADataCursor c(d);
    EXPECT_EQ(c.readTAStreamId(), 0xFE);
    EXPECT_EQ(c.readTAMessageTypeId(), -2);
    EXPECT_EQ(c.readTARequestId(), 0xFFFE);
    EXPECT_EQ(c.readTAMessagePayloadLength(), 0x1234);
    EXPECT_EQ(c.readTAChunkOptions(), 0x80);
    EXPECT_EQ(c.readTAServerConnectionId(), 7);
    EXPECT_EQ(c.readTAClientTaskId(), -7);
    EXPECT_EQ(c.readTAResponseId(), 9);
    EXPECT_EQ(c.readTAPrivateChatId(), 10);
    EXPECT_EQ(c.readTARankId(), 11);
    EXPECT_EQ(c.readTAUserIconId(), -16);  // ...read signed
    EXPECT_EQ(c.readTAErrorCode(), 0xFFFF);
    EXPECT_FALSE(c.hasMoreData());
}

TEST(TADataCursor, DataFormsNilEmptyAndFullLengths) {
    Bytes d;
    appendTASmallData(d, {});
    appendTAData(d, {});
    appendTABigData(d, {});
    appendTAString(d, "");
    // More than 16 bits can count. A length cut to 16 bits would read as 70000 - 65536 = 4464.
    const Bytes big = pattern(70000);
    appendTABigData(d, big);
    appendTASmallString(d, "caf\xC3\xA9");
    appendTABigString(d, "b");
    // The four empty values leave nothing but their length fields, of 1, 2, 4 and 2 bytes.
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 9), hex("00 0000 00000000 0000"));

    TADataCursor c(d);
    // A length of zero reads as nil for data, so empty data and nil cannot be told apart after a
    // trip over the wire.
    EXPECT_EQ(c.readTASmallData(), std::nullopt);
    EXPECT_EQ(c.readTAData(), std::nullopt);
    EXPECT_EQ(c.readTABigData(), std::nullopt);
    EXPECT_EQ(c.readTAString(), "");  // strings: empty, not nil
    EXPECT_EQ(c.readTABigData(), big);  // the full 32-bit length counts
    EXPECT_EQ(c.readTASmallString(), "caf\xC3\xA9");
    EXPECT_EQ(c.readTABigString(), "b");
    EXPECT_FALSE(c.hasMoreData());
}

TEST(TADataCursor, TruncatedFieldsRaiseRangeAndKeepThePosition) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::function<void(TADataCursor&)> read;
    };
    // Some inputs end inside the length field and others after it. In the second kind the length
    // has already been read when the shortage shows, so the cursor must also step back over it.
    const Case cases[] = {
        {"data shorter than its length", hex("00 05 01 02"), [](TADataCursor& c) { c.readTAData(); }},
        {"big data claims 4 GB", hex("FF FF FF FF 01"), [](TADataCursor& c) { c.readTABigData(); }},
        {"small string cut", hex("03 41"), [](TADataCursor& c) { c.readTASmallString(); }},
        {"length field cut", hex("00"), [](TADataCursor& c) { c.readTAString(); }},
        {"varint value cut", hex("08 00 01"), [](TADataCursor& c) { c.readTAVariableInt(); }},
        {"date cut", hex("00 00 00"), [](TADataCursor& c) { c.readTADate(); }},
        {"with-max length cut", hex("10"), [](TADataCursor& c) { c.readTAStringWithMax(4096); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The leading byte moves the start to 1. A cursor that wrongly fell back to 0 would
        // otherwise look the same as one that kept its place.
        Bytes prefixed = concat({hex("AA"), k.bytes});
        TADataCursor c(prefixed);
        c.readTAUInt1();
        EXPECT_THROW(k.read(c), QSRangeException);
        EXPECT_EQ(c.position(), 1u);
    }
}

TEST(TADataCursor, DatesRoundHalvesAwayFromZero) {
    struct Case {
        std::int64_t nanoseconds;
        std::int64_t milliseconds;
    };
    // Pairs just below and exactly at the half: 1.499999 ms gives 1 and 1.5 ms gives 2. The
    // negative pair mirrors this, so -1.5 ms gives -2 and not -1.
    const Case cases[] = {
        {1'499'999, 1}, {1'500'000, 2}, {-1'499'999, -1}, {-1'500'000, -2}, {0, 0}, {999'999'999'500'000, 1'000'000'000}, {2'000'000'499'999, 2'000'000},
    };
    for (const auto& k : cases) {
        auto tp = system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(k.nanoseconds)));
        EXPECT_EQ(TADateFromTimePoint(tp).time_since_epoch().count(), k.milliseconds) << k.nanoseconds;
    }
    // 0.0625 has an exact binary form, so this is a true tie and not a value slightly off the
    // half.
    EXPECT_EQ(TADateFromSecondsSince1970(0.0625).time_since_epoch().count(), 63);  // 62.5 ms exactly
    EXPECT_EQ(TADateFromSecondsSince1970(-0.0625).time_since_epoch().count(), -63);
    EXPECT_EQ(TADateFromSecondsSince1970(-1.5).time_since_epoch().count(), -1500);
    // Infinity has no millisecond count, so it raises instead of being converted.
    EXPECT_THROW(TADateFromSecondsSince1970(std::numeric_limits<double>::infinity()), TAInternalInconsistencyException);

    // Every count a peer may send is held exactly, far past the clock's range.
    Bytes d;
    // The smallest 64-bit count of milliseconds. Turning it into nanoseconds on the way would
    // overflow, so it has to stay in milliseconds throughout.
    const TADate extreme{milliseconds(std::numeric_limits<std::int64_t>::min())};
    appendTADate(d, extreme);
    appendTADate(d, TADate{milliseconds(-1)});
    TADataCursor c(d);
    EXPECT_EQ(c.readTADate(), extreme);
    EXPECT_EQ(c.readTADate().time_since_epoch().count(), -1);
}

TEST(TADataCursor, DiscardReadDataCompactsTheGrowableBuffer) {
    auto buffer = std::make_shared<Bytes>(pattern(25));
    TADataCursor c(buffer);
    c.skip(10);
    // Removes the ten bytes read from the shared vector itself, so other holders of the buffer see
    // it shrink to 15. The position returns to 0, now the first unread byte, whose value is 10.
    c.discardReadData();
    EXPECT_EQ(buffer->size(), 15u);
    EXPECT_EQ(c.position(), 0u);
    EXPECT_EQ(c.length(), 15u);
    EXPECT_EQ(c.readTAUInt1(), 10);
    // Bytes appended afterwards show after a reset.
    buffer->push_back(0x99);
    c.reset();
    // 15 bytes kept plus the new one. The byte read above still counts, because reading alone
    // removes nothing from the buffer.
    EXPECT_EQ(c.length(), 16u);
}

}  // namespace
