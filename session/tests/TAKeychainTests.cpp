// Login passwords and the key passphrase in a private keyring.
#include "session/TAKeychain.h"

#include <gtest/gtest.h>

#include "foundation/QSUserDefaults.h"
#include "platform-services/keychain/VarendalKeychain.h"
#include "session/SSHIOManager.h"
#include "session/SSHKeyImporter.h"
#include "testing/KeyringFixture.h"
#include "testing/LogCapture.h"
#include "testing/ProcessRunner.h"
#include "testing/SshdFixture.h"
#include "testing/TestDefaults.h"

using namespace tamo::keychain;

namespace {

// A random host name per test keeps an item saved by one test from being found by another.
class TAKeychainTest : public tamo::testing::KeyringTest {
protected:
    void SetUp() override {
        KeyringTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to look for
        // it before going on.
        if (IsSkipped()) return;
        host_ = "host-" + tamo::testing::randomToken(8) + ".example";
    }

    std::string host_;
};

TEST_F(TAKeychainTest, SaveFindReplaceAndNotFound) {
    // Starts as neither of the codes compared below, so a call that left it alone would fail the
    // check.
    TAKeychain::OSStatus status = 1;
    EXPECT_EQ(TAKeychain::getPasswordFromKeychainForHostname(host_, "alice", std::nullopt, nullptr, &status),
              std::nullopt);
    EXPECT_EQ(status, kSecItemNotFound);

    EXPECT_EQ(TAKeychain::savePassword("first", host_, "alice", std::nullopt), kSecSuccess);
    TAKeychain::ItemRef item;
    EXPECT_EQ(TAKeychain::getPasswordFromKeychainForHostname(host_, "alice", std::nullopt, &item, &status), "first");
    EXPECT_EQ(status, kSecSuccess);
    EXPECT_TRUE(item);
    // Stored as the general keychain class sees an internet password.
    EXPECT_EQ(VarendalKeychain::sharedKeychain().internetPasswordForHostname(host_, "alice", std::nullopt, nullptr,
                                                                             nullptr),
              "first");

    // Same host and user, so the new password takes the old one's place. "bob" on that host still
    // finds nothing: the user name is part of what identifies an item.
    EXPECT_EQ(TAKeychain::savePassword("second", host_, "alice", std::nullopt), kSecSuccess);
    EXPECT_EQ(TAKeychain::getPasswordFromKeychainForHostname(host_, "alice", std::nullopt, nullptr, nullptr), "second");
    EXPECT_EQ(TAKeychain::getPasswordFromKeychainForHostname(host_, "bob", std::nullopt, nullptr, &status),
              std::nullopt);
    EXPECT_EQ(status, kSecItemNotFound);
}

TEST_F(TAKeychainTest, SavingTheStoredPasswordAgainWritesNothingAndNoPasswordIsLogged) {
    tamo::testing::LogCapture log;
    // Tells a write from a skipped one by the log text. If that wording changed, the EXPECT_TRUE
    // calls would fail, so the EXPECT_FALSE can't pass by accident.
    auto written = [&] { return log.contains("Updating existing") || log.contains("Saving new"); };

    ASSERT_EQ(TAKeychain::savePassword("same-secret", host_, "carol", std::nullopt), kSecSuccess);
    EXPECT_TRUE(written());
    // Otherwise the first save's line would still match and hide that the second wrote nothing.
    log.clear();
    EXPECT_EQ(TAKeychain::savePassword("same-secret", host_, "carol", std::nullopt), kSecSuccess);
    EXPECT_FALSE(written());
    EXPECT_EQ(TAKeychain::savePassword("other-secret", host_, "carol", std::nullopt), kSecSuccess);
    EXPECT_TRUE(written());
    // Both passwords used here contain "secret", so one search covers them. After the clear above,
    // the lines checked are those of the last two saves.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(TAKeychain::getPasswordFromKeychainForHostname(host_, "carol", std::nullopt, nullptr, nullptr),
              "other-secret");
}

TEST_F(TAKeychainTest, KeyImporterTakesThePassphraseFromTheKeychain) {
    tamo::testing::TestDefaults defaults;
    QSUserDefaults::standardUserDefaults().setBool(true, SSHIOManager::kUsePublicKeyDefault);
    // Keys made by ssh-keygen; no server is needed to read them.
    tamo::testing::SshdFixture keys;
    if (keys.keyPath(tamo::testing::SshdFixture::Key::Encrypted).empty()) GTEST_SKIP();

    SSHKeyImporter importer;
    importer.setKeyFilePaths({keys.keyPath(tamo::testing::SshdFixture::Key::Encrypted)});
    EXPECT_EQ(importer.passphrase(), std::nullopt);
    EXPECT_FALSE(importer.readKey());

    // The service and account must be the ones the importer looks up. It has already missed once,
    // so the next call also shows that a miss isn't remembered.
    ASSERT_EQ(VarendalKeychain::sharedKeychain().saveGenericPassword(
                  keys.keyPassphrase(), SSHKeyImporter::kPassphraseService, SSHKeyImporter::localUserName()),
              kSecSuccess);
    EXPECT_EQ(importer.passphrase(), keys.keyPassphrase());
    EXPECT_TRUE(importer.readKey());
    EXPECT_NE(importer.puttyKeyStruct(), nullptr);

    // A passphrase the importer already holds comes first.
    importer.setPassphrase(std::string("held"));
    // The keychain still holds the right passphrase, so getting "held" back proves the order.
    EXPECT_EQ(importer.passphrase(), "held");

    // Switched off: the key is dropped and nothing is read.
    QSUserDefaults::standardUserDefaults().setBool(false, SSHIOManager::kUsePublicKeyDefault);
    // The key was loaded a moment ago; the null struct below shows that readKey clears it instead
    // of just returning false.
    EXPECT_FALSE(importer.readKey());
    EXPECT_EQ(importer.puttyKeyStruct(), nullptr);
    (void)SecretStore::deleteGenericPassword({SSHKeyImporter::kPassphraseService, SSHKeyImporter::localUserName()});
}

}  // namespace
