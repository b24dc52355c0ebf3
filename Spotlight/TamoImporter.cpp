// The search importer for shortcut files: given a shortcut file, it hands
// back its summary as the display name and five attributes of its own, so
// that saved shortcuts are found by remote address, user name, remote path,
// comments and Bonjour origin. A metadata importer plug-in (see
// platform-services/search/MetadataImporter.h); only the entry points below are
// exported.
#include <atomic>
#include <cstdlib>
#include <new>

#include "foundation/QSException.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform-services/search/MetadataImporter.h"
#include "session/TAShortcut.h"

#define TAMO_IMPORTER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kImporterFactoryID = "3AF087F5-3735-420A-9E6A-A699826A9D6E";

constexpr const char* kDisplayNameAttribute = "kMDItemDisplayName";
constexpr const char* kRemoteAddressAttribute = "com_varendalworks_tamo_shortcut_remotemacaddress";
constexpr const char* kUsernameAttribute = "com_varendalworks_tamo_shortcut_username";
constexpr const char* kRemotePathAttribute = "com_varendalworks_tamo_shortcut_remotepath";
constexpr const char* kCommentsAttribute = "com_varendalworks_tamo_shortcut_comments";
constexpr const char* kIsBonjourAttribute = "com_varendalworks_tamo_shortcut_isbonjourbased";

// An instance, from the C allocator: the table first, as every importer
// instance begins.
struct ImporterInstance {
    MDImporterInterface* table;
    MDUUIDBytes factoryID;
    std::atomic<std::uint32_t> references;
};

}  // namespace

TAMO_IMPORTER_EXPORT void* AllocMetadataImporterPluginType(const MDUUIDBytes* factoryID);
TAMO_IMPORTER_EXPORT void DeallocMetadataImporterPluginType(void* instance);
TAMO_IMPORTER_EXPORT MDResult MetadataImporterQueryInterface(void* instance, MDUUIDBytes interfaceID, void** interface);
TAMO_IMPORTER_EXPORT std::uint32_t MetadataImporterPluginAddRef(void* instance);
TAMO_IMPORTER_EXPORT std::uint32_t MetadataImporterPluginRelease(void* instance);
TAMO_IMPORTER_EXPORT bool GetMetadataForFile(void* instance, PlistDictionary* attributes, const char* contentType,
                                             const char* path);

namespace {

MDImporterInterface testInterfaceFtbl = {nullptr, MetadataImporterQueryInterface, MetadataImporterPluginAddRef,
                                         MetadataImporterPluginRelease, GetMetadataForFile};

ImporterInstance* asInstance(void* instance) { return static_cast<ImporterInstance*>(instance); }

}  // namespace

TAMO_IMPORTER_EXPORT void* MetadataImporterPluginFactory(const void*, const MDUUIDBytes* typeID) {
    if (!typeID || !(*typeID == *mdUUIDFromString(kMDImporterTypeID))) return nullptr;
    const MDUUIDBytes factoryID = *mdUUIDFromString(kImporterFactoryID);
    return AllocMetadataImporterPluginType(&factoryID);
}

void* AllocMetadataImporterPluginType(const MDUUIDBytes* factoryID) {
    void* memory = std::malloc(sizeof(ImporterInstance));
    if (!memory) return nullptr;
    auto* instance = new (memory) ImporterInstance{&testInterfaceFtbl, *factoryID, {1}};
    mdPlugInAddInstanceForFactory(instance->factoryID);
    return instance;
}

void DeallocMetadataImporterPluginType(void* instance) {
    // The identifier is needed after the instance is gone: copied first.
    const MDUUIDBytes factoryID = asInstance(instance)->factoryID;
    asInstance(instance)->~ImporterInstance();
    std::free(instance);
    mdPlugInRemoveInstanceForFactory(factoryID);
}

MDResult MetadataImporterQueryInterface(void* instance, MDUUIDBytes interfaceID, void** interface) {
    if (interfaceID == *mdUUIDFromString(kMDImporterInterfaceID) ||
        interfaceID == *mdUUIDFromString(kMDIUnknownInterfaceID)) {
        asInstance(instance)->table->addRef(instance);
        *interface = instance;
        return kMDResultOK;
    }
    *interface = nullptr;
    return kMDResultNoInterface;
}

std::uint32_t MetadataImporterPluginAddRef(void* instance) { return ++asInstance(instance)->references; }

std::uint32_t MetadataImporterPluginRelease(void* instance) {
    const std::uint32_t left = --asInstance(instance)->references;
    if (left == 0) DeallocMetadataImporterPluginType(instance);
    return left;
}

bool GetMetadataForFile(void*, PlistDictionary* attributes, const char*, const char* path) {
    const std::size_t before = attributes->size();
    try {
        QSError error;
        const auto shortcut = TAShortcut::fromFile(path, &error);
        if (!shortcut) TA_RAISE("Did not find valid Tamo shortcut data at this location. (%@)", error);
        (*attributes)[kDisplayNameAttribute] = PlistValue(shortcut->summaryTextWithoutUsername());
        if (auto address = shortcut->bonjourNameOrHostname(); !address.empty())
            (*attributes)[kRemoteAddressAttribute] = PlistValue(std::move(address));
        if (auto user = shortcut->username()) (*attributes)[kUsernameAttribute] = PlistValue(std::move(*user));
        if (auto remotePath = shortcut->relativePath())
            (*attributes)[kRemotePathAttribute] = PlistValue(std::move(*remotePath));
        if (auto comments = shortcut->comments()) (*attributes)[kCommentsAttribute] = PlistValue(std::move(*comments));
        (*attributes)[kIsBonjourAttribute] = PlistValue(shortcut->isRendezvousShortcut());
    } catch (const std::exception& e) {
        VLOG(VarendalLogger::kAlwaysLevel, " ***** error encountered importing Spotlight metdata for '%@': %@",
             std::string(path ? path : ""), TAException::messageOf(e));
        return false;
    }
    return attributes->size() > before;
}

// The shortcut's property keys, exported under their own names for other
// code that reads shortcuts through this plug-in.
#define TAMO_EXPORT_SHORTCUT_KEY(Key) \
    TAMO_IMPORTER_EXPORT const char* const Key##Exported __asm__(#Key) = Key;
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutHostnameKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutZeroconfNameKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutUsernameKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutPasswordKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutPortKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutRelativePathKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutConflictResolutionKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutForceNewConnectionKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutLocalUploadPathsKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutRemoteUploadDestinationKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutRemoteDownloadPathsKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutLocalDownloadDestinationKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutTaskExitStateKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutTaskExitMessageKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutAutoDeleteShortcutFileAfterUseKey)
TAMO_EXPORT_SHORTCUT_KEY(TAShortcutCommentsKey)
