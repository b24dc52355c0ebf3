// The path rules of the serving side: how a client path maps onto the
// agent's disks and back, the permission checks made before an item is read,
// changed or trashed, where the agent and its partial-package template are
// installed, how a partial package nests the real one, and containment tests
// on path sets. Class functions only; safe from any thread.
//
// Client paths see the agent's file system as one tree whose root lists the
// volumes: /Name/rest stands for <volumes folder>/Name/rest. The volumes
// folder is a real folder of symbolic links, one per volume, named after it:
//   - TAMO_VOLUMES_ROOT, when set, names the folder to use as it is (tests
//     make one with their own entries);
//   - otherwise <home>/Library/Application Support/Tamo/2.7/Volumes, rebuilt
//     by rebuildVolumesFolder() from the mounts: one link to "/" named after
//     the root file system's label (else the host name), one per real file
//     system mounted under /media/<user>, /run/media/<user> and /mnt.
// The home folder is $HOME as the login session sets it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foundation/QSBytes.h"
#include "platform/files/CheckedPath.h"

class TAFileItem;

class TAServerFileManager {
public:
    // Texts the other side relies on.
    static constexpr std::string_view kInstallFolder = "Library/Application Support/Tamo/";
    static constexpr std::string_view kVersionFolder = "2.7";
    static constexpr std::string_view kToolName = "TamoTool";
    static constexpr std::string_view kPartialPackageTemplateName = "TamoPartialPackage.app";
    static constexpr std::string_view kContainedPackageFolder = "Contents/ContainedPackage";
    static constexpr std::string_view kPermissionProbeName = "checkPerms";
    static constexpr std::string_view kVolumesRootVariable = "TAMO_VOLUMES_ROOT";

    // --- Volumes -----------------------------------------------------------
    // The volumes folder ("/Volumes" of the client's view), without a trailing "/".
    static std::string volumesFolder();
    // Brings the default volumes folder in line with the mounts; does nothing
    // when TAMO_VOLUMES_ROOT names the folder. False when it could not be made.
    [[nodiscard]] static bool rebuildVolumesFolder();
    // The agent's home folder ($HOME).
    static std::string homeFolder();

    // --- Client paths --------------------------------------------------------
    // Each answers nothing for a client path that is not absolute, holds a
    // NUL byte or a ".." component: such a path names no item of the tree.
    // The peer's paths enter here, so the answer is a checked local path.
    static std::optional<tamo::files::CheckedPath> resolveClientPath(std::string_view clientPath);
    // With every symbolic link resolved (what a listing of the folder reads).
    static std::optional<tamo::files::CheckedPath> fullyResolveClientPath(std::string_view clientPath);
    // With the links of the parent resolved and the last component kept, so
    // that file operations act on a link itself.
    static std::optional<tamo::files::CheckedPath> resolveClientPathExceptLastPathComponent(
        std::string_view clientPath);
    // The client path of a local path: inside the volumes folder the part
    // after it; inside a volume's target that volume's name and the rest;
    // otherwise under the root volume. Nothing when the volumes folder has no
    // entry for "/" (then no local path can be named to the client).
    static std::optional<std::string> clientPathForPath(std::string_view localPath);
    // "/" and the name of the first entry (by name) whose link reads exactly "/".
    static std::optional<std::string> rootVolumePath();
    // True for a name of the volumes folder that the root listing shows (no
    // dot-named entry); only those name volumes.
    static bool isShownVolumeName(std::string_view name);
    // True for an entry directly inside the volumes folder.
    static bool pathIsVolume(std::string_view path);

    // --- Permission checks ---------------------------------------------------
    static bool checkReadAccessForPath(const std::string& path);
    // The same for an item whose st_mode is known.
    static bool checkReadAccessForPath(const std::string& path, std::uint32_t mode);
    static bool checkWriteAccessForPath(const std::string& path);
    // Nothing when the item may be created, changed or removed, else the reason.
    static std::optional<std::string> checkNodeModificationAtPath(const std::string& path,
                                                                  bool isDestinationDirectory);
    // The destination check of the item's trash folder, then the check of
    // the item itself; the first reason found.
    static std::optional<std::string> checkTrashPermission(const std::string& path);

    // --- Install paths -------------------------------------------------------
    static std::string appHelperSubpath();            // relative to a home folder
    static std::string toolPath();                    // relative to a home folder
    static std::string partialPackageTemplatePath();  // absolute, in this process's home

    // --- Partial packages ----------------------------------------------------
    static bool packageIsPartialPackage(const std::string& path);
    static std::string prefixInternalPackagePath(std::string_view path, std::string_view packageRoot);
    static std::string unPrefixInternalPackagePath(std::string_view path, std::string_view packageRoot);

    // --- Path sets -----------------------------------------------------------
    static bool pathIsContainedByDir(std::string_view path, std::string_view dir);
    static bool pathIsContainedByOrEqualToPath(std::string_view path, std::string_view other);
    static bool pathSetContainsSubpathOf(const std::set<std::string>& set, std::string_view path);

    // --- Listing items -------------------------------------------------------
    // After the disk readers have read an item's alias or link target, sets
    // its target in client form, or marks it broken when the target is gone
    // or cannot be named to the client. True for a symbolic link.
    static bool resolveAliasSymlinkPathForItem(TAFileItem& item, const std::string& localPath);

    // --- Other ---------------------------------------------------------------
    // The four characters of a type or creator code, "--" when they are not printable.
    static std::string OSTypeToString(std::uint32_t code);

    // A single item name from the peer (a new name, a new folder, a volume):
    // not empty, not "." or "..", no "/" and no NUL, at most 255 bytes.
    static bool isSafeItemName(std::string_view name);

    // The MD5 digest of the first `bytes` bytes of the file (16 bytes);
    // nothing, with a logged warning, when fewer can be read.
    static std::optional<Bytes> md5OfPath(const std::string& path, std::uint64_t bytes);

    // Lexical clean-up of an absolute path: no "//", "." or trailing "/";
    // "x/.." pairs removed ("/.." stays "/").
    static std::string standardizePath(std::string_view path);
    // Resolves every link of the longest existing prefix and keeps the rest.
    static std::string resolveSymlinksInPath(std::string_view path);
};
