// The criterion editors: entries to predicates as tables (dates under two
// time zones with an injected clock), and the rows that hold the editors.
#include <gtest/gtest.h>

#include <ctime>

#include <QComboBox>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "interface-kit/OrrowfellSearchCriterionViewController.h"
#include "testing/ScopedEnv.h"
#include "testing/TempDir.h"

namespace {

using Ptr = TAPredicate::Ptr;
using Editor = OrrowfellSearchCriterionSubviewController;
using Values = PlistDictionary;
// The editors in both tables get this one key path whatever they edit, so the expected predicates
// all name it.
const std::string K = "kMDItemFSSize";

// A UTC time written "2026-03-08T05:00:00".
QSDate utc(const char* text) {
    // Zeroed first, because strptime sets only the fields it parses. timegm then reads them as UTC
    // whatever TZ says; mktime would shift the expected times with the zone under test.
    std::tm tm{};
    strptime(text, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

TAPredicateDate predicateDate(QSDate d) {
    // Both numbers are in seconds: the Unix time less the offset of the predicates' own reference
    // date.
    return {double(std::chrono::system_clock::to_time_t(d)) - kTAPredicateReferenceDateOffset};
}

Ptr compare(const std::string& keyPath, TAPredicateOperator op, TAPredicateValue v, unsigned options = 0) {
    return TAPredicate::comparisonPredicate(TAExpression::expressionForKeyPath(keyPath), op,
                                            TAExpression::expressionForConstantValue(std::move(v)), options);
}

// Both ends are inclusive, as in the editor's predicates, so the end of a day is written as the
// midnight that starts the next one.
Ptr range(const char* start, const char* end) {
    return TAPredicate::andPredicateWithSubpredicates(
        {compare(K, TAPredicateOperator::GreaterThanOrEqualTo, predicateDate(utc(start))),
         compare(K, TAPredicateOperator::LessThanOrEqualTo, predicateDate(utc(end)))});
}

// A null predicate gets a text too, so a case that expects none can be compared and printed like
// the others.
std::string text(const Ptr& p) { return p ? p->predicateFormat() : "(none)"; }

// The process's local time zone, for one test.
class ScopedTimeZone {
public:
    // env_ is initialised before this body runs, so tzset() reads the new zone.
    explicit ScopedTimeZone(const char* zone) : env_("TZ", zone) { tzset(); }
    ~ScopedTimeZone() { tzset(); }

private:
    tamo::testing::ScopedEnv env_;
};

struct DateCase {
    const char* zone;
    const char* now;  // UTC
    Values values;
    Ptr expected;  // nullptr: no predicate
};

// With no multiple given the key is left out instead of set to 0, which is the "nothing entered"
// case. The multiple is a PlistValue so that cases can pass a fraction or a 64-bit number.
// date(2001, 3) gives searchType 2001, durationType 86400, predefinedSearch 0 and durationMultiple
// 3.
Values date(int searchType, std::optional<PlistValue> multiple = std::nullopt, int unit = 86400, int predefined = 0) {
    Values v{{"searchType", searchType}, {"durationType", unit}, {"predefinedSearch", predefined}};
    if (multiple) v["durationMultiple"] = *multiple;
    return v;
}

// The entry holds an instant, but the expected ranges depend only on the local day it falls in:
// 17:00 UTC on 2026-11-01 is noon in New York, well away from either midnight.
Values picked(int searchType, const char* day) {
    return {{"searchType", searchType},
            {OrrowfellSearchCriterionDateSubviewController::kCompareDateKey, PlistDate::fromTimePoint(utc(day))}};
}

// Ranges must start and end at local midnights, so a fixed 86400 seconds per day would be an hour
// out around the clock changes. New York's midnight is 05:00 UTC before the change of 8 March and
// 04:00 UTC after it, hence the uneven ends below.
TEST(OrrowfellSearchCriterionDate, RangesFollowTheLocalCalendarInEachZone) {
    const char* ny = "America/New_York";
    const char* kolkata = "Asia/Kolkata";
    // 2026-03-08 is the day summer time starts in New York: 23 hours long.
    const char* noonOnShortDay = "2026-03-08T17:00:00";
    const char* before_midnight = "2026-03-09T03:30:00";  // 23:30 EDT on the 8th
    const char* kolkataSmallHours = "2026-06-14T20:30:00";  // 02:00 IST on the 15th
    // Search type 2001 looks back from today's first midnight to the end of today: 3 days on the
    // 8th start on the 5th. Type 2002 starts tomorrow: one week is the 9th to the 16th. In 2003
    // the predefined value decides: 1000 is today, 1001 starts a day earlier, 1002 seven days
    // earlier. A hundred units of 31536000 seconds are 36500 days, not calendar years; the 25 leap
    // days between move the start from 8 March to 2 April 1926. In Kolkata two weeks before 15
    // June is 1 June, 18:30 UTC on 31 May.
    const std::vector<DateCase> cases = {
        {ny, noonOnShortDay, date(2003, std::nullopt, 86400, 1000), range("2026-03-08T05:00:00", "2026-03-09T04:00:00")},
        {ny, before_midnight, date(2003, std::nullopt, 86400, 1000), range("2026-03-08T05:00:00", "2026-03-09T04:00:00")},
        {ny, noonOnShortDay, date(2003, std::nullopt, 86400, 1001), range("2026-03-07T05:00:00", "2026-03-09T04:00:00")},
        {ny, noonOnShortDay, date(2003, std::nullopt, 86400, 1002), range("2026-03-01T05:00:00", "2026-03-09T04:00:00")},
        {ny, noonOnShortDay, date(2001, 3), range("2026-03-05T05:00:00", "2026-03-09T04:00:00")},
        {ny, noonOnShortDay, date(2002, 1, 604800), range("2026-03-09T04:00:00", "2026-03-16T04:00:00")},
        // A hundred years is more seconds than 32 bits hold.
        {ny, noonOnShortDay, date(2001, 100, 31536000), range("1926-04-02T05:00:00", "2026-03-09T04:00:00")},
        // The day summer time ends is 25 hours long.
        {ny, noonOnShortDay, picked(2004, "2026-11-01T17:00:00"), range("2026-11-01T04:00:00", "2026-11-02T05:00:00")},
        {ny, noonOnShortDay, picked(2005, "2026-11-01T17:00:00"),
         compare(K, TAPredicateOperator::LessThan, predicateDate(utc("2026-11-01T04:00:00")))},
        {ny, noonOnShortDay, picked(2006, "2026-11-01T17:00:00"),
         compare(K, TAPredicateOperator::GreaterThanOrEqualTo, predicateDate(utc("2026-11-02T05:00:00")))},
        {kolkata, kolkataSmallHours, date(2003, std::nullopt, 86400, 1000),
         range("2026-06-14T18:30:00", "2026-06-15T18:30:00")},
        {kolkata, kolkataSmallHours, date(2001, 2, 604800), range("2026-05-31T18:30:00", "2026-06-15T18:30:00")},
        // No predicate.
        {ny, noonOnShortDay, date(0), nullptr},
        {ny, noonOnShortDay, date(2003, std::nullopt, 86400, 0), nullptr},
        {ny, noonOnShortDay, date(2003, std::nullopt, 86400, 1234), nullptr},
        {ny, noonOnShortDay, date(9999), nullptr},
        {ny, noonOnShortDay, date(2001), nullptr},
        {ny, noonOnShortDay, date(2001, -1), nullptr},
        {ny, noonOnShortDay, date(2001, 1.5), nullptr},
        {ny, noonOnShortDay, date(2002, std::int64_t(1) << 40, 31536000), nullptr},  // overflows 64 bits
        {ny, noonOnShortDay, date(2004), nullptr},                                   // no picked date
    };
    for (const auto& c : cases) {
        // Set for each case before the predicate is made, since the local midnights are worked out
        // inside that call. The expected dates were built in UTC and do not depend on it.
        ScopedTimeZone zone(c.zone);
        OrrowfellCriterionContext context;
        context.now = utc(c.now);
        Ptr got = OrrowfellSearchCriterionDateSubviewController::predicateForValues(c.values, K, context);
        // Names the zone, time and entries in a failure message, as the cases share the same
        // assertions.
        SCOPED_TRACE(std::string(c.zone) + " at " + c.now + ": " + PlistValue(c.values).description());
        if (!c.expected) {
            EXPECT_EQ(got, nullptr) << text(got);
        } else {
            // ASSERT leaves the test at once, so the next line does not dereference a null
            // predicate; the cases after it are then not run.
            ASSERT_NE(got, nullptr);
            // The predicates are compared by value; their text serves only the message.
            EXPECT_TRUE(*got == *c.expected) << text(got) << "\nexpected " << text(c.expected);
        }
    }
}

struct EditorCase {
    // A std::function lets one table hold the static functions of different editor classes.
    std::function<Ptr(const Values&, const std::string&, const OrrowfellCriterionContext&)> editor;
    Values values;
    bool spotlightCompatible;
    std::string expected;  // the predicate's text, "(none)" for none
};

TEST(OrrowfellSearchCriterionEditors, EntriesGiveTheirComparisons) {
    using Text = OrrowfellSearchCriterionTextSubviewController;
    using Options = OrrowfellSearchCriterionTextWithOptionsSubviewController;
    using Choice = OrrowfellSearchCriterionMultipleChoiceSubviewController;
    using Number = OrrowfellSearchCriterionNumberSubviewController;
    using Size = OrrowfellSearchCriterionSizeSubviewController;
    using Duration = OrrowfellSearchCriterionDurationSubviewController;
    using Label = OrrowfellSearchCriterionLabelSubviewController;
    // Spotlight-compatible text puts the key path left of IN, the other form puts the string
    // there. Sizes and durations are multiplied out: 5 × 1048576 is 5242880, 5000 × 1073741824 is
    // 5368709120000, and 1 minute 5 seconds is 65. A product that overflows, such as 2^40 × 2^30,
    // gives no predicate instead of a wrapped number, and so do negative or fractional multiples.
    // Comparison 1 means less, 2 means greater and 0 means nothing chosen. Label 3 is accepted, -1
    // and 9 are not.
    const std::vector<EditorCase> cases = {
        {Text::predicateForValues, {{"searchString", "Notes"}}, true, "kMDItemFSSize IN[cd] \"Notes\""},
        {Text::predicateForValues, {{"searchString", "Notes"}}, false, "\"Notes\" IN[cd] kMDItemFSSize"},
        {Text::predicateForValues, {{"searchString", ""}}, true, "(none)"},
        {Text::predicateForValues, {}, true, "(none)"},
        {Options::predicateForValues, {{"searchString", "a"}, {"searchType", 101}}, true,
         "kMDItemFSSize BEGINSWITH[cd] \"a\""},
        {Options::predicateForValues, {{"searchString", "a"}, {"searchType", 102}}, false,
         "kMDItemFSSize ENDSWITH[cd] \"a\""},
        {Options::predicateForValues, {{"searchString", "a"}, {"searchType", 103}}, true, "kMDItemFSSize ==[cd] \"a\""},
        {Options::predicateForValues, {{"searchString", "a"}, {"searchType", 103}}, false, "kMDItemFSSize ==[cd] \"a\""},
        {Options::predicateForValues, {{"searchString", "a"}, {"searchType", 100}}, false,
         "\"a\" IN[cd] kMDItemFSSize"},
        {Options::predicateForValues, {{"searchType", 103}}, true, "(none)"},
        {Choice::predicateForValues, {{"choiceIndex", 1}}, true, "kMDItemFSSize == \"public.image\""},
        {Choice::predicateForValues, {{"choiceIndex", 2}}, true, "(none)"},
        {Choice::predicateForValues, {{"choiceIndex", -1}}, true, "(none)"},
        {Number::predicateForValues, {{"number", 42}, {Number::kComparisonTagKey, 1}}, true, "kMDItemFSSize < 42"},
        {Number::predicateForValues, {{"number", 42}, {Number::kComparisonTagKey, 2}}, true, "kMDItemFSSize > 42"},
        {Number::predicateForValues, {{Number::kComparisonTagKey, 1}}, true, "(none)"},
        {Size::predicateForValues, {{"multiple", 5}, {"unitInBytes", 1048576}, {"comparisonType", 1}}, true,
         "kMDItemFSSize <[cd] 5242880"},
        // Beyond 32 bits.
        {Size::predicateForValues, {{"multiple", 5000}, {"unitInBytes", 1073741824}, {"comparisonType", 2}}, true,
         "kMDItemFSSize >[cd] 5368709120000"},
        {Size::predicateForValues, {{"multiple", 5}, {"unitInBytes", 1024}, {"comparisonType", 0}}, true, "(none)"},
        {Size::predicateForValues, {{"multiple", -5}, {"unitInBytes", 1024}, {"comparisonType", 1}}, true, "(none)"},
        {Size::predicateForValues, {{"multiple", 1.5}, {"unitInBytes", 1024}, {"comparisonType", 1}}, true, "(none)"},
        {Size::predicateForValues,
         {{"multiple", std::int64_t(1) << 40}, {"unitInBytes", 1073741824}, {"comparisonType", 1}}, true, "(none)"},
        {Duration::predicateForValues, {{"minutes", 2}, {"comparisonType", 2}}, true, "kMDItemFSSize > 120"},
        {Duration::predicateForValues, {{"minutes", 1}, {"seconds", 5}, {"comparisonType", 1}}, true,
         "kMDItemFSSize < 65"},
        {Duration::predicateForValues, {{"comparisonType", 1}}, true, "(none)"},
        {Duration::predicateForValues, {{"minutes", 2}, {"comparisonType", 0}}, true, "(none)"},
        {Label::predicateForValues, {{"labelValue", 3}}, true, "kMDItemFSSize == 3"},
        {Label::predicateForValues, {{"labelValue", -1}}, true, "(none)"},
        {Label::predicateForValues, {{"labelValue", 9}}, true, "(none)"},
    };
    // The choice cases index this list: 1 is "Images", whose value and not its name goes into the
    // predicate, and 2 is one past the end and must give none.
    const std::vector<OrrowfellNamedValue> choices = {OrrowfellNamedValue::valueWithName("Folders", "public.folder"),
                                                      OrrowfellNamedValue::valueWithName("Images", "public.image")};
    for (const auto& c : cases) {
        OrrowfellCriterionContext context;
        context.spotlightCompatible = c.spotlightCompatible;
        // The context holds only a pointer, so the list is declared outside the loop and outlives
        // each context.
        context.choices = &choices;
        EXPECT_EQ(text(c.editor(c.values, K, context)), c.expected) << PlistValue(c.values).description();
    }
}

// Rows over a configuration of our own.
class CriterionRowTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. The temporary directory is local to this method, so the
    // configuration is made before it returns.
    static void SetUpTestSuite() {
        tamo::testing::TempDir dir("tamo-search-config");
        // The entries cover the edge cases: "ghost" is a default name without a definition,
        // "rating" has a type without an editor, "size" is defined but not among the defaults, and
        // "name" has two key paths where the others have one constant.
        std::string path = dir.writeFile("config.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>defaultAvailableSearchPropertyNames</key><array><string>name</string><string>date</string><string>ghost</string></array>
<key>searchPropertyDefinitions</key><dict>
 <key>name</key><dict><key>keyPaths</key><array><string>kMDItemFSName</string><string>kMDItemDisplayName</string></array>
  <key>humanReadableName</key><string>Name</string><key>type</key><string>OrrowfellSearchPropertyTypeText</string></dict>
 <key>date</key><dict><key>constant</key><string>kMDItemFSContentChangeDate</string>
  <key>humanReadableName</key><string>Date</string><key>type</key><string>OrrowfellSearchPropertyTypeDate</string></dict>
 <key>size</key><dict><key>constant</key><string>kMDItemFSSize</string>
  <key>humanReadableName</key><string>size</string><key>type</key><string>OrrowfellSearchPropertyTypeSize</string></dict>
 <key>rating</key><dict><key>constant</key><string>kMDItemStarRating</string>
  <key>humanReadableName</key><string>Rating</string><key>type</key><string>OrrowfellSearchPropertyTypeRating</string></dict>
</dict></dict></plist>)");
        OrrowfellSearchConfiguration::setSharedConfiguration(std::make_shared<OrrowfellSearchConfiguration>(path));
    }
    static void TearDownTestSuite() { OrrowfellSearchConfiguration::setSharedConfiguration(nullptr); }
    // Favourites live in the process-wide user defaults, so those added by one test would show up
    // in another's popup titles.
    void SetUp() override { QSUserDefaults::standardUserDefaults().removeObjectForKey(kOrrowfellFavoritePropertiesKey); }

    static std::unique_ptr<OrrowfellSearchCriterionViewController> row(const std::string& property) {
        auto r = QSViewController::controller<OrrowfellSearchCriterionViewController>();
        r->selectSearchPropertyWithName(property);
        return r;
    }
    // Separators have an empty text, which is why the expected lists contain "".
    static QStringList titles(QComboBox* popup) {
        QStringList out;
        for (int i = 0; i < popup->count(); ++i) out << popup->itemText(i);
        return out;
    }
};

TEST_F(CriterionRowTest, ATextRowOrsItsKeyPathsAndKeepsItsEntryWhenReselected) {
    auto r = row("name");
    // A row with nothing entered has neither a predicate nor an entry; the entry is unset, not an
    // empty dictionary.
    EXPECT_EQ(r->predicate(), nullptr);
    EXPECT_FALSE(r->searchProperty()->userEntry);
    auto* combo = r->subcontroller()->outlet<QComboBox>("comboBox");
    ASSERT_TRUE(combo);
    // Real key events are sent, so the text takes the path of a user's typing instead of being set
    // on the combo box directly.
    QTest::keyClicks(combo, "report");
    EXPECT_EQ(text(r->predicate()), "kMDItemFSName IN[cd] \"report\" OR kMDItemDisplayName IN[cd] \"report\"");
    // Kept to compare addresses: choosing the property that is already selected must leave the
    // same editor in place, with its typed text.
    auto* editor = r->subcontroller();
    r->selectSearchPropertyWithName("name");
    EXPECT_EQ(r->subcontroller(), editor);
    EXPECT_EQ(r->searchProperty()->userEntry, (PlistDictionary{{"searchString", "report"}}));

    // The entry carries over to a fresh row.
    auto other = row("name");
    other->setUserEntry(r->searchProperty()->userEntry);
    EXPECT_EQ(text(other->predicate()), text(r->predicate()));
}

TEST_F(CriterionRowTest, AFreshDateRowGivesNothingUntilAChoiceIsMade) {
    // clock() returns the shared function by reference, so this fixes "now" for the rows made
    // here; the last line of the test puts the system clock back.
    OrrowfellSearchCriterionSubviewController::clock() = [] { return utc("2026-03-08T17:00:00"); };
    ScopedTimeZone zone("America/New_York");
    auto r = row("date");
    EXPECT_EQ(r->predicate(), nullptr);
    EXPECT_FALSE(r->searchProperty()->userEntry);
    auto* popup = r->subcontroller()->outlet<QComboBox>("secondaryPopup");
    // Looked up by item data, so neither the position nor the wording of the choice matters.
    popup->setCurrentIndex(popup->findData(1000));  // "is today"
    Ptr today = r->predicate();
    ASSERT_NE(today, nullptr);
    auto entry = r->searchProperty()->userEntry;
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->at("searchType"), PlistValue(2003));
    EXPECT_EQ(entry->at("predefinedSearch"), PlistValue(1000));
    // A predefined range needs no picked date, so that key must be left out of the entry.
    EXPECT_EQ(entry->count(OrrowfellSearchCriterionDateSubviewController::kCompareDateKey), 0u);

    auto restored = row("date");
    restored->setUserEntry(entry);
    ASSERT_NE(restored->predicate(), nullptr);
    // The entry stores the choice 1000 and no dates, so the restored row works out "today" afresh;
    // the fixed clock makes the two results equal.
    EXPECT_TRUE(*restored->predicate() == *today);
    OrrowfellSearchCriterionSubviewController::clock() = [] { return std::chrono::system_clock::now(); };
}

TEST_F(CriterionRowTest, PropertiesWithoutAnEditorGiveThePlainEditorAndNoPredicate) {
    // Two different ways to have no editor: "rating" is defined but has a type no editor serves,
    // "ghost" has no definition at all. Both must still give a usable row.
    for (const char* name : {"rating", "ghost"}) {
        auto r = row(name);
        ASSERT_TRUE(r->subcontroller());
        EXPECT_EQ(r->subcontroller()->className(), "OrrowfellSearchCriterionSubviewController");
        EXPECT_EQ(r->predicate(), nullptr);
    }
    // The unknown default name shows as a disabled error item.
    auto r = row("name");
    EXPECT_TRUE(titles(r->metadataPropertyPopup()).contains("Error: property not found"));
}

TEST_F(CriterionRowTest, FavouritesReachEveryRowAndOtherChoicesStayInTheirRow) {
    // Two rows are open at once, to see which changes cross from one to the other.
    auto first = row("name");
    auto second = row("name");
    EXPECT_EQ(titles(first->metadataPropertyPopup()),
              (QStringList{"Name", "Date", "Error: property not found", "", "Other..."}));

    // "Other..." without keeping a favourite: this row only, above the separator.
    first->doOtherPropertySelected();
    // The row hands back no pointer to the dialog it opens, so it is found among the application's
    // widgets by its table's object name. Only a visible one counts, as closed dialogs may not be
    // freed yet.
    QDialog* sheet = nullptr;
    for (auto* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->findChild<QTreeWidget*>("propertiesTable") && d->isVisible())
            sheet = d;
    ASSERT_TRUE(sheet);
    auto* table = sheet->findChild<QTreeWidget*>("propertiesTable");
    auto* ok = sheet->findChild<QPushButton*>("okButton");
    QStringList listed;
    for (int i = 0; i < table->topLevelItemCount(); ++i) listed << table->topLevelItem(i)->text(0);
    EXPECT_EQ(listed, (QStringList{"Date", "Name", "Rating", "size"}));  // without regard to case
    EXPECT_TRUE(table->selectedItems().isEmpty());
    EXPECT_FALSE(ok->isEnabled());  // nothing chosen, nothing to hand back
    // Index 3 is "size", as the list checked above shows.
    table->topLevelItem(3)->setSelected(true);
    EXPECT_TRUE(ok->isEnabled());
    // The click is handled before it returns, so the checks below already see the new property.
    ok->click();
    EXPECT_EQ(first->searchProperty()->name, "size");
    EXPECT_EQ(titles(first->metadataPropertyPopup()),
              (QStringList{"Name", "Date", "Error: property not found", "size", "", "Other..."}));
    // Still the five items from the start: the "size" chosen in the first row was not added here.
    EXPECT_EQ(titles(second->metadataPropertyPopup()).size(), 5);

    // Two favourites, kept in the order added; every row lists them.
    std::vector<PlistArray> announced;
    // The handler writes to a local by reference, so it is removed below before that local goes
    // away. any_cast throws on another type, which makes this a check of the notification's
    // content as well.
    QSNotificationCenter::defaultCenter().addObserver(
        this, kOrrowfellFavoritePropertiesChangedNotification, nullptr, [&](const QSNotification& n) {
            announced.push_back(std::any_cast<PlistArray>(n.userInfo.at(kOrrowfellFavoritePropertiesKeyInUserInfo)));
        });
    // The third choice repeats the first, to show that adding a favourite twice neither stores nor
    // announces it again.
    for (const char* choice : {"Rating", "Date", "Rating"}) {
        auto controller = QSWindowController::controller<OrrowfellSearchPropertySelectionWindowController>();
        // No host window and an empty completion handler: only the effect on the favourites is of
        // interest here.
        controller->beginSheet(nullptr, [](int) {});
        auto* t = controller->propertiesTable();
        for (int i = 0; i < t->topLevelItemCount(); ++i)
            if (t->topLevelItem(i)->text(0) == choice) t->topLevelItem(i)->setSelected(true);
        // Set before doOk(), which acts on the selection and this option together.
        controller->setAddToFavorites(true);
        controller->doOk();
    }
    QSNotificationCenter::defaultCenter().removeObserver(this);
    ASSERT_EQ(announced.size(), 2u);  // the repeated favourite changes nothing
    // Favourites are announced under their property names, not their titles, and in the order they
    // were added, not sorted.
    EXPECT_EQ(announced.back(), (PlistArray{"rating", "date"}));
    EXPECT_EQ(orrowfellFavoritePropertyNames(), (std::vector<std::string>{"rating", "date"}));
    // The favourites get a section of their own between the two separators. "Date" appears twice,
    // since being a favourite does not take it out of the defaults, and the first row's "size" is
    // still absent.
    EXPECT_EQ(titles(second->metadataPropertyPopup()),
              (QStringList{"Name", "Date", "Error: property not found", "", "Favorites", "Rating", "Date",
                           "Clear All Favorites...", "", "Other..."}));
    EXPECT_EQ(second->metadataPropertyPopup()->currentText(), "Name");  // still on its property
}

TEST(OrrowfellSearchConfiguration, DefinitionsNeedANameAndKeyPaths) {
    // With both given, "keyPaths" wins and "constant" is ignored; alone, the constant becomes the
    // single key path.
    auto both = OrrowfellSearchProperty::fromDictionary(
        {{"keyPaths", PlistArray{"a", "b"}}, {"constant", "c"}, {"type", "OrrowfellSearchPropertyTypeText"}}, "p");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->keyPaths, (std::vector<std::string>{"a", "b"}));
    auto constant = OrrowfellSearchProperty::fromDictionary(
        {{"constant", "c"}, {"choices", PlistDictionary{{"public.image", "Images"}}}, {"minimumValue", 0}}, "p");
    ASSERT_TRUE(constant);
    EXPECT_EQ(constant->keyPaths, (std::vector<std::string>{"c"}));
    // The dictionary maps value to name, so its key "public.image" becomes the value and "Images"
    // the name shown.
    EXPECT_EQ(constant->choices, (std::vector{OrrowfellNamedValue::valueWithName("Images", "public.image")}));
    // A limit of 0 is a real one and must be kept, not taken for a missing entry.
    EXPECT_EQ(constant->minimumValue, 0.0);
    // Refused in turn: an empty name, an empty list of key paths with no constant to fall back on,
    // and neither of the two keys.
    EXPECT_FALSE(OrrowfellSearchProperty::fromDictionary({{"constant", "c"}}, ""));
    EXPECT_FALSE(OrrowfellSearchProperty::fromDictionary({{"keyPaths", PlistArray{}}}, "p"));
    EXPECT_FALSE(OrrowfellSearchProperty::fromDictionary({{"humanReadableName", "x"}}, "p"));
}

TEST(OrrowfellSearchConfiguration, TheShippedResourceLoadsEveryPropertyWithAnEditor) {
    OrrowfellSearchConfiguration configuration;
    EXPECT_TRUE(configuration.shouldUseSpotlightCompatiblePredicates());
    EXPECT_EQ(configuration.defaultAvailableSearchPropertyNames(),
              (std::vector<std::string>{"name", "kind", "dateModified"}));
    // A lower bound, so that adding a property to the resource does not break the test.
    EXPECT_GE(configuration.allSearchPropertyNames().size(), 8u);
    // A type without an editor class would leave its row with the plain editor and no predicate,
    // as "rating" does in the row tests.
    for (const auto* p : configuration.allSearchProperties())
        EXPECT_FALSE(Editor::editorClassNameForType(p->type).empty()) << p->name;

    // A file that cannot be read gives an empty configuration, and looking up a name in it gives
    // nullptr.
    OrrowfellSearchConfiguration missing("/nonexistent/config.plist");
    EXPECT_TRUE(missing.allSearchPropertyNames().empty());
    EXPECT_EQ(missing.searchPropertyNamed("name"), nullptr);

    // The subclass changes nothing, yet its answer differs: the Spotlight-compatible form is the
    // default of the exact base class only, and a derived class starts without it.
    struct Subclass : OrrowfellSearchConfiguration {};
    EXPECT_FALSE(Subclass().shouldUseSpotlightCompatiblePredicates());
}

}  // namespace
