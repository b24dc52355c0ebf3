/*
 * Judges whether an item is a package, invisible, an alias or a hidden sidecar from its name, its
 * Finder flags and what lies beside it. Where a name can settle the question, the checks that take
 * a path try it first and read the stored Finder information only when it does not. The flag and
 * code accessors work on a FinderInfo in memory, so a changed one still has to be stored by the
 * caller.
 */
#include "platform/files/ItemRules.h"
#include "platform/files/PathNames.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tamo::files {

namespace {

constexpr std::array<std::string_view, 22> kPackageExtensions = {
    "app",   "bundle", "framework", "plugin", "kext",     "pkg",         "mpkg",     "rtfd",
    "wdgt",  "prefPane", "qlgenerator", "mdimporter", "saver", "component", "xpc",   "appex",
    "docset", "sparsebundle", "photoslibrary", "xcodeproj", "action", "workflow",
};

// Big-endian whatever the host's byte order: bytes 0x40 0x00 give 0x4000, the invisible flag. The
// caller keeps offset + 1 inside the array.
std::uint16_t be16(const FinderInfo& info, std::size_t offset) {
    return std::uint16_t((info[offset] << 8) | info[offset + 1]);
}
std::uint32_t be32(const FinderInfo& info, std::size_t offset) {
    return (std::uint32_t(info[offset]) << 24) | (std::uint32_t(info[offset + 1]) << 16) |
           (std::uint32_t(info[offset + 2]) << 8) | info[offset + 3];
}
// The shift runs 24, 16, 8, 0, so the highest byte lands at `offset`, the order be32 reads back.
void put32(FinderInfo& info, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) info[offset + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}

// A failed read counts as no flags set, so the callers below answer from the name alone or say no.
std::uint16_t storedFinderFlags(const std::string& path) {
    FinderInfo info{};
    if (!readFinderInfo(path, info)) return 0;
    return finderFlagsOf(info);
}

}  // namespace

std::uint16_t finderFlagsOf(const FinderInfo& info) { return be16(info, kFinderInfoFlagsOffset); }
// Replaces all sixteen flag bits. To change one flag, start from finderFlagsOf and set or clear
// that bit.
void setFinderFlags(FinderInfo& info, std::uint16_t flags) {
    info[kFinderInfoFlagsOffset] = std::uint8_t(flags >> 8);
    info[kFinderInfoFlagsOffset + 1] = std::uint8_t(flags);
}
std::uint32_t typeCodeOf(const FinderInfo& info) { return be32(info, kFinderInfoTypeOffset); }
std::uint32_t creatorCodeOf(const FinderInfo& info) { return be32(info, kFinderInfoCreatorOffset); }
void setTypeCode(FinderInfo& info, std::uint32_t type) { put32(info, kFinderInfoTypeOffset, type); }
void setCreatorCode(FinderInfo& info, std::uint32_t creator) { put32(info, kFinderInfoCreatorOffset, creator); }
std::uint16_t extendedFinderFlagsOf(const FinderInfo& info) { return be16(info, kFinderInfoExtendedFlagsOffset); }

// "a.tar.gz" gives "gz". ".profile" has its only dot at 0 and gives nothing, and so does "name.",
// where nothing follows the dot.
std::string pathExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

bool isPackageExtension(std::string_view extension) {
    return std::any_of(kPackageExtensions.begin(), kPackageExtensions.end(),
                       [&](std::string_view e) { return lowerEquals(e, extension); });
}

bool isPackage(const std::string& path) {
    struct stat st;
    // lstat keeps a link to a package folder from counting as one; a missing item is no package
    // either.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The extension is tried first because it costs no metadata read.
    if (isPackageExtension(pathExtension(lastComponent(path)))) return true;
    return (storedFinderFlags(path) & kFinderFlagHasBundle) != 0;
}

bool isPackage(std::string_view name, bool isDirectory, const FinderInfo& info) {
    if (!isDirectory) return false;
    return isPackageExtension(pathExtension(name)) || (finderFlagsOf(info) & kFinderFlagHasBundle) != 0;
}

bool isInvisibleName(std::string_view name) { return !name.empty() && name.front() == '.'; }

bool isInvisible(const std::string& path) {
    if (isInvisibleName(lastComponent(path))) return true;
    return (storedFinderFlags(path) & kFinderFlagIsInvisible) != 0;
}

bool isAliasFile(const std::string& path) { return (storedFinderFlags(path) & kFinderFlagIsAlias) != 0; }

bool isHiddenSidecar(const std::string& folder, std::string_view name) {
    if (!isSidecarName(name)) return false;
    struct stat st;
    std::string item = folder;
    if (item.empty() || item.back() != '/') item += '/';
    // Copied while `item` still ends in the folder's slash: for "/a" and "._x" this gives
    // "/a/._x", and the next line turns `item` into "/a/x".
    const std::string sidecar = item + std::string(name);
    item += itemNameForSidecar(name);
    // Both must hold: the item exists, and the "._" file is taken for AppleDouble. A user's own
    // "._x" with other content stays visible even beside an "x".
    return ::lstat(item.c_str(), &st) == 0 && isAppleDoubleFileAt(AT_FDCWD, sidecar);
}

bool nameIsTaken(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return true;
    // An orphan sidecar also takes the name, since a new item there would pick up its metadata.
    // The path is empty for names that can have no sidecar, such as "/" or "..".
    const std::string sidecar = sidecarPath(path);
    return !sidecar.empty() && ::lstat(sidecar.c_str(), &st) == 0;
}

}  // namespace tamo::files
