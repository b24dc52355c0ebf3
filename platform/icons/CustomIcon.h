// Where an item's own icon is kept on Linux, as on the Mac:
//
// - a file with the has-custom-icon Finder flag: the 'icns' resource with
//   ID -16455 in its resource fork (the fork lives in the sidecar);
// - a folder with that flag: the same resource in the fork of the invisible
//   file "Icon\r" inside it;
// - a package: the icon file its Info.plist names (CFBundleIconFile), in
//   Contents/Resources; the listing finds that file, and its bytes are an
//   'icns' family as they stand.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/files/FilesResult.h"

namespace tamo::icons {

inline constexpr std::int16_t kCustomIconResourceID = -16455;
// The file inside a folder whose fork holds the folder's icon.
inline constexpr const char* kFolderIconFileName = "Icon\r";
// Forks and icon files larger than this are not read for an icon.
inline constexpr std::size_t kMaxIconSourceBytes = 16 * 1024 * 1024;

// The data of resource (type, id) in the bytes of a resource fork; false
// when the fork is damaged or has no such resource.
bool findResource(std::span<const std::uint8_t> fork, std::uint32_t type, std::int16_t id,
                  std::span<const std::uint8_t>& data);

// The 'icns' bytes of the item's custom icon (the Finder flag is the
// caller's to check): from the item's fork, or for a folder from its
// "Icon\r" file's fork. -192 (resource not found) without one.
files::FilesResult readCustomIconFamily(const std::string& path, bool isFolder, std::vector<std::uint8_t>& icns);
// An icon file's bytes (a package's), up to kMaxIconSourceBytes.
files::FilesResult readIconFile(const std::string& path, std::vector<std::uint8_t>& icns);

}  // namespace tamo::icons
