// One entry of a remote folder as the application shows it, and its wire
// record: the agent sends one record per listing entry, per file-information
// reply, per added-file advisory and per search result; the application
// sends one with the set-information request. Which fields a record carries
// is chosen by the writer's flag word (TAFileItemField), so the agent can
// list in passes and the application merges each pass into the item it holds.
//
// Held by std::shared_ptr (listings, messages, the browser). The record
// fields are plain values touched by one thread at a time; the cached
// runtime data (kind text, icons, paths) is guarded by its own recursive
// lock so the browser can read it on the main thread while another thread
// replaces it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "foundation/QSBytes.h"
#include "protocol/TABaseFileInfo.h"
#include "protocol/TADataCursor.h"
#include "protocol/TAFieldMasks.h"

class TAChunk;

class TAFileItem : public TABaseFileInfo {
public:
    // Largest encoded record, its own 2-byte length included: what the
    // length field can announce, and what fits the 2-byte data form in which
    // search results carry records. A longer full comment is cut to fit.
    static constexpr std::size_t kMaxRecordLength = 0xFFFF;
    // The short comment's small-string form holds at most this many bytes.
    static constexpr std::size_t kMaxShortCommentBytes = 255;
    static constexpr std::size_t kMaxShortCommentCharacters = 255;
    // Item-flag byte.
    static constexpr std::uint8_t kLockedFlag = 0x80;
    static constexpr std::uint8_t kAliasFlag = 0x40;
    static constexpr std::uint8_t kUploadFolderFlag = 0x20;
    static constexpr std::uint8_t kBeingUploadedFlag = 0x10;
    static constexpr std::uint8_t kServerCantReadFlag = 0x08;
    static constexpr std::uint8_t kSymlinkFlag = 0x04;

    TAFileItem() = default;
    TAFileItem(const TAFileItem&) = delete;
    TAFileItem& operator=(const TAFileItem&) = delete;

    static std::shared_ptr<TAFileItem> item() { return std::make_shared<TAFileItem>(); }
    // A new item holding the base fields of `info` (through the setters).
    static std::shared_ptr<TAFileItem> itemWithBaseFileInfo(const TABaseFileInfo& info);

    // --- Decoding ------------------------------------------------------------
    // One record at the cursor, which is left after it; nothing when the
    // record is invalid (short, over-long, fields past its length, an empty
    // name, owner or group, a NUL in a name, text that is not UTF-8, a
    // target over 4096 bytes).
    static std::shared_ptr<TAFileItem> fromCursor(TADataCursor& cursor);
    // The record at the start of the bytes.
    static std::shared_ptr<TAFileItem> fromData(std::span<const std::uint8_t> data);
    static std::shared_ptr<TAFileItem> itemWithData(std::span<const std::uint8_t> data) { return fromData(data); }
    // An empty item updated from the chunk's record; nothing when that fails.
    static std::shared_ptr<TAFileItem> itemWithChunk(const TAChunk& chunk);

    // Applies a later record of the same item (a chunk's payload): fields it
    // carries replace this item's, others stay. False for a flag word of 0,
    // for another item's unique id (nothing changed) and for a damaged
    // record (fields read before the damage stay set).
    bool updateFromChunk(const TAChunk& chunk);
    bool updateFromRecord(std::span<const std::uint8_t> record);
    // Copies every field present in `item` into this one; not the unique id.
    void updateFromFileItem(const TAFileItem* item);

    // --- Encoding ------------------------------------------------------------
    // The flag word of every field present.
    std::uint32_t flags() const;
    // The record with the fields of `flags` (a bit for an absent field writes
    // its empty value); nothing when it cannot fit kMaxRecordLength even with
    // the full comment cut, or a value cannot be encoded (a name over 255
    // bytes, a name or text that is not UTF-8: the listing leaves such an
    // item out, with a debug line).
    std::optional<Bytes> asDataWithFlags(std::uint32_t flags) const;
    std::optional<Bytes> asData() const { return asDataWithFlags(flags()); }

    // --- Presence ------------------------------------------------------------
    bool hasFileSize() const { return hasField(TAField::dataForkLength); }
    bool hasShortComments() const { return ownFields_ & TAFileItemFieldShortComments; }
    bool hasFullComments() const { return ownFields_ & TAFileItemFieldFullComments; }
    bool hasItemFlags() const {
        return (ownFields_ & TAFileItemFieldItemFlags) || (populatedFields() & (TAField::locked | TAField::alias |
                                                                                TAField::symlink));
    }
    bool hasUploadFolder() const { return ownFields_ & TAFileItemFieldItemFlags; }
    bool hasBeingUploaded() const { return ownFields_ & TAFileItemFieldItemFlags; }
    bool hasServerCantRead() const { return ownFields_ & TAFileItemFieldItemFlags; }
    bool hasDateUploaded() const { return ownFields_ & TAFileItemFieldDateUploaded; }
    bool hasDownloadCount() const { return ownFields_ & TAFileItemFieldDownloadCount; }
    bool hasSettableFields() const { return ownFields_ & TAFileItemFieldSettableFields; }
    bool hasDisplayName() const { return ownFields_ & TAFileItemFieldDisplayName; }
    bool hasAliasSymlinkTarget() const { return ownFields_ & TAFileItemFieldAliasSymlinkTarget; }
    bool hasRemoteIconRef() const { return ownFields_ & TAFileItemFieldRemoteIconRef; }
    // The item's own field bits (same values as the record's flag word).
    std::uint32_t populatedFIFields() const { return ownFields_; }

    // --- Values --------------------------------------------------------------
    std::uint64_t uniqueId() const { return uniqueId_; }
    void setUniqueId(std::uint64_t id) { uniqueId_ = id; }
    // Data fork plus resource fork.
    std::uint64_t fileSize() const { return dataForkLength() + resourceForkLength(); }
    // Sets the data fork length only.
    void setFileSize(std::uint64_t size) { setDataForkLength(size); }
    // Nothing without comments; else at most 255 characters and 255 bytes,
    // cut on a character boundary.
    std::optional<std::string> shortComments() const;
    void setShortComments(std::string comments);
    const std::string& fullComments() const { return comments(); }
    void setFullComments(std::string comments);
    std::uint8_t itemFlags() const;
    void setItemFlags(std::uint8_t flags);

    void setLocked(bool locked) override;
    void setAlias(bool alias) override;
    void setSymlink(bool symlink) override;
    void setFinderFlags(std::uint32_t flags) override;

    bool uploadFolder() const { return uploadFolder_; }
    void setUploadFolder(bool v);
    bool isBeingUploaded() const { return beingUploaded_; }
    void setBeingUploaded(bool v);
    bool serverCantRead() const { return serverCantRead_; }
    void setServerCantRead(bool v);
    const std::optional<TADate>& dateUploaded() const { return dateUploaded_; }
    bool dateUploadedIsPrior() const { return dateUploadedIsPriorToDate_; }
    void setDateUploaded(std::optional<TADate> date, bool isPrior);
    std::uint64_t downloadCount() const { return downloadCount_; }
    void setDownloadCount(std::uint64_t count);
    std::uint32_t settableFields() const { return settableFields_; }
    void setSettableFields(std::uint32_t fields);
    const std::string& displayName() const { return displayName_; }
    void setDisplayName(std::string name);
    // Nothing or empty: the target is broken.
    const std::optional<std::string>& aliasSymlinkTarget() const { return aliasSymlinkTarget_; }
    void setAliasSymlinkTarget(std::optional<std::string> target);
    std::uint32_t remoteIconRef() const { return remoteIconRef_; }
    void setRemoteIconRef(std::uint32_t ref);

    // displayName when present, else fileName.
    const std::string& clientDisplayName() const { return hasDisplayName() ? displayName_ : fileName(); }
    // The Finder label 0..7.
    int labelInteger() const { return (finderFlags16() >> 1) & 7; }
    bool isInvalidAliasOrSymbolicLink() const {
        return hasAliasSymlinkTarget() && (!aliasSymlinkTarget_ || aliasSymlinkTarget_->empty());
    }
    // Marks the target broken; the argument is not consulted.
    void setIsInvalidAliasOrSymbolicLink(bool invalid) override;

    // --- Folder size and child count (the browser's, never in the record) ----
    bool hasFolderSize() const { return hasFolderSize_; }
    std::uint64_t folderSize() const { return folderSize_; }
    void setFolderSize(std::uint64_t size) {
        folderSize_ = size;
        hasFolderSize_ = true;
    }
    bool hasChildCount() const { return hasChildCount_; }
    std::uint64_t childCount() const { return childCount_; }
    void setChildCount(std::uint64_t count) {
        childCount_ = count;
        hasChildCount_ = true;
    }

    // --- Cached runtime data (guarded by runtimeDataLock) ----------------------
    // Images are the application's own objects, held opaquely here.
    using Image = std::shared_ptr<const void>;
    void invalidateCachedRuntimeInfo();
    void setCachedSmallActualRemoteIcon(Image icon);
    void setCachedLargeActualRemoteIcon(Image icon);
    void setCachedResolvedPath(std::string path);
    void setCachedFullPath(std::string path);
    Image cachedSmallActualRemoteIcon() const;
    Image cachedLargeActualRemoteIcon() const;
    std::string cachedResolvedPath() const;
    std::string cachedFullPath() const;
    std::optional<std::string> cachedKindString() const;
    void setCachedKindString(std::optional<std::string> kind);
    Image cachedSmallCompositedRuntimeIcon() const;
    void setCachedSmallCompositedRuntimeIcon(Image icon);
    Image cachedLargeCompositedRuntimeIcon() const;
    void setCachedLargeCompositedRuntimeIcon(Image icon);
    // The key the application sorts the file name by, kept with the name it
    // was made for: none once the name has changed.
    std::optional<std::string> cachedNameSortKey() const;
    void setCachedNameSortKey(std::string key);
    std::recursive_mutex& runtimeDataLock() const { return runtimeDataLock_; }

    std::string description() const;

private:
    // Reads the fields of `flags` in record order through the setters.
    void readFields(TADataCursor& cursor, std::uint32_t flags);
    Bytes encode(std::uint32_t flags, std::size_t fullCommentBytes) const;

    // Cached data that few items of a large folder ever get (icons of the
    // rows shown, paths of the items worked on): made on first use, so a
    // listed item does not carry it empty.
    struct RuntimeExtras {
        Image smallCompositedIcon;
        Image largeCompositedIcon;
        Image smallActualRemoteIcon;
        Image largeActualRemoteIcon;
        std::string resolvedPath;
        std::string fullPath;
    };
    // With runtimeDataLock_ held.
    RuntimeExtras& extras();

    mutable std::recursive_mutex runtimeDataLock_;
    std::optional<std::string> cachedKindString_;  // guarded by runtimeDataLock_
    std::unique_ptr<RuntimeExtras> extras_;        // guarded by runtimeDataLock_
    std::string cachedNameSortKey_;                // guarded by runtimeDataLock_
    std::size_t nameOfSortKey_ = 0;                // hash of the name it was made for; guarded by runtimeDataLock_
    bool hasNameSortKey_ = false;                  // guarded by runtimeDataLock_

    bool hasFolderSize_ = false;
    std::uint64_t folderSize_ = 0;
    bool hasChildCount_ = false;
    std::uint64_t childCount_ = 0;

    std::uint32_t ownFields_ = 0;
    std::uint64_t uniqueId_ = 0;
    bool uploadFolder_ = false;
    bool beingUploaded_ = false;
    bool serverCantRead_ = false;
    std::optional<TADate> dateUploaded_;
    bool dateUploadedIsPriorToDate_ = false;
    std::uint64_t downloadCount_ = 0;
    std::uint32_t settableFields_ = 0;
    std::string displayName_;
    std::optional<std::string> aliasSymlinkTarget_;
    std::uint32_t remoteIconRef_ = 0;
};

// The longest prefix of `text` that is at most `maxBytes` bytes and
// `maxCharacters` characters and ends on a character boundary.
std::string TAUTF8Prefix(const std::string& text, std::size_t maxBytes, std::size_t maxCharacters);
