/*
 * Checks small helpers for strings, dates, arrays, addresses and typed dictionary values, mostly
 * by comparing one call with a literal result. The expectations fix edge behaviour: rounding,
 * cutting, missing keys and out-of-range indexes. Most tests share no state. The salt test is the
 * exception, since it points the process-wide user defaults at a temporary folder and has to set
 * them back at its end.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "foundation/QSArrayAdditions.h"
#include "foundation/QSDateAdditions.h"
#include "foundation/QSGetSetObject.h"
#include "foundation/QSStringAdditions.h"
#include "foundation/QSSystemAdditions.h"
#include "foundation/QSUserDefaults.h"
#include "testing/TempDir.h"

namespace {

using Strings = std::vector<std::string>;
const std::string kEllipsis(kQSEllipsis);

TEST(QSStringAdditions, ElapsedTimeTexts) {
    struct Case {
        double seconds;
        bool showSeconds;
        const char* text;
    };
    // Without seconds, less than a minute becomes "< 1 minute"; with them, fractions round up, so
    // 59.2 gives 60 and 0.5 gives 1. Units that are zero are left out, and a year is 365 days.
    // Composed texts end in a space, while the two fixed texts do not.
    const Case cases[] = {
        {0, false, "0 sec."},
        {0, true, "0 sec."},
        {30, false, "< 1 minute"},
        {90, false, "1 min. "},
        {3600, false, "1 hr "},
        {3660, false, "1 hr 1 min. "},
        {90061, false, "1 day 1 hr 1 min. "},
        {31536000, false, "1 year "},
        {2 * 31536000.0 + 2 * 604800 + 2 * 86400 + 2 * 3600 + 120, false, "2 years 2 weeks 2 days 2 hrs 2 min. "},
        {61, true, "1 min. 1 sec. "},
        {59.2, true, "60 sec. "},
        {0.5, true, "1 sec. "},
        {3600, true, "1 hr "},
        {-30, false, "< 1 minute"},
        {-30, true, ""},
        {-90, false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qs_elapsedTimeString(c.seconds, c.showSeconds), c.text) << c.seconds << " " << c.showSeconds;
}

TEST(QSStringAdditions, CuttingNamesToFit) {
    // The ellipsis counts towards the length: four letters and the ellipsis make five. A text that
    // already fits gets none.
    EXPECT_EQ(qs_left("Hello World", 5, true), "Hell" + kEllipsis);
    EXPECT_EQ(qs_left("Hello World", 5), "Hello");
    EXPECT_EQ(qs_left("Hello", 5, true), "Hello");
    EXPECT_EQ(qs_left("Hello", 0, true), "");
    // Lengths count UTF-16 units, and a cut never splits a character.
    EXPECT_EQ(qs_left("\xC3\xA9t\xC3\xA9s", 3), "\xC3\xA9t\xC3\xA9");
    // The emoji takes two UTF-16 units, so a limit of 2 would fall in its middle; the whole
    // character is dropped and just "a" remains.
    EXPECT_EQ(qs_left("a\xF0\x9F\x98\x80" "b", 2), "a");
    EXPECT_EQ(qs_left("a\xF0\x9F\x98\x80" "b", 3), "a\xF0\x9F\x98\x80");

    // Five letters, the ellipsis and the four of the extension make ten. The ellipsis takes the
    // place of the dot.
    EXPECT_EQ(qs_truncateFilename("Photograph.jpeg", 10), "Photo" + kEllipsis + "jpeg");
    EXPECT_EQ(qs_truncateFilename("Photograph.jpeg", 15), "Photograph.jpeg");
    EXPECT_EQ(qs_truncateFilename("Photograph", 5), "Phot" + kEllipsis);
    EXPECT_EQ(qs_truncateFilename("Photograph.jpeg", 5), "Photo");  // no room for the tail
    EXPECT_EQ(qs_makeFilenameWithExtension("report", "txt"), "report.txt");
    EXPECT_EQ(qs_makeFilenameWithExtension("report.txt", "txt"), "report.txt");
    // The result is 251 + 1 + 3 = 255 characters, the limit for an overlong name.
    std::string longName = qs_makeFilenameWithExtension(std::string(300, 'n'), "txt");
    EXPECT_EQ(longName, std::string(251, 'n') + kEllipsis + "txt");

    EXPECT_EQ(qs_stringByReplacingPathExtension("/a/b.tar", "gz"), "/a/b.gz");
    EXPECT_EQ(qs_stringByReplacingPathExtension("notes", "txt"), "notes.txt");
    // A dot that begins the name, or one that belongs to a folder, does not start an extension.
    EXPECT_EQ(qs_pathExtension(".profile"), "");
    EXPECT_EQ(qs_pathExtension("dir.d/file"), "");
}

TEST(QSStringAdditions, SequentialNamesSplittingAndRanges) {
    // "Copy 9" counts on to 10 as a number, not digit by digit. A final 0 is not taken as a
    // counter, so "Item 0" gets a new one, and a separator already at the end is used instead of
    // doubled.
    const std::pair<const char*, const char*> names[] = {
        {"Untitled", "Untitled 2"}, {"Untitled 2", "Untitled 3"}, {"My File", "My File 2"},
        {"Name ", "Name 2"},        {"Copy 9", "Copy 10"},       {"Item 0", "Item 0 2"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(qs_nextSequentialNumberTerminatedStringUsingSeparator(in, " "), out);

    EXPECT_EQ(qs_componentsSeparatedByCharactersFromSet(",a,,b,", ","), (Strings{"a", "b"}));
    // With the flag set, a run of separators is kept as one piece, so ",," appears once and
    // joining the pieces gives the input back.
    EXPECT_EQ(qs_componentsSeparatedByCharactersFromSet(",a,,b,", ",", true), (Strings{",", "a", ",,", "b", ","}));
    // The set is made of characters, not bytes: the ellipsis is three bytes long in UTF-8 and
    // still acts as one separator.
    EXPECT_EQ(qs_componentsSeparatedByCharactersFromSet("x\xE2\x80\xA6y z", "\xE2\x80\xA6 "), (Strings{"x", "y", "z"}));
    EXPECT_EQ(qs_componentsSeparatedByCharactersFromSet("", ","), Strings{});

    auto r = qs_rangesOfString("aaaa", "aa");
    ASSERT_TRUE(r);
    // Matches do not overlap. The search goes on behind each match, so position 1 is not reported.
    EXPECT_EQ(*r, (std::vector<QSRange>{{0, 2}, {2, 2}}));
    EXPECT_FALSE(qs_rangesOfString("aaaa", "b"));
    EXPECT_EQ(qs_rangesOfString("Ab ab AB", "ab", QSStringCompareOptions::caseInsensitive)->size(), 3u);
    // Only the locations count in this order; the lengths 5 and 0 play no part.
    EXPECT_EQ(orrowFellCompareRangeLocations({1, 5}, {2, 0}), -1);
    EXPECT_EQ(orrowFellCompareRangeLocations({2, 5}, {2, 0}), 0);
}

TEST(QSStringAdditions, UnixCryptUsesTheSaltSetting) {
    auto withDefault = qs_unixCryptedData("secret", kQSDefaultUnixCryptSalt);
    if (!withDefault) GTEST_SKIP() << "crypt(3) with a traditional salt is not available here";
    // The traditional format is 13 characters, of which the first two repeat the salt.
    EXPECT_EQ(withDefault->size(), 13u);
    EXPECT_EQ(std::string(withDefault->begin(), withDefault->begin() + 2), kQSDefaultUnixCryptSalt);
    tamo::testing::TempDir tmp;
    QSUserDefaults::configureStandardUserDefaults("test.crypt", tmp.path());
    // The fresh store holds no salt setting yet, so the call without a salt must agree with the
    // default one.
    EXPECT_EQ(qs_unixCryptedData("secret"), withDefault);
    ASSERT_TRUE(QSUserDefaults::standardUserDefaults().setObject("ab", kQSUnixCryptSaltKey));
    auto withSetting = qs_unixCryptedData("secret");
    ASSERT_TRUE(withSetting);
    EXPECT_EQ(std::string(withSetting->begin(), withSetting->begin() + 2), "ab");
    // A setting that is not a salt falls back to the default.
    ASSERT_TRUE(QSUserDefaults::standardUserDefaults().setObject("a", kQSUnixCryptSaltKey));
    EXPECT_EQ(qs_unixCryptedData("secret"), withDefault);
    // A C string would end at the embedded zero byte and only "se" would be hashed, so such input
    // is refused.
    EXPECT_FALSE(qs_unixCryptedData(std::string("se\0cret", 7), "ab"));
    // Puts the standard defaults back, so later tests in this process do not work on the temporary
    // store.
    QSUserDefaults::configureStandardUserDefaults(QSUserDefaults::kApplicationIdentifier);
}

TEST(QSDateAdditions, RoundingDownToAnInterval) {
    // 10:59:59 UTC on 2026-12-15 → 10:00:00; seconds before 2001 move toward it.
    auto at = [](double secondsSince2001) { return PlistDate{secondsSince2001}.timePoint(); };
    // The value is 227507 * 3600, a whole multiple of the interval, and therefore its own rounded
    // value.
    const double hour = 819025200;  // 2026-12-15 10:00:00 UTC
    EXPECT_EQ(qs_dateRoundedDownToNearestInterval(at(hour + 3599), 3600), at(hour));
    // Seconds are rounded to a whole number first: 3599.6 becomes 3600 and so reaches the next
    // hour.
    EXPECT_EQ(qs_dateRoundedDownToNearestInterval(at(hour + 3599.6), 3600), at(hour + 3600));
    // -5400 / 3600 is -1.5, and dropping the fraction gives -1, which is later than the input, not
    // earlier.
    EXPECT_EQ(qs_dateRoundedDownToNearestInterval(at(-5400), 3600), at(-3600));
    EXPECT_EQ(qs_dateRoundedDownToNearestInterval(at(100.4), 0.2), at(100));
    EXPECT_NEAR(qs_secondsFromNow(std::chrono::system_clock::now() + std::chrono::seconds(10)), 10, 1);
}

TEST(QSArrayAdditions, SelectingAndRemoving) {
    std::vector<std::string> abc{"a", "b", "c"};
    EXPECT_EQ(invertedArray(abc), (Strings{"c", "b", "a"}));
    EXPECT_EQ(qs_objectsAtIndexes(abc, {0, 2}), (Strings{"a", "c"}));
    // Index 5 lies past the end and is skipped without spoiling the valid index 1.
    EXPECT_EQ(qs_objectsAtIndexes(abc, {1, 5}), (Strings{"b"}));
    EXPECT_EQ(qs_objectsAtIndexes(abc, {3}), Strings{});
    // Works for a lower-case ASCII first letter only, where the capital is 32 lower.
    auto upper = [](const std::string& s) { return std::string(1, static_cast<char>(s[0] - 32)); };
    EXPECT_EQ(qs_arrayByMakingObjectsPerformSelector(abc, upper), (Strings{"A", "B", "C"}));
    // The answer points into `abc` itself, so it holds only as long as the vector is not changed.
    EXPECT_EQ(qs_firstObjectReplyingToSelector(abc, upper, "B"), &abc[1]);
    EXPECT_EQ(qs_firstObjectReplyingToSelector(abc, upper, "b"), nullptr);
    EXPECT_EQ(qs_firstObjectReplyingToSelectorWithCaseInsensitiveString(abc, upper, "b"), &abc[1]);
    EXPECT_EQ(qs_arrayByRemovingObject(Strings{"a", "b", "a"}, std::string("a")), Strings{"b"});

    auto x = std::make_shared<int>(1), y = std::make_shared<int>(1), z = std::make_shared<int>(2);
    std::vector<std::shared_ptr<int>> objs{x, y, x, z};
    // Pointers are compared, not the numbers behind them. The new pointer to 2 matches nothing,
    // and x gives just its first place, 0, although it also stands at 2.
    EXPECT_EQ(qs_indexesOfObjectsIdenticalTo(objs, {z, x, std::make_shared<int>(2)}), (std::set<std::size_t>{0, 3}));
    EXPECT_EQ(qs_arrayByRemovingFirstInstanceOfObject(objs, x), (std::vector<std::shared_ptr<int>>{y, x, z}));
    EXPECT_EQ(qs_arrayByRemovingObjectIdenticalTo(objs, x), (std::vector<std::shared_ptr<int>>{y, z}));
}

TEST(QSSystemAdditions, FileWordsAddressesAndTypedValues) {
    tamo::testing::TempDir tmp;
    std::string path = tmp.writeFile("w", Bytes{0, 0, 1, 0, 7});
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The first four bytes are read with the highest first: 0, 0, 1, 0 is 256. The second call
    // finds a single byte and returns nothing instead of a partial value.
    EXPECT_EQ(qsReadUnsignedLong(fd), 256u);
    EXPECT_FALSE(qsReadUnsignedLong(fd));  // one byte left
    close(fd);

    std::vector<sockaddr_storage> addrs(3);
    auto* a = reinterpret_cast<sockaddr_in*>(&addrs[0]);
    a->sin_family = AF_INET;
    a->sin_port = htons(22);
    inet_pton(AF_INET, "192.168.1.5", &a->sin_addr);
    addrs[1].ss_family = AF_INET6;
    auto* b = reinterpret_cast<sockaddr_in*>(&addrs[2]);
    b->sin_family = AF_INET;
    b->sin_port = htons(2222);
    inet_pton(AF_INET, "10.0.0.1", &b->sin_addr);
    // The middle entry is IPv6 and is left out, while the order of the others is kept. Ports are
    // stored in network byte order, hence htons above.
    EXPECT_EQ(qs_addressStrings(addrs), (Strings{"192.168.1.5:22", "10.0.0.1:2222"}));
    EXPECT_EQ(qs_lastIPv4Address(addrs), "10.0.0.1:2222");
    EXPECT_FALSE(qs_lastIPv4Address(std::span<const sockaddr_storage>(addrs.data() + 1, 1)));

    PlistDictionary d;
    qs_setBool(d, true, "b");
    qs_setInt(d, 70000, "i");
    qs_setChar(d, 'x', "c");
    d["s"] = "YES";
    EXPECT_TRUE(qs_boolForKey(d, "b"));
    EXPECT_TRUE(qs_boolForKey(d, "s"));
    EXPECT_TRUE(qs_boolForKey(d, "missing", true));
    EXPECT_EQ(qs_intForKey(d, "i"), 70000);
    // 70000 is 0x11170, and reading it as a char keeps the low byte 0x70, which is 112.
    EXPECT_EQ(qs_charForKey(d, "i"), static_cast<std::int8_t>(70000 & 0xFF));
    EXPECT_EQ(qs_charForKey(d, "c"), 'x');
    EXPECT_EQ(qs_intForKey(d, "missing", 5), 5);
    EXPECT_FALSE(qs_setImage(d, std::nullopt, "img"));
    EXPECT_TRUE(qs_setImage(d, Bytes{'M', 'M'}, "img"));
    EXPECT_EQ(qs_imageForKey(d, "img"), (Bytes{'M', 'M'}));
}

}  // namespace
