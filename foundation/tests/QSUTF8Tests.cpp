/*
 * Writes the code points at the edges of the one- to four-byte forms, then reads each back and
 * compares both the value and the position reached.
 */
#include "foundation/QSUTF8.h"

#include <gtest/gtest.h>

#include <cstdint>

// Every length boundary of the encoding, written and read back.
TEST(QSUTF8, EncodesAndDecodesEachSequenceLength) {
    struct Case {
        char32_t cp;
        // Built from a count and a character, because the literal "\0" would give an empty string.
        std::string bytes;
    } cases[] = {{U'\0', std::string(1, '\0')},
                 {0x7F, "\x7F"},
                 {0x80, "\xC2\x80"},
                 {0x7FF, "\xDF\xBF"},
                 {0x800, "\xE0\xA0\x80"},
                 {0xFFFF, "\xEF\xBF\xBF"},
                 {0x10000, "\xF0\x90\x80\x80"},
                 {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
    for (const auto& c : cases) {
        // The leading "a" shows that appending keeps earlier text and that decoding can start at
        // offset 1.
        std::string out = "a";
        appendUTF8(out, c.cp);
        EXPECT_EQ(out.substr(1), c.bytes) << std::hex << std::uint32_t(c.cp);
        EXPECT_TRUE(isValidUTF8(out));
        std::size_t i = 1;
        EXPECT_EQ(std::uint32_t(nextCodePoint(out, i)), std::uint32_t(c.cp));
        EXPECT_EQ(i, out.size());
    }
}
