/*
 * Checks the message layer from three sides: tables that turn a type number and a payload into a
 * message object, the messages themselves turning fields into bytes and text, and receipts
 * delivered through a notification centre. Three small message classes and a private table feed
 * the decoding tests, so those tests do not depend on the application's message types. The real
 * tables are then compared with fixed lists of types, and a change to the vocabulary has to be
 * made in both places. The last test covers node type names and log formatting.
 */
#include <gtest/gtest.h>

#include <array>

#include "ProtocolTestSupport.h"
#include "foundation/QSBug3293160Workaround.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAFunctions.h"
#include "protocol/TAMessageFactory.h"
#include "protocol/TANotificationRegistration.h"
#include "protocol/TARequestIdContainerMessage.h"
#include "protocol/TAUnknownMessage.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TAMessageFields.h"
#include "testing/LogCapture.h"

using namespace tamo::protocol_test;
using tamo::testing::LogCapture;

// Message classes of this test only, in a type map of their own.
class TestEmptyMessage : public TAMessage {
public:
    static constexpr std::int16_t kType = 31000;
    TestEmptyMessage() : TAMessage(kType) {}
};
class TestListMessage : public TADeclaredMessage<TestListMessage> {
public:
    static constexpr std::int16_t kType = 31001;
    static constexpr std::uint32_t kLengthLimit = kUnlimitedMessageLength;
    // Accepts whatever it is given, so when an oversized payload is offered under this type, only
    // the length limit could turn it away.
    bool deserialize(std::span<const std::uint8_t>, std::int16_t) override { return true; }
};
class TestPathMessage : public TADeclaredMessage<TestPathMessage> {
public:
    static constexpr std::int16_t kType = 31003;
    std::string path;
    std::uint64_t size = 0;
    // The order of the tuple is the order on the wire and in the description. The string given to
    // each field is the label that description() prints.
    static constexpr auto fields() {
        return std::tuple{field<TAField::Path>(&TestPathMessage::path, "path"),
                          field<TAField::VarInt>(&TestPathMessage::size, "size")};
    }
};

namespace {

const TAMessageFactory& testMap() {
    // The rows and the map have static storage, so the reference handed out stays valid after the
    // call. The numbers leave 31002 free, and the tests below use it as an unknown type.
    static constexpr std::array rows{taMessageClass<TestEmptyMessage>("TestEmptyMessage"),
                                     taMessageClass<TestListMessage>("TestListMessage"),
                                     taMessageClass<TestPathMessage>("TestPathMessage")};
    // A table that does not satisfy the predicate stops the build, before a test can run against
    // it.
    static_assert(taIsMessageTable(rows));
    static constexpr TAMessageFactory map{rows};
    return map;
}

TEST(TAMessageFactory, LengthLimitIsCheckedBeforeDecoding) {
    LogCapture log;
    // One byte more than the base limit, the smallest payload that must be dropped.
    const Bytes over(TAMessage::kMaxMessageLength + 1, 0);
    EXPECT_EQ(testMap().messageWithType(31000, over), nullptr);
    // The null result alone would prove little, because a fieldless type refuses a non-empty
    // payload anyway. The logged warning shows that it was the length check that answered.
    EXPECT_TRUE(log.contains("WARNING - message of type 31000 exceeds maximum length; dropping."));
    EXPECT_NE(testMap().messageWithType(31001, over), nullptr) << "a type that lifts the limit decodes";
    // An unknown type normally decodes to a placeholder message, as a later test shows, so null
    // here can only come from the limit.
    EXPECT_EQ(testMap().messageWithType(4242, over), nullptr) << "unknown types keep the base limit";

    EXPECT_EQ(testMap().maxMessageLengthForType(31000), TAMessage::kMaxMessageLength);
    EXPECT_EQ(testMap().maxMessageLengthForType(31001), TAMessage::kUnlimitedMessageLength);
    EXPECT_EQ(TestListMessage().maxMessageLength(), TAMessage::kUnlimitedMessageLength) << "the row and the class agree";
}

// What one incoming stream may gather follows the classes: exactly the six
// classes that carry open-ended lists lift the limit.
TEST(TAMessageFactory, OnlyOpenEndedListsLiftTheLimit) {
    std::vector<std::int16_t> lifted;
    // The rows are collected in table order and compared as a sequence, so a moved row fails the
    // test just as a changed limit does. Type 1455 is in this list but not in the client table
    // checked further down.
    for (const auto& row : TAMessageFactory::allClasses().table())
        if (row.maxMessageLength == TAMessage::kUnlimitedMessageLength) lifted.push_back(row.type);
    EXPECT_EQ(lifted, (std::vector<std::int16_t>{1221, 1420, 1455, 1460, 2006, 5110}));
    EXPECT_EQ(TAMessageFactory::allClasses().maxMessageLengthForType(4242), TAMessage::kMaxMessageLength);
}

TEST(TAMessageFactory, UnknownTypesDecodeAsUnknownMessage) {
    // 31002 falls in the gap between two known types, and -1 shows that a negative number is
    // carried through unchanged instead of being rejected.
    for (std::int16_t type : {std::int16_t(4242), std::int16_t(31002), std::int16_t(-1)}) {
        SCOPED_TRACE(type);
        auto m = testMap().messageWithType(type, hex("01 02 03"));
        ASSERT_NE(m, nullptr);
        EXPECT_NE(dynamic_cast<TAUnknownMessage*>(m.get()), nullptr);
        // The placeholder keeps the received number, so the caller can still tell which type
        // arrived.
        EXPECT_EQ(m->type(), type);
        EXPECT_EQ(m->humanReadableName(), "Unknown message");
        EXPECT_EQ(m->humanReadableDetails(), "This version of Tamo does not understand this type of message.");
        EXPECT_EQ(m->className(), "TAUnknownMessage");
    }
}

TEST(TAMessageFactory, FieldlessTypesAcceptOnlyAnEmptyPayload) {
    auto m = testMap().messageWithType(31000, {});
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->className(), "TestEmptyMessage");
    // One zero byte is enough to fail: the payload has to be empty, not merely blank.
    EXPECT_EQ(testMap().messageWithType(31000, hex("00")), nullptr);
}

TEST(TAMessageFactory, ReceivedTypeWinsOverTheClassDefault) {
    TestPathMessage out;
    out.path = "/Macintosh HD/Users";
    // Too large for 16 bits, so the size has to survive in a longer encoding than the one-byte
    // value used elsewhere.
    out.size = 70000;
    TestPathMessage in;
    // The bytes were written by an object of type 31003 and are read under 31002. The payload
    // carries no type of its own, so the decoder must take the number it is passed.
    ASSERT_TRUE(in.initWithType(31002, out.serialize()));
    EXPECT_EQ(in.type(), 31002);
    EXPECT_EQ(in.path, out.path);
    EXPECT_EQ(in.size, 70000u);
    // A fresh object still reports the class's own number, so reading under another type changed
    // only that one instance.
    EXPECT_EQ(TestPathMessage().type(), 31003);
}

TEST(TAMessageFactory, DecodeFailuresAnswerNothing) {
    // An empty path, a cut field and invalid UTF-8 where a path is needed.
    for (const Bytes& payload : {hex("00 00 01 05"), hex("00 03 41 42"), hex("00 02 C3 28 01 05"), Bytes{}}) {
        // In turn: a count of 0; a count of 3 with only two bytes behind it; C3, which opens a
        // two-byte sequence, followed by 28, which cannot continue it; and no count at all. Each
        // must give null, not a half-filled message.
        EXPECT_EQ(testMap().messageWithType(31003, payload), nullptr);
    }
    // The path "A" and the size 5 use up the first five bytes; the two FF bytes after them do not
    // spoil the result.
    EXPECT_NE(testMap().messageWithType(31003, hex("00 01 41 01 05 FF FF")), nullptr) << "trailing bytes are ignored";
}

// A declared message: the fields give the encoding, the decoding and the
// description, and a field that cannot be sent leaves no payload at all.
TEST(TADeclaredMessage, FieldsGiveEncodingDecodingAndDescription) {
    TestPathMessage m;
    m.path = "/D/a";
    m.size = 5;
    // Traced: 00 04 is the path length, 2F 44 2F 61 is "/D/a", and 01 05 is the size 5.
    EXPECT_EQ(m.serialize(), hex("00 04 2F 44 2F 61 01 05"));
    const auto d = m.description();
    // The object's address follows the 0x and differs from run to run, so the text is matched in
    // two parts around it. A result of 0 from rfind with position 0 means "starts with".
    EXPECT_EQ(d.rfind("<TestPathMessage 0x", 0), 0u) << d;
    EXPECT_NE(d.find(" (type 31003) path: /D/a, size: 5>"), std::string::npos) << d;

    CS_MOVE_FILE_MSG move;
    // 65,536 paths, one more than a 16-bit count can express. The whole payload is then empty; a
    // shortened list is not sent in its place.
    move.setPaths(std::vector<std::string>(0x10000, "/a"));
    move.setDestinationDir("/D");
    EXPECT_TRUE(move.serialize().empty()) << "more paths than the count holds";
    // Nine entries are one more than the description prints: eight appear, then the total in
    // brackets.
    move.setPaths(std::vector<std::string>(9, "/a"));
    EXPECT_NE(move.description().find("paths: [/a, /a, /a, /a, /a, /a, /a, /a, ... (9 in all)], destinationDir: /D, "
                                      "kickTransfers: NO>"),
              std::string::npos)
        << move.description();
}

// Every row of the application's table makes the class it names, under the
// row's type and limit, and the table holds the application's whole
// vocabulary and nothing of the agent's.
TEST(TAMessageFactory, ClientMapListsEveryTypeTheApplicationReceives) {
    EXPECT_EQ(checkedRowTypes(TAClientMessageFactory::shared()),
              (std::vector<std::int16_t>{100, 300, 301, 302, 303, 305, 306, 1221, 1285, 1381, 1382, 1383, 1387, 1420,
                                         1460, 1465, 1466, 1480, 2006, 5000, 5110}));
    // A lookup that finds no row answers with the unknown class, so callers get a usable row for
    // any number tried here.
    EXPECT_EQ(TAClientMessageFactory::classForType(1200).name, "TAUnknownMessage") << "the agent's request types";
}

// The table of every class makes each class under its own type, and holds
// each class the application decodes: what a stream may gather is what its
// decoder accepts.
TEST(TAMessageFactory, EveryClassTableHoldsTheApplicationsClasses) {
    // Called for the checks it makes on the rows; the list of types it returns is not needed here.
    checkedRowTypes(TAMessageFactory::allClasses());
    for (const auto& row : TAClientMessageFactory::shared().table())
        EXPECT_EQ(TAMessageFactory::allClasses().classForType(row.type).name, row.name);
}

class TestContainerMessage : public TARequestIdContainerMessage {
public:
    TestContainerMessage() : TARequestIdContainerMessage(31005) {}
};

TEST(TAMessage, BaseClassesAndDescriptions) {
    TestContainerMessage c;
    c.setContainedRequestId(5);
    EXPECT_EQ(c.serialize(), hex("00 05"));
    TestContainerMessage back;
    // The first two bytes give 0x8001, read as unsigned although the top bit is set, and the third
    // byte is ignored. With a single byte, as below, the id is incomplete and decoding fails.
    EXPECT_TRUE(back.initWithType(31005, hex("80 01 99")));
    EXPECT_EQ(back.containedRequestId(), 0x8001);
    EXPECT_FALSE(back.initWithType(31005, hex("80")));

    // A plain message of a type that has a class of its own elsewhere. The base class supplies
    // neutral answers: no payload, no outcome flags, no error text and priority 0.
    TAMessage base(306);
    EXPECT_TRUE(base.serialize().empty());
    EXPECT_FALSE(base.isFailureMessage() || base.isSuccessMessage() || base.isCancelMessage());
    EXPECT_EQ(base.errorString(), std::nullopt);
    EXPECT_EQ(base.priority(), 0);
    EXPECT_EQ(base.description().rfind("<TAMessage 0x", 0), 0u) << base.description();
    EXPECT_NE(base.description().find(" (type 306)>"), std::string::npos);
}

TEST(TANotificationRegistration, ReceiptsArePostedOnTheConnectionsOwnCentre) {
    EXPECT_EQ(TAMessageReceiptNotificationName(1382), "1382TAMessageReceiptNotification");
    QSNotificationCenter connectionCentre, otherCentre;
    // Only the addresses of these integers matter. They stand for the identities of two
    // connections and one observer.
    int connection = 0, otherConnection = 0, observer = 0;
    std::vector<std::int16_t> seen;
    observeMessageType(&observer, 5000, &connection, connectionCentre,
                       [&](const TAMessage& m) { seen.push_back(m.type()); });

    TAMessage hello(5000), other(1382);
    postMessageReceiptNotification(connectionCentre, hello);
    postMessageReceiptNotification(connectionCentre, other);
    postMessageReceiptNotification(otherCentre, hello);
    // Three receipts were posted and one was seen: the second had another type and the third went
    // to another centre.
    EXPECT_EQ(seen, std::vector<std::int16_t>{5000});

    // Another connection ending changes nothing; this one ending removes
    // the observer.
    qs_bug3293160RemoveObserversFromNotificationCenter(&otherConnection, &connectionCentre);
    postMessageReceiptNotification(connectionCentre, hello);
    EXPECT_EQ(seen.size(), 2u);
    qs_bug3293160RemoveObserversFromNotificationCenter(&connection, &connectionCentre);
    postMessageReceiptNotification(connectionCentre, hello);
    EXPECT_EQ(seen.size(), 2u);
    // The count shows that the registration itself is gone; an unchanged list of receipts alone
    // would not prove that.
    EXPECT_EQ(connectionCentre.observerCount(), 0u);
}

TEST(TAFunctions, NamesAndPrefixedLogs) {
    EXPECT_EQ(TANodeTypeName(0), "TANodeTypeDirectory");
    EXPECT_EQ(TANodeTypeName(4), "TANodeTypeTAPartialFile");
    EXPECT_EQ(TANodeTypeName(7), "TANodeTypeInvalidSymbolicLink");
    // Names exist for 0 to 7, so 8 and -1 are the nearest values outside the range on either side.
    EXPECT_EQ(TANodeTypeName(8), "INVALID NODE TYPE!");
    EXPECT_EQ(TANodeTypeName(-1), "INVALID NODE TYPE!");
    EXPECT_EQ(TAErrorCodeFormatString(-43), "");

    LogCapture log;
    // The argument contains a format marker itself. It must come out as the literal text 100%s,
    // which shows that inserted text is not formatted a second time.
    TALogDebug("DROPPING CHUNK @ %@: UNSOLICITED / UNSUPPORTED ", "100%s");
    TALogFatal("x%d", 1);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("DEBUG - DROPPING CHUNK @ 100%s: UNSOLICITED / UNSUPPORTED ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("TAFunctions.cpp"), std::string::npos) << "the helper's own location";
    EXPECT_EQ(lines[1].rfind("A FATAL ERROR HAS OCCURRED. TAMO MUST NOW QUIT. - x1", 0), 0u);
}

}  // namespace
