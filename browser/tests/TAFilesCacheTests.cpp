// The listing cache against the agent on a pipe: the agent's advisories
// after a new folder, a rename, a trash and an upload patch the cached
// listings without a re-listing; Get Info and Set Info refresh their item;
// a search fills a results listing.
#include "browser/TAFilesCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "browser/TAListingOrder.h"
#include "browser/TASpotlightVirtualDirectoryListing.h"
#include "browser/tests/BrowserTestSupport.h"
#include "foundation/QSUserDefaults.h"
#include "protocol/TAFileItemExtensions.h"
#include "protocol/TAFileOperationMessages.h"
#include "platform-services/search/TAPredicate.h"
#include "tasks/TARemoteFileTasks.h"
#include "tasks/TAUploadTask.h"
#include "testing/TempDir.h"

namespace fs = std::filesystem;
using browsertest::AgentConnection;
using browsertest::ListingEvents;
using browsertest::namesOf;
using browsertest::sortedItems;
using browsertest::waitFor;
using ::testing::ElementsAre;

namespace {

// The three builders here only fill in a message. Nothing reaches the agent until a test hands the
// result to remote_.ask, and the tests then wait for the listing to change.
std::shared_ptr<TAMessage> newFolder(const std::string& path) {
    auto m = std::make_shared<CS_NEW_FOLDER_MSG>();
    m->setPath(path);
    return m;
}

// The path is the item's full old path, while the name is a bare name without a folder:
// "/Test/tree/a" with "renamed" stays in /Test/tree, so one listing shows both halves of the
// change.
std::shared_ptr<TAMessage> rename(const std::string& path, const std::string& name) {
    auto m = std::make_shared<CS_RENAME_MSG>();
    m->setOriginalPath(path);
    m->setNewName(name);
    return m;
}

// The message takes a list of paths, so the single path is wrapped in a vector of one.
std::shared_ptr<TAMessage> trash(const std::string& path) {
    auto m = std::make_shared<CS_DELETE_FILE_MSG>();
    m->setPaths(std::vector<std::string>{path});
    return m;
}

// True says that the task has stopped running, not that it succeeded. Callers therefore check
// completed() afterwards. It is a template so that upload and info tasks share it.
template <typename T>
bool waitForEnd(const std::shared_ptr<T>& task) {
    return waitFor([&] { return !task->running(); });
}

// Each test starts with three one-byte files and their listing already in the cache. What the test
// tree calls "tree/a" on disk is "/Test/tree/a" to the agent, so both spellings occur below for
// the same item.
class TAFilesCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        remote_.tree().writeFile("tree/a", "a");
        remote_.tree().writeFile("tree/b", "b");
        remote_.tree().writeFile("tree/c", "c");
        // The files must be on disk before this call, because the listing holds what the agent
        // finds at that moment. Files a test writes later through tree() send no advisory.
        listing_ = remote_.refreshed("/Test/tree");
        ASSERT_EQ(listing_->count(), 3u);
    }
    // Sorted by name without regard to case, so "c" comes before "Made".
    std::vector<std::string> names() const { return namesOf(sortedItems(*listing_, TAColumn::Name, true)); }

    AgentConnection remote_;
    // Held as the object itself, so that tests can compare pointers and prove that the cache kept
    // and patched this very listing instead of replacing it.
    std::shared_ptr<TADirectoryListing> listing_;
};

TEST_F(TAFilesCacheTest, AdvisoriesPatchTheCachedListingWithoutARelisting) {
    // Attached after the first listing has finished, so that the counts at the end cover the four
    // changes made below and not the set-up.
    ListingEvents events(remote_.connection(), listing_.get());

    remote_.ask(newFolder("/Test/tree/Made"));
    ASSERT_TRUE(waitFor([&] { return listing_->itemNamed("Made") != nullptr; }));
    EXPECT_EQ(listing_->itemNamed("Made")->nodeType(), TANodeTypeDirectory);

    remote_.ask(rename("/Test/tree/a", "renamed"));
    // Both halves are required: the new name alone would also be there if the old item had been
    // left behind.
    ASSERT_TRUE(waitFor([&] { return listing_->itemNamed("renamed") && !listing_->itemNamed("a"); }));

    remote_.ask(trash("/Test/tree/b"));
    ASSERT_TRUE(waitFor([&] { return !listing_->itemNamed("b"); }));

    tamo::testing::TempDir local("tamo-upload-source");
    const auto source = local.writeFile("uploaded.txt", std::string(4321, 'u'));
    auto upload = TAUploadTask::uploadTaskWithLocalFiles({source}, "/Test/tree", nullptr, remote_.shared());
    upload->start();
    ASSERT_TRUE(waitForEnd(upload));
    ASSERT_TRUE(upload->completed()) << upload->exitMessage() << remote_.agent().agentLog();
    // The item may appear while its file is still arriving, so its presence is not enough. The
    // wait ends when the size is the full 4321 bytes and the uploading mark is gone.
    ASSERT_TRUE(waitFor([&] {
        auto item = listing_->itemNamed("uploaded.txt");
        return item && item->fileSize() == 4321 && !item->isBeingUploaded();
    }));

    EXPECT_THAT(names(), ElementsAre("c", "Made", "renamed", "uploaded.txt"));
    EXPECT_EQ(events.count(TADirectoryListingWillRefreshNotification), 0u) << "patched, never listed again";
    // Four changes were made: folder, rename, trash and upload. This is a lower bound, so one
    // change may post more than one update.
    EXPECT_GE(events.count(TADirectoryListingDidUpdateNotification), 4u);
    EXPECT_TRUE(events.allOnMainThread());
}

TEST_F(TAFilesCacheTest, AFolderTrashedOrRenamedTakesItsCachedListingsAndThoseBelowItAlong) {
    remote_.tree().writeFile("tree/gone/inner/deep.txt", "d");
    // "goner" begins with "gone", so a plain comparison of leading characters would drop its
    // listing too. The match has to stop at a path separator.
    remote_.tree().writeFile("tree/goner/kept.txt", "k");
    remote_.tree().writeFile("tree/moved/x.txt", "x");
    auto gone = remote_.refreshed("/Test/tree/gone");
    auto inner = remote_.refreshed("/Test/tree/gone/inner");
    auto goner = remote_.refreshed("/Test/tree/goner");
    ASSERT_EQ(remote_.refreshed("/Test/tree/moved")->count(), 1u);
    auto& cache = remote_.cache();

    remote_.ask(trash("/Test/tree/gone"));
    // With false as its second argument the lookup answers null for a folder that is not cached,
    // so the test can look at the cache without filling it.
    ASSERT_TRUE(waitFor([&] { return cache.listingForPath("/Test/tree/gone", false) == nullptr; }));
    EXPECT_EQ(cache.listingForPath("/Test/tree/gone/inner", false), nullptr) << "and everything below it";
    EXPECT_EQ(cache.listingForPath("/Test/tree/goner", false), goner) << "a name that only begins alike stays";
    EXPECT_EQ(cache.listingForPath("/Test/tree", false), listing_);

    remote_.ask(rename("/Test/tree/moved", "elsewhere"));
    ASSERT_TRUE(waitFor([&] { return cache.listingForPath("/Test/tree/moved", false) == nullptr; }));
    // Going there again lists it afresh, and finds nothing.
    auto again = remote_.refreshed("/Test/tree/moved");
    EXPECT_TRUE(again->failed());
    EXPECT_EQ(again->count(), 0u);
    // The renamed folder is listed from disk under its new path and still holds x.txt.
    EXPECT_EQ(remote_.refreshed("/Test/tree/elsewhere")->count(), 1u);
}

TEST_F(TAFilesCacheTest, AnAdvisoryAboutAHiddenInvisibleItemDoesNotAddItTwice) {
    QSUserDefaults::standardUserDefaults().setBool(false, TAShowInvisibleFilesDefaultsKey);
    remote_.tree().writeFile("tree/.secret", "s");
    listing_ = remote_.refreshed("/Test/tree");
    // itemNamed looks among the shown items, while anyItemNamed, used below, also finds those the
    // preference hides.
    ASSERT_FALSE(listing_->itemNamed(".secret"));
    remote_.ask(rename("/Test/tree/.secret", ".secret2"));
    remote_.ask(rename("/Test/tree/.secret2", ".secret"));
    // The two renames cancel out, so this can already be true before either advisory has arrived.
    // The marker folder below is what proves that both have been applied.
    ASSERT_TRUE(waitFor([&] { return listing_->anyItemNamed(".secret") && !listing_->anyItemNamed(".secret2"); }));
    remote_.ask(newFolder("/Test/tree/marker"));  // advisories are applied in order
    ASSERT_TRUE(waitFor([&] { return listing_->itemNamed("marker") != nullptr; }));
    // The item's own advisory again (its Get Info would do the same).
    auto again = TAFileItem::item();
    again->setFileName(".secret");
    remote_.cache().mt_handleAdvisoryFileAdded("/Test/tree/.secret", again);
    QSUserDefaults::standardUserDefaults().setBool(true, TAShowInvisibleFilesDefaultsKey);
    // Hidden items join the shown ones once the preference is on and the change is announced, so a
    // second ".secret" kept out of sight would be counted below.
    QSNotificationCenter::defaultCenter().postNotificationName(TADisplayPreferencesDidChangeNotification, nullptr);
    QSUserDefaults::standardUserDefaults().setBool(false, TAShowInvisibleFilesDefaultsKey);
    EXPECT_EQ(listing_->itemsNamed({".secret"}).size(), 1u);
}

TEST_F(TAFilesCacheTest, AChangeBelowAnUncachedSubfolderShowsThatSubfolder) {
    fs::create_directories(remote_.tree() / "tree/sub");  // made behind the agent's back: no advisory
    remote_.ask(newFolder("/Test/tree/sub/deep"));
    // The advisory names sub/deep, but /Test/tree/sub has no listing to patch. The cached parent
    // gains a row for "sub" instead, as a folder, and no listing is made for "sub" itself.
    ASSERT_TRUE(waitFor([&] { return listing_->itemNamed("sub") != nullptr; }));
    EXPECT_EQ(listing_->itemNamed("sub")->nodeType(), TANodeTypeDirectory);
    EXPECT_EQ(remote_.cache().listingForPath("/Test/tree/sub", false), nullptr);

    // Nothing cached anywhere above: nothing changes, nothing is made.
    fs::create_directories(remote_.tree() / "elsewhere");
    remote_.ask(newFolder("/Test/elsewhere/new"));
    remote_.ask(newFolder("/Test/tree/marker"));  // advisories are applied in order
    ASSERT_TRUE(waitFor([&] { return listing_->itemNamed("marker") != nullptr; }));
    EXPECT_EQ(remote_.cache().listingForPath("/Test/elsewhere", false), nullptr);

    // A removal in a folder not cached leaves an empty, unrefreshed listing there.
    remote_.ask(trash("/Test/elsewhere/new"));
    ASSERT_TRUE(waitFor([&] { return remote_.cache().listingForPath("/Test/elsewhere", false) != nullptr; }));
    // hasRefreshed tells this placeholder from a folder that was listed and found empty, so its
    // zero items must not be read as the folder's contents.
    EXPECT_FALSE(remote_.cache().listingForPath("/Test/elsewhere", false)->hasRefreshed());
}

TEST_F(TAFilesCacheTest, GetInfoAndSetInfoRefreshTheirItemInTheCachedListing) {
    // The cached item still says one byte, from the listing made in SetUp. Without an advisory,
    // the Get Info reply is what brings 777 into the listing.
    remote_.tree().writeFile("tree/c", std::string(777, 'c'));  // grown behind the agent's back
    auto info = TATask::taskWithConnection<TAGetInfoTask>(remote_.shared());
    info->setPath("/Test/tree/c");
    info->start();
    ASSERT_TRUE(waitForEnd(info));
    ASSERT_TRUE(info->completed()) << info->exitMessage();
    ASSERT_TRUE(waitFor([&] { return listing_->itemNamed("c")->fileSize() == 777; }));

    auto newName = TAFileItem::item();
    // Only the name is set on this item, so Set Info acts as a rename here. The fields left unset
    // must not wipe the cached ones, which is why the size is checked to be 777 still.
    newName->setFileName("set");
    auto set = TATask::taskWithConnection<TASetInfoTask>(remote_.shared());
    set->setPath("/Test/tree/c");
    set->setFileItem(newName);
    set->start();
    ASSERT_TRUE(waitForEnd(set));
    ASSERT_TRUE(set->completed()) << set->exitMessage();
    ASSERT_TRUE(waitFor([&] { return listing_->itemNamed("set") && !listing_->itemNamed("c"); }));
    EXPECT_EQ(listing_->itemNamed("set")->fileSize(), 777u);
    // Still three items: the renamed one replaced "c" and was not added beside it.
    EXPECT_EQ(listing_->count(), 3u);
}

TEST_F(TAFilesCacheTest, ASearchFillsAResultsListingThatAdvisoriesKeepCurrent) {
    remote_.tree().writeFile("tree/deep/needle.txt", "x");
    // The two matches differ in case and in depth, so the search has to ignore case and go down
    // into subfolders. "hay" and the three files from SetUp do not match, which leaves 2.
    remote_.tree().writeFile("tree/Needle.TXT", "xx");
    remote_.tree().writeFile("tree/hay", "h");
    auto results = remote_.cache().newSpotlightListing();
    EXPECT_EQ(results->searchStatusMessage(), "Ready.");
    EXPECT_FALSE(results->hasParentDirectory());
    EXPECT_FALSE(results->path());
    EXPECT_EQ(remote_.cache().listingForPath("/Test/tree", false), listing_) << "search listings are not cached";
    // Attached before the search starts, so that its end cannot be missed.
    ListingEvents events(remote_.connection(), results.get());
    results->startWithPredicates({TAPredicate::predicateWithFormat("kMDItemFSName LIKE[c] \"needle*\"")},
                                 {"/Test/tree"});
    EXPECT_EQ(results->searchStatusMessage(), "Searching...");
    ASSERT_TRUE(waitFor([&] { return events.count(TADirectoryListingSpotlightSearchDidEndNotification) == 1; }));
    EXPECT_EQ(results->searchStatusMessage(), "Search complete. Found 2 items.");
    EXPECT_FALSE(results->searchTask());
    std::vector<std::string> paths;
    // The results come from different folders, so the full path is asked of the listing for each
    // item. The path order ignores case as well: "deep" comes before "Needle".
    for (const auto& item : sortedItems(*results, TAColumn::Path, true)) paths.push_back(results->tamoPathForFileItem(*item));
    EXPECT_THAT(paths, ElementsAre("/Test/tree/deep/needle.txt", "/Test/tree/Needle.TXT"));

    // A removed result leaves the results.
    remote_.ask(trash("/Test/tree/Needle.TXT"));
    ASSERT_TRUE(waitFor([&] { return results->count() == 1; }));

    // A cancelled search reports what it had found.
    results->startWithPredicates({TAPredicate::predicateWithFormat("kMDItemFSName LIKE[c] \"*\"")}, {"/Test/tree"});
    // Cancelled before the event loop runs again, so no reply can have come in and the count is 0.
    // The one result left from the first search is not counted either.
    results->cancelSearch();
    EXPECT_EQ(results->searchStatusMessage(), "Stopped. Found 0 items before stopping.");
    EXPECT_FALSE(results->searchTask());
}

}  // namespace
