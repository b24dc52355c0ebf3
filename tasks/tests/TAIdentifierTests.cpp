/*
 * Exercises the bookkeeping behind multiplexed messages without a connection: the request
 * identifier tables, the stream identifier allocator and the queue that picks the next stream to
 * send. Both kinds of identifier count upwards, wrap at the end of their range, skip what is still
 * held and answer 0 when nothing is free. The queue cases use named dummy streams and compare the
 * order in which they are served as a string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tasks/TAIdentifierAllocators.h"
#include "tasks/TAOutgoingQueue.h"

namespace {

TEST(TARequestIdTable, ClientIdsCountUpWrapAndSkipThoseInUse) {
    TARequestIdTable<int> table(kClientRequestIdRange);
    EXPECT_EQ(table.allocate(0), 1);
    EXPECT_EQ(table.allocate(0), 2);
    EXPECT_EQ(table.allocate(0), 3);
    table.release(2);
    // A released identifier comes back only when the counter reaches it.
    EXPECT_EQ(table.allocate(0), 4);
    // Releasing at once leaves just 1, 3 and 4 held when the counter reaches the top of the range.
    for (int rid = 5; rid <= 0x7FFF; ++rid) {
        ASSERT_EQ(table.allocate(0), rid);
        table.release(static_cast<std::uint16_t>(rid));
    }
    // Wrapped: 1 and 3 are still in use, 2 is free.
    EXPECT_EQ(table.allocate(0), 2);
    // 3 and 4 are still held, so the search passes over both.
    EXPECT_EQ(table.allocate(0), 5);
}

TEST(TARequestIdTable, AgentIdsRunFrom8001To0xFFFEAndWrap) {
    TARequestIdTable<int> table(kServerRequestIdRange);
    EXPECT_EQ(table.allocate(0), 0x8001);
    for (int rid = 0x8002; rid <= 0xFFFE; ++rid) ASSERT_EQ(table.allocate(0), rid);
    // 0xFFFE - 0x8001 + 1 = 0x7FFE identifiers.
    EXPECT_EQ(table.size(), 0x7FFEu);
    // Exhausted: no identifier rather than 0 going out as one.
    EXPECT_EQ(table.allocate(0), 0);
    // With a single identifier free, the search has to find it wherever the counter stands.
    table.release(0x9000);
    EXPECT_EQ(table.allocate(0), 0x9000);
}

TEST(TARequestIdTable, RangesAndPeerRegistration) {
    EXPECT_TRUE(kClientRequestIdRange.contains(1));
    EXPECT_TRUE(kClientRequestIdRange.contains(0x7FFF));
    for (std::uint16_t rid : {0x0000, 0x8000, 0xFFFF}) {
        EXPECT_FALSE(kClientRequestIdRange.contains(rid));
        EXPECT_FALSE(kServerRequestIdRange.contains(rid));
    }
    TARequestIdTable<std::string> table(kClientRequestIdRange);
    // 0x8005 lies outside this table's own range: registration accepts the peer's identifiers,
    // which allocation here would not hand out. A second owner is refused and the first one stays.
    EXPECT_TRUE(table.registerOwner(0x8005, "first"));
    EXPECT_FALSE(table.registerOwner(0x8005, "second"));
    EXPECT_EQ(*table.find(0x8005), "first");
}

TEST(TAStreamIdAllocator, FirstIsOneThenTwoTo255ThenWrapsToTwo) {
    TAStreamIdAllocator ids;
    EXPECT_EQ(ids.reserve(), 1);
    for (int expected = 2; expected <= 255; ++expected) {
        ASSERT_EQ(ids.reserve(), expected);
        // 7 stays reserved for the second pass, as does 1, which was taken before the loop.
        if (expected != 7) ids.release(static_cast<std::uint8_t>(expected));
    }
    EXPECT_EQ(ids.reserve(), 2);
    EXPECT_EQ(ids.reserve(), 3);
    // 4 is already free since the loop, so this second release must change nothing.
    ids.release(4);
    ids.release(1);
    // 7 is still reserved and skipped; 1 is never a wrapped candidate.
    for (int expected : {4, 5, 6, 8}) EXPECT_EQ(ids.reserve(), expected);
}

TEST(TAStreamIdAllocator, AllReservedAnswersZero) {
    TAStreamIdAllocator ids;
    for (int i = 1; i <= 255; ++i) ASSERT_NE(ids.reserve(), 0);
    EXPECT_EQ(ids.reserve(), 0);
    ids.release(200);
    EXPECT_EQ(ids.reserve(), 200);
}

struct Stream {
    std::string name;
};

// Serves up to n turns. A served stream stays queued and goes behind its equals, so the count is
// what ends the loop while streams remain.
std::string serve(TAOutgoingQueue<Stream>& q, int n) {
    std::string order;
    for (int i = 0; i < n && !q.empty(); ++i) {
        const auto id = q.front();
        order += q.at(id)->name;
        q.served(id);
    }
    return order;
}

TEST(TAOutgoingQueue, EqualPrioritiesTakeTurnsHigherGoesFirst) {
    TAOutgoingQueue<Stream> q;
    q.add(std::make_shared<Stream>(Stream{"a"}), 1, 0);
    q.add(std::make_shared<Stream>(Stream{"b"}), 2, 0);
    EXPECT_EQ(serve(q, 4), "abab");
    // A stream of higher priority queued mid-stream supplies the next chunk.
    q.add(std::make_shared<Stream>(Stream{"U"}), 3, 10);
    EXPECT_EQ(serve(q, 3), "UUU");
    q.remove(3);
    // A lower priority waits while others remain; a fresh stream goes before those that sent.
    q.add(std::make_shared<Stream>(Stream{"z"}), 4, -1);
    q.add(std::make_shared<Stream>(Stream{"c"}), 5, 0);
    // The first run ended with b, so a is due before b once the fresh c has gone.
    EXPECT_EQ(serve(q, 4), "cabc");
    q.remove(1);
    q.remove(2);
    q.remove(5);
    EXPECT_EQ(serve(q, 2), "zz");
}

TEST(TAOutgoingQueue, PausedStreamKeepsItsIdentifierAndTurn) {
    TAOutgoingQueue<Stream> q;
    q.add(std::make_shared<Stream>(Stream{"a"}), 9, 0);
    q.add(std::make_shared<Stream>(Stream{"b"}), 10, 0);
    EXPECT_TRUE(q.pause(9));
    EXPECT_FALSE(q.pause(9));
    EXPECT_TRUE(q.isPaused(9));
    EXPECT_EQ(serve(q, 2), "bb");
    EXPECT_TRUE(q.resume(9));
    // b was served twice during the pause, yet a goes first on its return.
    EXPECT_EQ(serve(q, 3), "aba");
    EXPECT_EQ(q.remove(9)->name, "a");
    EXPECT_EQ(q.at(9), nullptr);
    EXPECT_EQ(q.size(), 1u);
}

}  // namespace
