#include "foundation/QSUnicodeFolding.h"

#include <gtest/gtest.h>

namespace {

TEST(QSUnicodeFolding, FoldsEveryScriptAndOnlyTheMarksWhenAsked) {
    struct Case {
        const char* text;
        const char* caseFolded;
        const char* withoutDiacritics;
    };
    const Case cases[] = {
        {"ASCII Name.txt", "ascii name.txt", "ascii name.txt"},
        {"Café", "café", "cafe"},
        {"Cafe\xCC\x81", "cafe\xCC\x81", "cafe"},  // decomposed: e + combining acute
        {"Straße", "strasse", "strasse"},
        {"ΣΟΦΊΑ", "σοφία", "σοφια"},
        {"σοφίας", "σοφίασ", "σοφιασ"},         // final sigma folds to sigma
        {"МОСКВА Ёлка", "москва ёлка", "москва елка"},
        {"ǄEMAL", "ǆemal", "ǆemal"},
        {"İstanbul", "i\xCC\x87stanbul", "istanbul"},
        {"ＡＢＣ", "ａｂｃ", "ａｂｃ"},                 // full-width letters
        {"日本語", "日本語", "日本語"},
        {"हिन्दी", "हिन्दी", "हिन्दी"},               // vowel signs are letters of their script
        {"", "", ""},
        {"A\xFF" "B", "a\xFF" "b", "a\xFF" "b"},  // not UTF-8: ASCII letters only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qs_foldedCase(c.text), c.caseFolded) << c.text;
        EXPECT_EQ(qs_foldedCaseAndDiacritics(c.text), c.withoutDiacritics) << c.text;
    }
}

TEST(QSUnicodeFolding, ComparisonIgnoresCaseYetOrdersTotally) {
    EXPECT_TRUE(qs_isEqualIgnoringCase("ÄRGER", "ärger"));
    EXPECT_FALSE(qs_isEqualIgnoringCase("Ärger", "Arger"));
    EXPECT_LT(qs_compareCaseInsensitive("apple", "Banana"), 0);
    EXPECT_GT(qs_compareCaseInsensitive("Zebra", "apple"), 0);
    EXPECT_LT(qs_compareCaseInsensitive("éclair", "Ω"), 0);
    // Equal when folded, yet never reported equal unless they are: a sort
    // puts "A" and "a" in the same order every time.
    EXPECT_NE(qs_compareCaseInsensitive("File", "file"), 0);
    EXPECT_EQ(qs_compareCaseInsensitive("File", "file"), -qs_compareCaseInsensitive("file", "File"));
    EXPECT_EQ(qs_compareCaseInsensitive("same", "same"), 0);
    // The folded order alone: texts that differ only in case are the same.
    EXPECT_EQ(qs_compareFoldedCase("ΣΟΦΙΑ", "σοφια"), 0);
    EXPECT_EQ(qs_compareFoldedCase("abc", "ABCD"), -1);  // a prefix comes first
    EXPECT_EQ(qs_compareFoldedCase("Zebra", "apple"), 1);
}

}  // namespace
