// The program's private-key importer: loads the user's key file only while
// public-key login is switched on, taking the key file's passphrase from the
// keychain. One shared instance, made on first use; callable from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform-services/ssh/PuttyPublicKeyImporter.h"

class SSHKeyImporter : public PuttyPublicKeyImporter {
public:
    // The keychain service of the key file's passphrase; its account is the
    // local user's login name.
    static constexpr const char* kPassphraseService = "com.orrowfell.tamo.sshkeydecryption";
    // The user default of the key file chosen in the preferences.
    static constexpr const char* kKeyFilePathDefault = "pathToSSHKeyFile";

    static std::shared_ptr<SSHKeyImporter> importer();

    bool readKey() override;
    std::optional<std::string> passphrase() override;

    // The login name of the local user.
    static std::string localUserName();
};
