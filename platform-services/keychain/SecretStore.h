// The user's secret store (the Secret Service over D-Bus, through
// libsecret), with the keychain's two kinds of item and its status codes.
// Internet passwords use the compatible network schema (server, user, object
// path, protocol "ssh", port, authtype), generic passwords a schema of our
// own (service, account). There is no fallback: without a Secret Service
// every call answers kSecNotAvailable and nothing is written anywhere else.
// Safe to call from any thread; the service serializes its own access.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/QSBytes.h"

namespace tamo::keychain {

using OSStatus = std::int32_t;

inline constexpr OSStatus kSecSuccess = 0;
inline constexpr OSStatus kSecUserCanceled = -128;       // the unlock prompt was dismissed
inline constexpr OSStatus kSecNotAvailable = -25291;     // no Secret Service to talk to
inline constexpr OSStatus kSecAuthFailed = -25293;       // the keyring is locked and stays so
inline constexpr OSStatus kSecDuplicateItem = -25299;
inline constexpr OSStatus kSecItemNotFound = -25300;

// A found item, to change its secret later. Empty when nothing was found.
class ItemRef {
public:
    ItemRef() = default;
    explicit operator bool() const { return item_ != nullptr; }
    void reset() { item_.reset(); }

private:
    friend class SecretStore;
    std::shared_ptr<void> item_;  // a SecretItem, released with g_object_unref
};

// The key of an internet password: host, user and path ("" when none).
struct InternetPasswordKey {
    std::string server;
    std::string account;
    std::string path;
};

// The key of a generic password.
struct GenericPasswordKey {
    std::string service;
    std::string account;
};

class SecretStore {
public:
    // Finds the item; on kSecSuccess `data` holds its secret bytes and
    // `item` (when given) refers to it.
    [[nodiscard]] static OSStatus findInternetPassword(const InternetPasswordKey& key, Bytes* data, ItemRef* item);
    [[nodiscard]] static OSStatus findGenericPassword(const GenericPasswordKey& key, Bytes* data, ItemRef* item);
    // Adds an item to the default keyring.
    [[nodiscard]] static OSStatus addInternetPassword(const InternetPasswordKey& key, const Bytes& data);
    [[nodiscard]] static OSStatus addGenericPassword(const GenericPasswordKey& key, const Bytes& data);
    // Replaces the secret of a found item, leaving its attributes alone.
    [[nodiscard]] static OSStatus modifyContent(const ItemRef& item, const Bytes& data);
    // Removes every item with this key (used to clean up; kSecItemNotFound
    // when there was none).
    [[nodiscard]] static OSStatus deleteInternetPassword(const InternetPasswordKey& key);
    [[nodiscard]] static OSStatus deleteGenericPassword(const GenericPasswordKey& key);
};

}  // namespace tamo::keychain
