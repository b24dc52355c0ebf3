/*
 * Checks the byte queue that incoming and outgoing data pass through: bytes are appended at the
 * end and consumed from the front. The front can also take bytes back. The storage is reused as
 * space frees up, so the tests look for lost or reordered bytes and for growth without limit.
 */
#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"
#include "foundation/QSException.h"
#include "protocol/TAByteBuffer.h"

using namespace tamo::protocol_test;

namespace {

TEST(TAByteBuffer, PopDataOfLength) {
    TAByteBuffer b(pattern(300));
    auto first = b.popDataOfLength(128);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, pattern(128));
    EXPECT_EQ(b.length(), 172u);

    // Asking for more than there is yields what is left, here 100 of 128 bytes. Only an empty
    // buffer answers nullopt.
    TAByteBuffer small(pattern(100));
    EXPECT_EQ(small.popDataOfLength(128), pattern(100));
    EXPECT_TRUE(small.empty());
    EXPECT_EQ(small.popDataOfLength(128), std::nullopt);
}

TEST(TAByteBuffer, UnPopAndDiscardKeepTheOrder) {
    TAByteBuffer b(pattern(10));
    b.discardFirstBytes(4);
    b.unPopData(hex("AA BB"));  // fits in the consumed front
    EXPECT_EQ(b.toBytes(), concat({hex("AA BB"), pattern(6, 4)}));
    b.unPopData(pattern(20, 0x40));  // does not: the content moves
    EXPECT_EQ(b.toBytes(), concat({pattern(20, 0x40), hex("AA BB"), pattern(6, 4)}));
    // One byte too many raises, while discarding exactly the whole length is allowed.
    EXPECT_THROW(b.discardFirstBytes(b.length() + 1), TAInternalInconsistencyException);
    b.discardFirstBytes(b.length());
    EXPECT_TRUE(b.empty());
}

TEST(TAByteBuffer, ReuseNeverLosesOrReordersBytes) {
    // Interleaved appends, direct writes and consumption across many
    // compactions: what comes out is exactly what went in.
    TAByteBuffer b;
    Bytes expected, consumed;
    std::uint8_t next = 0;
    for (int round = 0; round < 500; ++round) {
        // Sizes run from 1 to 700 in a scattered order, so appends meet the free space in many
        // different states.
        std::size_t n = (round * 37) % 700 + 1;
        if (round % 3 == 0) {
            // The room may be larger than asked for. Bytes written there count only once didAppend
            // commits them.
            auto room = b.prepareAppend(n);
            ASSERT_GE(room.size(), n);
            for (std::size_t i = 0; i < n; ++i) room[i] = next++;
            b.didAppend(n);
        } else {
            Bytes piece(n);
            for (auto& x : piece) x = next++;
            b.append(piece);
        }
        // May ask for 0 bytes or for more than the buffer holds.
        auto view = b.popSpan((round * 53) % 900);
        // Copied at once, since the view points into storage that the next append may move or
        // overwrite.
        consumed.insert(consumed.end(), view.begin(), view.end());
    }
    auto rest = b.bytes();
    consumed.insert(consumed.end(), rest.begin(), rest.end());
    // The written values wrap after 255, and the index is cut to a byte in the same way.
    for (std::size_t i = 0; i < consumed.size(); ++i) ASSERT_EQ(consumed[i], std::uint8_t(i)) << i;
    EXPECT_LE(b.capacity(), 16384u) << "steady use must not keep growing the storage";
}

}  // namespace
