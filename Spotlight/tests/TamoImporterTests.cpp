// The shortcut importer as the search loads it: the plug-in's entry points
// through dlopen, what it reads from good and damaged shortcut files, and
// the search walk finding shortcuts by what is inside them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>

#include "foundation/QSPropertyListSerialization.h"
#include "platform-services/search/MetadataImporter.h"
#include "platform-services/search/SearchWalk.h"
#include "session/TAShortcut.h"
#include "testing/TempDir.h"

using tamo::testing::TempDir;
namespace ts = tamo::search;

namespace {

const std::string kBundle = TAMO_IMPORTER_BUNDLE;
const std::string kLibrary = kBundle + "/Contents/MacOS/TamoImporter";
constexpr const char* kShortcutType = "com.varendal-works.tamo.shortcut";

// The plug-in opened as the search opens it, with its entry points.
class Plugin {
public:
    Plugin() : handle_(::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~Plugin() {
        if (handle_) ::dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr; }
    template <typename F>
    F entry(const char* name) const {
        return reinterpret_cast<F>(::dlsym(handle_, name));
    }
    // A new instance from the factory (one reference).
    void* instance() const {
        const MDUUIDBytes type = *mdUUIDFromString(kMDImporterTypeID);
        return entry<MDImporterFactoryFunction>("MetadataImporterPluginFactory")(nullptr, &type);
    }
    MDImporterInterface& table(void* instance) const { return **static_cast<MDImporterInterface**>(instance); }

private:
    void* handle_;
};

std::shared_ptr<TAShortcut> fullShortcut() {
    auto s = TAShortcut::shortcut();
    s->setHostname("mac.example.org");
    s->setRendezvousName("Kim's iMac");
    s->setUsername("kim");
    s->setRelativePath("Sites/blog");
    s->setComments("the web site");
    s->setPassword("hunter2");
    return s;
}

std::shared_ptr<TAShortcut> hostOnlyShortcut() {
    auto s = TAShortcut::shortcut();
    s->setHostname("files.example.org");
    return s;
}

std::string xmlForm(const TAShortcut& shortcut) { return writeXMLPropertyList(PlistValue(*shortcut.toDictionary())); }

}  // namespace

TEST(TamoImporterTests, FactoryQueryAndReferenceCountsFollowThePluginInterface) {
    Plugin plugin;
    ASSERT_TRUE(plugin.loaded()) << ::dlerror();
    const auto factory = plugin.entry<MDImporterFactoryFunction>("MetadataImporterPluginFactory");
    ASSERT_NE(factory, nullptr);

    const MDUUIDBytes otherType = *mdUUIDFromString("00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(factory(nullptr, &otherType), nullptr);

    void* instance = plugin.instance();
    ASSERT_NE(instance, nullptr);
    MDImporterInterface& table = plugin.table(instance);
    EXPECT_EQ(table.reserved, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(table.importFile), plugin.entry<void*>("GetMetadataForFile"));

    struct Case {
        const char* interface;
        MDResult result;
    };
    const Case cases[] = {{kMDImporterInterfaceID, kMDResultOK},
                          {kMDIUnknownInterfaceID, kMDResultOK},
                          {kMDImporterTypeID, kMDResultNoInterface},
                          {"6EBC27C4-899C-11D8-84AE-0003936726FD", kMDResultNoInterface}};
    std::uint32_t references = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interface);
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(table.queryInterface(instance, *mdUUIDFromString(c.interface), &out), c.result);
        if (c.result == kMDResultOK) {
            EXPECT_EQ(out, instance);
            ++references;
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(c.result, static_cast<MDResult>(0x80000004u));
        }
    }
    EXPECT_EQ(table.addRef(instance), references + 1);
    // Down to nothing: the last release frees the instance (and, under the
    // address sanitizer, shows that nothing of it is read afterwards).
    for (std::uint32_t left = references + 1; left-- > 0;) EXPECT_EQ(table.release(instance), left);

    // A fresh instance after the last one went.
    void* again = plugin.instance();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(plugin.table(again).release(again), 0u);

    // The shortcut's keys, under their own names.
    const auto* hostnameKey = plugin.entry<const char* const*>("TAShortcutHostnameKey");
    ASSERT_NE(hostnameKey, nullptr);
    EXPECT_STREQ(*hostnameKey, "hostname");
    EXPECT_STREQ(*plugin.entry<const char* const*>("TAShortcutCommentsKey"), "comments");
}

TEST(TamoImporterTests, ReadsBinaryAndXMLShortcutsAndRefusesDamagedFiles) {
    TempDir dir("tamo-importer");
    std::string binaryFull = dir / "full.TamoShortcut";
    ASSERT_TRUE(fullShortcut()->writeToFile(binaryFull));
    Bytes truncated = tamo::testing::readFileBytes(binaryFull);
    truncated.resize(truncated.size() / 2);
    PlistDictionary notAShortcut{{"hostname", PlistValue("h")}};

    struct Case {
        const char* name;
        std::string path;
        bool answer;
        PlistDictionary attributes;
    };
    const Case cases[] = {
        {"binary, Bonjour name", binaryFull, true,
         {{"kMDItemDisplayName", PlistValue("Kim's iMac: \"blog\"")},
          {"com_varendalworks_tamo_shortcut_remotemacaddress", PlistValue("Kim's iMac")},
          {"com_varendalworks_tamo_shortcut_username", PlistValue("kim")},
          {"com_varendalworks_tamo_shortcut_remotepath", PlistValue("Sites/blog")},
          {"com_varendalworks_tamo_shortcut_comments", PlistValue("the web site")},
          {"com_varendalworks_tamo_shortcut_isbonjourbased", PlistValue(true)}}},
        {"XML, host only", dir.writeFile("host.TamoShortcut", xmlForm(*hostOnlyShortcut())), true,
         {{"kMDItemDisplayName", PlistValue("files.example.org")},
          {"com_varendalworks_tamo_shortcut_remotemacaddress", PlistValue("files.example.org")},
          {"com_varendalworks_tamo_shortcut_isbonjourbased", PlistValue(false)}}},
        {"not a property list", dir.writeFile("text.TamoShortcut", "hostname=mac\n"), false, {}},
        {"truncated", dir.writeFile("cut.TamoShortcut", truncated), false, {}},
        {"a property list that holds no shortcut",
         dir.writeFile("plain.TamoShortcut", writeXMLPropertyList(PlistValue(notAShortcut))), false, {}},
        {"empty", dir.writeFile("empty.TamoShortcut", ""), false, {}},
        {"missing", dir / "missing.TamoShortcut", false, {}},
    };
    Plugin plugin;
    ASSERT_TRUE(plugin.loaded()) << ::dlerror();
    void* instance = plugin.instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlistDictionary attributes;
        EXPECT_EQ(plugin.table(instance).importFile(instance, &attributes, kShortcutType, c.path.c_str()), c.answer);
        EXPECT_EQ(attributes, c.attributes);
    }
    // Nothing new to add is no success; what the dictionary held stays.
    PlistDictionary attributes = cases[1].attributes;
    attributes["kMDItemFSName"] = PlistValue("host.TamoShortcut");
    EXPECT_FALSE(plugin.table(instance).importFile(instance, &attributes, kShortcutType, cases[1].path.c_str()));
    EXPECT_EQ(attributes.size(), cases[1].attributes.size() + 1);
    plugin.table(instance).release(instance);
}

TEST(TamoImporterTests, SearchFindsShortcutsByHostUserAndPath) {
    TempDir dir("tamo-importer-search");
    dir.makeDir("tree/deeper");
    ASSERT_TRUE(fullShortcut()->writeToFile(dir / "tree/one.TamoShortcut"));
    ASSERT_TRUE(hostOnlyShortcut()->writeToFile(dir / "tree/deeper/two.TamoShortcut"));
    dir.writeFile("tree/deeper/broken.TamoShortcut", "not a shortcut");
    // Text that looks like a shortcut's values, but in a file no importer reads.
    dir.writeFile("tree/notes.txt", "kim mac.example.org");

    std::string why;
    ts::MetadataImporters importers;
    auto importer = ts::MetadataImporter::load(kBundle, &why);
    ASSERT_NE(importer, nullptr) << why;
    EXPECT_EQ(importer->contentTypes(), std::vector<std::string>{kShortcutType});
    importers.add(std::move(importer));

    struct Case {
        const char* predicate;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {R"(com_varendalworks_tamo_shortcut_remotemacaddress == "files.example.org")", {"deeper/two.TamoShortcut"}},
        {R"(com_varendalworks_tamo_shortcut_username == "kim")", {"one.TamoShortcut"}},
        {R"(com_varendalworks_tamo_shortcut_remotepath BEGINSWITH "Sites")", {"one.TamoShortcut"}},
        {R"(com_varendalworks_tamo_shortcut_isbonjourbased == 0)", {"deeper/two.TamoShortcut"}},
        {R"(kMDItemDisplayName LIKE "Kim*")", {"one.TamoShortcut"}},
        {R"(kMDItemContentType == "com.varendal-works.tamo.shortcut")",
         {"deeper/broken.TamoShortcut", "deeper/two.TamoShortcut", "one.TamoShortcut"}},
    };
    ts::SearchOptions options;
    options.importers = &importers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.predicate);
        std::vector<std::string> found;
        const auto r = ts::searchTree(*TAPredicate::predicateWithFormat(c.predicate), {dir / "tree"},
                                      [&](std::vector<std::string>& batch) {
                                          for (auto& p : batch) found.push_back(p.substr((dir / "tree/").size()));
                                      },
                                      options);
        EXPECT_TRUE(r) << r.message;
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found);
    }
    // Without importers the walk knows nothing of what shortcuts hold.
    std::size_t found = 0;
    (void)ts::searchTree(*TAPredicate::predicateWithFormat(cases[1].predicate), {dir / "tree"},
                         [&](std::vector<std::string>& batch) { found += batch.size(); });
    EXPECT_EQ(found, 0u);
}

TEST(TamoImporterTests, ImporterFoldersLoadWhatCanBeLoadedAndPassOverTheRest) {
    TempDir dir("tamo-importer-folder");
    const std::string folder = dir.makeDir("importers");
    ASSERT_EQ(::symlink(kBundle.c_str(), (folder + "/TamoImporter.mdimporter").c_str()), 0);
    dir.makeDir("importers/Empty.mdimporter/Contents");
    dir.writeFile("importers/NoLibrary.mdimporter/Contents/Info.plist",
                  tamo::testing::readFileString(kBundle + "/Contents/Info.plist"));
    dir.writeFile("importers/NotAnImporter.txt", "");

    std::string why;
    EXPECT_EQ(ts::MetadataImporter::load(folder + "/Empty.mdimporter", &why), nullptr);
    EXPECT_EQ(why, "Contents/Info.plist cannot be read");
    EXPECT_EQ(ts::MetadataImporter::load(folder + "/NoLibrary.mdimporter", &why), nullptr);
    EXPECT_NE(why.find("TamoImporter"), std::string::npos) << why;

    const auto importers = ts::MetadataImporters::loadFromFolders({folder, dir / "absent"});
    EXPECT_NE(importers.importerForContentType(kShortcutType), nullptr);
    EXPECT_EQ(importers.importerForContentType("public.plain-text"), nullptr);
}
