// Loads the user's SSH private key for public-key login. The session layer
// subclasses it to take the key file's passphrase from the keychain.
// Shared: one process-wide importer, made on first use. Its members may be
// called from any thread; a lock guards the key and the passphrase.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamo::ssh {

// A private key loaded by libssh (OpenSSH or PEM format). Never printed or
// logged.
class PrivateKey {
public:
    ~PrivateKey();
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;

    // Loads `path`, decrypting it with `passphrase` when given; empty when the
    // file is missing, not a key or the passphrase does not open it.
    // `needsPassphrase` (when given) tells whether the file asked for one.
    static std::shared_ptr<PrivateKey> fromFile(const std::string& path, const std::optional<std::string>& passphrase,
                                                bool* needsPassphrase = nullptr);

    // The libssh key handle (ssh_key), kept opaque so that no libssh header
    // leaks into our headers.
    void* handle() const { return key_; }
    // "<type> <base64>" of the public half.
    std::string publicKeyText() const;

private:
    explicit PrivateKey(void* key) : key_(key) {}
    void* key_;
};

}  // namespace tamo::ssh

class PuttyPublicKeyImporter {
public:
    PuttyPublicKeyImporter() = default;
    virtual ~PuttyPublicKeyImporter() = default;
    PuttyPublicKeyImporter(const PuttyPublicKeyImporter&) = delete;
    PuttyPublicKeyImporter& operator=(const PuttyPublicKeyImporter&) = delete;

    // The shared importer of this base class.
    static std::shared_ptr<PuttyPublicKeyImporter> importer();

    // Loads the first key file that opens (see keyFilePaths); true when a key
    // is loaded afterwards.
    virtual bool readKey();
    void deleteKey();
    // A key is loaded.
    bool hasKey() const;
    // Why the last readKey() loaded no key; empty after one that did.
    std::string puttyKeyReadErrorString() const;
    // The passphrase of an encrypted key file, or nothing.
    virtual std::optional<std::string> passphrase();
    void setPassphrase(std::optional<std::string> passphrase);
    // The loaded key for the configuration record's `userkey`, or empty.
    std::shared_ptr<const tamo::ssh::PrivateKey> puttyKeyStruct() const;

    // Key files tried in order; by default ~/.ssh/id_ed25519, id_ecdsa, id_rsa.
    std::vector<std::string> keyFilePaths() const;
    void setKeyFilePaths(std::vector<std::string> paths);
    // The one key file to try.
    void setKeyFilePath(std::string path) { setKeyFilePaths({std::move(path)}); }

protected:
    // Holds the passphrase the base class was given, if any.
    std::optional<std::string> heldPassphrase() const;

private:
    mutable std::mutex lock_;
    std::shared_ptr<const tamo::ssh::PrivateKey> key_;   // guarded by lock_
    std::optional<std::string> passphrase_;              // guarded by lock_
    std::optional<std::vector<std::string>> keyFilePaths_;  // guarded by lock_
    std::string readError_;                              // guarded by lock_
};
