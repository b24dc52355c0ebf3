/*
 * Looks up the kind text of an item in two fixed tables, one keyed by extension and one by
 * four-character type code. Both are searched from the top, and an empty string is the answer for
 * anything they do not hold. kindString joins the two: the extension decides when it is known, and
 * the type code is asked only after that. The tables are constant, so the lookups share no
 * changing state.
 */
#include "platform/files/KindStrings.h"
#include "platform/files/PathNames.h"

#include <algorithm>
#include <cctype>

namespace tamo::files {

namespace {

// Both views point at string literals, so they stay valid for the whole run; the lookups still
// hand out copies.
struct ExtensionKind {
    std::string_view extension;
    std::string_view kind;
};

// Extensions are written without their dot, as pathExtension returns them. The first match wins,
// so an extension entered twice would show only its upper row; spellings that share a kind, such
// as "jpg" and "jpeg", each need a row.
constexpr ExtensionKind kExtensionKinds[] = {
    {"app", "Application"},
    {"bundle", "Bundle"},
    {"framework", "Framework"},
    {"plugin", "Plug-in"},
    {"kext", "Kernel Extension"},
    {"pkg", "Installer package"},
    {"mpkg", "Installer package"},
    {"rtfd", "Rich Text Format with Attachments (RTFD)"},
    {"wdgt", "Widget"},
    {"prefpane", "Preference Pane"},
    {"txt", "Plain text document"},
    {"text", "Plain text document"},
    {"rtf", "Rich Text Format (RTF) document"},
    {"html", "HTML document"},
    {"htm", "HTML document"},
    {"xml", "XML document"},
    {"plist", "Property List"},
    {"pdf", "PDF Document"},
    {"ps", "PostScript document"},
    {"doc", "Microsoft Word document"},
    {"docx", "Microsoft Word document"},
    {"xls", "Microsoft Excel workbook"},
    {"xlsx", "Microsoft Excel workbook"},
    {"ppt", "Microsoft PowerPoint presentation"},
    {"pptx", "Microsoft PowerPoint presentation"},
    {"odt", "OpenDocument text"},
    {"ods", "OpenDocument spreadsheet"},
    {"jpg", "JPEG image"},
    {"jpeg", "JPEG image"},
    {"png", "Portable Network Graphics image"},
    {"gif", "Graphics Interchange Format (GIF)"},
    {"tif", "TIFF image"},
    {"tiff", "TIFF image"},
    {"bmp", "Windows bitmap image"},
    {"svg", "SVG document"},
    {"icns", "Apple icon image"},
    {"psd", "Adobe Photoshop file"},
    {"mp3", "MP3 Audio File"},
    {"m4a", "Apple MPEG-4 audio"},
    {"aiff", "AIFF-C Audio"},
    {"aif", "AIFF-C Audio"},
    {"wav", "Waveform audio"},
    {"flac", "FLAC audio"},
    {"ogg", "Ogg audio"},
    {"mov", "QuickTime Movie"},
    {"mp4", "MPEG-4 movie"},
    {"m4v", "MPEG-4 movie"},
    {"avi", "AVI movie"},
    {"mkv", "Matroska video"},
    {"zip", "ZIP archive"},
    {"gz", "gzip compressed archive"},
    {"tgz", "gzip compressed archive"},
    {"bz2", "bzip2 compressed archive"},
    {"xz", "XZ compressed archive"},
    {"tar", "tar archive"},
    {"sit", "StuffIt archive"},
    {"sitx", "StuffIt X archive"},
    {"hqx", "BinHex archive"},
    {"dmg", "Disk Image"},
    {"iso", "ISO disk image"},
    {"c", "C source code"},
    {"h", "C header source code"},
    {"cpp", "C++ source code"},
    {"m", "Objective-C source code"},
    {"py", "Python script"},
    {"sh", "Shell script"},
    {"pl", "Perl script"},
    {"js", "JavaScript script"},
    {"css", "CSS style sheet"},
    {"json", "JSON document"},
    {"csv", "comma-separated values"},
    {"log", "Log File"},
    {"ttf", "TrueType font"},
    {"otf", "OpenType font"},
    {"TamoShortcut", "Tamo Shortcut"},
};

// `type` holds the code as a number with its first character in the highest byte, which is how
// typeCodeOf reads it from Finder information.
struct TypeKind {
    std::uint32_t type;
    std::string_view kind;
};

// Packs four characters at compile time: "APPL" becomes 0x4150504C. The parameter type takes
// exactly four characters and the closing NUL, so a literal of another length does not compile;
// that is why "PDF " carries its space. The casts to uint8_t keep a character above 0x7F from
// spreading its sign over the higher bytes.
constexpr std::uint32_t code(const char (&c)[5]) {
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

// Type codes are compared as whole numbers, so case counts here, unlike in the extension table.
constexpr TypeKind kTypeKinds[] = {
    {code("APPL"), "Application"},
    {code("TEXT"), "Plain text document"},
    {code("utxt"), "Plain text document"},
    {code("PDF "), "PDF Document"},
    {code("JPEG"), "JPEG image"},
    {code("PNGf"), "Portable Network Graphics image"},
    {code("GIFf"), "Graphics Interchange Format (GIF)"},
    {code("TIFF"), "TIFF image"},
    {code("PICT"), "PICT image"},
    {code("MooV"), "QuickTime Movie"},
    {code("AIFF"), "AIFF-C Audio"},
    {code("SIT!"), "StuffIt archive"},
    {code("rsrc"), "Resource file"},
    {code("fdrp"), "Alias"},
    {code("fapa"), "Alias"},
    {code("adrp"), "Alias"},
    {code("TApf"), "Partial download"},
    {code("hdsk"), "Volume"},
};

}  // namespace

std::string kindStringForExtension(std::string_view extension) {
    // An item without an extension goes straight to the caller's next choice without a walk
    // through the table.
    if (extension.empty()) return {};
    for (const auto& k : kExtensionKinds)
        if (lowerEquals(k.extension, extension)) return std::string(k.kind);
    return {};
}

std::string kindStringForType(std::uint32_t type) {
    // A type of 0, as zeroed Finder information gives, matches no row and falls through to the
    // empty string.
    for (const auto& k : kTypeKinds)
        if (k.type == type) return std::string(k.kind);
    return {};
}

std::string kindString(std::string_view extension, std::uint32_t type) {
    // An extension the table does not hold does not end the search: a file "notes.xyz" of type
    // TEXT still shows as "Plain text document".
    if (auto kind = kindStringForExtension(extension); !kind.empty()) return kind;
    return kindStringForType(type);
}

}  // namespace tamo::files
