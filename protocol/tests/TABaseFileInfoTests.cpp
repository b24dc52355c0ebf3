/*
 * Exercises TABaseFileInfo purely in memory, without touching a file. Setters store a value and
 * mark its bit in a mask of populated fields, and copying follows that mask. The kind predicates
 * work out what an item is from its node type, type and creator codes and alias flag together, so
 * they are checked as a table of combinations.
 */
#include <gtest/gtest.h>

#include "protocol/TABaseFileInfo.h"

namespace {

TEST(TABaseFileInfo, MaskFollowsSettersAndClears) {
    TABaseFileInfo info;
    EXPECT_EQ(info.populatedFields(), 0u);
    info.setModificationDate(std::nullopt);  // nil still marks the field present
    EXPECT_TRUE(info.hasField(TAField::modificationDate));
    // One of the two bits is set and that is not enough, so a combined mask cannot be used to ask
    // for either field.
    EXPECT_FALSE(info.hasField(TAField::modificationDate | TAField::creationDate)) << "a mask asks for all its bits";
    info.setDoesNotHaveField(TAField::modificationDate);
    EXPECT_FALSE(info.hasField(TAField::modificationDate));

    // 0100000 is the regular-file bit of a stat mode and is cut off, while setuid 04000 lies
    // within the low 12 bits and stays.
    info.setPermissions(0100755 | 04000);
    EXPECT_EQ(info.permissions(), 04755) << "only the low 12 bits";
    info.setPermissions(0755);
    // The text starts with a blank, followed by the nine permission letters.
    EXPECT_EQ(info.permissionsString(), " rwxr-xr-x");
    info.setPermissions(0640);
    EXPECT_EQ(info.permissionsString(), " rw-r-----");
}

TEST(TABaseFileInfo, KindPredicates) {
    // The rows come in near pairs that differ in one condition. An fdrp item counts as an alias to
    // a container only with the alias flag set, and the package codes make a partial package only
    // on a package node. A package is a container but not a logical one.
    struct {
        const char* what;
        std::uint8_t nodeType;
        std::uint32_t type, creator;
        bool alias;
        bool disk, container, logicalContainer, aliasToContainer, partialFile, partialPackage;
    } cases[] = {
        {"volume", TANodeTypeFile, fourCC("hdsk"), fourCC("MACS"), false, true, false, true, true, false, false},
        {"package", TANodeTypeMacPackage, 0, 0, false, false, true, false, false, false, false},
        {"folder alias", TANodeTypeMacFile, fourCC("fdrp"), 0, true, false, false, false, true, false, false},
        {"fdrp without alias flag", TANodeTypeMacFile, fourCC("fdrp"), 0, false, false, false, false, false, false, false},
        {"partial file", TANodeTypeMacFile, fourCC("TApf"), fourCC("Tamo"), false, false, false, false, false, true, false},
        {"partial package", TANodeTypeMacPackage, fourCC("APPL"), fourCC("TApp"), false, false, true, false, false, false, true},
        {"folder with package codes", TANodeTypeDirectory, fourCC("APPL"), fourCC("TApp"), false, false, true, true, true, false, false},
    };
    // Each row gets a new record, so no field carries over from the row before.
    for (const auto& c : cases) {
        TABaseFileInfo info;
        info.setNodeType(c.nodeType);
        info.setMacType(c.type);
        info.setMacCreator(c.creator);
        info.setAlias(c.alias);
        EXPECT_EQ(info.isDisk(), c.disk) << c.what;
        EXPECT_EQ(info.isContainer(), c.container) << c.what;
        EXPECT_EQ(info.isLogicalContainer(), c.logicalContainer) << c.what;
        EXPECT_EQ(info.isLogicalContainerOrMacAliasToOne(), c.aliasToContainer) << c.what;
        EXPECT_EQ(info.isPartialFile(), c.partialFile) << c.what;
        EXPECT_EQ(info.isPartialPackage(), c.partialPackage) << c.what;
    }
}

TEST(TABaseFileInfo, CopyCarriesOnlyPopulatedFieldsThroughSetters) {
    TABaseFileInfo info;
    info.setFileName("a.txt");
    info.setMacType(fourCC("TEXT"));
    info.setComments("note");
    // Goes beyond 16 bits on purpose: finderFlags16 keeps only 0x0400 of it.
    info.setFinderFlags(0x00010400);
    auto copy = info.copyBaseFileInfo();
    EXPECT_EQ(copy->populatedFields(), info.populatedFields());
    // The creation date was never set, so the copy must not mark it as present with a default
    // value.
    EXPECT_FALSE(copy->hasField(TAField::creationDate));
    EXPECT_EQ(copy->fileName(), "a.txt");
    EXPECT_EQ(copy->comments(), "note");
    EXPECT_EQ(copy->finderFlags16(), 0x0400);

    // A subclass sees every field through its own setters.
    struct Recorder : TABaseFileInfo {
        // Counts the calls of the overridden setter. Exactly one is expected, which shows that the
        // copy uses virtual setters and sets the field once.
        int flagsSet = 0;
        void setFinderFlags(std::uint32_t flags) override {
            ++flagsSet;
            TABaseFileInfo::setFinderFlags(flags);
        }
    } recorder;
    recorder.copyPopulatedFields(info);
    EXPECT_EQ(recorder.flagsSet, 1);
}

}  // namespace
