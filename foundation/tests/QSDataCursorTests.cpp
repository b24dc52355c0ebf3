/*
 * Checks the functions that append big-endian values to a byte buffer and the cursor that reads
 * them back, then UTF-8 validation by itself. The tests build a buffer, put a cursor over it and
 * watch both the values and the read position. That position is the state the calls share: a
 * successful read moves it forward, a failed one leaves it where it was, and a reset returns it to
 * the start.
 */
#include <gtest/gtest.h>

#include <functional>

#include "foundation/QSDataCursor.h"
#include "foundation/QSException.h"

using namespace QSDataWriter;

namespace {

// Pairs a writer with its reader and the exact bytes between them. A round trip alone would miss
// the same byte-order mistake made on both sides.
struct IntCase {
    const char* name;
    std::function<void(Bytes&)> write;
    Bytes expected;
    std::function<long long(QSDataCursor&)> read;
    long long value;
};

TEST(QSDataCursor, IntegersAreBigEndianBothWays) {
    // Negative values appear in two's complement, so -0x12345678 becomes ED CB A9 88. The last
    // case does not fit a long long, so both sides are shifted right by one; the byte comparison
    // still covers the bit that is lost.
    const IntCase cases[] = {
        {"char", [](Bytes& d) { appendChar(d, -2); }, {0xFE}, [](QSDataCursor& c) { return c.readChar(); }, -2},
        {"uchar", [](Bytes& d) { appendUnsignedChar(d, 0xFE); }, {0xFE},
         [](QSDataCursor& c) { return c.readUnsignedChar(); }, 0xFE},
        {"short", [](Bytes& d) { appendShort(d, -2); }, {0xFF, 0xFE}, [](QSDataCursor& c) { return c.readShort(); }, -2},
        {"ushort", [](Bytes& d) { appendUnsignedShort(d, 0x1234); }, {0x12, 0x34},
         [](QSDataCursor& c) { return c.readUnsignedShort(); }, 0x1234},
        {"long", [](Bytes& d) { appendLong(d, -0x12345678); }, {0xED, 0xCB, 0xA9, 0x88},
         [](QSDataCursor& c) { return c.readLong(); }, -0x12345678},
        {"ulong", [](Bytes& d) { appendUnsignedLong(d, 0xDEADBEEF); }, {0xDE, 0xAD, 0xBE, 0xEF},
         [](QSDataCursor& c) { return c.readUnsignedLong(); }, 0xDEADBEEF},
        {"ostype", [](Bytes& d) { appendOSType(d, fourCC("TEXT")); }, {'T', 'E', 'X', 'T'},
         [](QSDataCursor& c) { return c.readOSType(); }, 0x54455854},
        {"longlong", [](Bytes& d) { appendLongLong(d, 0x0001020304050607); }, {0, 1, 2, 3, 4, 5, 6, 7},
         [](QSDataCursor& c) { return c.readLongLong(); }, 0x0001020304050607},
        {"negative longlong", [](Bytes& d) { appendLongLong(d, -2); }, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
         [](QSDataCursor& c) { return c.readLongLong(); }, -2},
        {"ulonglong halves", [](Bytes& d) { appendUnsignedLongLong(d, 0x80000001FFFFFFFFull); },
         {0x80, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF},
         [](QSDataCursor& c) { return static_cast<long long>(c.readUnsignedLongLong() >> 1); },
         static_cast<long long>(0x80000001FFFFFFFFull >> 1)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Bytes d;
        tc.write(d);
        EXPECT_EQ(d, tc.expected);
        QSDataCursor c(d);
        EXPECT_EQ(tc.read(c), tc.value);
        // Nothing left over shows that the reader took exactly the width that was written.
        EXPECT_FALSE(c.hasMoreData());
    }
}

TEST(QSDataCursor, ShortReadRaisesAndLeavesPosition) {
    Bytes d{0x01, 0x02, 0x03};
    QSDataCursor c(d);
    // Takes two of the three bytes, so the next two-byte read finds one byte and must fail without
    // using it up.
    c.readUnsignedShort();
    EXPECT_THROW(c.readUnsignedShort(), QSRangeException);
    EXPECT_EQ(c.position(), 2u);
    EXPECT_THROW(c.readLongLong(), QSRangeException);
    EXPECT_EQ(c.readUnsignedChar(), 3);
}

TEST(QSDataCursor, SkipPastEndNeverWraps) {
    Bytes d{1, 2, 3};
    QSDataCursor c(d);
    c.skip(10);
    EXPECT_FALSE(c.hasMoreData());
    EXPECT_EQ(c.bytesRemaining(), 0u);
    EXPECT_THROW(c.readUnsignedChar(), QSRangeException);
    // Past the end is an error, while exactly at the end the same call answers an empty value, as
    // the next test shows.
    EXPECT_THROW(c.readAllAsData(), QSRangeException);
    c.skip(SIZE_MAX);  // saturates instead of wrapping back into the buffer
    EXPECT_THROW(c.readUnsignedChar(), QSRangeException);
}

TEST(QSDataCursor, ReadAllAtEndIsEmptyNotAbsent) {
    Bytes d{'h', 'i'};
    QSDataCursor c(d);
    EXPECT_EQ(c.readAllAsString(), "hi");
    // The string read took both bytes, so the cursor now stands exactly at the end.
    EXPECT_EQ(c.readAllAsData(), Bytes{});
    c.reset();
    c.skip(2);
    EXPECT_EQ(c.readAllAsString(), std::string());
    // 0xC3 opens a two-byte sequence that never finishes. Invalid text answers nullopt, which
    // keeps it apart from a valid empty string.
    Bytes bad{0xC3};
    QSDataCursor b(bad);
    EXPECT_EQ(b.readAllAsString(), std::nullopt);
}

TEST(QSDataCursor, BlobsTreatEmptyAsAbsent) {
    struct Case {
        std::optional<Bytes> in;
        Bytes wire;
        std::optional<Bytes> out;
    };
    // A blob is a four-byte length and then its bytes, so {7, 8} is written as 0 0 0 2 7 8. Length
    // zero stands for both empty and absent, so an empty blob comes back as nullopt.
    const Case cases[] = {
        {std::nullopt, {0, 0, 0, 0}, std::nullopt},
        {Bytes{}, {0, 0, 0, 0}, std::nullopt},
        {Bytes{7, 8}, {0, 0, 0, 2, 7, 8}, Bytes{7, 8}},
    };
    for (const auto& tc : cases) {
        Bytes d;
        appendQSData(d, tc.in);
        EXPECT_EQ(d, tc.wire);
        QSDataCursor c(d);
        EXPECT_EQ(c.readQSData(), tc.out);
    }
    Bytes s;
    appendQSString(s, std::string());
    appendQSString(s, std::string("é"));
    QSDataCursor c(s);
    EXPECT_EQ(c.readQSString(), std::nullopt);
    // Reading the second string correctly also shows that the empty one used up just its four
    // length bytes.
    EXPECT_EQ(c.readQSString(), "é");
}

TEST(QSDataCursor, BlobLongerThanDataRaisesBeforeAllocating) {
    // The length claims 0xFFFFFFF0 bytes, almost 4 GiB, where two follow. Position 0 afterwards
    // means the four length bytes are given back as well.
    Bytes d{0xFF, 0xFF, 0xFF, 0xF0, 1, 2};
    QSDataCursor c(d);
    EXPECT_THROW(c.readQSData(), QSRangeException);
    EXPECT_EQ(c.position(), 0u);
}

TEST(QSDataCursor, GrowingBufferShowsNewBytesAfterReset) {
    auto buffer = std::make_shared<Bytes>(Bytes{1});
    QSDataCursor c{std::shared_ptr<const Bytes>(buffer)};
    // The cursor shares this buffer but keeps the end it knew when it was made. The second byte
    // stays out of reach until reset takes the new size.
    buffer->push_back(2);
    EXPECT_EQ(c.readUnsignedChar(), 1);
    EXPECT_FALSE(c.hasMoreData());
    c.reset();
    EXPECT_EQ(c.bytesRemaining(), 2u);
}

TEST(UTF8, Validation) {
    EXPECT_TRUE(isValidUTF8("plain"));
    EXPECT_TRUE(isValidUTF8("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUTF8("\xC0\xAF"));          // overlong "/"
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUTF8("\xF4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(isValidUTF8("\xE2\x82"));          // truncated
}

}  // namespace
