// The file information that travels with a transfer: the metadata of one item
// ahead of its data in a transfer stream, the entries of a resume manifest,
// both sides of a conflict descriptor, and the head of a partial file's
// trailer. It adds the length of the item's transfer stream and, for
// packages, the package's icon to TABaseFileInfo, and has one binary record
// form. Built from a local path on the sending side, from a record on the
// receiving side; two are equal when their records are equal.
//
// Held by std::shared_ptr. A record is filled and read by one thread at a
// time; the serializer it makes is used by that thread too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "foundation/QSBytes.h"
#include "protocol/TABaseFileInfo.h"
#include "protocol/TADataCursor.h"
#include "protocol/TAFieldMasks.h"

class TAFileItem;
class TASerializer;

class TAFileInfo : public TABaseFileInfo {
public:
    TAFileInfo() = default;

    // --- From a local item -----------------------------------------------------
    // The information of the item at `path`, aliases in the path resolved
    // when `traverseLink` is true; nothing when the item cannot be read, its
    // name is not valid UTF-8 (no record can carry it: the sender reports it
    // as unreadable) or the path holds a NUL.
    static std::shared_ptr<TAFileInfo> infoWithFile(const std::string& path, bool traverseLink = true);
    // The same, and nothing when the item is a file that cannot be opened
    // under a shared advisory lock for reading (someone holds it exclusively).
    static std::shared_ptr<TAFileInfo> infoWithFile(const std::string& path, bool traverseLink,
                                                    bool failIfCantGetFileHandleForReading);

    // --- From a record ---------------------------------------------------------
    // One record at the cursor, which is left after it; nothing when the
    // record is invalid (short, fields past its length, a name that is empty
    // or no single item name, text that is not UTF-8).
    static std::shared_ptr<TAFileInfo> fromCursor(TADataCursor& cursor);
    static std::shared_ptr<TAFileInfo> infoWithCursor(TADataCursor& cursor) { return fromCursor(cursor); }
    static std::shared_ptr<TAFileInfo> fromData(std::span<const std::uint8_t> data);
    static std::shared_ptr<TAFileInfo> infoWithData(std::span<const std::uint8_t> data) { return fromData(data); }

    // --- Encoding --------------------------------------------------------------
    // The record; a received reserved tail is not written. Raises
    // TAInternalInconsistencyException for a text over its form's limit.
    Bytes toData() const;
    Bytes asData() const { return toData(); }
    // The record's options word (TAFileInfoOption bits).
    std::uint16_t populatedOptions() const;

    // The stream serializer of the local file (from offset 0), made on first
    // use and kept: nothing for containers, symbolic links and records
    // without a local path.
    std::shared_ptr<TASerializer> serializer();
    // A listing item holding the base fields.
    std::shared_ptr<TAFileItem> toFileItem() const;

    bool isEqualToFileInfo(const TAFileInfo& other) const;
    bool operator==(const TAFileInfo& other) const { return isEqualToFileInfo(other); }

    // Fills the package icon fields from the package's Info.plist.
    void determineIconFileForPackage(const std::string& path);

    std::uint64_t totalStreamLength() const { return totalStreamLength_; }
    void setTotalStreamLength(std::uint64_t length) { totalStreamLength_ = length; }
    const std::string& packageIconFile() const { return packageIconFile_; }
    void setPackageIconFile(std::string file) { packageIconFile_ = std::move(file); }
    const std::string& packageIconPath() const { return packageIconPath_; }
    void setPackageIconPath(std::string path) { packageIconPath_ = std::move(path); }
    bool hasPackageIconFile() const { return !packageIconFile_.empty(); }
    bool hasPackageIconPath() const { return !packageIconPath_.empty(); }
    const Bytes& futureExpansionData() const { return futureExpansionData_; }
    void setFutureExpansionData(Bytes data) { futureExpansionData_ = std::move(data); }
    const std::string& resolvedLocalPath() const { return resolvedLocalPath_; }
    void setResolvedLocalPath(std::string path) { resolvedLocalPath_ = std::move(path); }
    // Read from a local item that is a pipe, a socket or a device: listed
    // like a file, but it has no data of its own and is never transferred.
    // Never encoded.
    bool isSpecialFile() const { return isSpecialFile_; }

    std::string description() const;
    std::string longDescription() const;

private:
    bool initWithFile(const std::string& path, bool traverseLink);

    std::uint64_t totalStreamLength_ = 0;
    Bytes futureExpansionData_;
    std::string packageIconFile_;
    std::string resolvedLocalPath_;  // never encoded
    std::string packageIconPath_;
    bool isSpecialFile_ = false;                // never encoded
    std::shared_ptr<TASerializer> serializer_;  // never encoded
};
