// Fills one listing record from the local disk in two passes: a cheap
// first pass (file status, node type, invisibility, type and creator) and
// an expensive second pass (access check, package information, catalog
// information, icon handle) that a listing runs only when the entry's
// second record is due. Both passes share one look at the item (one
// statx, one list of its attributes, one read of its sidecar), kept from the
// first pass to the second. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TamoTool/TAListingFolder.h"
#include "platform/files/ItemMetadata.h"
#include "protocol/TAFileItem.h"

class TAFileItemReader {
public:
    // `wantedItemFields`: the record fields the caller will send
    // (TAFileItemField bits); the passes skip reading what no record sends.
    // `folder`: what the listing of the item's folder shares; without it
    // the item is read on its own.
    TAFileItemReader(std::string path, std::shared_ptr<TAFileItem> item,
                     std::uint32_t wantedItemFields = 0xFFFFFFFF, std::shared_ptr<TAListingFolder> folder = nullptr);

    // A new item with unique id 0 and the path's last component as its
    // name, read with both passes.
    static std::shared_ptr<TAFileItem> readPath(const std::string& path);

    // The item's file type as its folder's entry gave it (S_IFMT bits): a
    // first pass that reads only the first record's fields then reads no status.
    void setFileType(std::uint32_t fileType) { metadata_.setFileType(fileType); }

    void readFirstPassData(bool forceInvisible);
    void readSecondPassData();
    void readIconRef();

    const std::shared_ptr<TAFileItem>& fileItem() const { return fileItem_; }
    bool statResult() const { return statResult_; }
    bool statReportsDirectory() const { return statReportsDirectory_; }
    bool launchServicesResult() const { return launchServicesResult_; }

private:
    const std::string& path() const { return metadata_.path(); }

    std::shared_ptr<TAListingFolder> folder_;  // before metadata_, which points into it
    tamo::files::ItemMetadata metadata_;
    std::shared_ptr<TAFileItem> fileItem_;
    std::uint32_t wantedItemFields_;
    std::uint32_t wantedBaseFields_;
    bool wantsIcon_;
    bool launchServicesResult_ = false;
    bool statResult_ = false;
    bool statReportsDirectory_ = false;
};
