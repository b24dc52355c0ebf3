/*
 * These cases run the keychain class against the keyring that the KeyringTest fixture provides,
 * and go to SecretStore directly where they need a state or a cleanup the class does not offer.
 * They follow items through save, lookup and replacement, check which parts of the key tell items
 * apart, and cover data that is not text. Item names carry a random tag for each case. The last
 * test does not use the fixture, since it needs a process in which no secret service can be
 * reached.
 */
#include "platform-services/keychain/VarendalKeychain.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/KeyringFixture.h"
#include "testing/ProcessRunner.h"

using namespace tamo::keychain;

namespace {

class VarendalKeychainTest : public tamo::testing::KeyringTest {
protected:
    void SetUp() override {
        KeyringTest::SetUp();
        // A skip inside the base SetUp only returns from that function, so it has to be checked
        // here before going on.
        if (IsSkipped()) return;
        // Names of our own, so cases never see each other's items.
        tag_ = tamo::testing::randomToken(8);
    }
    std::string name(const std::string& base) const { return base + "-" + tag_; }

    std::string tag_;
};

TEST_F(VarendalKeychainTest, GenericPasswordIsSavedFoundAndReplaced) {
    auto& keychain = VarendalKeychain::sharedKeychain();
    // 1 is none of the keychain's codes, so the checks below also prove that the lookup wrote the
    // status.
    VarendalKeychain::OSStatus status = 1;
    EXPECT_EQ(keychain.genericPasswordForServiceName(name("svc"), "alice", nullptr, &status), std::nullopt);
    EXPECT_EQ(status, kSecItemNotFound);

    // The "ä" takes two bytes in UTF-8, so this also checks that text beyond ASCII survives the
    // way to bytes and back.
    EXPECT_EQ(keychain.saveGenericPassword("first pässword", name("svc"), "alice"), kSecSuccess);
    EXPECT_EQ(keychain.genericPasswordForServiceName(name("svc"), "alice", nullptr, &status), "first pässword");
    EXPECT_EQ(status, kSecSuccess);

    // The lookup inside the save now finds "first pässword", so this call takes the modify branch,
    // where the save before it took the add branch.
    EXPECT_EQ(keychain.saveGenericPassword("second", name("svc"), "alice"), kSecSuccess);
    EXPECT_EQ(keychain.genericPasswordForServiceName(name("svc"), "alice", nullptr, &status), "second");
    // Replaced, not added beside: removing the key leaves nothing behind.
    EXPECT_EQ(SecretStore::deleteGenericPassword({name("svc"), "alice"}), kSecSuccess);
    EXPECT_EQ(keychain.genericPasswordForServiceName(name("svc"), "alice", nullptr, &status), std::nullopt);
    EXPECT_EQ(status, kSecItemNotFound);

    // Another account of the same service is another item.
    EXPECT_EQ(keychain.saveGenericPassword("bob's", name("svc"), "bob"), kSecSuccess);
    // Only bob's item exists at this point, alice's having been deleted above, so a lookup that
    // matched on the service alone would wrongly return "bob's".
    EXPECT_EQ(keychain.genericPasswordForServiceName(name("svc"), "alice", nullptr, &status), std::nullopt);
}

TEST_F(VarendalKeychainTest, InternetPasswordWithoutPathIsFoundByNoPathAndEmptyPath) {
    auto& keychain = VarendalKeychain::sharedKeychain();
    // ASSERT rather than EXPECT: the lookups below mean nothing if the item was not stored.
    ASSERT_EQ(keychain.saveInternetPassword("secret", name("host.example"), "carol", std::nullopt), kSecSuccess);
    VarendalKeychain::ItemRef item;
    VarendalKeychain::OSStatus status = 1;
    EXPECT_EQ(keychain.internetPasswordForHostname(name("host.example"), "carol", std::nullopt, &item, &status), "secret");
    EXPECT_TRUE(item);
    // No path and an empty path both reach the store as "". The two null pointers also check that
    // item and status are optional.
    EXPECT_EQ(keychain.internetPasswordForHostname(name("host.example"), "carol", std::string(), nullptr, nullptr),
              "secret");
    // The key has all three parts: another path, user or host finds nothing.
    EXPECT_EQ(keychain.internetPasswordForHostname(name("host.example"), "carol", std::string("/x"), nullptr, &status),
              std::nullopt);
    EXPECT_EQ(status, kSecItemNotFound);
    EXPECT_EQ(keychain.internetPasswordForHostname(name("host.example"), "dave", std::nullopt, nullptr, nullptr),
              std::nullopt);
    EXPECT_EQ(keychain.internetPasswordForHostname(name("other.example"), "carol", std::nullopt, nullptr, nullptr),
              std::nullopt);
    // A generic password of the same names is a different kind of item.
    EXPECT_EQ(keychain.genericPasswordForServiceName(name("host.example"), "carol", nullptr, &status), std::nullopt);
}

TEST_F(VarendalKeychainTest, ItemWhoseDataIsNotTextReadsAsAbsentButCanBeReplaced) {
    auto& keychain = VarendalKeychain::sharedKeychain();
    // Stored through SecretStore to set up the raw bytes directly; 0xff cannot occur in valid
    // UTF-8.
    ASSERT_EQ(SecretStore::addGenericPassword({name("bin"), "erin"}, Bytes{0xff, 0xfe, 0x00, 0x80}), kSecSuccess);
    VarendalKeychain::ItemRef item;
    VarendalKeychain::OSStatus status = 1;
    // The lookup succeeds in the store and fails only in decoding, hence no text together with a
    // success status and a filled item.
    EXPECT_EQ(keychain.genericPasswordForServiceName(name("bin"), "erin", &item, &status), std::nullopt);
    EXPECT_EQ(status, kSecSuccess);
    EXPECT_TRUE(item);

    // The save relies on that status and item, not on the text, so it changes the existing item
    // instead of adding another.
    EXPECT_EQ(keychain.saveGenericPassword("now text", name("bin"), "erin"), kSecSuccess);
    EXPECT_EQ(keychain.genericPasswordForServiceName(name("bin"), "erin", nullptr, &status), "now text");
}

// Without any Secret Service every call answers "not available" and nothing
// is written elsewhere. Run in a fresh process that never saw a bus.
TEST(VarendalKeychainNoService, EveryCallAnswersNotAvailable) {
    // This style runs the test binary again for the child instead of continuing from a plain fork,
    // so no connection or library state of earlier tests is carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed EXPECT in the child would not reach the parent, so both results are folded into the
    // exit code. The environment is changed before the first keychain call, and the status starts
    // at 0, so a lookup that never wrote it would fail the test.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamo-test-bus", 1);
            unsetenv("DISPLAY");
            auto& keychain = VarendalKeychain::sharedKeychain();
            VarendalKeychain::OSStatus status = 0;
            bool none = !keychain.genericPasswordForServiceName("svc", "acct", nullptr, &status);
            bool findOk = none && status == kSecNotAvailable;
            bool saveOk = keychain.saveInternetPassword("pw", "host", "user", std::nullopt) == kSecNotAvailable;
            std::exit(findOk && saveOk ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
