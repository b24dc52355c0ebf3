// Case-blind comparison over all of Unicode, checked against Python's own
// case folding for every code point so the table cannot drift.
#include "foundation/QSCaseFolding.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/QSUTF8.h"
#include "testing/ProcessRunner.h"
#include "testing/PythonOracle.h"

namespace {

TEST(QSCaseFolding, FoldsLettersOfEveryScriptAndLeavesTheRest) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"README", "readme", 0},
        {"Éclair", "éclair", 0},              // Latin-1
        {"ŁÓDŹ", "łódź", 0},                  // Latin Extended-A
        {"ΣΟΦΙΑ", "σοφια", 0},                // Greek
        {"МОСКВА", "москва", 0},              // Cyrillic
        {"ＡＢＣ", "ａｂｃ", 0},               // full-width
        {"Ꭰ", "ꭰ", 0},                        // Cherokee folds to its small letters
        {"straße", "STRASSE", 1},             // simple folding: ß stays one letter, after 's'
        {"a", "B", -1},
        {"Zebra", "apple", 1},
        {"abc", "ABCD", -1},                  // a prefix comes first
        {"日本", "日本", 0},
        {"file\xff", "FILE\xff", 0},          // a stray byte compares as itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(qs_compareCaseFolded(c.a, c.b), c.expected);
        EXPECT_EQ(qs_compareCaseFolded(c.b, c.a), -c.expected);
        // The folded text is a sort key: byte order agrees with the comparison.
        const int byBytes = qs_caseFoldedString(c.a).compare(qs_caseFoldedString(c.b));
        EXPECT_EQ((byBytes > 0) - (byBytes < 0), c.expected);
    }
}

TEST(QSCaseFolding, AgreesWithPythonForEveryCodePoint) {
    // Python folds with the full rules; where those make several letters,
    // its lowercase mapping is the simple fold, as in our table.
    TAMO_REQUIRE_PYTHON(python);
    const auto run = tamo::testing::runProcess(
        {python, "-c",
         "import sys, unicodedata\n"
         "if unicodedata.unidata_version != '14.0.0': sys.exit(3)\n"
         "for cp in range(0x110000):\n"
         "    if 0xD800 <= cp <= 0xDFFF: continue\n"
         "    c = chr(cp); f = c.casefold()\n"
         "    if len(f) != 1:\n"
         "        f = c.lower()\n"
         "        if len(f) != 1: f = c\n"
         "    if f != c: sys.stdout.write('%x %x\\n' % (cp, ord(f)))\n"});
    if (run.exitCode == 3) GTEST_SKIP() << "python3 knows another Unicode version than the table";
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::size_t at = 0;
    const std::string& out = run.output;
    // Every code point Python lists folds as it says; every other one to itself.
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        char32_t folded = cp;
        if (at < out.size()) {
            const auto space = out.find(' ', at);
            const auto end = out.find('\n', space);
            const auto expectedNext = static_cast<char32_t>(std::stoul(out.substr(at, space - at), nullptr, 16));
            if (expectedNext == cp) {
                folded = static_cast<char32_t>(std::stoul(out.substr(space + 1, end - space - 1), nullptr, 16));
                at = end + 1;
            }
        }
        ASSERT_EQ(qs_foldCase(cp), folded) << std::hex << "U+" << std::uint32_t(cp);
    }
    EXPECT_EQ(at, out.size());
}

}  // namespace
