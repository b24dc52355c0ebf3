// Folder listings filled by the real agent on a pipe: every field of a real
// tree, the sorted views, refreshing again after changes, the resolved
// path, the invisible items' switch, failures, and the notifications with
// the threads they are delivered on.
#include "browser/TADirectoryListing.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "browser/TAListingOrder.h"
#include "browser/tests/BrowserTestSupport.h"
#include "foundation/QSUserDefaults.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "protocol/TAFileItemExtensions.h"

namespace tf = tamo::files;
namespace fs = std::filesystem;
using browsertest::AgentConnection;
using browsertest::ListingEvents;
using browsertest::namesOf;
using browsertest::sortedItems;
using ::testing::ElementsAre;

namespace {

// Kept in seconds, the unit utimensat takes. Listed dates count milliseconds, so the expectation
// multiplies this by 1000.
constexpr std::int64_t kModified = 1262304000;  // 2010-01-01 00:00:00 UTC

// UTIME_OMIT leaves the access time as it was, so just the modification time changes. With
// AT_SYMLINK_NOFOLLOW a path that names a link would have its own date set, not its target's.
void setModified(const std::string& path, std::int64_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Reads the existing Finder info, replaces the type, creator and flags, and writes the whole
// record back, so whatever else it held is kept. The char[5] references accept just four-character
// literals with their terminating null; a code of another length does not compile.
void setMacInfo(const std::string& path, const char (&type)[5], const char (&creator)[5], std::uint16_t flags) {
    tf::FinderInfo info{};
    ASSERT_TRUE(tf::readFinderInfo(path, info));
    const auto code = [](const char (&s)[5]) {
        // The first character goes into the highest byte: "TEXT" is 0x54, 0x45, 0x58, 0x54 and
        // becomes 0x54455854. Each character passes through uint8_t first, as a signed char above
        // 0x7F would otherwise spread its sign bits over the higher bytes.
        return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
               (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
    };
    tf::setTypeCode(info, code(type));
    tf::setCreatorCode(info, code(creator));
    tf::setFinderFlags(info, flags);
    ASSERT_TRUE(tf::writeFinderInfo(path, info));
}

// A folder with a file carrying every field, a subfolder, a link, an
// invisible file and names whose order needs more than ASCII.
class TADirectoryListingTest : public ::testing::Test {
protected:
    // Order matters for Notes.txt: its date is set after its contents are written, since writing
    // would move the modification time to now, and it is locked after every other change, so none
    // of them has to work on a locked file.
    void SetUp() override {
        QSUserDefaults::standardUserDefaults().setBool(false, TAShowInvisibleFilesDefaultsKey);
        const auto& tree = remote_.tree();
        notes_ = tree.writeFile("tree/Notes.txt", std::string(1234, 'n'));
        // The label number sits one bit up in the Finder flags: 2 << 1 stores 4, and
        // labelInteger() is expected to give 2 again.
        setMacInfo(notes_, "TEXT", "ttxt", 2 << 1);  // label 2
        ASSERT_TRUE(tf::writeComment(notes_, "hello"));
        ::chmod(notes_.c_str(), 0640);
        setModified(notes_, kModified);
        tree.writeFile("tree/Folder/a", "a");
        tree.writeFile("tree/Folder/b", "b");
        tree.writeFile("tree/apple", std::string(10, 'a'));
        tree.writeFile("tree/Zeta", std::string(5, 'z'));
        // The literal is split because "c" is a hexadecimal digit: unsplit, the escape would run
        // on into "crit" and no longer stand for the byte 0x89.
        tree.writeFile("tree/\xC3\x89" "crit.txt", "e");  // "Écrit.txt"
        tree.writeFile("tree/.hidden", "h");
        // The target is relative, so it resolves from the link's own folder to the Notes.txt
        // beside it.
        ASSERT_EQ(::symlink("Notes.txt", (tree / "tree/link").c_str()), 0);
        ASSERT_TRUE(tf::writeLocked(notes_, true));
    }
    // The switch belongs to the whole process, not to the fixture. GoogleTest runs TearDown even
    // when an ASSERT ends a test early, so a test that turned it on cannot leave invisible items
    // showing for the next one.
    void TearDown() override { QSUserDefaults::standardUserDefaults().setBool(false, TAShowInvisibleFilesDefaultsKey); }

    AgentConnection remote_;
    // The file's path on disk, for the system and metadata calls; the listing knows the same file
    // as /Test/tree/Notes.txt.
    std::string notes_;
};

TEST_F(TADirectoryListingTest, ARealFolderArrivesWithEveryFieldAndOnePairOfNotifications) {
    auto listing = remote_.cache().listingForPath("/Test/tree");
    EXPECT_FALSE(listing->hasRefreshed());
    EXPECT_EQ(listing->count(), 0u) << "a new listing is empty until refreshed";
    // Observing starts before refresh() so that the will-refresh notification is recorded too.
    ListingEvents events(remote_.connection(), listing.get());
    listing->refresh();
    ASSERT_TRUE(remote_.waitForRefresh(*listing));

    EXPECT_TRUE(listing->hasRefreshed());
    EXPECT_FALSE(listing->failed());
    EXPECT_EQ(listing->path(), "/Test/tree");
    EXPECT_TRUE(listing->hasParentDirectory());
    // Thousands of chunks or six: one will-refresh, one did-refresh, on the main thread.
    EXPECT_THAT(events.names(), ElementsAre(TADirectoryListingWillRefreshNotification,
                                            TADirectoryListingDidRefreshNotification));
    EXPECT_TRUE(events.allOnMainThread());

    // Case and accents do not decide the order here: É sorts as an e, between "apple" and
    // "Folder", and "link" comes before "Notes.txt". By plain bytes the capitals would lead and É
    // would come last.
    EXPECT_THAT(namesOf(sortedItems(*listing, TAColumn::Name, true)),
                ElementsAre("apple", "\xC3\x89" "crit.txt", "Folder", "link", "Notes.txt", "Zeta"));
    auto notes = listing->itemNamed("Notes.txt");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->nodeType(), TANodeTypeMacFile);
    EXPECT_EQ(notes->fileSize(), 1234u);
    ASSERT_TRUE(notes->modificationDate());
    EXPECT_EQ(notes->modificationDate()->time_since_epoch().count(), kModified * 1000);
    EXPECT_TRUE(notes->creationDate());
    EXPECT_EQ(notes->macType(), 0x54455854u);     // 'TEXT'
    EXPECT_EQ(notes->macCreator(), 0x74747874u);  // 'ttxt'
    EXPECT_EQ(notes->shortComments(), "hello");
    EXPECT_TRUE(notes->locked());
    EXPECT_EQ(notes->labelInteger(), 2);
    // An exact match, so the permissions must arrive without the file type bits that st_mode
    // carries beside them.
    EXPECT_EQ(notes->permissions(), 0640);
    // The test's own process made the file, so its owner is the effective user. The group's name
    // depends on the machine and is just checked to be present.
    EXPECT_EQ(notes->owner(), ::getpwuid(::geteuid())->pw_name);
    EXPECT_FALSE(notes->group().empty());
    EXPECT_TRUE(notes->hasRemoteIconRef());
    EXPECT_EQ(listing->itemNamed("Folder")->nodeType(), TANodeTypeDirectory);
    EXPECT_TRUE(listing->itemNamed("link")->symlink());
    EXPECT_EQ(listing->tamoPathForFileItem(*notes), "/Test/tree/Notes.txt");
    EXPECT_FALSE(listing->itemNamed(".hidden")) << "invisible items are hidden by default";
}

TEST_F(TADirectoryListingTest, ItemsFollowEachColumnsOrderAndAreOrderedAgainAfterAnUpdate) {
    auto listing = remote_.refreshed("/Test/tree");
    const auto count = listing->count();
    ASSERT_EQ(count, 6u);
    // Every column's view is ordered as the items' own comparisons order
    // them; descending swaps the operands (folders first by size).
    // Names are the locale's order (below), the others the items' comparisons.
    const std::pair<const char*, TAComparisonResult (*)(const TAFileItem&, const TAFileItem&)> columns[] = {
        {TAColumn::Size, TAFileItemExtensions::compareSize},
        {TAColumn::DateModified, TAFileItemExtensions::compareDateModified},
        {TAColumn::Kind, TAFileItemExtensions::compareKind},
        {TAColumn::Type, TAFileItemExtensions::compareMacType},
        {TAColumn::Comments, TAFileItemExtensions::compareComments},
        {TAColumn::Label, TAFileItemExtensions::compareLabel},
    };
    // Neighbours are compared instead of whole name lists, because items may tie in a column:
    // equal is accepted in either direction, and just a pair in the wrong order fails.
    for (const auto& [column, compare] : columns) {
        for (const bool ascending : {true, false}) {
            SCOPED_TRACE(std::string(column) + (ascending ? " ascending" : " descending"));
            const auto sorted = sortedItems(*listing, column, ascending);
            ASSERT_EQ(sorted.size(), count);
            for (std::size_t i = 1; i < sorted.size(); ++i) {
                const auto order = ascending ? compare(*sorted[i - 1], *sorted[i]) : compare(*sorted[i], *sorted[i - 1]);
                EXPECT_NE(order, TAComparisonResult::Descending) << sorted[i - 1]->fileName() << " / " << sorted[i]->fileName();
            }
        }
    }
    // A folder ranks above every file by size, although this one holds two files of one byte each.
    EXPECT_EQ(sortedItems(*listing, TAColumn::Size, true).back()->fileName(), "Folder");
    EXPECT_EQ(sortedItems(*listing, TAColumn::Size, false).front()->fileName(), "Folder");
    const auto byName = namesOf(sortedItems(*listing, TAColumn::Name, true));
    EXPECT_EQ(namesOf(sortedItems(*listing, TAColumn::Owner, true)), byName)
        << "a column without an order of its own sorts by name";
    EXPECT_EQ(namesOf(sortedItems(*listing, TAColumn::Uploader, true)), byName);

    // An update sorts again even though the count stayed the same.
    auto bigger = TAFileItem::item();
    // The patch carries a size and no name; the item to change is found by the name passed beside
    // it, and must still be called "apple" afterwards.
    bigger->setFileSize(1 << 20);
    listing->updateExistingItemNamed("apple", *bigger);
    // Folder takes the last of the six places, 5, so the largest file is at 4. That was Notes.txt
    // with 1234 bytes until apple grew from 10 to 1048576.
    EXPECT_EQ(sortedItems(*listing, TAColumn::Size, true)[4]->fileName(), "apple");
}

TEST_F(TADirectoryListingTest, RefreshingAgainShowsTheFolderAsItIsNow) {
    auto listing = remote_.refreshed("/Test/tree");
    const auto& tree = remote_.tree();
    // One item goes, one comes and one changes in place, so the count stays six and just the names
    // and sizes can tell a new listing from a stale one.
    fs::remove(tree / "tree/Zeta");
    tree.writeFile("tree/new", "fresh");
    tree.writeFile("tree/apple", std::string(99, 'a'));
    // Made after the first refresh has ended, so the counts below cover the second round alone.
    ListingEvents events(remote_.connection(), listing.get());
    listing->refresh();
    listing->refresh();  // refused: one refresh at a time
    ASSERT_TRUE(remote_.waitForRefresh(*listing));
    EXPECT_EQ(events.count(TADirectoryListingWillRefreshNotification), 1u);
    EXPECT_THAT(namesOf(sortedItems(*listing, TAColumn::Name, true)),
                ElementsAre("apple", "\xC3\x89" "crit.txt", "Folder", "link", "new", "Notes.txt"));
    EXPECT_EQ(listing->itemNamed("apple")->fileSize(), 99u);
}

TEST_F(TADirectoryListingTest, InvisibleItemsShowAtTheEndWhenTheUserAsksForThem) {
    auto listing = remote_.refreshed("/Test/tree");
    ASSERT_FALSE(listing->itemNamed(".hidden"));
    ListingEvents events(remote_.connection(), listing.get());
    QSUserDefaults::standardUserDefaults().setBool(true, TAShowInvisibleFilesDefaultsKey);
    // Setting the default alone tells the listing nothing; this notification makes it apply the
    // switch. The count is right as soon as the post returns, with no wait.
    QSNotificationCenter::defaultCenter().postNotificationName(TADisplayPreferencesDidChangeNotification, nullptr);
    EXPECT_EQ(listing->count(), 7u);
    EXPECT_EQ(sortedItems(*listing, "COLUMN_NOT_SORTED_WHILE_REFRESHING", true).size(), 7u);
    std::uint64_t changes = 0;
    // The six visible items hold indexes 0 to 5, so asking from 6 gives the invisible tail alone.
    EXPECT_EQ(listing->shownItemsFrom(6, changes).front()->fileName(), ".hidden") << "appended after the others";
    // An item added singly whose name begins with "." counts as invisible.
    auto dotted = TAFileItem::item();
    dotted->setFileName(".dotted");
    QSUserDefaults::standardUserDefaults().setBool(false, TAShowInvisibleFilesDefaultsKey);
    QSNotificationCenter::defaultCenter().postNotificationName(TADisplayPreferencesDidChangeNotification, nullptr);
    listing->addItems({dotted}, true);
    EXPECT_EQ(listing->count(), 6u);
    // Three updates: the switch on, the switch off and the added item, which announces itself
    // although the count stays at six. The items change at once but the notifications may come
    // later, hence the wait.
    ASSERT_TRUE(browsertest::waitFor([&] { return events.count(TADirectoryListingDidUpdateNotification) == 3; }));
    EXPECT_EQ(events.count(TADirectoryListingWillUpdateNotification), 3u);
    EXPECT_TRUE(events.allOnMainThread());
}

TEST_F(TADirectoryListingTest, AResolvedPathMovesTheListingInTheCache) {
    ASSERT_EQ(::symlink("tree", (remote_.tree() / "shortcut").c_str()), 0);
    // This listing must be cached under the real path first; otherwise the shortcut's refresh
    // would have nothing to replace when it resolves to /Test/tree.
    auto earlier = remote_.refreshed("/Test/tree");
    bool replacedAnnounced = false;
    auto& centre = remote_.connection().notificationCenter();
    centre.addObserver(&replacedAnnounced, TADirectoryListingReplacedNotification, earlier.get(),
                       [&](const QSNotification&) { replacedAnnounced = true; });
    auto listing = remote_.refreshed("/Test/shortcut");
    // The observer writes to a local variable through a reference, so it has to be gone before the
    // test returns.
    centre.removeObserver(&replacedAnnounced);
    EXPECT_EQ(listing->path(), "/Test/tree");
    EXPECT_EQ(remote_.cache().listingForPath("/Test/tree", false), listing);
    // Passing false asks for a cached listing without making one, so nullptr shows that the entry
    // moved and was not left under both paths.
    EXPECT_EQ(remote_.cache().listingForPath("/Test/shortcut", false), nullptr);
    EXPECT_TRUE(replacedAnnounced) << "the listing cached under the resolved path is announced as replaced";
    EXPECT_EQ(listing->count(), 6u);
}

TEST_F(TADirectoryListingTest, AFolderThatCannotBeReadFailsTheRefreshAndStillAnnouncesItsEnd) {
    auto listing = remote_.cache().listingForPath("/Test/missing");
    ListingEvents events(remote_.connection(), listing.get());
    listing->refresh();
    ASSERT_TRUE(remote_.waitForRefresh(*listing));
    EXPECT_TRUE(listing->failed());
    EXPECT_EQ(listing->errorString(), "Could not read folder contents");
    // A failed refresh counts as finished: the flag is set and did-refresh is posted once, so code
    // waiting for the end is released and must ask failed() for the outcome.
    EXPECT_TRUE(listing->hasRefreshed());
    EXPECT_EQ(events.count(TADirectoryListingDidRefreshNotification), 1u);
    EXPECT_FALSE(remote_.cache().listingForPath("/", true)->hasParentDirectory());
}

TEST(TAListingOrderTest, NamesSortAsPeopleReadThemInEitherNormalForm) {
    const std::string composed = "\xC3\xA9" "cole";       // "école", é as one code point
    const std::string decomposed = "e\xCC\x81" "cole";    // "école", e + U+0301
    // Both spellings must give one key, or the same name would sort apart depending on which form
    // a file system stored.
    EXPECT_EQ(TAListingOrder::nameCollationKey(composed), TAListingOrder::nameCollationKey(decomposed));
    EXPECT_EQ(TAListingOrder::nameCollationKey("README"), TAListingOrder::nameCollationKey("readme")) << "case is ignored";

    std::vector<std::shared_ptr<TAFileItem>> items;
    // Arrival order: scrambled, accents in both forms, digits of two lengths.
    for (const auto& name : {std::string("Zebra"), std::string("\xC3\x89" "mile"), std::string("file 10"),
                                   decomposed, std::string("emil"), std::string("file 2"), std::string("apple"),
                                   std::string("Eve"), std::string("zo\xC3\xAB"), std::string("file 1")}) {
        auto item = TAFileItem::item();
        item->setFileName(name);
        items.push_back(item);
    }
    // Runs of digits compare as numbers, so "file 2" precedes "file 10". Accents yield to letters:
    // école precedes emil because c comes before m, and Émile follows emil because it is one
    // letter longer. The names come back in the form they were given.
    EXPECT_THAT(namesOf(TAListingOrder(TAColumn::Name).sorted(items, true)),
                ElementsAre("apple", decomposed, "emil", "\xC3\x89" "mile", "Eve", "file 1", "file 2", "file 10",
                            "Zebra", "zo\xC3\xAB"));
    // No two of these names tie, so descending is the exact reverse.
    EXPECT_THAT(namesOf(TAListingOrder(TAColumn::Name).sorted(items, false)),
                ElementsAre("zo\xC3\xAB", "Zebra", "file 10", "file 2", "file 1", "Eve", "\xC3\x89" "mile", "emil",
                            decomposed, "apple"));
}

}  // namespace
