#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/files/AppleDouble.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/PathNames.h"
#include "testing/TempDir.h"

namespace tf = tamo::files;
using tamo::testing::TempDir;

namespace {

using tamo::testing::pathExists;

bool hasAttribute(const std::string& path, const char* name) {
    return ::lgetxattr(path.c_str(), name, nullptr, 0) >= 0;
}
tf::FinderInfo sampleFinderInfo() {
    tf::FinderInfo info{};
    tf::setTypeCode(info, 0x54455854);     // 'TEXT'
    tf::setCreatorCode(info, 0x74747874);  // 'ttxt'
    tf::setFinderFlags(info, tf::kFinderFlagHasCustomIcon);
    info[tf::kFinderInfoExtendedFlagsOffset] = 0x01;
    return info;
}

// Runs each test once with xattrs and once with everything in the sidecar,
// the form used on file systems that take no user xattrs.
class MacMetadataStoreTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { tf::setForceSidecarStore(GetParam()); }
    void TearDown() override { tf::setForceSidecarStore(false); }
    bool sidecarForm() const { return GetParam(); }
    TempDir dir;
};

TEST_P(MacMetadataStoreTest, MetadataRoundTripsThroughItsStore) {
    const std::string file = dir.writeFile("notes.txt", "hello");
    const tf::FinderInfo info = sampleFinderInfo();
    ASSERT_TRUE(tf::writeFinderInfo(file, info));
    ASSERT_TRUE(tf::writeComment(file, "Grüße from the Mac"));
    ASSERT_TRUE(tf::writeCreationDate(file, 1234567890000));
    ASSERT_TRUE(tf::writeLocked(file, true));

    tf::FinderInfo back{};
    std::string comment;
    std::optional<std::int64_t> created;
    bool locked = false;
    ASSERT_TRUE(tf::readFinderInfo(file, back));
    ASSERT_TRUE(tf::readComment(file, comment));
    ASSERT_TRUE(tf::readStoredCreationDate(file, created));
    ASSERT_TRUE(tf::readLocked(file, locked));
    EXPECT_EQ(back, info);
    EXPECT_EQ(comment, "Grüße from the Mac");
    EXPECT_EQ(created, 1234567890000);
    EXPECT_TRUE(locked);

    // Where the values live is the contract other tools rely on.
    EXPECT_EQ(hasAttribute(file, tf::kFinderInfoAttribute), !sidecarForm());
    EXPECT_EQ(hasAttribute(file, tf::kCommentAttribute), !sidecarForm());
    EXPECT_EQ(pathExists(tf::sidecarPath(file)), sidecarForm());

    // Clearing every value leaves no trace behind.
    ASSERT_TRUE(tf::writeLocked(file, false));
    ASSERT_TRUE(tf::writeFinderInfo(file, tf::FinderInfo{}));
    ASSERT_TRUE(tf::writeComment(file, ""));
    ASSERT_TRUE(tf::writeCreationDate(file, std::nullopt));
    EXPECT_FALSE(pathExists(tf::sidecarPath(file)));
    EXPECT_FALSE(hasAttribute(file, tf::kFinderInfoAttribute));
    ASSERT_TRUE(tf::readComment(file, comment));
    EXPECT_EQ(comment, "");
}

TEST_P(MacMetadataStoreTest, LargeResourceForkGoesToTheSidecarAndGrowsInPlace) {
    const std::string file = dir.writeFile("Icon.rsrc", "data");
    std::vector<std::uint8_t> fork(70000);
    for (std::size_t i = 0; i < fork.size(); ++i) fork[i] = std::uint8_t(i * 7 + 3);
    ASSERT_TRUE(tf::writeFinderInfo(file, sampleFinderInfo()));
    // Two writes, the second at an offset: the fork grows at the sidecar's end.
    ASSERT_TRUE(tf::writeResourceFork(file, 0, std::span(fork).first(30000)));
    ASSERT_TRUE(tf::writeResourceFork(file, 30000, std::span(fork).subspan(30000)));

    std::uint64_t length = 0;
    ASSERT_TRUE(tf::resourceForkLength(file, length));
    EXPECT_EQ(length, 70000u);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(tf::readResourceFork(file, 0, 100000, back));
    EXPECT_EQ(back, fork);
    ASSERT_TRUE(tf::readResourceFork(file, 69990, 2048, back));
    EXPECT_EQ(back.size(), 10u);
    EXPECT_EQ(tamo::testing::readFileString(file), "data");

    // The sidecar is AppleDouble 2 with the Finder information repeated and the fork last.
    const auto bytes = tamo::testing::readFileBytes(tf::sidecarPath(file));
    auto table = tf::parseAppleDoubleHeader(bytes, bytes.size());
    ASSERT_TRUE(table);
    ASSERT_GE(table->size(), 2u);
    EXPECT_EQ(table->front().id, tf::kAppleDoubleFinderInfo);
    EXPECT_EQ(table->back().id, tf::kAppleDoubleResourceFork);
    EXPECT_EQ(table->back().offset + table->back().length, bytes.size());
    const auto finder = sampleFinderInfo();
    EXPECT_TRUE(std::equal(finder.begin(), finder.end(), bytes.begin() + table->front().offset));

    // Changing the Finder information keeps the fork intact.
    tf::FinderInfo other{};
    tf::setTypeCode(other, 0x41504C20);
    ASSERT_TRUE(tf::writeFinderInfo(file, other));
    ASSERT_TRUE(tf::readResourceFork(file, 0, 100000, back));
    EXPECT_EQ(back, fork);

    // Without a fork the sidecar goes, unless it is the only store of metadata.
    ASSERT_TRUE(tf::removeResourceFork(file));
    EXPECT_EQ(pathExists(tf::sidecarPath(file)), sidecarForm());
    tf::FinderInfo info{};
    ASSERT_TRUE(tf::readFinderInfo(file, info));
    EXPECT_EQ(info, other);
}

TEST_P(MacMetadataStoreTest, LockedItemRefusesForkWrites) {
    const std::string file = dir.writeFile("locked", "x");
    ASSERT_TRUE(tf::writeLocked(file, true));
    const std::uint8_t byte = 1;
    auto r = tf::writeResourceFork(file, 0, std::span(&byte, 1));
    EXPECT_EQ(r.code, tf::kFLckdErr);
    EXPECT_EQ(tf::removeResourceFork(file).code, tf::kFLckdErr);
}

// A writer stopped while it replaced a sidecar leaves the new one under the
// item's companion name: the next write of that sidecar takes its place,
// clearSidecarTemporary removes it, and neither touches a file of that name
// that is not ours.
TEST_P(MacMetadataStoreTest, ASidecarLeftHalfReplacedIsClearedByTheNextWrite) {
    const std::string file = dir.writeFile("item", "data");
    const std::uint8_t fork[] = {1, 2, 3};
    ASSERT_TRUE(tf::writeResourceFork(file, 0, fork));
    const std::string temp = tf::sidecarTemporaryPath(file);
    EXPECT_EQ(temp, dir / ".item.tamo-sidecar");
    EXPECT_FALSE(pathExists(temp)) << "a first sidecar is placed without a temporary";

    dir.writeFile(".item.tamo-sidecar", tamo::testing::readFileBytes(tf::sidecarPath(file)));
    ASSERT_TRUE(tf::writeFinderInfo(file, sampleFinderInfo()));  // replaces the sidecar
    EXPECT_FALSE(pathExists(temp));
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(tf::readResourceFork(file, 0, 10, back));
    EXPECT_EQ(back, (std::vector<std::uint8_t>{1, 2, 3}));

    dir.writeFile(".item.tamo-sidecar", std::vector<std::uint8_t>{});  // stopped before its first byte
    EXPECT_TRUE(tf::clearSidecarTemporary(file));
    EXPECT_FALSE(pathExists(temp));
    dir.writeFile(".item.tamo-sidecar", "someone's own file");
    EXPECT_FALSE(tf::clearSidecarTemporary(file));
    EXPECT_EQ(tamo::testing::readFileString(temp), "someone's own file");
    // A name too long to take the suffix takes a hash of itself instead.
    const std::string longName(250, 'n');
    const std::string longTemp = tf::sidecarTemporaryPath(dir / longName);
    EXPECT_LE(tf::lastComponent(longTemp).size(), 255u);
    EXPECT_EQ(longTemp, tf::sidecarTemporaryPath(dir / longName));
    EXPECT_NE(longTemp, tf::sidecarTemporaryPath(dir / (longName + "x")));
}

INSTANTIATE_TEST_SUITE_P(Forms, MacMetadataStoreTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sidecar" : "Xattr"; });

TEST(MacMetadataStore, MissingItemAndForeignDotUnderscoreFiles) {
    TempDir dir;
    tf::FinderInfo info{};
    EXPECT_EQ(tf::readFinderInfo(dir / "missing", info).code, tf::kFnfErr);
    EXPECT_EQ(tf::writeComment(dir / "missing", "x").code, tf::kFnfErr);

    // A "._x" that is not AppleDouble is someone's file: read around it, never overwrite it.
    const std::string file = dir.writeFile("x", "data");
    dir.writeFile("._x", "not a sidecar");
    std::uint64_t length = 1;
    EXPECT_TRUE(tf::resourceForkLength(file, length));
    EXPECT_EQ(length, 0u);
    const std::uint8_t byte = 1;
    EXPECT_FALSE(tf::writeResourceFork(file, 0, std::span(&byte, 1)));
    EXPECT_EQ(tamo::testing::readFileString(dir / "._x"), "not a sidecar");
}

TEST(MacMetadataStore, ReadsASidecarAMacWroteOnASharedVolume) {
    TempDir dir;
    const std::string file = dir.writeFile("report.doc", "body");
    tf::AppleDoubleEntryData finder{tf::kAppleDoubleFinderInfo, {}, 0};
    const auto sample = sampleFinderInfo();
    finder.data.assign(sample.begin(), sample.end());
    tf::AppleDoubleEntryData fork{tf::kAppleDoubleResourceFork, {}, 3};
    auto bytes = tf::buildAppleDouble({finder, fork});
    bytes.insert(bytes.end(), {'r', 's', 'c'});
    dir.writeFile("._report.doc", bytes);

    tf::FinderInfo info{};
    ASSERT_TRUE(tf::readFinderInfo(file, info));
    EXPECT_EQ(info, sample);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(tf::readResourceFork(file, 0, 10, back));
    EXPECT_EQ(std::string(back.begin(), back.end()), "rsc");
}

TEST(AppleDouble, HeaderRejectsDamage) {
    tf::AppleDoubleEntryData finder{tf::kAppleDoubleFinderInfo, std::vector<std::uint8_t>(32, 1), 0};
    const auto good = tf::buildAppleDouble({finder});
    ASSERT_TRUE(tf::parseAppleDoubleHeader(good, good.size()));
    EXPECT_FALSE(tf::parseAppleDoubleHeader(good, good.size() - 1)) << "entry past the end";
    auto badMagic = good;
    badMagic[3] ^= 1;
    EXPECT_FALSE(tf::parseAppleDoubleHeader(badMagic, badMagic.size()));
    EXPECT_FALSE(tf::parseAppleDoubleHeader(std::span(good).first(20), good.size()));
}

}  // namespace
