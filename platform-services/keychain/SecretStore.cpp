/*
 * Keeps passwords in the desktop's Secret Service through libsecret and reports results as
 * keychain status codes. Lookups, additions and deletions turn their key into a table of string
 * attributes, then pass it with the matching schema to find, add or remove, which connect to the
 * service and do the work. A successful lookup can also hand out a reference to the item, which
 * modifyContent needs to change the secret in place. The calls are synchronous, so a caller may
 * wait while the user answers an unlock prompt.
 */
#include "platform-services/keychain/SecretStore.h"

#include <libsecret/secret.h>

#include "foundation/VarendalLogger.h"

namespace tamo::keychain {
namespace {

// The schema of our generic passwords.
const SecretSchema* genericSchema() {
    // Static because callers receive its address. The entry with the null name ends the attribute
    // list. With SECRET_SCHEMA_NONE the schema name takes part in matching, so renaming it would
    // hide passwords already stored.
    static const SecretSchema schema = {
        "com.orrowfell.tamo.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// A schema supplied by libsecret, so the attribute names in fillNetworkAttributes have to be the
// ones it defines.
const SecretSchema* networkSchema() { return secret_get_schema(SECRET_SCHEMA_TYPE_COMPAT_NETWORK); }

// The protocol and authentication kind of every internet password we keep.
constexpr const char* kProtocolSSH = "ssh";
constexpr const char* kAuthTypeDefault = "default";

// Owns the error a libsecret call may set. GLib expects the pointer to be null on entry, so one
// holder may serve several calls only while the earlier ones have set no error.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
};

// Names are neither copied nor freed, so they must outlive the table, as string literals do.
// Values are copied and freed with the table, and adding a name again replaces its value.
struct HashTableHolder {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    ~HashTableHolder() { g_hash_table_unref(table); }
    void add(const char* name, const std::string& value) {
        g_hash_table_insert(table, const_cast<char*>(name), g_strndup(value.data(), value.size()));
    }
};

// Frees the list and drops one reference on each item in it. An empty list is null, which GLib
// accepts.
struct ItemListHolder {
    GList* list = nullptr;
    ~ItemListHolder() { g_list_free_full(list, g_object_unref); }
};

struct ValueHolder {
    SecretValue* value = nullptr;
    ~ValueHolder() {
        if (value) secret_value_unref(value);
    }
};

// The one mapping from the Secret Service's errors to keychain statuses.
OSStatus statusFromError(const GError* error, const char* what) {
    // Any error not matched below keeps this status. The error must not be null, so callers test
    // it first. Domain and code are compared together because a code is unique only within its
    // domain.
    OSStatus status = kSecNotAvailable;
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        status = kSecUserCanceled;
    else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        status = kSecAuthFailed;
    else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)
        status = kSecItemNotFound;
    else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_ALREADY_EXISTS)
        status = kSecDuplicateItem;
    VLOG_DEBUG("Secret Service: %@ failed: %@ (%d)", what, error->message ? error->message : "", int(status));
    return status;
}

// An empty string passes. A zero byte inside the text fails, which matters because g_strndup would
// cut the value there and make two different keys look alike.
bool validUTF8Key(const std::string& text) { return g_utf8_validate(text.data(), gssize(text.size()), nullptr); }

// Storing, searching and deleting share this function, so equal keys give equal attributes.
// Changing a constant here would stop earlier items from matching.
void fillNetworkAttributes(HashTableHolder& attributes, const InternetPasswordKey& key) {
    attributes.add("server", key.server);
    attributes.add("user", key.account);
    attributes.add("object", key.path);
    attributes.add("protocol", kProtocolSSH);
    attributes.add("port", "0");
    attributes.add("authtype", kAuthTypeDefault);
}

void fillGenericAttributes(HashTableHolder& attributes, const GenericPasswordKey& key) {
    attributes.add("service", key.service);
    attributes.add("account", key.account);
}

// On success the caller owns a reference to the service and must release it.
OSStatus openService(SecretService** service) {
    ErrorHolder error;
    *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (!*service) return error.error ? statusFromError(error.error, "connecting") : kSecNotAvailable;
    return kSecSuccess;
}

// Unlocks a locked item, asking the service (which may prompt).
OSStatus unlockItem(SecretService* service, SecretItem* item) {
    if (!secret_item_get_locked(item)) return kSecSuccess;
    ErrorHolder error;
    // A one-element list on the stack, enough for a call that only reads it. The list coming back
    // in unlocked is ours, so it is freed before either outcome is examined.
    GList one = {item, nullptr, nullptr};
    GList* unlocked = nullptr;
    gint count = secret_service_unlock_sync(service, &one, nullptr, &unlocked, error.out());
    g_list_free_full(unlocked, g_object_unref);
    if (error.error) return statusFromError(error.error, "unlocking");
    // No error but nothing unlocked: the prompt was dismissed.
    return count > 0 ? kSecSuccess : kSecUserCanceled;
}

// Takes the first match and unlocks it if necessary, even when data is null and only the item is
// wanted. The outputs are written only once nothing further can fail.
OSStatus find(const SecretSchema* schema, HashTableHolder& attributes, Bytes* data, std::shared_ptr<void>* itemOut) {
    SecretService* service = nullptr;
    if (OSStatus s = openService(&service); s != kSecSuccess) return s;
    std::unique_ptr<SecretService, void (*)(gpointer)> serviceHolder(service, g_object_unref);
    ErrorHolder error;
    ItemListHolder items;
    // Without flags the search returns at most one item, neither unlocking it nor loading its
    // secret, so both steps follow separately.
    items.list = secret_service_search_sync(service, schema, attributes.table, SECRET_SEARCH_NONE, nullptr,
                                            error.out());
    if (error.error) return statusFromError(error.error, "searching");
    // No error and no list means that nothing matched.
    if (!items.list) return kSecItemNotFound;
    auto* item = static_cast<SecretItem*>(items.list->data);
    if (OSStatus s = unlockItem(service, item); s != kSecSuccess) return s;
    if (data) {
        if (!secret_item_load_secret_sync(item, nullptr, error.out())) return statusFromError(error.error, "reading");
        ValueHolder value;
        value.value = secret_item_get_secret(item);
        if (!value.value) return kSecAuthFailed;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.value, &length);
        // The bytes belong to value and go away with it, so they are copied here. Using the length
        // rather than a terminator keeps zero bytes in the secret.
        data->assign(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
    }
    // The list holder drops its reference on return, so the item needs one of its own to outlive
    // this call.
    std::shared_ptr<void> held(g_object_ref(item), g_object_unref);
    if (itemOut) *itemOut = held;
    return kSecSuccess;
}

// If an item with the same attributes is already in the default collection, libsecret updates it,
// so adding a key twice replaces the secret instead of failing as a duplicate.
OSStatus add(const SecretSchema* schema, HashTableHolder& attributes, const std::string& label, const Bytes& data) {
    SecretService* service = nullptr;
    if (OSStatus s = openService(&service); s != kSecSuccess) return s;
    std::unique_ptr<SecretService, void (*)(gpointer)> serviceHolder(service, g_object_unref);
    ValueHolder value;
    value.value = secret_value_new(reinterpret_cast<const gchar*>(data.data()), gssize(data.size()), "text/plain");
    ErrorHolder error;
    if (!secret_service_store_sync(service, schema, attributes.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value.value, nullptr, error.out()))
        return error.error ? statusFromError(error.error, "storing") : kSecNotAvailable;
    return kSecSuccess;
}

OSStatus remove(const SecretSchema* schema, HashTableHolder& attributes) {
    SecretService* service = nullptr;
    if (OSStatus s = openService(&service); s != kSecSuccess) return s;
    std::unique_ptr<SecretService, void (*)(gpointer)> serviceHolder(service, g_object_unref);
    ErrorHolder error;
    // A false result without an error means that no item was removed, hence the not-found status.
    if (!secret_service_clear_sync(service, schema, attributes.table, nullptr, error.out()))
        return error.error ? statusFromError(error.error, "removing") : kSecItemNotFound;
    return kSecSuccess;
}

}  // namespace

// The reference is cleared before anything else, so after a failure the caller never holds an item
// from an earlier lookup. An invalid key counts as not found, since addInternetPassword refuses to
// store one.
OSStatus SecretStore::findInternetPassword(const InternetPasswordKey& key, Bytes* data, ItemRef* item) {
    if (item) item->reset();
    if (!validUTF8Key(key.server) || !validUTF8Key(key.account) || !validUTF8Key(key.path)) return kSecItemNotFound;
    HashTableHolder attributes;
    fillNetworkAttributes(attributes, key);
    std::shared_ptr<void> found;
    OSStatus status = find(networkSchema(), attributes, data, &found);
    if (item && status == kSecSuccess) item->item_ = found;
    return status;
}

OSStatus SecretStore::findGenericPassword(const GenericPasswordKey& key, Bytes* data, ItemRef* item) {
    if (item) item->reset();
    if (!validUTF8Key(key.service) || !validUTF8Key(key.account)) return kSecItemNotFound;
    HashTableHolder attributes;
    fillGenericAttributes(attributes, key);
    std::shared_ptr<void> found;
    OSStatus status = find(genericSchema(), attributes, data, &found);
    if (item && status == kSecSuccess) item->item_ = found;
    return status;
}

// The label is for people browsing their keyring, while lookups go by the attributes. Account
// "ann" on server "host1" gives "Tamo: ann@host1", and the path appears only in the attributes.
OSStatus SecretStore::addInternetPassword(const InternetPasswordKey& key, const Bytes& data) {
    if (!validUTF8Key(key.server) || !validUTF8Key(key.account) || !validUTF8Key(key.path)) return kSecNotAvailable;
    HashTableHolder attributes;
    fillNetworkAttributes(attributes, key);
    return add(networkSchema(), attributes, "Tamo: " + key.account + "@" + key.server, data);
}

OSStatus SecretStore::addGenericPassword(const GenericPasswordKey& key, const Bytes& data) {
    if (!validUTF8Key(key.service) || !validUTF8Key(key.account)) return kSecNotAvailable;
    HashTableHolder attributes;
    fillGenericAttributes(attributes, key);
    return add(genericSchema(), attributes, "Tamo: " + key.service + " (" + key.account + ")", data);
}

// Needs a reference filled by a successful lookup, since the cast relies on find having stored a
// SecretItem. Only the secret changes, and the item keeps its label and attributes.
OSStatus SecretStore::modifyContent(const ItemRef& item, const Bytes& data) {
    if (!item) return kSecItemNotFound;
    auto* secretItem = static_cast<SecretItem*>(item.item_.get());
    ValueHolder value;
    value.value = secret_value_new(reinterpret_cast<const gchar*>(data.data()), gssize(data.size()), "text/plain");
    ErrorHolder error;
    if (!secret_item_set_secret_sync(secretItem, value.value, nullptr, error.out()))
        return error.error ? statusFromError(error.error, "modifying") : kSecNotAvailable;
    return kSecSuccess;
}

// Works from the key alone, with no earlier lookup needed, and gives kSecItemNotFound when nothing
// matches.
OSStatus SecretStore::deleteInternetPassword(const InternetPasswordKey& key) {
    HashTableHolder attributes;
    fillNetworkAttributes(attributes, key);
    return remove(networkSchema(), attributes);
}

OSStatus SecretStore::deleteGenericPassword(const GenericPasswordKey& key) {
    HashTableHolder attributes;
    fillGenericAttributes(attributes, key);
    return remove(genericSchema(), attributes);
}

}  // namespace tamo::keychain
