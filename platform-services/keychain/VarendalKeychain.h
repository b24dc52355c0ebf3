// Passwords in the user's keychain (the Secret Service), of two kinds:
// internet passwords of SSH logins keyed by host, user and path, and generic
// passwords keyed by service and account (the SSH key's passphrase is one).
// Statuses are the keychain's: 0 success, -25300 not found, -128 dismissed,
// -25293 locked, -25291 no keychain service. Stateless and safe from any
// thread; the shared instance is made on first use and never released.
#pragma once

#include <optional>
#include <string>

#include "platform-services/keychain/SecretStore.h"

class VarendalKeychain {
public:
    using OSStatus = tamo::keychain::OSStatus;
    using ItemRef = tamo::keychain::ItemRef;

    // Item types of the two general operations.
    static constexpr int kInternetPassword = 1;
    static constexpr int kGenericPassword = 2;

    static VarendalKeychain& sharedKeychain();

    // The password text, or nothing (also for data that is not UTF-8, which
    // answers status 0 with `itemRef` still naming the item). `itemRef` and
    // `errorCode` may be null.
    std::optional<std::string> passwordOfType(int type, const std::string& hostOrServiceName,
                                              const std::string& userOrAccountName,
                                              const std::optional<std::string>& path, ItemRef* itemRef,
                                              OSStatus* errorCode) const;
    std::optional<std::string> internetPasswordForHostname(const std::string& hostname, const std::string& username,
                                                           const std::optional<std::string>& path, ItemRef* itemRef,
                                                           OSStatus* errorCode) const;
    std::optional<std::string> genericPasswordForServiceName(const std::string& serviceName,
                                                             const std::string& accountName, ItemRef* itemRef,
                                                             OSStatus* errorCode) const;

    // Replaces the secret of an existing item with the same key, else adds
    // one. Failures are logged and answered, never raised.
    OSStatus savePassword(const std::string& password, int type, const std::string& hostOrServiceName,
                          const std::string& userOrAccountName, const std::optional<std::string>& path) const;
    OSStatus saveInternetPassword(const std::string& password, const std::string& hostname,
                                  const std::string& username, const std::optional<std::string>& path) const;
    OSStatus saveGenericPassword(const std::string& password, const std::string& serviceName,
                                 const std::string& accountName) const;

private:
    VarendalKeychain() = default;
};
