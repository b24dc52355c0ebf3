/*
 * Checks references that find a file by its path, by an identifier or by both, and the byte and
 * dictionary forms in which they are stored. The type decides which stored parts a lookup may use,
 * so the same data can answer differently once the type is changed.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "foundation/QSException.h"
#include "foundation/QSFileReference.h"
#include "testing/TempDir.h"

using tamo::testing::TempDir;

namespace {

TEST(QSFileReference, FindsARenamedFileThroughItsIdentifier) {
    TempDir dir;
    const std::string file = dir.writeFile("report.txt", "x");
    auto both = QSFileReference::referenceWithPath(file);
    ASSERT_TRUE(both);
    auto pathOnly = QSFileReference::referenceWithPathOnly(file);
    // A rename changes the path but not the file's identity, so the reference that also holds the
    // identifier follows it and the path-only one cannot.
    ASSERT_EQ(std::rename(file.c_str(), (dir / "renamed.txt").c_str()), 0);
    EXPECT_EQ(both->path(), dir / "renamed.txt");
    EXPECT_FALSE(pathOnly.currentPath());
    EXPECT_EQ(pathOnly.path(), file) << "the stored path, existing or not";

    auto aliasOnly = *both;
    aliasOnly.setType(QSFileReference::kAliasOnly);
    // With the file gone the identifier leads nowhere, and this type does not fall back on the
    // stored path.
    std::remove((dir / "renamed.txt").c_str());
    EXPECT_FALSE(aliasOnly.path());
    EXPECT_FALSE(QSFileReference::referenceWithPath(dir / "missing"));

    // An unknown type is accepted here and raises an error only when a lookup has to choose by it.
    aliasOnly.setType(7);
    EXPECT_THROW(aliasOnly.currentPath(), TAInternalInconsistencyException);
}

TEST(QSFileReference, ByteAndDictionaryForms) {
    const Bytes empty = QSFileReference().asData();
    // The type takes one byte and the two empty blobs four length bytes each, which makes nine. At
    // least four more bytes follow.
    ASSERT_GE(empty.size(), 13u);
    EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 9), Bytes(9, 0)) << "type 0, then two empty blobs";
    auto back = QSFileReference::fromData(empty);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type(), 0);
    EXPECT_FALSE(back->privatePath());
    EXPECT_FALSE(back->privateAliasData());
    // Six bytes end inside the second blob's length, which starts at offset 5.
    EXPECT_FALSE(QSFileReference::fromData(Bytes(empty.begin(), empty.begin() + 6))) << "a record that ends early";

    auto ref = QSFileReference::referenceWithPathOnly("~/Documents/a b.txt");
    ref.setObject(PlistValue(std::int64_t(42)), "answer");
    auto decoded = QSFileReference::fromData(ref.asData());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, ref);
    ASSERT_TRUE(decoded->objectForPropertyName("answer"));
    // Equality ignores properties, so the comparison above would pass even if this value were
    // lost.
    EXPECT_EQ(decoded->objectForPropertyName("answer")->integerValue(), 42);

    // The type is given as the text "3" and must still be read as a number.
    auto fromDict = QSFileReference::fromDictionary(
        PlistDictionary{{QSFileRefTypeKey, PlistValue("3")}, {QSFileRefPathKey, PlistValue("/tmp/x")}});
    ASSERT_TRUE(fromDict);
    EXPECT_EQ(fromDict->type(), QSFileReference::kPathOnly);
    EXPECT_EQ(fromDict->privatePath(), "/tmp/x");
    EXPECT_FALSE(QSFileReference::fromDictionary(PlistDictionary{}));
    EXPECT_FALSE(QSFileReference::fromDictionary(std::nullopt));
    EXPECT_EQ(QSFileReference::fromDictionary(ref.asDictionary()), ref);

    auto other = ref;
    other.setObject(PlistValue("different"), "answer");
    EXPECT_EQ(other, ref) << "properties are not compared";
}

}  // namespace
