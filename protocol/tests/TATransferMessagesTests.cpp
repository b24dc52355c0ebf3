/*
 * Checks the transfer messages against exact bytes in both directions, and by sending values
 * through serialize and back through a decode. The options byte, counts, strings and offsets are
 * traced first, then the refusal of bad codes and cut payloads, and last the limits on list and
 * message length. A decode that fails gives an empty result through the helper, while initWithType
 * called directly leaves behind what it had read.
 */
#include "protocol/TATransferMessages.h"

#include <gtest/gtest.h>

#include "protocol/tests/RecordsTestSupport.h"

namespace {

using namespace tamo::records_test;

TEST(TATransferMessages, TransferStreamRequest) {
    G_REQUEST_TRANSFER_STREAM_MSG request;
    request.setSendTransferSize(true);
    request.setPaths({"/a"});
    request.setOffsets({0});
    // 80 is the options byte with the transfer size asked for, 00 01 the number of paths, 00 02 2F
    // 61 the path with its length, and 01 00 the offset 0 in one byte.
    EXPECT_EQ(request.serialize(), hex("80 00 01 00 02 2F 61 01 00"));
    request.setOffsets({70000});
    // 70000 is 0x11170 and does not fit in one byte, so the offset takes the eight-byte form
    // behind its length of 08.
    EXPECT_EQ(request.serialize(), hex("80 00 01 00 02 2F 61 08 00 00 00 00 00 01 11 70"));
    request.setOffsets({});
    EXPECT_EQ(request.serialize(), hex("80 00 01 00 02 2F 61 01 00")) << "a missing offset is 0";

    // 0x80 is the bit that setSendTransferSize switches. Clearing it must leave the other options
    // alone, so 0x81 becomes 0x01.
    request.setOptions(0x81);
    request.setSendTransferSize(false);
    EXPECT_EQ(request.options(), 0x01);
    EXPECT_FALSE(request.sendTransferSize());

    // Each item is a path followed by its own offset, so the two lists are interleaved on the wire
    // and not sent one after the other.
    auto back = decoded<G_REQUEST_TRANSFER_STREAM_MSG>(hex("80 00 02 00 02 2F 61 08 00 00 00 00 00 01 11 70 "
                                                           "00 02 2F 62 01 05"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->sendTransferSize());
    EXPECT_EQ(back->paths(), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(back->offsets(), (std::vector<std::uint64_t>{70000, 5}));

    // Cut inside the second item: the decode fails, the first item is kept.
    G_REQUEST_TRANSFER_STREAM_MSG partial;
    // The count promises 2 items, but the second string announces 2 bytes and only 2F is left.
    EXPECT_FALSE(partial.initWithType(1460, hex("00 00 02 00 02 2F 61 01 00 00 02 2F")));
    EXPECT_EQ(partial.paths(), (std::vector<std::string>{"/a"}));
    EXPECT_EQ(partial.offsets(), (std::vector<std::uint64_t>{0}));
}

TEST(TATransferMessages, PromptsAndAnswers) {
    for (std::int32_t code = 1; code <= 4; ++code) {
        CS_GUI_CALLOUT_EVENT_MSG event;
        event.setEventCode(code);
        auto back = decoded<CS_GUI_CALLOUT_EVENT_MSG>(event.serialize());
        ASSERT_TRUE(back) << code;
        EXPECT_EQ(back->eventCode(), code);
    }
    // The payload has the full four bytes but holds code 0, below the accepted range of 1 to 4.
    // The next one is a byte too short.
    EXPECT_FALSE(decoded<CS_GUI_CALLOUT_EVENT_MSG>(hex("00 00 00 00")));
    EXPECT_FALSE(decoded<CS_GUI_CALLOUT_EVENT_MSG>(hex("00 00 01")));

    SC_COLLIDING_FOLDERS_PROMPT_MSG colliding;
    colliding.setPaths({"/D/x"});
    EXPECT_EQ(colliding.serialize(), concat({hex("00 01"), taString("/D/x")}));
    EXPECT_EQ(decoded<SC_COLLIDING_FOLDERS_PROMPT_MSG>(colliding.serialize())->paths(), colliding.paths());

    G_TRANSFER_SIZE_MSG size;
    size.setTransferSize(300);
    // 300 is 0x12C, above 255, so it too takes the eight-byte form.
    EXPECT_EQ(size.serialize(), hex("08 00 00 00 00 00 00 01 2C"));
}

TEST(TATransferMessages, ListsAndLimits) {
    G_REQUEST_RESUME_MANIFEST_MSG manifest;
    // The count has two bytes and ends at 65535. Going past it gives an empty payload, not a
    // shortened list.
    manifest.setPaths(std::vector<std::string>(70000, "/a"));
    EXPECT_TRUE(manifest.serialize().empty()) << "more paths than the count can hold";
    manifest.setPaths(std::vector<std::string>(65535, "/a"));
    auto payload = manifest.serialize();
    // Each path takes 4 bytes, two of length and two of text, so the list has at least 262140
    // bytes. That puts the decode below far past the size checked here.
    ASSERT_GT(payload.size(), 131072u);
    auto back = decoded<G_REQUEST_RESUME_MANIFEST_MSG>(payload);
    ASSERT_TRUE(back) << "open-ended lists lift the length limit";
    EXPECT_EQ(back->paths().size(), 65535u);
    // The same size for an ordinary message is dropped before decoding.
    EXPECT_FALSE(decoded<SC_COLLIDING_FOLDERS_PROMPT_MSG>(payload));

    CS_START_UPLOAD_MSG upload;
    EXPECT_EQ(upload.type(), 1455);
    upload.setPaths({"/Users/me/a", "/Users/me/b"});
    upload.setDestinationDir("/D");
    auto uploadBack = decoded<CS_START_UPLOAD_MSG>(upload.serialize());
    ASSERT_TRUE(uploadBack);
    EXPECT_EQ(uploadBack->paths(), upload.paths());
    // An upload also carries a list of paths and has no length limit, while the copy message keeps
    // the ordinary one.
    EXPECT_EQ(uploadBack->maxMessageLength(), TAMessage::kUnlimitedMessageLength);
    EXPECT_EQ(CS_COPY_FILE_MSG().maxMessageLength(), TAMessage::kMaxMessageLength);
}

}  // namespace
