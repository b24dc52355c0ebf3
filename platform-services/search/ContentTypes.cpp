/*
 * Types come from two constant tables: one maps a file extension to its most specific type, the
 * other maps a type to its direct parents. contentTypeFor decides by item class first and looks at
 * the extension only for files and packages. contentTypeTreeFor starts from that result and climbs
 * the parent table recursively, then moves the common root to the end. Nothing is read from disk,
 * and the tables never change, so calls share no mutable state.
 */
#include "platform-services/search/ContentTypes.h"

#include <algorithm>
#include <cctype>

#include "platform/files/ItemRules.h"

namespace tamo::search {

namespace {

struct TypeByExtension {
    std::string_view extension;
    std::string_view type;
};

// Extensions are written without the dot and matched without regard to case, the first match
// winning. A type added here also needs a row in kParents, otherwise its tree is just the type
// itself and "public.item".
constexpr TypeByExtension kTypesByExtension[] = {
    {"txt", "public.plain-text"},     {"text", "public.plain-text"},    {"rtf", "public.rtf"},
    {"html", "public.html"},          {"htm", "public.html"},           {"xml", "public.xml"},
    {"plist", "com.apple.property-list"},
    {"c", "public.c-source"},         {"h", "public.c-header"},         {"cpp", "public.c-plus-plus-source"},
    {"sh", "public.shell-script"},    {"py", "public.python-script"},   {"pdf", "com.adobe.pdf"},
    {"jpg", "public.jpeg"},           {"jpeg", "public.jpeg"},          {"png", "public.png"},
    {"gif", "com.compuserve.gif"},    {"tif", "public.tiff"},           {"tiff", "public.tiff"},
    {"bmp", "com.microsoft.bmp"},     {"icns", "com.apple.icns"},       {"mp3", "public.mp3"},
    {"m4a", "public.mpeg-4-audio"},   {"aif", "public.aiff-audio"},     {"aiff", "public.aiff-audio"},
    {"wav", "com.microsoft.waveform-audio"},
    {"mov", "com.apple.quicktime-movie"},
    {"mp4", "public.mpeg-4"},         {"zip", "public.zip-archive"},    {"gz", "org.gnu.gnu-zip-archive"},
    {"tar", "public.tar-archive"},    {"dmg", "com.apple.disk-image-udif"},
    {"app", "com.apple.application-bundle"},
    {"emlx", "com.apple.mail.emlx"},  {"vcf", "public.vcard"},
    {"TamoShortcut", "com.varendal-works.tamo.shortcut"},
};

// Each type's parent; several parents are written one after another.
struct TypeParents {
    std::string_view type;
    // Room for two parents; an unused place stays an empty view, which addWithParents skips.
    std::string_view parents[2];
};

// One row for each type, as the search stops at the first match and a second row would be ignored.
// "public.item" has no row, which is where the climb ends.
constexpr TypeParents kParents[] = {
    {"public.plain-text", {"public.text"}},
    {"public.rtf", {"public.text"}},
    {"public.html", {"public.text"}},
    {"public.xml", {"public.text"}},
    {"com.apple.property-list", {"public.data"}},
    {"public.source-code", {"public.plain-text"}},
    {"public.c-source", {"public.source-code"}},
    {"public.c-header", {"public.source-code"}},
    {"public.c-plus-plus-source", {"public.source-code"}},
    {"public.script", {"public.source-code"}},
    {"public.shell-script", {"public.script"}},
    {"public.python-script", {"public.script"}},
    {"public.text", {"public.data", "public.content"}},
    {"com.adobe.pdf", {"public.data", "public.composite-content"}},
    {"public.composite-content", {"public.content"}},
    {"public.jpeg", {"public.image"}},
    {"public.png", {"public.image"}},
    {"com.compuserve.gif", {"public.image"}},
    {"public.tiff", {"public.image"}},
    {"com.microsoft.bmp", {"public.image"}},
    {"com.apple.icns", {"public.image"}},
    {"public.image", {"public.data", "public.content"}},
    {"public.mp3", {"public.audio"}},
    {"public.mpeg-4-audio", {"public.audio"}},
    {"public.aiff-audio", {"public.audio"}},
    {"com.microsoft.waveform-audio", {"public.audio"}},
    {"public.audio", {"public.audiovisual-content"}},
    {"com.apple.quicktime-movie", {"public.movie"}},
    {"public.mpeg-4", {"public.movie"}},
    {"public.movie", {"public.audiovisual-content"}},
    {"public.audiovisual-content", {"public.data", "public.content"}},
    {"public.zip-archive", {"public.archive"}},
    {"org.gnu.gnu-zip-archive", {"public.archive"}},
    {"public.tar-archive", {"public.archive"}},
    {"com.apple.disk-image-udif", {"public.disk-image"}},
    {"public.disk-image", {"public.archive"}},
    {"public.archive", {"public.data"}},
    {"com.apple.mail.emlx", {"public.data"}},
    {"com.varendal-works.tamo.shortcut", {"public.data"}},
    {"public.vcard", {"public.text"}},
    {"com.apple.application-bundle", {"com.apple.application", "com.apple.bundle"}},
    {"com.apple.application", {"public.executable"}},
    {"com.apple.bundle", {"public.directory"}},
    {"com.apple.package", {"public.directory"}},
    {"public.folder", {"public.directory"}},
    {"public.directory", {"public.item"}},
    {"public.symlink", {"public.item"}},
    {"public.data", {"public.item"}},
    {"public.content", {}},
    {"public.executable", {"public.item"}},
};

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed because std::tolower is undefined for negative char values, which bytes above
// 127 can be.
bool lowerEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Depth first, the type before its parents. For "public.jpeg" the order is public.jpeg,
// public.image, public.data, public.item, public.content.
void addWithParents(std::string_view type, std::vector<std::string>& tree) {
    // Types can be reached by two routes: an application bundle gets to "public.item" through both
    // public.executable and public.directory. The check keeps each type once, and since a type is
    // entered before its parents are visited, it would also end a loop in the table.
    if (std::find(tree.begin(), tree.end(), type) != tree.end()) return;
    tree.emplace_back(type);
    for (const auto& p : kParents) {
        if (p.type != type) continue;
        for (std::string_view parent : p.parents)
            if (!parent.empty()) addWithParents(parent, tree);
        break;
    }
}

}  // namespace

std::string contentTypeFor(std::string_view name, ItemClass itemClass) {
    switch (itemClass) {
        // Folders and links are settled by class alone: a folder called "photos.jpg" is still
        // "public.folder".
        case ItemClass::folder: return "public.folder";
        case ItemClass::symbolicLink: return "public.symlink";
        // Packages go through the extension table too, so "Mail.app" becomes an application bundle
        // rather than a plain package.
        case ItemClass::file:
        case ItemClass::package: break;
    }
    const std::string extension = files::pathExtension(name);
    for (const auto& t : kTypesByExtension)
        if (lowerEquals(t.extension, extension)) return std::string(t.type);
    // Reached for an unknown or missing extension.
    return itemClass == ItemClass::package ? "com.apple.package" : "public.data";
}

std::vector<std::string> contentTypeTreeFor(std::string_view name, ItemClass itemClass) {
    std::vector<std::string> tree;
    // The climb may leave "public.item" in the middle, as in the public.jpeg order where
    // public.content follows it. Erasing it and appending it again gives public.jpeg,
    // public.image, public.data, public.content, public.item.
    addWithParents(contentTypeFor(name, itemClass), tree);
    // "public.item" last, as every tree ends.
    std::erase(tree, "public.item");
    tree.emplace_back("public.item");
    return tree;
}

}  // namespace tamo::search
