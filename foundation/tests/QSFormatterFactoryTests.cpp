/*
 * Checks the exact text made for dates, numbers and Mac error codes, and the broker that hands out
 * unique strings. The date formats run in a fixture that fixes the time zone. The broker remembers
 * what it handed out, so each expected name depends on the calls before it, and changing their
 * order changes the results.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "foundation/PlistValue.h"
#include "foundation/QSFormatterFactory.h"
#include "foundation/QSMacErrorStrings.h"
#include "foundation/QSUniqueStringBroker.h"
#include "testing/ScopedEnv.h"

namespace {

// Dates are shown in local time; these tests pin the zone to UTC and put
// the previous one back.
class UTCZone : public ::testing::Test {
protected:
    // The C library may keep the old zone until tzset reads the variable again, so the variable
    // has to be set first.
    void SetUp() override {
        zone_.emplace("TZ", "UTC");
        tzset();
    }
    // The old value must be back before tzset, or the library would keep UTC for later tests.
    // Resetting the optional restores it here and not later, when the fixture is destroyed.
    void TearDown() override {
        zone_.reset();
        tzset();
    }
    std::optional<tamo::testing::ScopedEnv> zone_;
};

// The tm structure counts years from 1900 and months from 0, hence the two subtractions.
QSDate utc(int y, int mo, int d, int h, int mi, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // Reads the fields as UTC whatever the local zone is; mktime would use the local one.
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

using QSFormatterFactoryDates = UTCZone;

TEST_F(QSFormatterFactoryDates, EveryDateFormat) {
    QSDate evening = utc(2026, 12, 15, 21, 5);
    EXPECT_EQ(QSFormatterFactory::formatLongDate(evening), "Tue, Dec 15, 2026, 9:05PM");
    EXPECT_EQ(QSFormatterFactory::formatShortDate(evening), "12/15/2026");
    EXPECT_EQ(QSFormatterFactory::formatDateOnly(evening), "Tue, Dec 15, 2026");
    EXPECT_EQ(QSFormatterFactory::formatDateAtTime(evening), "Tue, Dec 15, 2026, at 9:05PM");
    EXPECT_EQ(QSFormatterFactory::formatShortDateAtTime(evening), "12/15/2026 at 9:05PM");
    // The time alone carries no AM or PM, unlike the long formats.
    EXPECT_EQ(QSFormatterFactory::formatTimeOnly(evening), "9:05");
    // Midnight and noon on the 12-hour clock; single-digit days and months.
    QSDate morning = utc(2007, 3, 4, 0, 7);
    EXPECT_EQ(QSFormatterFactory::formatLongDate(morning), "Sun, Mar 4, 2007, 12:07AM");
    // The short date pads month and day to two digits, while the long one writes a plain 4. Hour 0
    // is shown as 12.
    EXPECT_EQ(QSFormatterFactory::formatShortDate(morning), "03/04/2007");
    EXPECT_EQ(QSFormatterFactory::formatTimeOnly(utc(2007, 3, 4, 12, 0)), "12:00");
    EXPECT_EQ(QSFormatterFactory::longDateFormatter().stringFromDate(utc(2007, 3, 4, 12, 0)),
              "Sun, Mar 4, 2007, 12:00PM");
    // A fraction of a second before a minute still belongs to the previous minute.
    EXPECT_EQ(QSFormatterFactory::formatTimeOnly(utc(1969, 12, 31, 23, 59, 59) + std::chrono::milliseconds(500)),
              "11:59");
}

TEST(QSFormatterFactory, NumbersUseEnglishGroupingAtEveryWidth) {
    EXPECT_EQ(QSFormatterFactory::formatInt(1234567), "1,234,567");
    EXPECT_EQ(QSFormatterFactory::formatInt(-5), "-5");
    EXPECT_EQ(QSFormatterFactory::formatInt(0), "0");
    EXPECT_EQ(QSFormatterFactory::formatInt(999), "999");
    // Groups are counted from the right over the digits alone; the sign takes no place, so "-999"
    // would need no comma.
    EXPECT_EQ(QSFormatterFactory::formatInt(-1000), "-1,000");
    EXPECT_EQ(QSFormatterFactory::formatShort(-32768), "-32,768");
    EXPECT_EQ(QSFormatterFactory::formatUnsignedShort(65535), "65,535");
    EXPECT_EQ(QSFormatterFactory::formatUnsignedInt(4294967295u), "4,294,967,295");
    // The smallest 64-bit value has no positive counterpart in its own type, so it cannot simply
    // be negated before its digits are written.
    EXPECT_EQ(QSFormatterFactory::formatLongLong(std::numeric_limits<std::int64_t>::min()),
              "-9,223,372,036,854,775,808");
    EXPECT_EQ(QSFormatterFactory::formatUnsignedLongLong(std::numeric_limits<std::uint64_t>::max()),
              "18,446,744,073,709,551,615");
    // A number exactly halfway goes to the even neighbour, so 2.5 gives 2, while 1234.6 rounds up
    // as usual.
    EXPECT_EQ(QSFormatterFactory::numberFormatter().stringFromNumber(2.5), "2");
    EXPECT_EQ(QSFormatterFactory::numberFormatter().stringFromNumber(1234.6), "1,235");
}

TEST(QSMacErrorStrings, TableTextsAndFallback) {
    // Different codes may share one text, as -64 and -84 do. A code the table does not hold, 0
    // included, falls back to a text with its number.
    const std::pair<int, const char*> cases[] = {
        {-43, "File not found"},
        {-36, "I/O error (bummers)"},
        {-1401, "FSRef parameter is bad"},
        {-64, "I/O System Errors"},
        {-84, "I/O System Errors"},
        {-27, "IO call aborted by KillIO"},
        {-32615, "bitmap font passed to routine that does outlines only"},
        {-5000, "Insufficient access privileges for operation"},
        {0, "Mac OS Error 0"},
        {-9999, "Mac OS Error -9999"},
        {-50, "Mac OS Error -50"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(QSMacErrorStrings::stringForOSErr(static_cast<std::int16_t>(code)), text) << code;
    // Pins the number of entries, so one that is added or dropped by accident shows up here.
    EXPECT_EQ(QSMacErrorStrings::tableSize(), 135u);
}

TEST(QSUniqueStringBroker, SuffixNumbersAndReleases) {
    QSUniqueStringBroker b;
    // The placeholder takes the number. The first request gets the base without a suffix, and
    // numbering starts at 2.
    b.setSuffixFormat(" (%@)");
    EXPECT_EQ(b.uniqueStringBasedOn("Server"), "Server");
    EXPECT_EQ(b.uniqueStringBasedOn("Server"), "Server (2)");
    EXPECT_EQ(b.uniqueStringBasedOn("Server"), "Server (3)");
    EXPECT_TRUE(b.unregisterString("Server (2)"));
    // The released 2 is not used again while higher numbers are held: the broker goes on from 3 to
    // 4.
    EXPECT_EQ(b.uniqueStringBasedOn("Server"), "Server (4)");
    // Once all the names of this base are given back, its numbering starts over.
    for (const char* s : {"Server", "Server (3)", "Server (4)"}) EXPECT_TRUE(b.unregisterString(s));
    EXPECT_EQ(b.uniqueStringBasedOn("Server"), "Server");
    EXPECT_EQ(b.uniqueStringBasedOn("Server"), "Server (2)");
    // Releasing an unknown string still answers true and leaves the count alone, so the next
    // number is 3.
    EXPECT_TRUE(b.unregisterString("never handed out"));
    EXPECT_EQ(b.uniqueStringBasedOn("Server"), "Server (3)");
}

TEST(QSUniqueStringBroker, FormatsAndNamesThatAreAlreadyHeld) {
    QSUniqueStringBroker plain;
    EXPECT_EQ(plain.uniqueStringBasedOn("A"), "A");
    EXPECT_EQ(plain.uniqueStringBasedOn("A"), "A 2");
    QSUniqueStringBroker prefixed;
    prefixed.setPrefixFormat("%@ - ");
    EXPECT_EQ(prefixed.uniqueStringBasedOn("A"), "A");
    // Setting a prefix replaces the default suffix of a space and the number; the two are not
    // combined.
    EXPECT_EQ(prefixed.uniqueStringBasedOn("A"), "2 - A");

    // "A 2" asked for as a base of its own is held, so numbering "A" skips it.
    QSUniqueStringBroker b;
    EXPECT_EQ(b.uniqueStringBasedOn("A 2"), "A 2");
    EXPECT_EQ(b.uniqueStringBasedOn("A"), "A");
    // Number 2 would build "A 2", which is held, so the count moves on to 3.
    EXPECT_EQ(b.uniqueStringBasedOn("A"), "A 3");
    // And the other way round: a held base is numbered, not handed out twice.
    EXPECT_EQ(b.uniqueStringBasedOn("A 2"), "A 2 2");

    QSUniqueStringBroker many;
    std::string last;
    // The first round gives the bare base, so round n gives number n. The 1001st shows that the
    // number is written with a grouping comma.
    for (int i = 0; i < 1001; ++i) last = many.uniqueStringBasedOn("Base");
    EXPECT_EQ(last, "Base 1,001");
}

}  // namespace
