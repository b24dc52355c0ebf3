// Fills one listing record from the local disk in two passes: a cheap
// first pass (file status, node type, invisibility, type and creator) and
// an expensive second pass (access check, package information, catalog
// information, icon handle) that a listing runs only when the entry's
// second record is due. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/TAFileItem.h"

class TAFileItemReader {
public:
    // `wantedItemFields`: the record fields the caller will send
    // (TAFileItemField bits); the passes skip reading what no record sends.
    TAFileItemReader(std::string path, std::shared_ptr<TAFileItem> item,
                     std::uint32_t wantedItemFields = 0xFFFFFFFF);

    // A new item with unique id 0 and the path's last component as its
    // name, read with both passes.
    static std::shared_ptr<TAFileItem> readPath(const std::string& path);

    void readFirstPassData(bool forceInvisible);
    void readSecondPassData();
    void readIconRef();

    const std::shared_ptr<TAFileItem>& fileItem() const { return fileItem_; }
    bool statResult() const { return statResult_; }
    bool statReportsDirectory() const { return statReportsDirectory_; }
    bool launchServicesResult() const { return launchServicesResult_; }

private:
    std::string path_;
    std::shared_ptr<TAFileItem> fileItem_;
    std::uint32_t wantedBaseFields_;
    bool wantsIcon_;
    bool launchServicesResult_ = false;
    bool statResult_ = false;
    bool statReportsDirectory_ = false;
};
