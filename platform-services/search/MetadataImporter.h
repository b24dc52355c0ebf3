// Metadata importers: plug-ins that read a kind of file and hand back
// search attributes for it, so that a search finds files by what is inside
// them. A plug-in is a bundle folder "<name>.mdimporter":
//   Contents/Info.plist      CFBundleExecutable (the shared object's name),
//                            CFPlugInFactories {factory uuid: function name},
//                            CFPlugInTypes {importer type uuid: [factory uuids]},
//                            CFBundleDocumentTypes [{LSItemContentTypes: [types]}]
//   Contents/MacOS/<executable>
// The host loads the shared object with dlopen, calls the factory function
// for the importer type, asks the instance for the importer interface and
// calls its import function for each file of a content type it serves.
//
// The C side below is what a plug-in implements: an instance is a pointer
// whose first member points to an MDImporterInterface table, reference
// counted through it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/PlistValue.h"

// ---- The plug-in interface ----

struct MDUUIDBytes {
    std::uint8_t bytes[16];
};

using MDResult = std::int32_t;
inline constexpr MDResult kMDResultOK = 0;
inline constexpr MDResult kMDResultNoInterface = static_cast<MDResult>(0x80000004u);

// The table every importer instance starts with, in this order.
struct MDImporterInterface {
    void* reserved;
    MDResult (*queryInterface)(void* instance, MDUUIDBytes interfaceID, void** interface);
    std::uint32_t (*addRef)(void* instance);
    std::uint32_t (*release)(void* instance);
    // Adds the file's attributes to the dictionary; true when it added any.
    bool (*importFile)(void* instance, PlistDictionary* attributes, const char* contentType, const char* path);
};

// The factory: a new instance (one reference) for the type, or null.
using MDImporterFactoryFunction = void* (*)(const void* allocator, const MDUUIDBytes* typeID);

// "3AF087F5-..." as bytes; nothing for text that is no uuid.
std::optional<MDUUIDBytes> mdUUIDFromString(std::string_view text);
bool operator==(const MDUUIDBytes& a, const MDUUIDBytes& b);

// The identifiers of the importer type, its interface and the base interface.
inline constexpr const char* kMDImporterTypeID = "8B08C4BF-415B-11D8-B3F9-0003936726FC";
inline constexpr const char* kMDImporterInterfaceID = "6EBC27C4-899C-11D8-84AE-0003936726FC";
inline constexpr const char* kMDIUnknownInterfaceID = "00000000-0000-0000-C000-000000000046";

// The instances a plug-in has made of a factory and not yet freed, kept in
// the plug-in (each plug-in carries its own count), so that it knows when
// none is left. Thread-safe.
void mdPlugInAddInstanceForFactory(const MDUUIDBytes& factoryID);
void mdPlugInRemoveInstanceForFactory(const MDUUIDBytes& factoryID);
std::size_t mdPlugInInstanceCountForFactory(const MDUUIDBytes& factoryID);

namespace tamo::search {

// ---- The host ----

// One loaded importer bundle: its shared object stays loaded and its
// instance alive while the object lives. Imports may run on any thread.
class MetadataImporter {
public:
    // Nothing, with the reason, when the bundle is not an importer that can
    // be loaded.
    static std::unique_ptr<MetadataImporter> load(const std::string& bundlePath, std::string* why = nullptr);
    ~MetadataImporter();
    MetadataImporter(const MetadataImporter&) = delete;
    MetadataImporter& operator=(const MetadataImporter&) = delete;

    const std::vector<std::string>& contentTypes() const { return contentTypes_; }
    bool servesContentType(std::string_view type) const;
    // The file's attributes added to `attributes`; false when none were added.
    bool importFile(const std::string& path, const std::string& contentType, PlistDictionary& attributes) const;

private:
    MetadataImporter() = default;

    void* library_ = nullptr;
    // The instance as its importer interface (a pointer to the table pointer).
    MDImporterInterface** interface_ = nullptr;
    std::vector<std::string> contentTypes_;
};

// The importers a search consults.
class MetadataImporters {
public:
    // Every "*.mdimporter" bundle in the folders; one that cannot be loaded
    // is logged and passed over.
    static MetadataImporters loadFromFolders(const std::vector<std::string>& folders);
    void add(std::unique_ptr<MetadataImporter> importer) { importers_.push_back(std::move(importer)); }
    bool empty() const { return importers_.empty(); }
    const MetadataImporter* importerForContentType(std::string_view type) const;

private:
    std::vector<std::unique_ptr<MetadataImporter>> importers_;
};

}  // namespace tamo::search
