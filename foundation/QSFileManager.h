// The toolbox for files and folders that the application and the agent
// share: special folders, alias resolution, free names, the Trash, sizes,
// catalog information, type and creator codes, kind strings and the size
// text every window shows. Class operations only, no state except one
// counter; any thread may call them.
//
// It stands on the files layer (platform/files, libc only), which keeps the
// Mac metadata in xattrs and AppleDouble sidecars: tamo_foundation links
// tamo_platform_files, never the other way round.
//
// Status codes are Mac OSErr values (0 success) so the Mac error texts stay
// meaningful. Aliases cannot be resolved on Linux: an alias file (Finder
// flag 0x8000) resolves with -43, like an alias whose target is gone.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files/CatalogInfo.h"
#include "platform/files/FilesResult.h"

using FSCatalogInfo = tamo::files::CatalogInfo;
using OSErr = std::int16_t;

class QSFileManager {
public:
    // Statuses this class answers itself.
    static constexpr OSErr kErrFSBadFSRef = -1401;
    static constexpr OSErr kFnfErr = -43;
    static constexpr std::uint32_t kAllGettableCatalogInfo = tamo::files::kFSCatInfoGettableInfo;
    static constexpr std::uint32_t kAllSettableCatalogInfo = tamo::files::kFSCatInfoSettableInfo;
    // The first number uniqueFilenameAtPath hands out in a process.
    static constexpr unsigned kFirstUniqueFilenameCounter = 1;

    // Special folders, created when missing; empty when there is none.
    static std::optional<std::string> pathToSystemPreferencesFolder();
    static std::optional<std::string> pathToUserPreferencesFolder();
    static std::optional<std::string> pathToUserDesktopFolder();
    static std::optional<std::string> pathToUserTempFolder();
    static std::optional<std::string> pathToUserTrashFolder();

    // The mount point of the volume holding the item (a final link not
    // followed); `volRef`, when given, receives the volume's device number.
    static OSErr pathToVolumeContainingFile(const std::string& path, std::string& output,
                                            std::uint64_t* volRef = nullptr);
    // The "files" folder of the trash for the item's volume.
    static OSErr pathToTrashForFile(const std::string& path, std::string& output);

    static OSErr resolveTrailingAlias(const std::string& path, std::string& resolvedPath);
    static OSErr resolveAllAliasesInPath(const std::string& path, std::string& output);
    // Always raises: kept for callers of the old name.
    [[noreturn]] static std::string resolvedPathFromPath(const std::string& path);

    static bool directoryExistsAtPath(const std::string& path, bool traverseLink = false);
    static bool symlinkExistsAtPath(const std::string& path);
    static bool invisibleFileExistsAtPath(const std::string& path);
    static bool isFilePackageAtPath(const std::string& path);

    // The path when free, else "<name> N.<ext>" for N = 2...511 (an item's
    // sidecar name counts as taken); empty when all are taken.
    static std::optional<std::string> incrementPathUntilUnique(const std::string& path);
    // A name (not a path) free both in `destinationDirectory` and beside
    // `source`; N = 2...510.
    static std::optional<std::string> uniquePathForRename(const std::string& source,
                                                          const std::string& destinationDirectory);
    // "<pid>-<seconds since 2001>-<counter>[.<extension>]" free in `folder`.
    static std::string uniqueFilenameAtPath(const std::string& folder, const std::string& extension = "");
    // A new private folder in the temporary-items folder, `name` inside it;
    // empty when the folder cannot be made.
    static std::optional<std::string> temporaryFilePathWithName(const std::string& name);
    // Moves `source` to `wantedPath`, or to the first free numbered variant
    // of it, never replacing anything; `finalPath` receives where it went.
    static tamo::files::FilesResult moveToUniquePath(const std::string& source, const std::string& wantedPath,
                                                     std::string& finalPath);

    // Creates the missing folders above `path` (with `mode` when given).
    static bool createPathToFile(const std::string& path, std::optional<mode_t> mode = std::nullopt,
                                 bool notifyFinder = false);

    // Moves the item to its volume's trash (freedesktop.org layout).
    static bool trashFile(const std::string& path);
    static bool trashFileWithoutLoginContext(const std::string& path);

    // Byte counts, -1 when measuring fails. Files count both forks.
    static std::int64_t sizeOfFile(const std::string& path);
    static std::int64_t sizeOfFile(const std::string& path, const struct stat& attributes);
    static std::int64_t sizeOfDataFork(const std::string& path);
    // Everything below the folder, links not followed, sidecars counted
    // with their items; -1 when the folder cannot be walked.
    static std::int64_t sizeOfFilePackageOrFolder(const std::string& path);
    static std::int64_t sizeOfFilePackage(const std::string& path) { return sizeOfFilePackageOrFolder(path); }
    static std::int64_t sizeOfFolder(const std::string& path) { return sizeOfFilePackageOrFolder(path); }
    // "1 byte", "%d bytes", "%d KB", "%.2f MB", "%.2f GB", "%.2f TB".
    static std::string humanReadableSize(std::uint64_t bytes);

    // Catalog information; a final link is followed.
    static OSErr getCatalogInfo(FSCatalogInfo& info, std::uint32_t bitmap, const std::string& path);
    static OSErr getAllGettableCatalogInfo(FSCatalogInfo& info, const std::string& path);
    static OSErr getAllSettableCatalogInfo(FSCatalogInfo& info, const std::string& path);
    static OSErr setCatalogInfo(const FSCatalogInfo& info, std::uint32_t bitmap, const std::string& path);
    static OSErr setAllSettableCatalogInfo(const FSCatalogInfo& info, const std::string& path);

    static bool isCustomIconAtPath(const std::string& path);
    // Sets the has-bundle flag of the item itself (a final link not followed).
    static OSErr setIsBundle(const std::string& path);
    static bool setMacType(std::uint32_t type, const std::string& path);
    static bool setMacCreator(std::uint32_t creator, const std::string& path);
    static bool setMacTypeAndCreator(std::uint32_t type, std::uint32_t creator, const std::string& path);
    static bool makeFileExecutable(const std::string& path);
    // The kind text from our table; "Unknown" when it has none.
    static std::string kindStringForFile(const std::string& path, std::uint32_t type, std::uint32_t creator);

    // Only the Finder could make an alias: always NO here.
    static bool makeAliasToPath(const std::string& target, const std::string& parent);
    // File managers watch with inotify: nothing to send, YES.
    static bool notifyFolderChanged(const std::string& path);
    // YES when the item exists (the Finder would look at it again).
    static bool notifyFileChanged(const std::string& path);
    static std::optional<std::string> finderCommentAtPath(const std::string& path);
    static void setFinderComment(const std::string& comment, const std::string& path);
};

// The text itself when at most n characters long; otherwise its first n-1
// characters and the ellipsis (U+2026), or its first n without it.
std::string qsfilemanager_left(const std::string& s, unsigned n, bool ellipsis);
