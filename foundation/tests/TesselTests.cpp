/*
 * Covers a mixed set of helpers: running command-line tools, MD5 digests, type codes, UUIDs, and
 * hooks to a user interface. runTool reports a tool that cannot be started or runs too long by
 * throwing, whereas output that is not valid text gives an empty result. The hooks go through one
 * interface pointer shared by the process, so the test that sets it must also clear it. Python,
 * where used, acts as an independent check on the digests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "foundation/QSBytes.h"
#include "foundation/Tessel.h"
#include "testing/PythonOracle.h"
#include "testing/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using tamo::testing::TempDir;

// Uses the steady clock, so a change of the system time cannot upset the limits checked below.
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST(Tessel, RunToolOutputErrorsAndBigOutput) {
    EXPECT_EQ(Tessel::runTool("/bin/echo", std::vector<std::string>{"hi"}, 0), "hi\n");
    EXPECT_EQ(Tessel::runTool("/bin/true", std::nullopt, 0), "");
    // Standard error is part of the answer, in the order written.
    EXPECT_EQ(Tessel::runTool("/bin/sh", std::vector<std::string>{"-c", "echo out; echo err >&2; echo out2"}, 5),
              "out\nerr\nout2\n");
    // Arguments are passed as they are, never through a shell.
    EXPECT_EQ(Tessel::runTool("/bin/echo", std::vector<std::string>{"$HOME; rm -rf /"}, 0), "$HOME; rm -rf /\n");
    // Input reads as empty.
    EXPECT_EQ(Tessel::runTool("/bin/cat", std::nullopt, 5), "");
    // More than a pipe holds, with no time limit.
    auto big = Tessel::runTool("/bin/sh", std::vector<std::string>{"-c", "head -c 1048576 /dev/zero | tr '\\0' a"}, 0);
    // A tool stalls once its pipe is full, so the output has to be read while it runs. Waiting for
    // the exit first would never end here, as no time limit is set.
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), 1048576u);
    EXPECT_EQ(big->find_first_not_of('a'), std::string::npos);
    // Output that is not UTF-8 answers nothing.
    EXPECT_FALSE(Tessel::runTool("/usr/bin/printf", std::vector<std::string>{"\\377"}, 5));

    TempDir tmp;
    std::string notExecutable = tmp.writeFile("plain", "x");
    // An empty path counts as a bad argument, but a missing file, a file without execute
    // permission and a folder all give the same file-not-found exception.
    EXPECT_THROW(Tessel::runTool("", std::nullopt, 0), QSInvalidArgumentException);
    EXPECT_THROW(Tessel::runTool(tmp / "missing", std::nullopt, 0), QSFileNotFoundException);
    EXPECT_THROW(Tessel::runTool(notExecutable, std::nullopt, 0), QSFileNotFoundException);
    EXPECT_THROW(Tessel::runTool(tmp.path(), std::nullopt, 0), QSFileNotFoundException);
    // Arguments reach a program as zero-terminated strings, so this one would arrive cut to "a";
    // it is refused instead.
    EXPECT_THROW(Tessel::runTool("/bin/echo", std::vector<std::string>{std::string("a\0b", 3)}, 0),
                 QSInvalidArgumentException);
    try {
        Tessel::runTool(tmp / "missing", std::nullopt, 0);
    } catch (const TAException& e) {
        // Caught as the base type, the exception must still give the name of its own type.
        EXPECT_EQ(e.name(), "QSFileNotFoundException");
    }
}

TEST(Tessel, RunToolTimeLimitEndsEvenAStubbornTool) {
    auto start = Clock::now();
    try {
        Tessel::runTool("/bin/sleep", std::vector<std::string>{"5"}, 1);
        // Reached only if runTool returns normally.
        FAIL() << "no time-limit exception";
    } catch (const QSTimeLimitExceededException& e) {
        EXPECT_EQ(e.name(), "QSTimeLimitExceededException");
    }
    double took = secondsSince(start);
    // The limit is 1 s and the tool would sleep for 5 s. Ending between 1 s and 2 s shows that the
    // call neither gave up early nor waited for the tool.
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 2.0);

    // A tool that ignores the request to terminate is killed after the grace period.
    start = Clock::now();
    // The shell ignores SIGTERM, and so do the sleeps it starts, since ignored signals are
    // inherited. Only a kill can end the loop.
    EXPECT_THROW(Tessel::runTool("/bin/sh", std::vector<std::string>{"-c", "trap '' TERM; while :; do sleep 0.1; done"}, 0.5),
                 QSTimeLimitExceededException);
    took = secondsSince(start);
    // The 0.5 s limit plus the grace period is the expected time, and 2 s are added for a busy
    // machine.
    EXPECT_LT(took, 0.5 + Tessel::kTerminateGracePeriod + 2.0);
}

TEST(Tessel, MD5IsComputedInProcess) {
    TempDir tmp;
    std::string empty = tmp.writeFile("empty", "");
    std::string fox = tmp.writeFile("fox", "The quick brown fox jumps over the lazy dog");
    // An empty file has a digest like any other, unlike the missing file further down, which has
    // none.
    EXPECT_EQ(Tessel::md5(empty), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Tessel::md5(fox), "9e107d9d372bb6826bd81d3542a419d6");
    Bytes large(300000);
    // The cast keeps the low byte, so i = 9 gives 279 - 256 = 23. As 31 is odd, each run of 256
    // bytes holds every value once.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 31);
    std::string largePath = tmp.writeFile("large", large);
    TAMO_REQUIRE_PYTHON(python);
    // Python's hashlib agrees on a file larger than one read.
    const std::string script =
        "import hashlib, sys\n"
        "sys.exit(0 if hashlib.md5(open(sys.argv[1], 'rb').read()).hexdigest() == sys.argv[2] else 1)\n";
    auto digest = Tessel::md5(largePath);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size(), Tessel::kDigestLength);
    // The script gets the path and our digest as its arguments and exits with 0 only if its own
    // digest is equal.
    EXPECT_EQ(tamo::testing::runPython(python, script, {largePath, *digest}), 0);
    // An empty path, a missing file and a folder give no digest, and none of them throws as
    // runTool does.
    EXPECT_FALSE(Tessel::md5(""));
    EXPECT_FALSE(Tessel::md5(tmp / "missing"));
    EXPECT_FALSE(Tessel::md5(tmp.path()));
}

TEST(Tessel, TypeCodesAndUUIDs) {
    EXPECT_EQ(Tessel::OSTypeToString(fourCC("TEXT")), "TEXT");
    EXPECT_EQ(Tessel::OSTypeToString(fourCC("hdsk")), "hdsk");
    EXPECT_EQ(Tessel::OSTypeToString(fourCC("fs  ")), "fs  ");
    EXPECT_EQ(Tessel::OSTypeToString(0), "--");
    // The bytes are "A", "B", 0 and 0. The zero bytes turn the whole code into "--", so it is not
    // shortened to "AB".
    EXPECT_EQ(Tessel::OSTypeToString(0x41420000), "--");
    EXPECT_EQ(Tessel::OSTypeToString(0x8E41A543), "\xC3\xA9" "A\xE2\x80\xA2" "C");  // é A • C in Mac Roman

    // 8-4-4-4-12 upper-case hexadecimal, version 4, the standard variant.
    auto wellFormed = [](const std::string& u) {
        // The length is tested first, so the fixed positions after it are within the string.
        // Position 14 opens the third group and holds the version; position 19 opens the fourth
        // and holds the variant.
        if (u.size() != 36 || u[14] != '4' || std::string("89AB").find(u[19]) == std::string::npos) return false;
        for (std::size_t i = 0; i < u.size(); ++i) {
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // Fails both for a dash that is missing and for one in the wrong place.
            if (dash != (u[i] == '-')) return false;
            if (!dash && std::string("0123456789ABCDEF").find(u[i]) == std::string::npos) return false;
        }
        return true;
    };
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string u = Tessel::uuid();
        EXPECT_TRUE(wellFormed(u)) << u;
        EXPECT_TRUE(seen.insert(u).second);
    }
}

// Writes down each text with a prefix for the hook that received it, in one list, so the order of
// calls can be checked too. Its confirmation is true, which tells it apart from the false given
// when no interface is set.
class RecordingInterface : public TesselInterface {
public:
    bool modalConfirm(const std::string& text) override {
        texts.push_back("confirm:" + text);
        return true;
    }
    void msg(const std::string& text) override { texts.push_back("msg:" + text); }
    std::uint32_t currentKeyModifiers() override { return modifiers; }
    std::vector<std::string> texts;
    std::uint32_t modifiers = 0;
};

TEST(Tessel, InterfaceHooksKeysAndScripting) {
    // Without an interface nothing is confirmed and no key is held.
    EXPECT_FALSE(Tessel::modalConfirm("Delete %d items?", 3));
    EXPECT_FALSE(Tessel::optionKeyDown());
    EXPECT_FALSE(Tessel::chooseFolder("Pick"));

    RecordingInterface ui;
    // Only a pointer to a local object is handed over, so it has to be cleared again before ui
    // goes out of scope.
    Tessel::setInterface(&ui);
    // The inserted text contains a "%" itself and must not be read as a format a second time.
    EXPECT_TRUE(Tessel::modalConfirm("Delete %d items from %@?", 3, "100% full disk"));
    Tessel::msg("%@", "50% %d done");
    // The right-hand key alone must count as the option key.
    ui.modifiers = Tessel::kRightOptionKeyBit;
    EXPECT_TRUE(Tessel::optionKeyDown());
    EXPECT_FALSE(Tessel::commandKeyDown());
    // Two keys held at once: each question looks only at its own bits, so command and control are
    // down and option is not.
    ui.modifiers = Tessel::kCommandKeyBit | Tessel::kRightControlKeyBit;
    EXPECT_TRUE(Tessel::commandKeyDown());
    EXPECT_TRUE(Tessel::controlKeyDown());
    EXPECT_FALSE(Tessel::optionKeyDown());
    Tessel::setInterface(nullptr);
    // The finished text is shown as it is, "%" included.
    EXPECT_EQ(ui.texts, (std::vector<std::string>{"confirm:Delete 3 items from 100% full disk?", "msg:50% %d done"}));

    // No script at all and a script that cannot be run are told apart by their codes, 666 and -50.
    EXPECT_EQ(Tessel::runAppleScriptCode(std::nullopt), 666);
    EXPECT_EQ(Tessel::runAppleScriptCode("return 1 + 1"), -50);
    std::string result = "stale";
    // The 8 is the length of "return 1". The old content of result must be cleared even though the
    // call fails.
    EXPECT_EQ(RunAppleScriptSource("return 1", 8, &result), -50);
    EXPECT_EQ(result, "");
    EXPECT_FALSE(AppleScriptIsAvailable());
    EXPECT_EQ(Tessel::systemIdleTime(), -1);
}

}  // namespace
