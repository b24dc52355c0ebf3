/*
 * Each lookup and save passes through two general methods, passwordOfType and savePassword; the
 * typed methods only fix the item kind and, for generic passwords, leave out the path. A lookup
 * turns its arguments into a SecretStore key, passes the status on and decodes the bytes as UTF-8
 * text. A save runs the same lookup first and uses its status and item to choose between changing
 * the found item and adding a new one. No password or item is kept in the object between calls.
 */
#include "platform-services/keychain/VarendalKeychain.h"

#include "foundation/QSDataCursor.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"

using namespace tamo::keychain;

VarendalKeychain& VarendalKeychain::sharedKeychain() {
    // Initialization of a function-local static is thread-safe, so threads racing on the first
    // call get one object. Held through a pointer, it has no destructor run at exit, so code that
    // runs late in shutdown can still use it.
    static VarendalKeychain* shared = new VarendalKeychain;
    return *shared;
}

std::optional<std::string> VarendalKeychain::passwordOfType(int type, const std::string& hostOrServiceName,
                                                            const std::string& userOrAccountName,
                                                            const std::optional<std::string>& path, ItemRef* itemRef,
                                                            OSStatus* errorCode) const {
    Bytes data;
    // Any type other than kInternetPassword takes the generic branch, where the path is ignored. A
    // missing path becomes "" here and in savePassword alike; the two must agree, or a save would
    // not find the item it should replace.
    OSStatus status = type == kInternetPassword
                          ? SecretStore::findInternetPassword({hostOrServiceName, userOrAccountName, path.value_or("")},
                                                              &data, itemRef)
                          : SecretStore::findGenericPassword({hostOrServiceName, userOrAccountName}, &data, itemRef);
    // Written before the text check, so a caller can tell nothing with status 0 (an item that is
    // not text) from nothing with -25300 (no item).
    if (errorCode) *errorCode = status;
    if (status != kSecSuccess) return std::nullopt;
    std::string text(data.begin(), data.end());
    if (!isValidUTF8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> VarendalKeychain::internetPasswordForHostname(const std::string& hostname,
                                                                         const std::string& username,
                                                                         const std::optional<std::string>& path,
                                                                         ItemRef* itemRef, OSStatus* errorCode) const {
    return passwordOfType(kInternetPassword, hostname, username, path, itemRef, errorCode);
}

std::optional<std::string> VarendalKeychain::genericPasswordForServiceName(const std::string& serviceName,
                                                                           const std::string& accountName,
                                                                           ItemRef* itemRef,
                                                                           OSStatus* errorCode) const {
    return passwordOfType(kGenericPassword, serviceName, accountName, std::nullopt, itemRef, errorCode);
}

OSStatus VarendalKeychain::savePassword(const std::string& password, int type, const std::string& hostOrServiceName,
                                        const std::string& userOrAccountName,
                                        const std::optional<std::string>& path) const {
    Bytes data(password.begin(), password.end());
    OSStatus status = kSecSuccess;
    try {
        ItemRef item;
        // The returned text is dropped on purpose: status and item alone decide what follows, and
        // empty text cannot be told from a failed lookup without them.
        passwordOfType(type, hostOrServiceName, userOrAccountName, path, &item, &status);
        // Not found is the normal way to the add branch. With another failure, such as -25293 for
        // a locked keyring, it is unknown whether an item exists, so nothing is written.
        if (status != kSecSuccess && status != kSecItemNotFound) {
            TA_RAISE("Keychain lookup encountered an error (%d) when attempting to find an existing password.",
                     int(status));
        }
        // An item found is changed even when its old data was not text, so
        // such an item can still be replaced.
        if (status == kSecSuccess && item) {
            status = SecretStore::modifyContent(item, data);
            if (status != kSecSuccess)
                TA_RAISE("Keychain encountered an error (%d) when attempting to modify an existing password.",
                         int(status));
        } else {
            status = type == kInternetPassword
                         ? SecretStore::addInternetPassword({hostOrServiceName, userOrAccountName, path.value_or("")},
                                                            data)
                         : SecretStore::addGenericPassword({hostOrServiceName, userOrAccountName}, data);
            if (status != kSecSuccess)
                TA_RAISE("Keychain encountered an error (%d) when attempting to add a new password.", int(status));
        }
    } catch (const TAInternalInconsistencyException& e) {
        // The status is declared outside the try block, so the code that caused the raise is still
        // there to be returned after logging.
        VLOG_DEBUG("VarendalKeychain: %@", e.what());
    }
    return status;
}

OSStatus VarendalKeychain::saveInternetPassword(const std::string& password, const std::string& hostname,
                                                const std::string& username,
                                                const std::optional<std::string>& path) const {
    return savePassword(password, kInternetPassword, hostname, username, path);
}

OSStatus VarendalKeychain::saveGenericPassword(const std::string& password, const std::string& serviceName,
                                               const std::string& accountName) const {
    return savePassword(password, kGenericPassword, serviceName, accountName, std::nullopt);
}
