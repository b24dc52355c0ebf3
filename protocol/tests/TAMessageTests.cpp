#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"
#include "foundation/QSBug3293160Workaround.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAFunctions.h"
#include "protocol/TAMessageFactory.h"
#include "protocol/TANotificationRegistration.h"
#include "protocol/TARequestIdContainerMessage.h"
#include "protocol/TAUnknownMessage.h"
#include "protocol/TAWarningMessage.h"
#include "testing/LogCapture.h"

using namespace tamo::protocol_test;
using tamo::testing::LogCapture;

// Message classes of this test only, registered like real ones.
class TestEmptyMessage : public TAMessage {
public:
    TestEmptyMessage() : TAMessage(31000) {}
};
class TestListMessage : public TAMessage {
public:
    TestListMessage() : TAMessage(31001) {}
    std::uint32_t maxMessageLength() const override { return kUnlimitedMessageLength; }
    bool deserialize(std::span<const std::uint8_t>, std::int16_t) override { return true; }
};
class TestPathMessage : public TAMessage {
public:
    TestPathMessage() : TAMessage(31003) {}  // received as 31002 too
    std::string path;
    std::uint64_t size = 0;
    Bytes serialize() const override {
        Bytes b;
        TADataWriter::appendTAString(b, path);
        TADataWriter::appendTAVariableInt(b, size);
        return b;
    }
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t) override {
        return decodeWith(payload, [&](TADataCursor& c) {
            path = c.readTAStringNonNullWithMax(kTAMaxPathLength);
            size = c.readTAVariableInt();
        });
    }
};
TA_REGISTER_MESSAGE_CLASS(TestEmptyMessage);
TA_REGISTER_MESSAGE_CLASS(TestListMessage);
TA_REGISTER_MESSAGE_CLASS(TestPathMessage);

namespace {

const TAMessageFactory& testMap() {
    static const TAMessageFactory map({{100, "TestEmptyMessage"},
                                       {31001, "TestListMessage"},
                                       {31002, "TestPathMessage"},
                                       {31003, "TestPathMessage"},
                                       {31004, "NoSuchMessageClass"}});
    return map;
}

TEST(TAMessageFactory, LengthLimitIsCheckedBeforeDecoding) {
    LogCapture log;
    const Bytes over(TAMessage::kMaxMessageLength + 1, 0);
    EXPECT_EQ(testMap().messageWithType(100, over), nullptr);
    EXPECT_TRUE(log.contains("WARNING - message of type 100 exceeds maximum length; dropping."));
    EXPECT_NE(testMap().messageWithType(31001, over), nullptr) << "a type that lifts the limit decodes";
    EXPECT_EQ(testMap().messageWithType(4242, over), nullptr) << "unknown types keep the base limit";

    EXPECT_EQ(testMap().maxMessageLengthForType(100), TAMessage::kMaxMessageLength);
    EXPECT_EQ(testMap().maxMessageLengthForType(31001), TAMessage::kUnlimitedMessageLength);
    // What one incoming stream may gather follows the registered classes.
    EXPECT_EQ(TAMessageClassRegistry::shared().maxMessageLengthForType(31001), TAMessage::kUnlimitedMessageLength);
    EXPECT_EQ(TAMessageClassRegistry::shared().maxMessageLengthForType(4242), TAMessage::kMaxMessageLength);
}

TEST(TAMessageFactory, UnknownAndMissingClassesDecodeAsUnknownMessage) {
    for (std::int16_t type : {std::int16_t(4242), std::int16_t(31004), std::int16_t(-1)}) {
        SCOPED_TRACE(type);
        auto m = testMap().messageWithType(type, hex("01 02 03"));
        ASSERT_NE(m, nullptr);
        EXPECT_NE(dynamic_cast<TAUnknownMessage*>(m.get()), nullptr);
        EXPECT_EQ(m->type(), type);
        EXPECT_EQ(m->humanReadableName(), "Unknown message");
        EXPECT_EQ(m->humanReadableDetails(), "This version of Tamo does not understand this type of message.");
        EXPECT_EQ(m->className(), "TAUnknownMessage");
    }
}

TEST(TAMessageFactory, FieldlessTypesAcceptOnlyAnEmptyPayload) {
    auto m = testMap().messageWithType(100, {});
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->className(), "TestEmptyMessage");
    EXPECT_EQ(testMap().messageWithType(100, hex("00")), nullptr);
}

TEST(TAMessageFactory, ReceivedTypeWinsOverTheClassDefault) {
    TestPathMessage out;
    out.path = "/Macintosh HD/Users";
    out.size = 70000;
    auto m = testMap().messageWithType(31002, out.serialize());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type(), 31002);
    EXPECT_EQ(static_cast<TestPathMessage&>(*m).path, out.path);
    EXPECT_EQ(static_cast<TestPathMessage&>(*m).size, 70000u);
    EXPECT_EQ(TestPathMessage().type(), 31003);
}

TEST(TAMessageFactory, DecodeFailuresAnswerNothing) {
    // An empty path, a cut field and invalid UTF-8 where a path is needed.
    for (const Bytes& payload : {hex("00 00 01 05"), hex("00 03 41 42"), hex("00 02 C3 28 01 05"), Bytes{}}) {
        EXPECT_EQ(testMap().messageWithType(31002, payload), nullptr);
    }
    EXPECT_NE(testMap().messageWithType(31002, hex("00 01 41 01 05 FF FF")), nullptr) << "trailing bytes are ignored";
}

TEST(TAMessageFactory, ClientMapListsEveryTypeTheApplicationReceives) {
    const auto& table = TAClientMessageFactory::shared().table();
    EXPECT_EQ(table.size(), 20u);
    for (const auto& entry : table) {
        const auto& cls = TAClientMessageFactory::classForType(entry.type);
        // Until a class is built into the program, its type reads as unknown.
        EXPECT_TRUE(cls.name == entry.className || cls.name == "TAUnknownMessage") << entry.type;
    }
    EXPECT_EQ(TAClientMessageFactory::classForType(1200).name, "TAUnknownMessage") << "the agent's request types";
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
    EXPECT_TRUE(back.initWithType(31005, hex("80 01 99")));
    EXPECT_EQ(back.containedRequestId(), 0x8001);
    EXPECT_FALSE(back.initWithType(31005, hex("80")));

    TAWarningMessage w;
    EXPECT_TRUE(w.isWarningMessage());
    EXPECT_EQ(w.warningString(), "The server sent an unspecified warning. The nature of the warning is not known, "
                                 "but it is not fatal.");
    w.setWarningString("disk nearly full");
    EXPECT_EQ(w.warningString(), "disk nearly full");

    TAMessage base(306);
    EXPECT_TRUE(base.serialize().empty());
    EXPECT_FALSE(base.isFailureMessage() || base.isSuccessMessage() || base.isCancelMessage() || base.isWarningMessage());
    EXPECT_EQ(base.errorString(), std::nullopt);
    EXPECT_EQ(base.priority(), 0);
    EXPECT_EQ(base.description().rfind("<TAMessage 0x", 0), 0u) << base.description();
    EXPECT_NE(base.description().find(" (type 306)>"), std::string::npos);
}

TEST(TANotificationRegistration, ReceiptsArePostedOnTheConnectionsOwnCentre) {
    EXPECT_EQ(TAMessageReceiptNotificationName(1382), "1382TAMessageReceiptNotification");
    QSNotificationCenter connectionCentre, otherCentre;
    int connection = 0, otherConnection = 0, observer = 0;
    std::vector<std::int16_t> seen;
    observeMessageType(&observer, 5000, &connection, connectionCentre,
                       [&](const TAMessage& m) { seen.push_back(m.type()); });

    TAMessage hello(5000), other(1382);
    postMessageReceiptNotification(connectionCentre, hello);
    postMessageReceiptNotification(connectionCentre, other);
    postMessageReceiptNotification(otherCentre, hello);
    EXPECT_EQ(seen, std::vector<std::int16_t>{5000});

    // Another connection ending changes nothing; this one ending removes
    // the observer.
    qs_bug3293160RemoveObserversFromNotificationCenter(&otherConnection, &connectionCentre);
    postMessageReceiptNotification(connectionCentre, hello);
    EXPECT_EQ(seen.size(), 2u);
    qs_bug3293160RemoveObserversFromNotificationCenter(&connection, &connectionCentre);
    postMessageReceiptNotification(connectionCentre, hello);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(connectionCentre.observerCount(), 0u);
}

TEST(TAFunctions, NamesAndPrefixedLogs) {
    EXPECT_EQ(TANodeTypeName(0), "TANodeTypeDirectory");
    EXPECT_EQ(TANodeTypeName(4), "TANodeTypeTAPartialFile");
    EXPECT_EQ(TANodeTypeName(7), "TANodeTypeInvalidSymbolicLink");
    EXPECT_EQ(TANodeTypeName(8), "INVALID NODE TYPE!");
    EXPECT_EQ(TANodeTypeName(-1), "INVALID NODE TYPE!");
    EXPECT_EQ(TAErrorCodeFormatString(-43), "");

    LogCapture log;
    TALogDebug("DROPPING CHUNK @ %@: UNSOLICITED / UNSUPPORTED ", "100%s");
    TALogFatal("x%d", 1);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("DEBUG - DROPPING CHUNK @ 100%s: UNSOLICITED / UNSUPPORTED ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("TAFunctions.cpp"), std::string::npos) << "the helper's own location";
    EXPECT_EQ(lines[1].rfind("A FATAL ERROR HAS OCCURRED. TAMO MUST NOW QUIT. - x1", 0), 0u);
}

}  // namespace
