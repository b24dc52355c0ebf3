/*
 * Looks up and stores login passwords through SecretStore, treating a missing path as an empty
 * one. Saving starts with a lookup, whose status and item reference decide whether to stop, change
 * the found item or add a new one. Nothing is kept between calls.
 */
#include "session/TAKeychain.h"

#include "foundation/QSDataCursor.h"
#include "foundation/VarendalLogger.h"

using namespace tamo::keychain;

std::optional<std::string> TAKeychain::getPasswordFromKeychainForHostname(const std::string& hostname,
                                                                          const std::string& username,
                                                                          const std::optional<std::string>& path,
                                                                          ItemRef* itemRef, OSStatus* error) {
    Bytes data;
    OSStatus status = SecretStore::findInternetPassword({hostname, username, path.value_or("")}, &data, itemRef);
    // Set before any return, so a caller given no password can still tell a missing item from a
    // failed lookup.
    if (error) *error = status;
    if (status != kSecSuccess) return std::nullopt;
    std::string text(data.begin(), data.end());
    // Bytes that are not UTF-8 yield no password while `error` still reports success. savePassword
    // then sees a found item without text and overwrites it rather than adding a second one.
    if (!isValidUTF8(text)) return std::nullopt;
    return text;
}

OSStatus TAKeychain::savePassword(const std::string& password, const std::string& hostname,
                                  const std::string& username, const std::optional<std::string>& path) {
    ItemRef item;
    OSStatus status = kSecSuccess;
    std::optional<std::string> existing = getPasswordFromKeychainForHostname(hostname, username, path, &item, &status);
    // Not found is the one failure that may go on to a write.
    if (status != kSecSuccess && status != kSecItemNotFound) {
        VLOG_DEBUG("+[TAKeychain savePassword:forHostname:username:] got an error other than errSecItemNotFound (%d) "
                   "when doing lookup of existing password. The keychain write will be aborted here.",
                   int(status));
        return status;
    }
    if (existing && *existing == password) return kSecSuccess;
    Bytes data(password.begin(), password.end());
    if (status == kSecSuccess && item) {
        VLOG_DEBUG("Updating existing password in keychain database for %@@%@", username, hostname);
        status = SecretStore::modifyContent(item, data);
        VLOG_DEBUG("SecKeychainItemModifyContent returned %d", int(status));
        return status;
    }
    VLOG_DEBUG("Saving new password into keychain database for %@@%@", username, hostname);
    status = SecretStore::addInternetPassword({hostname, username, path.value_or("")}, data);
    VLOG_DEBUG("SecKeychainAddInternetPassword ret %d", int(status));
    return status;
}
