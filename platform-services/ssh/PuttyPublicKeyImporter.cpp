/*
 * Finds a private SSH key on disk, loads it through libssh and keeps it for other code to fetch.
 * Reading walks a list of candidate paths and stops at the first file that loads; each file is
 * tried without a passphrase first and again with the held one only if libssh asked for it. The
 * key, the error text, the passphrase and the path list are shared state, reached under one lock
 * that is not held during file work. A passphrase or path list therefore has to be set before the
 * read that should use it.
 */
#include "platform-services/ssh/PuttyPublicKeyImporter.h"

#include <libssh/libssh.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "foundation/VarendalLogger.h"

static std::string homeFolder();

namespace tamo::ssh {
namespace {

struct PassphraseRequest {
    const std::string* passphrase;
    bool asked = false;
};

// libssh asks for the passphrase through this C callback, never through a
// terminal prompt; it must not throw.
int answerPassphrase(const char* /*prompt*/, char* buf, size_t len, int /*echo*/, int /*verify*/, void* userdata) {
    auto* request = static_cast<PassphraseRequest*>(userdata);
    // Set before the length check, so the caller learns that the file is encrypted even when no
    // answer can be given.
    request->asked = true;
    // The terminating zero needs room too: with len 8, a passphrase of 7 characters fits and one
    // of 8 is refused.
    if (!request->passphrase || request->passphrase->size() + 1 > len) return -1;
    std::memcpy(buf, request->passphrase->c_str(), request->passphrase->size() + 1);
    return 0;
}

}  // namespace
}  // namespace tamo::ssh

// The folder key files are looked for in: $HOME as the session has it.
static std::string homeFolder() {
    // An empty HOME counts as unset and falls through to the password database.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

namespace tamo::ssh {

PrivateKey::~PrivateKey() { ssh_key_free(static_cast<ssh_key>(key_)); }

std::shared_ptr<PrivateKey> PrivateKey::fromFile(const std::string& path, const std::optional<std::string>& passphrase,
                                                 bool* needsPassphrase) {
    if (needsPassphrase) *needsPassphrase = false;
    // c_str() would end at the embedded zero, so libssh would open a different, shorter path than
    // the one named.
    if (path.find('\0') != std::string::npos) return nullptr;
    PassphraseRequest request{passphrase ? &*passphrase : nullptr};
    ssh_key key = nullptr;
    // The passphrase travels through the callback only: handing it to libssh
    // directly would make a PEM key with no passphrase fall back to OpenSSL's
    // terminal prompt.
    int rc = ssh_pki_import_privkey_file(path.c_str(), nullptr, answerPassphrase, &request, &key);
    if (needsPassphrase) *needsPassphrase = request.asked;
    if (rc != SSH_OK || !key) {
        ssh_key_free(key);
        return nullptr;
    }
    return std::shared_ptr<PrivateKey>(new PrivateKey(key));
}

std::string PrivateKey::publicKeyText() const {
    ssh_key pub = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(static_cast<ssh_key>(key_), &pub) != SSH_OK) return {};
    char* b64 = nullptr;
    std::string text;
    if (ssh_pki_export_pubkey_base64(pub, &b64) == SSH_OK) {
        // Type name, a space, then the base64 blob, as in a .pub file but without the trailing
        // comment. If the export fails, the text stays empty.
        text = std::string(ssh_key_type_to_char(ssh_key_type(pub))) + " " + b64;
        ssh_string_free_char(b64);
    }
    ssh_key_free(pub);
    return text;
}

}  // namespace tamo::ssh

using tamo::ssh::PrivateKey;

std::shared_ptr<PuttyPublicKeyImporter> PuttyPublicKeyImporter::importer() {
    static std::shared_ptr<PuttyPublicKeyImporter> shared = std::make_shared<PuttyPublicKeyImporter>();
    return shared;
}

// The error kept is that of the last candidate that exists but fails. If id_ecdsa needs a
// passphrase and the other two are missing, the message names id_ecdsa.
bool PuttyPublicKeyImporter::readKey() {
    std::string error = "No SSH key file was found.";
    for (const auto& path : keyFilePaths()) {
        struct stat st {};
        // stat follows symbolic links, so a link to a regular key file is accepted.
        if (::stat(path.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            error = "The SSH key file " + path + " is not a file.";
            continue;
        }
        bool needsPassphrase = false;
        auto key = PrivateKey::fromFile(path, std::nullopt, &needsPassphrase);
        if (!key && needsPassphrase) {
            auto secret = passphrase();
            if (secret) key = PrivateKey::fromFile(path, secret);
            if (!key) VLOG_DEBUG("The SSH key file %@ could not be opened with the passphrase at hand.", path);
            error = secret ? "The passphrase does not open the SSH key file " + path + "."
                           : "The SSH key file " + path + " needs a passphrase, and none was found.";
        } else if (!key) {
            error = "The file " + path + " is not a private key that can be read.";
        }
        if (key) {
            VLOG_DEBUG("Loaded SSH key file %@", path);
            // Taken only now, because keyFilePaths() and passphrase() lock the same mutex
            // themselves.
            std::lock_guard l(lock_);
            key_ = std::move(key);
            readError_.clear();
            return true;
        }
        VLOG_DEBUG("Unable to load the SSH key file %@", path);
    }
    // A key that can no longer be read is not offered any more.
    std::lock_guard l(lock_);
    key_.reset();
    readError_ = std::move(error);
    return false;
}

bool PuttyPublicKeyImporter::hasKey() const {
    std::lock_guard l(lock_);
    return key_ != nullptr;
}

std::string PuttyPublicKeyImporter::puttyKeyReadErrorString() const {
    std::lock_guard l(lock_);
    return readError_;
}

void PuttyPublicKeyImporter::deleteKey() {
    std::lock_guard l(lock_);
    key_.reset();
}

std::optional<std::string> PuttyPublicKeyImporter::passphrase() { return heldPassphrase(); }

void PuttyPublicKeyImporter::setPassphrase(std::optional<std::string> passphrase) {
    std::lock_guard l(lock_);
    passphrase_ = std::move(passphrase);
}

std::optional<std::string> PuttyPublicKeyImporter::heldPassphrase() const {
    std::lock_guard l(lock_);
    return passphrase_;
}

// The returned pointer shares ownership, so a key in use survives deleteKey() or a later
// readKey().
std::shared_ptr<const PrivateKey> PuttyPublicKeyImporter::puttyKeyStruct() const {
    std::lock_guard l(lock_);
    return key_;
}

std::vector<std::string> PuttyPublicKeyImporter::keyFilePaths() const {
    {
        std::lock_guard l(lock_);
        // A list that was set replaces the defaults entirely; an empty one leaves readKey()
        // nothing to try.
        if (keyFilePaths_) return *keyFilePaths_;
    }
    std::string ssh = homeFolder() + "/.ssh/";
    return {ssh + "id_ed25519", ssh + "id_ecdsa", ssh + "id_rsa"};
}

void PuttyPublicKeyImporter::setKeyFilePaths(std::vector<std::string> paths) {
    std::lock_guard l(lock_);
    keyFilePaths_ = std::move(paths);
}
