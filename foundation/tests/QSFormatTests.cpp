/*
 * Checks the printf-like formatter with its %@ conversion for objects, the helper that throws
 * exceptions whose text it formats, and equality between optional values.
 */
#include <gtest/gtest.h>

#include "foundation/QSFormat.h"
#include "foundation/VarendalUtilities.h"

namespace {

struct Described {
    std::string description() const { return "<thing>"; }
};

TEST(QSFormat, PrintfConversionsAndObjects) {
    EXPECT_EQ(qsFormat("%d %u %x %@", -3, 7u, 255, std::string("s")), "-3 7 ff s");
    EXPECT_EQ(qsFormat("%@ [%@:%d]", "msg", "file.m", 12), "msg [file.m:12]");
    // 2.25 is exactly halfway between 2.2 and 2.3 and goes to the even digit, then is padded to
    // width five.
    EXPECT_EQ(qsFormat("%5.1f|%-4s|%%", 2.25, "ab"), "  2.2|ab  |%");
    EXPECT_EQ(qsFormat("%lld %qu %ld", -1LL, 2ULL, 3L), "-1 2 3");
    EXPECT_EQ(qsFormat("%@", Described{}), "<thing>");
    EXPECT_EQ(qsFormat("%@", 42), "42");
    EXPECT_EQ(qsFormat("%s %s", "one"), "one ");  // a missing argument prints nothing
    EXPECT_EQ(qsFormat("%d", "text"), "text");   // a mismatched one prints its description
}

TEST(VarendalUtilities, ThrowCarriesLocationWithOneSpace) {
    try {
        VarendalThrowExceptionWithFormat("/src/dir/TAThing.m", 42, "bad %@", "state");
        FAIL();
    } catch (const TAInternalInconsistencyException& e) {
        // The folder part of the source path is dropped from the message.
        EXPECT_STREQ(e.what(), "bad state [TAThing.m:42]");
    }
    try {
        // The argument holds a percent sign, so the finished text must not go through the
        // formatter a second time: "% s" would be read as a conversion.
        VarendalThrowExceptionWithFormat("plain.m", 1, "%@", "100% sure");
    } catch (const TAException& e) {
        EXPECT_STREQ(e.what(), "100% sure [plain.m:1]");
    }
}

TEST(VarendalUtilities, IsEqualIsNilSafe) {
    // Two empty values are equal, while an empty one never equals a filled one, on either side.
    std::optional<int> none, one = 1, other = 1;
    EXPECT_TRUE(VarendalIsEqual(none, none));
    EXPECT_FALSE(VarendalIsEqual(none, one));
    EXPECT_FALSE(VarendalIsEqual(one, none));
    EXPECT_TRUE(VarendalIsEqual(one, other));
}

}  // namespace
