/*
 * Fixes the byte layout of the file operation messages by comparing encoded payloads with literal
 * bytes, and checks which payloads their decoders refuse. Setters fill a message, serialize writes
 * the payload, and decoded builds a message from bytes or gives nothing. Paths carry a two-byte
 * length, numbers go high byte first, and an encoder that cannot form a payload either throws or
 * returns an empty one.
 */
#include "protocol/TAFileOperationMessages.h"

#include <gtest/gtest.h>

#include "foundation/QSException.h"
#include "protocol/tests/RecordsTestSupport.h"

namespace {

using namespace tamo::records_test;

TEST(TAFileOperationMessages, WorkedEncodings) {
    CS_REQUEST_DIRECTORY_LISTING_MSG listing;
    listing.setPath("/");
    listing.setOptions(0xC0000000);
    EXPECT_EQ(listing.serialize(), hex("00 01 2F C0 00 00 00"));

    CS_GET_FILE_INFO_MSG info;
    info.setPath("/D/x");
    // Clearing that one bit leaves 0xFFBFFFFF, the four option bytes expected after the path.
    info.setOptions(~0x00400000u);
    EXPECT_EQ(info.serialize(), concat({taString("/D/x"), hex("FF BF FF FF")}));
    CS_GET_IN_PROGRESS_FILE_INFO_MSG inProgress;
    EXPECT_EQ(inProgress.type(), 1385);

    CS_DELETE_FILE_MSG del;
    EXPECT_TRUE(del.serialize().empty()) << "no paths array: no payload";
    del.setPaths(std::vector<std::string>{"/a", "/b", "/c"});
    // A two-byte count comes before the paths. The last byte is written as zero although no value
    // was set for it.
    EXPECT_EQ(del.serialize(), concat({hex("00 03"), taString("/a"), taString("/b"), taString("/c"), hex("00")}));
    auto delBack = decoded<CS_DELETE_FILE_MSG>(del.serialize());
    ASSERT_TRUE(delBack);
    EXPECT_EQ(delBack->paths(), del.paths());

    CS_MOVE_FILE_MSG move;
    move.setPaths({"/a"});
    move.setDestinationDir("/D");
    move.setKickTransfers(true);
    // The destination stands between the counted paths and the flag byte and is not part of the
    // count.
    EXPECT_EQ(move.serialize(), concat({hex("00 01"), taString("/a"), taString("/D"), hex("01")}));

    CS_COPY_FILE_MSG copy;
    copy.setPaths({"/a", "/b"});
    copy.setDestinationDir("/D");
    auto copyBack = decoded<CS_COPY_FILE_MSG>(copy.serialize());
    ASSERT_TRUE(copyBack);
    EXPECT_EQ(copyBack->paths(), copy.paths());
    EXPECT_EQ(copyBack->destinationDir(), "/D");

    CS_RENAME_MSG rename;
    rename.setOriginalPath("/D/old");
    rename.setNewName("new name");
    // The new name has a one-byte length, 08 here, while the path before it has two.
    EXPECT_EQ(rename.serialize(), concat({taString("/D/old"), hex("08"), bytesFromString("new name")}));
    auto renameBack = decoded<CS_RENAME_MSG>(rename.serialize());
    ASSERT_TRUE(renameBack);
    EXPECT_EQ(renameBack->newName(), "new name");
    EXPECT_NE(renameBack->description().find("/D/old --> new name}"), std::string::npos);

    SC_DIR_SIZE_RESPONSE_MSG size;
    size.setSize(256);
    EXPECT_EQ(size.serialize(), hex("08 00 00 00 00 00 00 01 00"));
    // The encoder pads sizes to eight bytes, but the decoder goes by the leading byte count, so 02
    // 01 00 is also 256.
    EXPECT_EQ(decoded<SC_DIR_SIZE_RESPONSE_MSG>(hex("02 01 00"))->size(), 256u);
    EXPECT_EQ(decoded<SC_FOLDER_TRANSFER_SIZE_MSG>(hex("01 2A"))->folderSize(), 42u);

    CS_REQUEST_ICON_LIST_MSG icons;
    icons.setSize(32);
    icons.setRemoteIconRefs({7, 9});
    EXPECT_EQ(icons.serialize(), hex("00 00 00 20 00 00 00 02 00 00 00 07 00 00 00 09"));

    SC_ICON_LIST_MSG iconList;
    iconList.setSize(32);
    iconList.setIconDictionary({{7, hex("89 50 4E 47")}});
    // Each icon is its reference, a two-byte image length and the image bytes: 7, then 4, then the
    // four bytes.
    EXPECT_EQ(iconList.serialize(), hex("00 00 00 20 00 00 00 01 00 00 00 07 00 04 89 50 4E 47"));
    EXPECT_EQ(decoded<SC_ICON_LIST_MSG>(iconList.serialize())->iconDictionary(), iconList.iconDictionary());
}

TEST(TAFileOperationMessages, RefusedPayloadsAndEncodings) {
    // A new name must fit its one-byte length.
    CS_RENAME_MSG rename;
    rename.setOriginalPath("/D/old");
    rename.setNewName(std::string(256, 'n'));
    EXPECT_THROW(rename.serialize(), TAInternalInconsistencyException);

    // Writing the payload by hand bypasses the encoder, so these refusals are the decoder's own.
    auto renamePayload = [](const std::string& name) {
        return concat({taString("/D/old"), Bytes{static_cast<std::uint8_t>(name.size())}, bytesFromString(name)});
    };
    EXPECT_FALSE(decoded<CS_RENAME_MSG>(renamePayload("")));
    EXPECT_FALSE(decoded<CS_RENAME_MSG>(renamePayload("../../elsewhere"))) << "a name, not a path";
    EXPECT_FALSE(decoded<CS_RENAME_MSG>(renamePayload("..")));
    // The explicit length 3 keeps the NUL and the byte after it; without it the string would end
    // at "a".
    EXPECT_FALSE(decoded<CS_RENAME_MSG>(renamePayload(std::string("a\0b", 3))));
    EXPECT_FALSE(decoded<CS_RENAME_MSG>(renamePayload("fine"), 1390)) << "only type 1346 decodes";
    EXPECT_TRUE(decoded<CS_RENAME_MSG>(renamePayload("fine")));

    // Icon lists: the count must match what is there, and references are unique.
    EXPECT_FALSE(decoded<SC_ICON_LIST_MSG>(hex("00 00 00 20 00 00 00 02 00 00 00 07 00 01 AA 00 00 00 07 00 01 BB")));
    EXPECT_FALSE(decoded<CS_REQUEST_ICON_LIST_MSG>(hex("00 00 00 20 00 00 00 03 00 00 00 07 00 00 00 09")));
    // The count claims over four thousand million references with none behind it, so it has to be
    // checked against the bytes present.
    EXPECT_FALSE(decoded<CS_REQUEST_ICON_LIST_MSG>(hex("00 00 00 20 FF FF FF FF")));

    // Advisories take paths of any length; requests stop at 4096 bytes.
    std::string longPath = "/" + std::string(4999, 'p');
    EXPECT_TRUE(decoded<SC_ADVISORY_FILE_REMOVED_MSG>(taString(longPath)));
    EXPECT_FALSE(decoded<CS_REQUEST_DIRECTORY_LISTING_MSG>(concat({taString(longPath), hex("C0 00 00 00")})));
    EXPECT_FALSE(decoded<SC_ADVISORY_FILE_REMOVED_MSG>(taString("")));
    EXPECT_FALSE(decoded<CS_NEW_FOLDER_MSG>(taString("")));
    EXPECT_FALSE(decoded<CS_DIR_SIZE_REQUEST_MSG>(taString(std::string("/x\0", 3))));
    // The options word is one byte short.
    EXPECT_FALSE(decoded<CS_GET_FILE_INFO_MSG>(concat({taString("/x"), hex("FF BF FF")})));
    EXPECT_FALSE(decoded<CS_DELETE_FILE_MSG>({})) << "what an encoder without paths sends";
    // With a count of 2, "/D" is read as the second path. The single byte left cannot hold the
    // length of a destination.
    EXPECT_FALSE(decoded<CS_MOVE_FILE_MSG>(concat({hex("00 02"), taString("/a"), taString("/D"), hex("00")})));

    CS_COPY_FILE_MSG tooMany;
    // 70000 does not fit the two-byte count; cut to 16 bits it would claim 4464 paths, so no
    // payload is produced.
    tooMany.setPaths(std::vector<std::string>(70000, "/a"));
    tooMany.setDestinationDir("/D");
    EXPECT_TRUE(tooMany.serialize().empty());
}

}  // namespace
