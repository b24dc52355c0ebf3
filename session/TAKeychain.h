// SSH login passwords in the keychain, as internet passwords keyed by host,
// user and path (protocol ssh, port 0, default authentication). Class
// functions only; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "platform-services/keychain/SecretStore.h"

class TAKeychain {
public:
    using OSStatus = tamo::keychain::OSStatus;
    using ItemRef = tamo::keychain::ItemRef;

    // The stored password, or nothing; `itemRef` and `error` may be null.
    static std::optional<std::string> getPasswordFromKeychainForHostname(const std::string& hostname,
                                                                         const std::string& username,
                                                                         const std::optional<std::string>& path,
                                                                         ItemRef* itemRef, OSStatus* error);
    // Stores the password (0 on success); an equal stored password is left alone.
    static OSStatus savePassword(const std::string& password, const std::string& hostname,
                                 const std::string& username, const std::optional<std::string>& path);
};
