/*
 * Builds small file items in memory and checks the text, icon and ordering answers the extension
 * functions give for them. The functions take an item by reference and read what its setters
 * stored. The kind text is also kept in the item, so later calls depend on earlier ones until the
 * cache is invalidated.
 */
#include <gtest/gtest.h>

#include "foundation/VarendalUtilities.h"
#include "protocol/TAFileItemExtensions.h"

namespace ext = TAFileItemExtensions;
using R = TAComparisonResult;

namespace {

std::shared_ptr<TAFileItem> item(std::uint8_t nodeType, std::uint64_t size = 0) {
    auto i = TAFileItem::item();
    i->setNodeType(nodeType);
    i->setDataForkLength(size);
    return i;
}

}  // namespace

TEST(TAFileItemExtensions, KindTexts) {
    auto brokenFolder = item(TANodeTypeDirectory);
    brokenFolder->setAliasSymlinkTarget(std::string());
    EXPECT_EQ(ext::runtimeKindString(*brokenFolder), "Invalid alias");
    brokenFolder->setSymlink(true);
    brokenFolder->setAliasSymlinkTarget(std::string());
    EXPECT_EQ(ext::runtimeKindString(*brokenFolder), "Invalid symbolic link");
    EXPECT_EQ(ext::runtimeKindString(*item(TANodeTypeDirectory)), "Folder");

    auto volume = item(TANodeTypeFile);
    volume->setMacType(fourCC("hdsk"));
    EXPECT_EQ(ext::runtimeKindString(*volume), "Volume");
    EXPECT_FALSE(volume->cachedKindString()) << "a volume's kind is never cached";

    // Cached until the runtime information is invalidated.
    auto file = item(TANodeTypeFile);
    file->setFileName("notes.txt");
    const auto kind = ext::runtimeKindString(*file);
    // The planted text differs from the computed kind, so getting it back proves that the cache
    // was read.
    file->setCachedKindString("stale on purpose");
    EXPECT_EQ(ext::runtimeKindString(*file), "stale on purpose");
    file->invalidateCachedRuntimeInfo();
    EXPECT_EQ(ext::runtimeKindString(*file), kind);
}

TEST(TAFileItemExtensions, LabelsAndCustomIcon) {
    auto i = item(TANodeTypeFile);
    i->setFinderFlags(0x0400);
    EXPECT_TRUE(ext::hasCustomIcon(*i));
    EXPECT_EQ(i->labelInteger(), 0);
    EXPECT_FALSE(ext::labelImageName(*i));
    // The label number sits in bits 1 to 3: 7 << 1 is 0x0E. Setting it replaces the whole word,
    // which also clears the custom icon bit 0x0400.
    i->setFinderFlags(7 << 1);
    EXPECT_EQ(ext::labelImageName(*i), "label-orange");
    EXPECT_FALSE(ext::hasCustomIcon(*i));
}

TEST(TAFileItemExtensions, Comparators) {
    auto folder = item(TANodeTypeDirectory);
    auto empty = item(TANodeTypeFile, 0);
    // Both items hold a data fork length of 0, so the node type alone puts the folder above the
    // file.
    EXPECT_EQ(ext::compareSize(*folder, *empty), R::Descending);
    EXPECT_EQ(ext::compareSize(*empty, *folder), R::Ascending);
    auto packageA = item(TANodeTypeMacPackage), packageB = item(TANodeTypeMacPackage);
    packageB->setFolderSize(10);
    EXPECT_EQ(ext::compareSize(*packageA, *packageB), R::Ascending) << "unknown folder size counts as 0";
    auto big = item(TANodeTypeFile, 5000);
    EXPECT_EQ(ext::compareSize(*big, *empty), R::Descending);

    auto undated = item(TANodeTypeFile), dated = item(TANodeTypeFile);
    // Millisecond 0 is still a date, so a missing date must sort below it rather than equal it.
    dated->setModificationDate(TADate(std::chrono::milliseconds(0)));
    EXPECT_EQ(ext::compareDateModified(*undated, *dated), R::Ascending);

    auto labelled = item(TANodeTypeFile);
    labelled->setFinderFlags(2 << 1);
    EXPECT_EQ(ext::compareLabel(*labelled, *labelled), R::Same);
    EXPECT_EQ(ext::compareLabel(*empty, *labelled), R::Ascending);

    auto upper = item(TANodeTypeFile), lower = item(TANodeTypeFile), unnamed = item(TANodeTypeFile);
    upper->setFileName("Beta");
    lower->setFileName("alpha");
    // Plain byte order would put "Beta" first, since 'B' is 0x42 and 'a' is 0x61; the name order
    // ignores case.
    EXPECT_EQ(ext::compareName(*lower, *upper), R::Ascending);
    EXPECT_EQ(ext::compareName(*unnamed, *lower), R::Ascending);
    // Neither item has an uploader, and two missing values tie even though the names differ.
    EXPECT_EQ(ext::compareUploader(*lower, *upper), R::Same);
}
