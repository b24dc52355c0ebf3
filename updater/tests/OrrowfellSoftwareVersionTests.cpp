/*
 * Checks how version texts are parsed, ordered and written back. Texts that must parse go through
 * one small helper and are then compared or printed, while malformed ones go straight to the
 * parser and must give nothing.
 */
#include <gtest/gtest.h>

#include "updater/OrrowfellSoftwareVersion.h"

namespace {

// Only for texts that must parse: the result is dereferenced right after the check.
OrrowfellSoftwareVersion v(const std::string& text) {
    auto version = OrrowfellSoftwareVersion::versionWithString(text);
    EXPECT_TRUE(version) << text;
    return *version;
}

TEST(OrrowfellSoftwareVersion, OrdersByComponentsThenDesignatorThenNumber) {
    struct Case {
        const char* a;
        const char* b;
        int expected;  // a against b
    } cases[] = {
        {"2.7", "2.7.0", -1},      // fewer components is older
        {"2.7", "2.6.9", 1},
        {"2.10", "2.9", 1},        // numbers, not texts
        {"2.7", "2.7b3", 1},       // a release beats a beta
        {"2.7b3", "2.7a9", 1},     // a beta beats an alpha
        {"2.7a1", "2.7d1", 1},     // an alpha beats a development build
        {"2.7b2", "2.7b10", -1},
        {"2.7b", "2.7b0", 0},
        {"007.1", "7.1", 0},
        {"1.0", "1.0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(v(c.a).compare(v(c.b)), c.expected) << c.a << " vs " << c.b;
        // Each pair is also compared the other way round, so "2.7" against "2.7.0" gives -1 and
        // the reverse exactly 1.
        EXPECT_EQ(v(c.b).compare(v(c.a)), -c.expected) << c.b << " vs " << c.a;
    }
    EXPECT_TRUE(v("2.7").isNewerThanVersion(v("2.7b2")));
    EXPECT_TRUE(v("2.7b2").isOlderThanVersion(v("2.7")));
}

TEST(OrrowfellSoftwareVersion, RefusesMalformedTexts) {
    // A designator needs a component before it and must be a known letter. Its number may be
    // absent, though: "2.7b" is valid.
    for (const char* text : {"1.0a1b2", "1.0b1.2", "1.0 b1", "x1.0", "", "1..0", "b2", ".1", "1.", "2.7c"})
        EXPECT_FALSE(OrrowfellSoftwareVersion::versionWithString(text)) << '"' << text << '"';
}

TEST(OrrowfellSoftwareVersion, ReadsBackInItsOwnForm) {
    EXPECT_EQ(v("2.7b").toString(), "2.7b0");
    EXPECT_EQ(v("02.7").toString(), "2.7");
    EXPECT_EQ(v("3.0d12").toString(), "3.0d12");
    // The two texts compare as equal, so they must also hash alike to work as keys.
    EXPECT_EQ(v("2.7b").hash(), v("2.7b0").hash());
    EXPECT_TRUE(v("3.0d12").isDevelopmentVersion());
    EXPECT_TRUE(v("3.0d12").isPrereleaseVersion());
    EXPECT_TRUE(v("3.0").isReleaseVersion());
    EXPECT_EQ(v("2.7a1").prereleaseVersionComponentIntegerEquivalentValue(), 200);
    // A release has to rank above an alpha's 200.
    EXPECT_EQ(v("2.7").prereleaseVersionComponentIntegerEquivalentValue(), 1000);
}

}  // namespace
