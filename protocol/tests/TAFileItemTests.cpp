/*
 * Encodes file items to their binary record, decodes them again and checks what survives, what is
 * cut and what is refused. A record is a two-byte length, a four-byte flag word, the item's id and
 * then the fields the flags announce. Setters raise the flags, asData writes the flagged fields,
 * and fromData, fromCursor or updateFromRecord read them back. The last tests check the bit masks
 * that translate between the item's field flags and the two other vocabularies of file fields.
 */
#include "protocol/TAFileItem.h"

#include <gtest/gtest.h>

#include "foundation/QSDataCursor.h"
#include "protocol/tests/RecordsTestSupport.h"

namespace {

using namespace tamo::records_test;
using namespace std::chrono;

// A missing record is noted as a failure but does not stop the test: the caller goes on with empty
// bytes, which decode to no item.
Bytes record(const std::optional<Bytes>& r) {
    EXPECT_TRUE(r.has_value());
    return r.value_or(Bytes{});
}

// A record with every field, for trips and damage.
std::shared_ptr<TAFileItem> fullItem() {
    auto item = TAFileItem::item();
    item->setUniqueId(300);
    item->setFileName("Résumé.txt");
    item->setNodeType(TANodeTypeMacFile);
    // The two forks add up to 1000 + 24 = 1024, the single size that the record carries.
    item->setDataForkLength(1000);
    item->setResourceForkLength(24);
    item->setCreationDate(TADate{milliseconds(1000000000000)});
    item->setModificationDate(TADate{milliseconds(1100000000000)});
    item->setMacType(fourCC("TEXT"));
    item->setMacCreator(fourCC("ttxt"));
    item->setShortComments("note");
    item->setFullComments("note");
    item->setLocked(true);
    item->setDateUploaded(TADate{milliseconds(5)}, true);
    item->setDownloadCount(7);
    // This value is wider than 16 bits on purpose, so the trip has something to cut: 0x12345 comes
    // back as 0x2345.
    item->setSettableFields(0x12345);
    item->setDisplayName("Résumé");
    item->setOwner("me");
    item->setGroup("staff");
    // The octal mode holds file type bits above the permission bits; after the trip 0644 is left.
    item->setPermissions(0100644);
    item->setInvisible(false);
    item->setAliasSymlinkTarget(std::string("/Boot/target"));
    item->setFinderFlags(0x00004000);
    item->setRemoteIconRef(0xABCD);
    return item;
}

TEST(TAFileItem, NameAndNodeTypeRecord) {
    auto item = TAFileItem::item();
    item->setUniqueId(5);
    item->setFileName("a");
    item->setNodeType(TANodeTypeMacFile);
    EXPECT_EQ(item->flags(), 0xC0000000u);
    Bytes r = record(item->asData());
    // The length 9 counts what follows it: four flag bytes, the id as a byte count and value (01
    // 05), the name as a length and text (01 61), and the node type 02.
    EXPECT_EQ(r, hex("00 09 C0 00 00 00 01 05 01 61 02"));
    auto back = TAFileItem::fromData(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->flags(), 0xC0000000u);
    EXPECT_EQ(back->uniqueId(), 5u);
    EXPECT_EQ(back->fileName(), "a");
    EXPECT_EQ(back->nodeType(), TANodeTypeMacFile);
}

TEST(TAFileItem, EveryFieldSurvivesTheRecord) {
    auto item = fullItem();
    Bytes r = record(item->asData());
    auto back = TAFileItem::fromData(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->flags(), item->flags());
    // Some fields lose detail on the first trip, such as the split between the forks, but encoding
    // the decoded item must give the same bytes again.
    EXPECT_EQ(record(back->asData()), r);
    EXPECT_EQ(back->fileSize(), 1024u) << "the file size travels as both forks";
    EXPECT_EQ(back->dataForkLength(), 1024u);
    EXPECT_EQ(back->settableFields(), 0x2345u) << "only the low 16 bits travel";
    EXPECT_EQ(back->permissions(), 0644);
    EXPECT_TRUE(back->locked());
    EXPECT_EQ(back->dateUploaded(), TADate{milliseconds(5)});
    EXPECT_TRUE(back->dateUploadedIsPrior()) << "the upload date comes before its flag";
    EXPECT_EQ(back->aliasSymlinkTarget(), "/Boot/target");
    EXPECT_EQ(back->clientDisplayName(), "Résumé");
    // The Finder-flags word travels as its four bytes.
    auto flagsAt = r.size() - 8;
    // The word starts eight bytes before the end, so four more bytes follow it in this record.
    // 0x00004000 is written with its high byte first.
    EXPECT_EQ(Bytes(r.begin() + flagsAt, r.begin() + flagsAt + 4), hex("00 00 40 00"));
}

TEST(TAFileItem, LaterPassesMergeIntoTheItem) {
    auto item = TAFileItem::item();
    item->setFileName("first");
    item->setNodeType(TANodeTypeDirectory);

    auto pass = TAFileItem::item();
    pass->setUniqueId(9);
    pass->setMacType(fourCC("APPL"));
    pass->setModificationDate(TADate{milliseconds(42)});
    // This record flags neither name nor node type, so merging it must leave both as the item had
    // them.
    ASSERT_TRUE(item->updateFromRecord(record(pass->asData())));
    EXPECT_EQ(item->uniqueId(), 9u) << "an item without an id takes the record's";
    EXPECT_EQ(item->fileName(), "first");
    EXPECT_EQ(item->nodeType(), TANodeTypeDirectory);
    EXPECT_EQ(item->macType(), fourCC("APPL"));

    auto other = TAFileItem::item();
    other->setUniqueId(10);
    other->setFileName("other");
    // The item took id 9 from the first pass, so a record for id 10 no longer belongs to it. The
    // id has to be compared before a field is stored.
    EXPECT_FALSE(item->updateFromRecord(record(other->asData())));
    EXPECT_EQ(item->fileName(), "first") << "another item's record changes nothing";

    // The length is right, with four flag bytes and one more byte after it, so the refusal comes
    // from the flag word alone.
    EXPECT_FALSE(item->updateFromRecord(hex("00 05 00 00 00 00 00"))) << "flag word 0";

    auto copy = TAFileItem::item();
    // Copying from another item takes its fields but not its id. The id must be set by hand before
    // the two records can match.
    copy->updateFromFileItem(fullItem().get());
    EXPECT_EQ(copy->uniqueId(), 0u);
    copy->setUniqueId(300);
    EXPECT_EQ(record(copy->asData()), record(fullItem()->asData()));
}

TEST(TAFileItem, DamagedRecordsGiveNoItem) {
    // The length byte is 7 plus the owner text: four flag bytes, two id bytes and one byte for the
    // owner's length. "me" therefore gives 9.
    auto withOwner = [](const std::string& owner) {
        return concat({Bytes{0, static_cast<std::uint8_t>(7 + owner.size())}, hex("00 00 80 00 01 00"),
                       Bytes{static_cast<std::uint8_t>(owner.size())},
                       bytesFromString(owner)});
    };
    // The leading slash counts towards n, so 4096 and 4097 fall on either side of the limit. The
    // encoder writes both; the refusal comes from the decoder.
    auto withTarget = [](std::size_t n) {
        auto item = TAFileItem::item();
        item->setAliasSymlinkTarget("/" + std::string(n - 1, 't'));
        return record(item->asData());
    };
    // Several rows damage the same good record. Its fields take 4 + 2 + 2 + 1 = 9 bytes, so a
    // stated length of 0x20 runs past the data, and one of 7 ends before the name is complete.
    struct Case {
        const char* what;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"length past the data", hex("00 20 C0 00 00 00 01 05 01 61 02")},
        {"fields past the length", hex("00 07 C0 00 00 00 01 05 01 61 02")},
        {"flags claim a missing field", hex("00 06 C0 00 00 00 01 05")},
        {"empty name", hex("00 07 80 00 00 00 01 05 00")},
        {"NUL in the name", hex("00 09 80 00 00 00 01 05 02 61 00")},
        {"name not UTF-8", hex("00 08 80 00 00 00 01 05 01 FF")},
        {"empty owner", hex("00 07 00 00 80 00 01 00 00")},
        {"target over 4096 bytes", withTarget(4097)},
        {"variable integer of 9 bytes", hex("00 06 00 00 00 00 09 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TAFileItem::fromData(c.data), nullptr);
    }
    // These two come from the same helpers with acceptable values, which shows that the refusals
    // above are not caused by how the helpers build a record.
    EXPECT_NE(TAFileItem::fromData(withOwner("me")), nullptr);
    EXPECT_NE(TAFileItem::fromData(withTarget(4096)), nullptr);

    // Fields a later version adds after the known ones are skipped, and the
    // cursor ends after the record.
    Bytes future = concat({hex("00 0C C0 00 04 00 01 05 01 61 02 DE AD BE"), hex("77")});
    // The length 0x0C covers nine bytes of known fields and the three unknown bytes DE AD BE. With
    // its two length bytes the record ends at 14, where the 77 of the next data begins.
    TADataCursor cursor(future);
    auto item = TAFileItem::fromCursor(cursor);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->fileName(), "a");
    EXPECT_EQ(cursor.position(), future.size() - 1);
}

// Every truncation and every single-bit flip of a good record gives an item
// or nothing, never an escaping exception.
TEST(TAFileItem, TruncatedAndFlippedRecords) {
    Bytes good = record(fullItem()->asData());
    for (std::size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        // The length prefix still promises the whole record, so a shorter buffer is refused even
        // where the cut falls between two fields.
        EXPECT_EQ(TAFileItem::fromData(cut), nullptr) << n;
    }
    for (std::size_t i = 0; i < good.size() * 8; ++i) {
        Bytes flipped = good;
        // Bit i lies in byte i / 8 at position i % 8: i = 17 flips bit 1 of byte 2, the first flag
        // byte.
        flipped[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
        EXPECT_NO_THROW(TAFileItem::fromData(flipped));
        // A fresh item has no id and takes the record's, so a flipped id does not end the merge
        // early.
        auto target = TAFileItem::item();
        EXPECT_NO_THROW(target->updateFromRecord(flipped));
    }
}

TEST(TAFileItem, FlagsAndLabels) {
    auto item = TAFileItem::item();
    item->setItemFlags(0x84);
    EXPECT_TRUE(item->locked());
    EXPECT_TRUE(item->symlink());
    // The byte 0x84 has two bits set, and they are the two flags tested above; the other flags
    // must stay off.
    EXPECT_FALSE(item->alias() || item->uploadFolder() || item->isBeingUploaded() || item->serverCantRead());
    EXPECT_EQ(item->itemFlags(), 0x84);
    EXPECT_TRUE(item->hasItemFlags());

    // 0x000C shifted right by one is 6. The 0x0400 below lies outside bits 1 to 3, so it gives
    // label 0.
    item->setFinderFlags(0x000C);
    EXPECT_EQ(item->labelInteger(), 6);
    item->setFinderFlags(0x0400);
    EXPECT_EQ(item->labelInteger(), 0);

    EXPECT_FALSE(item->isInvalidAliasOrSymbolicLink());
    item->setIsInvalidAliasOrSymbolicLink(true);
    EXPECT_TRUE(item->isInvalidAliasOrSymbolicLink());
    item->setAliasSymlinkTarget(std::string(""));
    EXPECT_TRUE(item->isInvalidAliasOrSymbolicLink());
}

TEST(TAFileItem, CommentsAreCutToTheirForms) {
    auto item = TAFileItem::item();
    EXPECT_EQ(item->shortComments(), std::nullopt);
    item->setShortComments(std::string(300, 'c'));
    item->setFullComments(std::string(300, 'c'));
    // Both comment forms are set, and the mask passed here picks which one is written. The
    // receiver reads either through comments().
    auto back = TAFileItem::fromData(record(item->asDataWithFlags(TAFileItemFieldShortComments)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->comments(), std::string(255, 'c'));
    back = TAFileItem::fromData(record(item->asDataWithFlags(TAFileItemFieldFullComments)));
    EXPECT_EQ(back->comments(), std::string(300, 'c'));

    // 255 characters of "é" are 510 bytes: the short comment stops at a
    // character boundary within 255 bytes.
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "é";
    item->setShortComments(accents);
    // 127 whole characters of two bytes make 254; taking byte 255 would split the next one.
    EXPECT_EQ(item->shortComments()->size(), 254u);
    EXPECT_TRUE(isValidUTF8(*item->shortComments()));
    ASSERT_TRUE(item->asDataWithFlags(TAFileItemFieldShortComments));

    // A full comment that would pass the record's 2-byte length is cut to fit.
    std::string huge;
    // 40000 characters of two bytes are 80000 bytes, more than the 65535 a two-byte length can
    // state.
    for (int i = 0; i < 40000; ++i) huge += "é";
    item->setFullComments(huge);
    item->setFileName("n");
    auto r = item->asDataWithFlags(TAFileItemFieldFileName | TAFileItemFieldFullComments);
    ASSERT_TRUE(r);
    EXPECT_LE(r->size(), TAFileItem::kMaxRecordLength);
    back = TAFileItem::fromData(*r);
    ASSERT_TRUE(back);
    // The comment gives way to make room, and the other field in the record stays whole.
    EXPECT_EQ(back->fileName(), "n");
    EXPECT_TRUE(isValidUTF8(back->comments()));
    // The lower bound shows that the comment is trimmed about as little as needed, and the
    // comparison after it that what arrives is the start of the original text.
    EXPECT_GT(back->comments().size(), 65000u);
    EXPECT_EQ(huge.compare(0, back->comments().size(), back->comments()), 0);

    // A name that is not UTF-8 cannot be described to the peer.
    auto latin1 = TAFileItem::item();
    // In UTF-8 the byte E9 opens a three-byte character, and nothing follows it here.
    latin1->setFileName("caf\xE9");
    EXPECT_EQ(latin1->asData(), std::nullopt);

    // What cannot be cut does not fit: no record.
    auto big = TAFileItem::item();
    // The target alone is 65535 bytes, so the flag word and id beside it push the record past its
    // limit. Unlike a comment, a shortened path would name another file.
    big->setAliasSymlinkTarget("/" + std::string(65534, 't'));
    EXPECT_EQ(big->asData(), std::nullopt);
}

TEST(TAFieldMasks, EachVocabularyKeepsItsOwnBits) {
    // 0x00400000 is the locked field of the base mask and the short comment
    // of the item flag word.
    EXPECT_EQ(TAFileItemFieldsForBaseFields(TAField::locked), TAFileItemFieldItemFlags);
    EXPECT_EQ(TABaseFieldsForFileItemFields(TAFileItemFieldShortComments), TAField::comments);
    EXPECT_EQ(TAFileItemFieldsForBaseFields(TAField::dataForkLength | TAField::symlinkTarget),
              TAFileItemFieldFileSize | TAFileItemFieldAliasSymlinkTarget);
    // The translation is not symmetric: the short comment flag reads the base comments field, but
    // that field maps back to no item flag.
    EXPECT_EQ(TAFileItemFieldsForBaseFields(TAField::comments), 0u);
    // The file-information request's "everything but the short comments".
    std::uint32_t asked = ~static_cast<std::uint32_t>(TAFileItemFieldShortComments);
    // The mask is 0xFFBFFFFF. Comments must still be among the fields read, so a bit other than
    // the short comment has to bring them in.
    std::uint32_t read = TABaseFieldsForFileItemFields(asked);
    for (std::uint32_t f : {TAField::fileName, TAField::nodeType, TAField::dataForkLength, TAField::resourceForkLength,
                            TAField::locked, TAField::comments, TAField::finderFlags, TAField::aliasTarget})
        EXPECT_TRUE(read & f) << std::hex << f;
    EXPECT_EQ(TAFileItemFieldsForBaseFields(TABaseFieldsForFileItemFields(TAFileItemFieldOwner)),
              TAFileItemFieldOwner);

    // Owner has no counterpart among these options and drops out of the result without an error.
    EXPECT_EQ(TAFileInfoOptionsForBaseFields(TAField::macType | TAField::perms | TAField::owner),
              TAFileInfoOptionMacType | TAFileInfoOptionPerms);
    EXPECT_EQ(TABaseFieldsForFileInfoOptions(TAFileInfoOptionLocked | TAFileInfoOptionPackageIconFile),
              TAField::locked);
    std::uint16_t options = 0xFFC0;
    // 0xFFC0 is the upper ten bits, and they must all come back after going to base fields and
    // back.
    EXPECT_EQ(TAFileInfoOptionsForBaseFields(TABaseFieldsForFileInfoOptions(options)), options);
}

}  // namespace
