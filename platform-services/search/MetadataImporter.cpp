/*
 * Loading a plug-in goes from its Info.plist to a factory name, then through the dynamic loader to
 * a factory function, an instance and finally the importer interface that the host keeps. Each
 * step that fails gives a reason and no importer, and loadFromFolders logs it and goes on with the
 * next bundle. A search then asks for the importer of a content type and calls its import function
 * through the interface table. The uuid functions serve both sides, while the instance counts,
 * guarded by a mutex, are for the plug-ins' own bookkeeping.
 */
#include "platform-services/search/MetadataImporter.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "foundation/QSPropertyListSerialization.h"
#include "foundation/VarendalLogger.h"

// Weak: the agent, linked statically, carries no dynamic loader (and the
// static C library's would need the shared modules of its own version);
// there these stay null and plug-ins are refused.
#pragma weak dlopen
#pragma weak dlerror
#pragma weak dlsym
#pragma weak dlclose

std::optional<MDUUIDBytes> mdUUIDFromString(std::string_view text) {
    // 8-4-4-4-12 hexadecimal digits.
    constexpr std::size_t kLength = 36;
    // With the length fixed here, the reads of text[i] and text[i + 1] below stay inside the text.
    if (text.size() != kLength) return std::nullopt;
    MDUUIDBytes uuid{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < kLength;) {
        // The four hyphens take one step and each digit pair takes two, so the pairs line up with
        // the groups and fill exactly 16 bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i++] != '-') return std::nullopt;
            continue;
        }
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // A pair gives one byte: "8B" is 8 and 11, so 8 << 4 | 11 = 139. A hyphen in a digit's
        // place yields -1 and rejects the text.
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid.bytes[byte++] = std::uint8_t(high << 4 | low);
        i += 2;
    }
    return uuid;
}

bool operator==(const MDUUIDBytes& a, const MDUUIDBytes& b) { return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0; }

namespace {

std::mutex registryLock;
// Built on first use, so a count can be added even while other static objects are still being
// initialized. Callers must hold registryLock for as long as they use the map.
std::map<std::string, std::size_t>& registry() {
    static std::map<std::string, std::size_t> instances;  // guarded by registryLock
    return instances;
}
// The 16 raw bytes serve as the key; passing the length keeps zero bytes from cutting it short.
std::string keyOf(const MDUUIDBytes& id) { return std::string(reinterpret_cast<const char*>(id.bytes), sizeof id.bytes); }

}  // namespace

void mdPlugInAddInstanceForFactory(const MDUUIDBytes& factoryID) {
    std::lock_guard guard(registryLock);
    ++registry()[keyOf(factoryID)];
}

void mdPlugInRemoveInstanceForFactory(const MDUUIDBytes& factoryID) {
    std::lock_guard guard(registryLock);
    // Removing an unknown factory does nothing, so a count never drops below zero. The entry goes
    // with its last instance: two adds and one remove leave 1, another remove erases it.
    const auto it = registry().find(keyOf(factoryID));
    if (it != registry().end() && --it->second == 0) registry().erase(it);
}

std::size_t mdPlugInInstanceCountForFactory(const MDUUIDBytes& factoryID) {
    std::lock_guard guard(registryLock);
    // Uses find rather than the index operator, so asking about an unknown factory adds no entry.
    const auto it = registry().find(keyOf(factoryID));
    return it == registry().end() ? 0 : it->second;
}

namespace tamo::search {

namespace {

// A file that cannot be opened, one that does not parse and one whose top level is not a
// dictionary all give nothing. The dictionary is returned by value because the parsed value ends
// with this function.
std::optional<PlistDictionary> readInfo(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = readPropertyList(data);
    if (!value || !value->isDictionary()) return std::nullopt;
    return *value->asDictionary();
}

// The result points into the dictionary, so it must not be used after the dictionary is gone.
const std::string* stringAt(const PlistDictionary& d, const char* key) {
    const auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.asString();
}

// Returns false so that a bool function can return it directly; load uses it with a comma and
// nullptr.
bool fail(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return false;
}

// The factory function the bundle names for the importer type.
bool factoryNameFor(const PlistDictionary& info, std::string& name, std::string* why) {
    // Follows two links: the importer type leads to a list of factory uuids, and each of those
    // leads to a function name in the factories dictionary. The first pair that matches wins.
    const auto types = info.find("CFPlugInTypes");
    const auto factories = info.find("CFPlugInFactories");
    if (types == info.end() || factories == info.end() || !types->second.isDictionary() ||
        !factories->second.isDictionary())
        return fail(why, "the bundle declares no plug-in factories");
    const auto wanted = mdUUIDFromString(kMDImporterTypeID);
    for (const auto& [type, factoryList] : *types->second.asDictionary()) {
        const auto id = mdUUIDFromString(type);
        // Keys that are no uuid, or belong to another plug-in type, are passed over, so one bundle
        // may offer several types.
        if (!id || !(*id == *wanted) || !factoryList.isArray()) continue;
        for (const auto& factory : *factoryList.asArray()) {
            const auto* factoryID = factory.asString();
            if (!factoryID) continue;
            // Factory identifiers are compared as uuids, not as texts.
            for (const auto& [declared, function] : *factories->second.asDictionary()) {
                const auto a = mdUUIDFromString(*factoryID), b = mdUUIDFromString(declared);
                if (a && b && *a == *b && function.isString()) {
                    name = *function.asString();
                    return true;
                }
            }
        }
    }
    return fail(why, "the bundle has no factory for the importer type");
}

}  // namespace

std::unique_ptr<MetadataImporter> MetadataImporter::load(const std::string& bundlePath, std::string* why) {
    const auto info = readInfo(bundlePath + "/Contents/Info.plist");
    if (!info) return fail(why, "Contents/Info.plist cannot be read"), nullptr;
    const std::string* executable = stringAt(*info, "CFBundleExecutable");
    // The name is joined to Contents/MacOS/ below; a slash in it could lead to a file elsewhere,
    // so such a name is refused.
    if (!executable || executable->empty() || executable->find('/') != std::string::npos)
        return fail(why, "the bundle names no executable"), nullptr;
    std::string factoryName;
    if (!factoryNameFor(*info, factoryName, why)) return nullptr;

    // Made before the library is opened, so that each later early return destroys it and its
    // destructor gives back whatever was obtained so far.
    std::unique_ptr<MetadataImporter> importer(new MetadataImporter);
    if (const auto types = info->find("CFBundleDocumentTypes"); types != info->end() && types->second.isArray())
        for (const auto& documentType : *types->second.asArray())
            if (const auto* list = documentType.objectForKey("LSItemContentTypes"); list && list->isArray())
                for (const auto& type : *list->asArray())
                    if (type.isString()) importer->contentTypes_.push_back(*type.asString());

    const std::string library = bundlePath + "/Contents/MacOS/" + *executable;
    // Local binding: two importers may well export the same function names.
    // Never unloaded: a plug-in's static objects (its logger, its class
    // tables) must outlive the plug-in's last use, process exit included.
    if (&::dlopen == nullptr) return fail(why, "a statically linked program cannot load plug-ins"), nullptr;
    // RTLD_NOW resolves the functions the plug-in needs at once, so one that is missing fails the
    // load here instead of ending the process during an import.
    importer->library_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!importer->library_) {
        const char* error = ::dlerror();
        return fail(why, error ? error : "dlopen failed"), nullptr;
    }
    const auto factory = reinterpret_cast<MDImporterFactoryFunction>(::dlsym(importer->library_, factoryName.c_str()));
    if (!factory) return fail(why, "the factory function " + factoryName + " is missing"), nullptr;
    const MDUUIDBytes type = *mdUUIDFromString(kMDImporterTypeID);
    // The instance arrives with one reference, owned by this function until it is released below.
    void* instance = factory(nullptr, &type);
    if (!instance) return fail(why, "the factory made no importer"), nullptr;
    auto* unknown = static_cast<MDImporterInterface**>(instance);
    void* interface = nullptr;
    const MDResult result =
        (*unknown)->queryInterface(instance, *mdUUIDFromString(kMDImporterInterfaceID), &interface);
    // The factory's reference goes; the query's stays, released with the importer.
    (*unknown)->release(instance);
    // Checked only after the factory's reference is released, so a failed query leaks nothing. On
    // success the count goes from 1 to 2 with the query and back to 1, the reference that
    // interface_ holds.
    if (result != kMDResultOK || !interface) return fail(why, "the instance has no importer interface"), nullptr;
    importer->interface_ = static_cast<MDImporterInterface**>(interface);
    return importer;
}

MetadataImporter::~MetadataImporter() {
    // The release function is code inside the library, so it has to run before the library is
    // closed. Both pointers can be null when load gave up early.
    if (interface_) (*interface_)->release(interface_);
    if (library_) ::dlclose(library_);
}

// An exact comparison: parent types are not considered, so a plug-in listing "public.image" does
// not serve "public.jpeg" through this call.
bool MetadataImporter::servesContentType(std::string_view type) const {
    return std::find(contentTypes_.begin(), contentTypes_.end(), type) != contentTypes_.end();
}

bool MetadataImporter::importFile(const std::string& path, const std::string& contentType,
                                  PlistDictionary& attributes) const {
    // Relies on interface_ being set, which holds for each importer that load returns. The plug-in
    // writes straight into the caller's dictionary.
    return (*interface_)->importFile(interface_, &attributes, contentType.c_str(), path.c_str());
}

MetadataImporters MetadataImporters::loadFromFolders(const std::vector<std::string>& folders) {
    MetadataImporters importers;
    for (const auto& folder : folders) {
        DIR* dir = ::opendir(folder.c_str());
        // A folder that does not exist or cannot be opened is skipped without a log entry.
        if (!dir) continue;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            // Copied at once, because the next readdir may overwrite the entry.
            const std::string name = entry->d_name;
            constexpr std::string_view kSuffix = ".mdimporter";
            // The size must exceed the suffix, so a folder named just ".mdimporter" is not taken
            // for a bundle.
            if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) names.push_back(name);
        }
        ::closedir(dir);
        // readdir gives no fixed order. Sorting makes the load order repeatable, and that order
        // decides which importer is chosen when two serve the same type.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            std::string why;
            if (auto importer = MetadataImporter::load(folder + "/" + name, &why))
                importers.add(std::move(importer));
            else
                VLOG(VarendalLogger::kAlwaysLevel, "Cannot load the metadata importer %@: %@", folder + "/" + name, why);
        }
    }
    return importers;
}

// The first importer in load order wins, so earlier folders come before later ones and names sort
// within a folder. The pointer stays owned by this collection and must not outlive it; null means
// no importer lists the type.
const MetadataImporter* MetadataImporters::importerForContentType(std::string_view type) const {
    for (const auto& importer : importers_)
        if (importer->servesContentType(type)) return importer.get();
    return nullptr;
}

}  // namespace tamo::search
