/*
 * Decides whether a private key is loaded and from which file. readKey puts the chosen path first
 * and lets the base class read, or drops a held key when public-key login is off. passphrase
 * prefers one already held and asks the keychain only otherwise. Callers of importer() share one
 * instance, so a changed path list stays in force for later connections.
 */
#include "session/SSHKeyImporter.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "platform-services/keychain/VarendalKeychain.h"
#include "session/SSHIOManager.h"

std::shared_ptr<SSHKeyImporter> SSHKeyImporter::importer() {
    static std::shared_ptr<SSHKeyImporter> shared = std::make_shared<SSHKeyImporter>();
    return shared;
}

bool SSHKeyImporter::readKey() {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    // The shared importer tries the key file chosen in the preferences
    // before the usual ones.
    if (auto chosen = defaults.stringForKey(kKeyFilePathDefault); chosen && !chosen->empty() && this == importer().get()) {
        auto paths = keyFilePaths();
        if (paths.empty() || paths.front() != *chosen) {
            // Erasing before inserting keeps the path listed once: with b chosen, a, b, c becomes
            // b, a, c.
            std::erase(paths, *chosen);
            paths.insert(paths.begin(), *chosen);
            setKeyFilePaths(std::move(paths));
        }
    }
    if (defaults.boolForKey(SSHIOManager::kUsePublicKeyDefault)) return PuttyPublicKeyImporter::readKey();
    deleteKey();
    return false;
}

std::optional<std::string> SSHKeyImporter::passphrase() {
    if (auto held = heldPassphrase()) return held;
    VarendalKeychain::OSStatus status = 0;
    auto secret = VarendalKeychain::sharedKeychain().genericPasswordForServiceName(kPassphraseService, localUserName(),
                                                                                   nullptr, &status);
    if (status != 0) {
        VLOG_DEBUG("Hmm. How should we handle an error looking up the SSH key file decryption passphrase in the Keychain?");
        return std::nullopt;
    }
    return secret;
}

std::string SSHKeyImporter::localUserName() {
    // The account database comes before USER, which the environment may lack or change; with
    // neither, the name is empty.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
    if (const char* user = std::getenv("USER")) return user;
    return {};
}
