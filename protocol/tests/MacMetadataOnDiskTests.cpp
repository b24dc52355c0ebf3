/*
 * Writes metadata records to real items in temporary folders and checks what comes back. A
 * TABaseFileInfo holds the values and writes them by path; either a second record or the tf
 * functions then read them, so a check rests on the disk and not on memory. The round trip runs
 * once for each way of storing metadata, chosen by a global switch that the fixture sets and
 * resets. The other tests cover links, pipes, packages, aliases, locks and the conversion of
 * catalog dates, which count from 1904.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/CatalogInfo.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "protocol/TABaseFileInfo.h"
#include "protocol/TADateConverter.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace tf = tamo::files;
using tamo::testing::TempDir;

namespace {

// Takes milliseconds since 1970, the unit a TADate counts in.
TADate at(std::int64_t ms) { return TADate(std::chrono::milliseconds(ms)); }

class MacMetadataOnDisk : public ::testing::TestWithParam<bool> {
protected:
    // The switch lives outside the fixture, so TearDown has to put it back to false. Otherwise the
    // tests that run later in this process would stay on the sidecar store.
    void SetUp() override { tf::setForceSidecarStore(GetParam()); }
    void TearDown() override { tf::setForceSidecarStore(false); }
    TempDir dir;
};

// Everything a record carries survives writing it to an item and reading it back.
TEST_P(MacMetadataOnDisk, RecordRoundTripsThroughAFile) {
    const std::string file = dir.writeFile("doc.txt", "0123456789");
    TABaseFileInfo out;
    out.setMacType(fourCC("TEXT"));
    out.setMacCreator(fourCC("ttxt"));
    out.setFinderFlags(0x00804400);  // extended byte 0x80, flags 0x4400
    out.setCreationDate(at(1000000000000));
    out.setModificationDate(at(1100000000000));
    out.setComments("kept");
    // 06750 is setuid 04000 plus setgid 02000 plus 0750. Only 0750 may reach the disk, as checked
    // below.
    out.setPermissions(06750);
    out.setLocked(true);
    // The record also asks for a lock, and all the other fields still have to land in the same
    // call. A writer that locked the item too early could block its own later steps.
    ASSERT_TRUE(out.writeFields(TAField::all, file));

    TABaseFileInfo in;
    // Three readers fill the same record one after another. The checks below look at the sum of
    // what they found, so all three must succeed first.
    ASSERT_TRUE(in.readStatFields(TAField::all, file));
    ASSERT_TRUE(in.readLaunchServicesFields(TAField::all, file));
    ASSERT_TRUE(in.readCatalogInfoFields(TAField::all, file));
    EXPECT_EQ(in.macType(), fourCC("TEXT"));
    EXPECT_EQ(in.macCreator(), fourCC("ttxt"));
    EXPECT_EQ(in.finderFlags(), 0x00804400u);
    EXPECT_TRUE(in.invisible()) << "Finder flag 0x4000";
    EXPECT_EQ(in.creationDate(), at(1000000000000));
    EXPECT_EQ(in.modificationDate(), at(1100000000000));
    EXPECT_EQ(in.comments(), "kept");
    EXPECT_EQ(in.permissions(), 0750) << "setuid and setgid are never written from a record";
    EXPECT_TRUE(in.locked());
    EXPECT_EQ(in.nodeType(), TANodeTypeMacFile);
    EXPECT_EQ(in.dataForkLength(), 10u);
    EXPECT_EQ(in.resourceForkLength(), 0u);
}

// The parameter goes to setForceSidecarStore: false gives the run named Xattr, true the one named
// Sidecar.
INSTANTIATE_TEST_SUITE_P(Forms, MacMetadataOnDisk, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sidecar" : "Xattr"; });

TEST(MacMetadataOnDiskReaders, NodeTypesLinksAndPackages) {
    TempDir dir;
    dir.makeDir("Tool.app/Contents");
    dir.writeFile("Tool.app/Contents/PkgInfo", "APPLabcd");
    dir.makeDir("folder");
    // The target does not exist, so a reader that followed the link would fail. The link itself
    // has to be examined.
    ASSERT_EQ(::symlink("missing-target", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    TABaseFileInfo link;
    ASSERT_TRUE(link.readStatFields(TAField::all, dir / "dangling"));
    EXPECT_EQ(link.nodeType(), TANodeTypeSymbolicLink);
    EXPECT_TRUE(link.symlink());
    // The data length of a link is the length of its target text, here 14 bytes.
    EXPECT_EQ(link.dataForkLength(), std::string("missing-target").size());
    EXPECT_TRUE(link.readAliasOrSymlinkTargetFromPath(dir / "dangling"));
    EXPECT_EQ(link.symlinkTarget(), "missing-target");

    TABaseFileInfo pipe;
    ASSERT_TRUE(pipe.readStatFields(TAField::all, dir / "pipe"));
    EXPECT_EQ(pipe.nodeType(), TANodeTypeMacFile) << "only real folders are folders";

    TABaseFileInfo folder;
    ASSERT_TRUE(folder.readStatFields(TAField::all, dir / "folder"));
    EXPECT_EQ(folder.nodeType(), TANodeTypeDirectory);
    // A folder has no data fork length at all: the field is absent from the mask, which is not the
    // same as a length of 0.
    EXPECT_FALSE(folder.hasField(TAField::dataForkLength));

    TABaseFileInfo package;
    ASSERT_TRUE(package.readLaunchServicesFields(TAField::all, dir / "Tool.app"));
    ASSERT_TRUE(package.readCatalogInfoFields(TAField::all, dir / "Tool.app"));
    EXPECT_EQ(package.nodeType(), TANodeTypeMacPackage);
    EXPECT_FALSE(package.hasField(TAField::dataForkLength));
    EXPECT_FALSE(package.hasField(TAField::resourceForkLength));
    // PkgInfo holds eight bytes, the type and then the creator: "APPLabcd" gives APPL and abcd.
    ASSERT_TRUE(package.readPkgInfoTypeCreatorFromPath(dir / "Tool.app"));
    EXPECT_EQ(package.macType(), fourCC("APPL"));
    EXPECT_EQ(package.macCreator(), fourCC("abcd"));
    // Seven and nine bytes are both refused, so the length must be exactly eight. Each try uses a
    // fresh record, so nothing from the good read above can help it.
    for (const char* text : {"APPLabc", "APPLabcde"}) {
        dir.writeFile("Tool.app/Contents/PkgInfo", text);
        EXPECT_FALSE(TABaseFileInfo().readPkgInfoTypeCreatorFromPath(dir / "Tool.app")) << text;
    }

    // An alias file cannot be resolved here: it reads as an alias whose target is gone.
    const std::string alias = dir.writeFile("alias", "");
    // The file is empty, so the alias flag in its Finder info is the one sign that it is an alias.
    tf::FinderInfo finder{};
    tf::setFinderFlags(finder, tf::kFinderFlagIsAlias);
    ASSERT_TRUE(tf::writeFinderInfo(alias, finder));
    // The reader reports a missing target through this virtual setter, so a subclass is needed to
    // see the call.
    struct Item : TABaseFileInfo {
        bool invalid = false;
        void setIsInvalidAliasOrSymbolicLink(bool value) override { invalid = value; }
    } item;
    ASSERT_TRUE(item.readLaunchServicesFields(TAField::nodeType | TAField::alias, alias));
    EXPECT_EQ(item.nodeType(), TANodeTypeMacFile);
    EXPECT_TRUE(item.alias());
    // The answer is true even though no target was found. Callers learn of the dead alias from the
    // setter, not from the return value.
    EXPECT_TRUE(item.readAliasOrSymlinkTargetFromPath(alias));
    EXPECT_TRUE(item.invalid);
}

TEST(MacMetadataOnDiskWriter, EdgeCases) {
    TempDir dir;
    tamo::testing::LogCapture log;

    // Flags without type or creator clear the type and creator on disk.
    const std::string file = dir.writeFile("f", "x");
    tf::FinderInfo finder{};
    tf::setTypeCode(finder, fourCC("TEXT"));
    ASSERT_TRUE(tf::writeFinderInfo(file, finder));
    TABaseFileInfo flagsOnly;
    flagsOnly.setFinderFlags(0x0100);
    ASSERT_TRUE(flagsOnly.writeFields(TAField::all, file));
    // The same variable still holds TEXT from the setup above. It is read again here so that the
    // zero type below comes from the disk.
    ASSERT_TRUE(tf::readFinderInfo(file, finder));
    EXPECT_EQ(tf::typeCodeOf(finder), 0u);
    EXPECT_EQ(tf::finderFlagsOf(finder), 0x0100);

    // A link is left alone; a missing item answers NO without a log line.
    ASSERT_EQ(::symlink("f", (dir / "link").c_str()), 0);
    TABaseFileInfo locked;
    locked.setLocked(true);
    EXPECT_TRUE(locked.writeFields(TAField::all, dir / "link"));
    EXPECT_FALSE(tf::isLocked(file));
    // Drops whatever the earlier writes logged, so the empty list below speaks for the missing
    // item alone.
    log.clear();
    EXPECT_FALSE(locked.writeFields(TAField::all, dir / "missing"));
    EXPECT_TRUE(log.lines().empty());
    // A record that is not locked never unlocks the item.
    ASSERT_TRUE(tf::writeLocked(file, true));
    TABaseFileInfo unlocked;
    unlocked.setLocked(false);
    EXPECT_TRUE(unlocked.writeFields(TAField::all, file));
    EXPECT_TRUE(tf::isLocked(file));
}

TEST(TADateConverter, CatalogDatesThrough1904) {
    // The parts are high seconds, low seconds and a fraction in 1/65536 s, so 0x8000 is half a
    // second.
    const tf::UTCDateTime date{0, 3000000000u, 0x8000};
    const auto converted = TADateConverter::convertUTCToNSDate(date);
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted - TADateConverter::referenceDate1904(), std::chrono::seconds(3000000000LL))
        << "the half second is dropped";
    // An all-zero catalog date stands for no date, and no date converts back to 0. The two
    // directions agree on this.
    EXPECT_FALSE(TADateConverter::convertUTCToNSDate({}));
    EXPECT_EQ(TADateConverter::convertNSDateToUTC(std::nullopt), 0u);
    // The 64-bit result has 16 fraction bits: 1.5 × 65536 = 98304.
    EXPECT_EQ(TADateConverter::convertNSDateToUTC(TADateConverter::referenceDate1904() + std::chrono::milliseconds(1500)),
              98304u);  // 1.5 s in 48.16
    // 1904 to 1970 is 24107 days of 86400 seconds, and the sign is negative because 1904 lies
    // before the epoch.
    EXPECT_EQ(TADateConverter::referenceDate1904().time_since_epoch(), std::chrono::seconds(-2082844800LL));
}

}  // namespace
