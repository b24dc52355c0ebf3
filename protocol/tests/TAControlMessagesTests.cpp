/*
 * Pins the wire form of the control messages and the payloads their decoders refuse. Messages are
 * filled through setters and serialized, then compared with bytes written out by hand; many are
 * also decoded by their own class. Numbers are big-endian and strings carry a two-byte length. The
 * greeting depends on the environment and the file system, so its test builds a small volumes
 * folder of its own.
 */
#include "protocol/TAControlMessages.h"

#include <unistd.h>

#include <cstdlib>
#include <gtest/gtest.h>

#include "protocol/tests/RecordsTestSupport.h"
#include "protocol/SC_TAMO_HELLO_MSG.h"
#include "testing/ScopedEnv.h"
#include "testing/TempDir.h"

namespace {

using namespace tamo::records_test;
using namespace std::chrono;

TEST(TAControlMessages, WorkedEncodings) {
    G_FAIL_REQUEST_MSG fail;
    fail.setContainedRequestId(5);
    fail.setErrorString("Could not do that.");
    // Two bytes of request id, then the text with its length: 0x12 is 18, the size of "Could not
    // do that."
    EXPECT_EQ(fail.serialize(), concat({hex("00 05 00 12"), bytesFromString("Could not do that.")}));
    auto text = decoded<G_FAIL_REQUEST_MSG>(fail.serialize());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->errorString(), "Could not do that.") << "the length field covers the whole text";
    // An empty text keeps its length field, and decoding gives an empty string rather than a
    // refusal.
    fail.setErrorString("");
    EXPECT_EQ(fail.serialize(), hex("00 05 00 00"));
    auto back = decoded<G_FAIL_REQUEST_MSG>(hex("00 05 00 00"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isFailureMessage());
    EXPECT_EQ(back->containedRequestId(), 5);
    EXPECT_EQ(back->errorString(), "");

    G_PERCENT_COMPLETE_MSG percent;
    percent.setPercent(100);
    EXPECT_EQ(percent.serialize(), hex("64"));

    G_CANCEL_REQUEST_MSG cancel;
    cancel.setContainedRequestId(0x1234);
    EXPECT_EQ(cancel.serialize(), hex("12 34"));
    EXPECT_TRUE(decoded<G_CANCEL_REQUEST_MSG>(hex("12 34"))->isCancelMessage());
    EXPECT_EQ(decoded<G_DID_CANCEL_REQUEST_MSG>(hex("00 09"))->containedRequestId(), 9);

    G_UNABLE_TO_SEND_FILE_MSG unable;
    EXPECT_EQ(unable.priority(), 10);
    unable.setPath("/D/a");
    unable.setReason(G_UNABLE_TO_SEND_FILE_MSG::kCouldNotReadReason);
    EXPECT_EQ(unable.serialize(), concat({taString("/D/a"), taString("Could not read file.")}));

    // The agent's answer echoes the first date and leaves the second out.
    G_PING_MSG ping;
    TADate sent{milliseconds(1700000000123)};
    ping.setTimestamp1(sent);
    // A date is eight bytes of milliseconds since 1970: 1700000000123 is 0x18BCFE5687B. The second
    // date was not set and goes out as eight zero bytes, which read back as a default TADate.
    EXPECT_EQ(ping.serialize(), hex("00 00 01 8B CF E5 68 7B 00 00 00 00 00 00 00 00"));
    auto echoed = decoded<G_PING_MSG>(ping.serialize());
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->timestamp1(), sent);
    EXPECT_EQ(echoed->timestamp2(), TADate{});

    EXPECT_TRUE(decoded<SC_GENERIC_SUCCESS_MSG>({}));
    EXPECT_TRUE(decoded<SC_GENERIC_SUCCESS_MSG>({})->isSuccessMessage());
}

TEST(TAControlMessages, RefusedPayloads) {
    // These messages have no fields, and a single byte is enough to refuse them. Messages with
    // fields are more lenient, as the last check of this test shows.
    EXPECT_FALSE(decoded<SC_GENERIC_SUCCESS_MSG>(hex("00")));
    EXPECT_FALSE(decoded<CS_GENERIC_SUCCESS_MSG>(hex("00")));
    // The length claims four bytes and only one follows.
    EXPECT_FALSE(decoded<G_FAIL_REQUEST_MSG>(hex("00 05 00 04 41")));
    EXPECT_FALSE(decoded<G_FAIL_REQUEST_MSG>(hex("00 05 00 01 FF"))) << "not UTF-8";
    EXPECT_FALSE(decoded<G_PERCENT_COMPLETE_MSG>({}));
    // A ping needs two dates, 16 bytes. Here the first is whole and the second stops after two
    // bytes.
    EXPECT_FALSE(decoded<G_PING_MSG>(hex("00 00 00 00 00 00 00 01 00 00")));
    EXPECT_FALSE(decoded<G_CANCEL_REQUEST_MSG>(hex("05")));
    // The reason must not be empty, the path neither, nor hold a NUL; a
    // path over 4096 bytes is only shown, so it is taken.
    EXPECT_FALSE(decoded<G_UNABLE_TO_SEND_FILE_MSG>(concat({taString("/D/a"), taString("")})));
    EXPECT_FALSE(decoded<G_UNABLE_TO_SEND_FILE_MSG>(concat({taString(""), taString("why")})));
    // The slash makes this 4097 bytes, one over the limit, and the matching check two lines down
    // has exactly 4096.
    EXPECT_TRUE(decoded<G_UNABLE_TO_SEND_FILE_MSG>(concat({taString("/" + std::string(4096, 'a')), taString("x")})));
    // The explicit size 4 is needed: without it the string would end at the NUL and the check
    // would test "/a".
    EXPECT_FALSE(decoded<G_UNABLE_TO_SEND_FILE_MSG>(concat({taString(std::string("/a\0b", 4)), taString("x")})));
    EXPECT_TRUE(decoded<G_UNABLE_TO_SEND_FILE_MSG>(concat({taString("/" + std::string(4095, 'a')), taString("x")})));
    // Trailing bytes after the last field are ignored.
    EXPECT_TRUE(decoded<G_PERCENT_COMPLETE_MSG>(hex("32 FF FF")));
}

TEST(SC_TAMO_HELLO_MSG, AnnouncesHomeRootAndVersion) {
    tamo::testing::TempDir dir;
    auto volumes = dir.makeDir("Volumes");
    auto home = dir.makeDir("home");
    // The entry that links to "/" gives the root its name. Absolute paths are then announced with
    // /Boot in front, as the expected payload shows.
    ASSERT_EQ(::symlink("/", (volumes + "/Boot").c_str()), 0);
    // Both variables must be in place before serialize runs, since the message has no setter
    // called here and takes its paths from the surroundings.
    tamo::testing::ScopedEnv volumesRoot("TAMO_VOLUMES_ROOT", volumes);
    tamo::testing::ScopedEnv homeFolder("HOME", home);

    auto payload = SC_TAMO_HELLO_MSG().serialize();
    // Two strings and then a four-byte version number, which is read back as 0x1058.
    EXPECT_EQ(payload, concat({taString("/Boot" + home), taString("/Boot"), hex("00 00 10 58")}));
    auto hello = decoded<SC_TAMO_HELLO_MSG>(payload);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->pathToHome(), "/Boot" + home);
    EXPECT_EQ(hello->pathToRoot(), "/Boot");
    EXPECT_EQ(hello->macOSXVersion(), 0x1058);

    // Without a root entry no path can be named: the greeting is not made.
    ::unlink((volumes + "/Boot").c_str());
    // The failure shows as an empty payload, not as an exception, so a sender has to check for it.
    // A receiver refuses such a payload, too.
    EXPECT_TRUE(SC_TAMO_HELLO_MSG().serialize().empty());
    EXPECT_FALSE(decoded<SC_TAMO_HELLO_MSG>({}));
}

}  // namespace
