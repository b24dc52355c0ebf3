// How Linux items show as Mac items: packages, invisible items, aliases, and
// the sidecars that are never shown or sent as items of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/MacMetadataStore.h"

namespace tamo::files {

// Finder flags (big-endian at offset 8 of the Finder information).
inline constexpr std::uint16_t kFinderFlagHasCustomIcon = 0x0400;
inline constexpr std::uint16_t kFinderFlagHasBundle = 0x2000;
inline constexpr std::uint16_t kFinderFlagIsInvisible = 0x4000;
inline constexpr std::uint16_t kFinderFlagIsAlias = 0x8000;

std::uint16_t finderFlagsOf(const FinderInfo& info);
void setFinderFlags(FinderInfo& info, std::uint16_t flags);
std::uint32_t typeCodeOf(const FinderInfo& info);
std::uint32_t creatorCodeOf(const FinderInfo& info);
void setTypeCode(FinderInfo& info, std::uint32_t type);
void setCreatorCode(FinderInfo& info, std::uint32_t creator);
// Bits 0-15 of the extended Finder flags (big-endian at offset 24).
std::uint16_t extendedFinderFlagsOf(const FinderInfo& info);

// The extension after the last dot; none for a leading dot.
std::string pathExtension(std::string_view name);
// app, bundle, framework, plugin, kext, pkg, mpkg, rtfd, wdgt, ... (any case).
bool isPackageExtension(std::string_view extension);
// A folder (the item itself, links not followed) with a package extension or
// the has-bundle Finder flag.
bool isPackage(const std::string& path);
// The same rule from what a caller has already read of the item.
bool isPackage(std::string_view name, bool isDirectory, const FinderInfo& info);
// A leading "." is invisible on Linux as on the Mac's Unix side.
bool isInvisibleName(std::string_view name);
// The name, or the invisible Finder flag.
bool isInvisible(const std::string& path);
// An alias file: the alias Finder flag. Aliases cannot be resolved here.
bool isAliasFile(const std::string& path);

// True for a "._x" entry of `folder` whose item "x" exists: it travels with
// that item and is skipped by listings, sizes, searches and walks. A "._x"
// without its item is an ordinary file.
bool isHiddenSidecar(const std::string& folder, std::string_view name);

// The item or its sidecar is there (links not followed), so the name cannot
// be given to another item without mixing up their metadata.
bool nameIsTaken(const std::string& path);

}  // namespace tamo::files
