/*
 * Runs the search walk over real files in a temporary directory and compares what comes back with
 * counts worked out from the same naming rules. A query goes through search(), which parses the
 * format text, calls searchTree and gathers its batches into one list. The generated tree serves
 * the name, size, date and cancel tests, while a small hand-made folder serves the Finder metadata
 * test, run once for each storage form. The last test calls contentTypeTreeFor directly and
 * touches no files.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform-services/search/ContentTypes.h"
#include "platform-services/search/SearchWalk.h"
#include "testing/TempDir.h"

namespace tf = tamo::files;
namespace ts = tamo::search;
using tamo::testing::TempDir;

namespace {

constexpr int kFolders = 30;
constexpr int kFilesPerFolder = 100;
// Files whose number is a multiple of this are dated in 2001, the rest now.
constexpr int kOldEvery = 7;
// This is 13,046,400 seconds after the 2001 reference date, below the 31,536,000 that the date
// queries use as their boundary.
constexpr std::int64_t k2001JuneSeconds = 991353600;  // 2001-06-01 UTC

// The upper-case .JPG matters: the [c] query for "*.jpg" finds these files only if case is
// ignored.
std::string fileName(int n) { return "file-" + std::to_string(n) + (n % 3 == 0 ? ".JPG" : ".txt"); }

// A tree of kFolders × kFilesPerFolder files; file n holds n % 100 bytes.
void makeTree(const TempDir& dir) {
    for (int f = 0; f < kFolders; ++f) {
        for (int i = 0; i < kFilesPerFolder; ++i) {
            // Numbers run on across folders, so f = 12 and i = 34 give n = 1234:
            // tree/d12/file-1234.txt, 34 bytes long.
            const int n = f * kFilesPerFolder + i;
            const std::string path = dir.writeFile("tree/d" + std::to_string(f) + "/" + fileName(n), std::string(std::size_t(n % 100), 'x'));
            if (n % kOldEvery == 0) {
                const struct timespec times[2] = {{k2001JuneSeconds, 0}, {k2001JuneSeconds, 0}};
                // A fatal assertion compiles only in a function returning void, so makeTree must
                // keep that return type.
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            }
        }
    }
}

// Results keep the order of delivery, so callers compare either a count or a list of one path and
// depend on no walk order. A text that does not parse throws before the walk starts.
std::vector<std::string> search(const std::string& format, const std::vector<std::string>& scopes,
                                const ts::SearchOptions& options = {}, std::int16_t expectCode = 0) {
    std::vector<std::string> found;
    const auto predicate = TAPredicate::predicateWithFormat(format);
    auto r = ts::searchTree(*predicate, scopes,
                            [&](std::vector<std::string>& batch) {
                                EXPECT_FALSE(batch.empty());
                                // Checked on each delivery, so every query made through this
                                // helper also tests the batch limit.
                                EXPECT_LE(batch.size(), options.batchSize);
                                found.insert(found.end(), batch.begin(), batch.end());
                            },
                            options);
    EXPECT_EQ(r.code, expectCode) << format << ": " << r.message;
    return found;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture; they may still use
// kOldEvery because it is a namespace constant.
int countIf(bool (*f)(int)) {
    int n = 0;
    for (int i = 0; i < kFolders * kFilesPerFolder; ++i) n += f(i) ? 1 : 0;
    return n;
}

TEST(SearchWalk, ByNameSizeAndDateOverAFewThousandFiles) {
    TempDir dir;
    makeTree(dir);
    const std::vector<std::string> scope{dir / "tree"};
    ts::SearchOptions small;
    // With 1000 .JPG names and 429 old files, a limit of 100 forces several deliveries, so the
    // totals also show that nothing is lost between batches.
    small.batchSize = 100;

    auto found = search(R"(kMDItemFSName == "file-1234.txt")", scope);
    EXPECT_EQ(found, std::vector<std::string>{dir / "tree/d12/file-1234.txt"});

    EXPECT_EQ(search(R"(kMDItemDisplayName LIKE[c] "*.jpg")", scope, small).size(),
              std::size_t(countIf([](int n) { return n % 3 == 0; })));
    EXPECT_EQ(search("kMDItemFSSize > 95", scope).size(), std::size_t(countIf([](int n) { return n % 100 > 95; })));
    // Seconds since 2001-01-01: 2002-01-01 lies between the old files and the new.
    EXPECT_EQ(search(R"(kMDItemFSContentChangeDate < CAST(31536000, "NSDate"))", scope, small).size(),
              std::size_t(countIf([](int n) { return n % kOldEvery == 0; })));
    // Of the 30 files of 42 bytes, 5 are old, 10 are .JPG and 2 are both, which leaves 30 - 5 - 10
    // + 2 = 17. The type tree has several values, and == holds when one of them matches.
    EXPECT_EQ(search(R"(kMDItemFSSize == 42 && kMDItemContentModificationDate > CAST(31536000, "NSDate") && )"
                     R"(kMDItemContentTypeTree == "public.text")",
                     scope)
                  .size(),
              std::size_t(countIf([](int n) { return n % 100 == 42 && n % kOldEvery != 0 && n % 3 != 0; })));
    // Folders match by kind, and the scope itself is never a result.
    EXPECT_EQ(search(R"(kMDItemKind == "Folder")", scope).size(), std::size_t(kFolders));
    // Two scopes are both searched: file-10 in the first, file-1000 to 1099 in the second.
    EXPECT_EQ(search(R"(kMDItemFSName BEGINSWITH "file-10")", {dir / "tree/d0", dir / "tree/d10"}).size(), 101u);
    // A scope that does not exist must be reported through the result code, not pass as an empty
    // success.
    EXPECT_EQ(search("kMDItemFSSize > 0", {dir / "missing"}, {}, tf::kFnfErr).size(), 0u);
}

TEST(SearchWalk, CancelDeliversWhatWasFound) {
    TempDir dir;
    makeTree(dir);
    std::atomic<bool> cancelled{false};
    ts::SearchOptions options;
    options.batchSize = 10;
    options.cancelled = &cancelled;
    std::size_t batches = 0, results = 0;
    const auto predicate = TAPredicate::predicateWithFormat(R"(kMDItemFSName ENDSWITH ".txt")");
    auto r = ts::searchTree(*predicate, {dir / "tree"}, [&](std::vector<std::string>& batch) {
        ++batches;
        results += batch.size();
        // Set from inside the first delivery, while most of the 2000 matching .txt files are still
        // to come. The walk must then stop with exactly one batch of 10 delivered.
        cancelled = true;
    }, options);
    EXPECT_EQ(r.code, tf::kUserCanceledErr);
    EXPECT_EQ(batches, 1u);
    EXPECT_EQ(results, 10u);
}

class SearchMacMetadata : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { tf::setForceSidecarStore(GetParam()); }
    // The setting belongs to no object and outlives the fixture, so it is put back for the tests
    // that follow.
    void TearDown() override { tf::setForceSidecarStore(false); }
};

TEST_P(SearchMacMetadata, FinderAttributesForksAndSidecars) {
    TempDir dir;
    const std::string doc = dir.writeFile("s/doc", "1234");
    const std::string fork(1000, 'r');
    ASSERT_TRUE(tf::writeResourceFork(doc, 0, std::span(reinterpret_cast<const std::uint8_t*>(fork.data()), fork.size())));
    ASSERT_TRUE(tf::writeComment(doc, "quarterly figures"));
    tf::FinderInfo info{};
    tf::setTypeCode(info, 0x54455854);     // TEXT
    tf::setCreatorCode(info, 0x74747874);  // ttxt
    // The label sits above the lowest flag bit, hence the shift: label 2 is stored as 4, and the
    // query below must read it back as 2.
    tf::setFinderFlags(info, 2 << 1);      // label 2
    ASSERT_TRUE(tf::writeFinderInfo(doc, info));
    dir.writeFile("s/plain.txt", "plain");
    dir.makeDir("s/Thing.app");
    const std::vector<std::string> scope{dir / "s"};

    EXPECT_EQ(search(R"(kMDItemFinderComment CONTAINS[c] "QUARTERLY")", scope), std::vector<std::string>{doc});
    EXPECT_EQ(search("kMDItemFSLabel == 2", scope), std::vector<std::string>{doc});
    // The type code is matched as text and the creator code as a number: 1953790068 is 0x74747874,
    // the value set above.
    EXPECT_EQ(search(R"(kMDItemFSTypeCode == "TEXT" && kMDItemFSCreatorCode == 1953790068)", scope),
              std::vector<std::string>{doc});
    // The two are doc and plain.txt; doc has no extension, so its kind has to come from the TEXT
    // type code.
    EXPECT_EQ(search(R"(kMDItemKind == "Plain text document")", scope).size(), 2u);
    // The fork counts in the size; the sidecar is never an item of its own.
    EXPECT_EQ(search("kMDItemFSSize == 1004", scope), std::vector<std::string>{doc});
    EXPECT_TRUE(search(R"(kMDItemFSName BEGINSWITH "._")", scope).empty());
    // Thing.app is an empty directory, so its name alone must make it a bundle and not a plain
    // folder.
    EXPECT_EQ(search(R"(kMDItemContentType == "com.apple.application-bundle")", scope),
              std::vector<std::string>{dir / "s/Thing.app"});
    // The exclusion every agent search carries keeps plain items.
    EXPECT_EQ(search("(kMDItemContentType != 'com.apple.mail.emlx') && (kMDItemContentType != 'public.vcard') && "
                     "kMDItemFSName == 'plain.txt'",
                     scope)
                  .size(),
              1u);
}

// The names returned here end up in the test names, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, SearchMacMetadata, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sidecar" : "Xattr"; });

TEST(ContentTypes, TreesEndInPublicItem) {
    struct Case {
        const char* name;
        ts::ItemClass itemClass;
        std::vector<std::string> tree;
    };
    // The cases cover an upper-case extension, an unknown one that falls back to public.data, and
    // a folder named dir.txt whose item class must win over its extension.
    const Case cases[] = {
        {"a.JPG", ts::ItemClass::file, {"public.jpeg", "public.image", "public.data", "public.content", "public.item"}},
        {"x.unknown", ts::ItemClass::file, {"public.data", "public.item"}},
        {"dir.txt", ts::ItemClass::folder, {"public.folder", "public.directory", "public.item"}},
        {"link", ts::ItemClass::symbolicLink, {"public.symlink", "public.item"}},
    };
    // Vectors compare element by element, so the order from the most specific type to public.item
    // is part of what is tested.
    for (const auto& c : cases) EXPECT_EQ(ts::contentTypeTreeFor(c.name, c.itemClass), c.tree) << c.name;
}

}  // namespace
