// What the readers of one folder's entries share while one listing runs:
// which entries have a sidecar beside them (from the names the listing has
// just read, so no reader probes for a "._name" that is not there), whether
// the entries are the volumes of the volumes folder, and the owner and group
// names already looked up (the user and group databases are read through
// NSS, which rereads its files for every lookup). Nothing outlives the
// listing, so nothing here can go stale across listings.
//
// Owned jointly by the listing and its chunkers; used by one thread at a
// time (the listing's read-ahead thread once it has started).
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>

#include "platform/files/ItemMetadata.h"
#include "platform/files/UniqueHandle.h"
#include "protocol/TABaseFileInfoDisk.h"

class TAListingFolder {
public:
    // A single item's look: its folder's entries are not known.
    TAListingFolder() = default;
    // `entryNames`: every entry of `path` as just read, sidecars included.
    TAListingFolder(const std::string& path, std::span<const std::string> entryNames);

    // Empty when the entries are not known: readers then look for sidecars.
    const tamo::files::FolderSidecars* sidecars() const { return sidecars_ ? &*sidecars_ : nullptr; }
    // The entries are mounted volumes, each given one fixed record.
    bool holdsVolumes() const { return holdsVolumes_; }
    // The folder, open for reading its entries' status relative to it; -1
    // for a single item's look.
    int folderDescriptor() const { return folder_.get(); }

    // The name of the user or group, else its number.
    const std::string& userName(uid_t uid) { return accounts_.userName(uid); }
    const std::string& groupName(gid_t gid) { return accounts_.groupName(gid); }

private:
    std::optional<tamo::files::FolderSidecars> sidecars_;
    tamo::files::UniqueFd folder_;
    bool holdsVolumes_ = false;
    TAAccountNames accounts_;
};
