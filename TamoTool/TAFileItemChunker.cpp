#include "TamoTool/TAFileItemChunker.h"

#include <utility>

#include "foundation/QSBytes.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TAPartialFileHeader.h"
#include "protocol/TAServerFileManager.h"

std::unique_ptr<TAFileItemChunker> TAFileItemChunker::chunkerForPath(const std::string& path, std::uint32_t options,
                                                                    std::uint32_t itemId,
                                                                    const std::shared_ptr<TAListingFolder>& folder) {
    if (folder->holdsVolumes()) return std::make_unique<TAFileItemRootChunker>(path, options, itemId);
    return std::make_unique<TAFileItemNodeChunker>(path, options, itemId, folder);
}

std::unique_ptr<TAFileItemChunker> TAFileItemChunker::chunkerForPath(const std::string& path, std::uint32_t options,
                                                                    std::uint32_t itemId) {
    if (TAServerFileManager::pathIsVolume(path)) return std::make_unique<TAFileItemRootChunker>(path, options, itemId);
    return std::make_unique<TAFileItemNodeChunker>(path, options, itemId);
}

Bytes TAFileItemChunker::encode(const TAFileItem& item, std::uint32_t mask) {
    auto record = item.asDataWithFlags(mask & item.flags());
    if (!record) {
        // Too long for one chunk: the entry keeps its place with no fields.
        VLOG_DEBUG("Record of %@ cannot be encoded; sending an empty chunk in its place.", item.fileName());
        return {};
    }
    return std::move(*record);
}

// ---- Node chunker ----

TAFileItemNodeChunker::TAFileItemNodeChunker(std::string path, std::uint32_t options, std::uint32_t itemId,
                                             std::shared_ptr<TAListingFolder> folder)
    : TAFileItemChunker(std::move(path), options, itemId),
      folder_(std::move(folder)),
      secondChunkOptions_(options & ~(TAFileItemFieldFileName | TAFileItemFieldNodeType)) {}

void TAFileItemNodeChunker::startReading(std::uint32_t wantedFields, std::uint32_t fileType) {
    fileItem_ = TAFileItem::item();
    fileItemReader_ = std::make_unique<TAFileItemReader>(path_, fileItem_, wantedFields, folder_);
    if (fileType != 0) fileItemReader_->setFileType(fileType);
    fileItem_->setUniqueId(itemId_);
    fileItem_->setFileName(lastPathComponent(path_));
}

Bytes TAFileItemNodeChunker::getFirstPayload() {
    if (listingEntry_) {
        // A listing's entry, whose second record a chunker of its own reads
        // later: read what the first record sends, and keep nothing. (A type
        // the folder did not give is read from the status.)
        startReading(kFirstChunkOptions, fileType_);
        fileItemReader_->readFirstPassData(isInvisible_);
        auto payload = encode(*fileItem_, kFirstChunkOptions);
        fileItemReader_.reset();
        fileItem_.reset();
        return payload;
    }
    // Both records from one look: the second reuses what this one read.
    startReading(requestedOptions_ | kFirstChunkOptions, 0);
    fileItemReader_->readFirstPassData(isInvisible_);
    return encode(*fileItem_, kFirstChunkOptions);
}

void TAFileItemNodeChunker::populateSecondPassData() {
    fileItemReader_->readSecondPassData();
    if ((secondChunkOptions_ & TAFileItemFieldAliasSymlinkTarget) && fileItem_->readAliasOrSymlinkTargetFromPath(path_))
        (void)TAServerFileManager::resolveAliasSymlinkPathForItem(*fileItem_, path_);
}

Bytes TAFileItemNodeChunker::getNextPayload() {
    if (!fileItem_ && secondChunkOptions_ == 0) {
        // The request asked for nothing beyond the first record: the second
        // keeps the entry's place and reads nothing from the disk.
        TAFileItem item;
        item.setUniqueId(itemId_);
        return encode(item, 0);
    }
    if (!fileItem_) {
        // The second record alone (a listing's second pass): one look for every field.
        startReading(requestedOptions_ | kFirstChunkOptions, 0);
        fileItemReader_->readFirstPassData(isInvisible_);
    }
    populateSecondPassData();
    const auto mask = std::exchange(secondChunkOptions_, 0);
    auto payload = encode(*fileItem_, mask);
    // The record is sent; only the names stay in memory for a large folder.
    fileItemReader_.reset();
    fileItem_.reset();
    return payload;
}

// ---- Root chunker ----

Bytes TAFileItemRootChunker::getFirstPayload() {
    TAFileItem item;
    item.setUniqueId(itemId_);
    item.setFileName(lastPathComponent(path_));
    item.setMacType(fourCC("hdsk"));
    item.setNodeType(TANodeTypeFile);
    item.setMacCreator(fourCC("MACS"));
    return encode(item, item.flags());
}

// ---- Contained chunker ----

std::unique_ptr<TAContainedFileItemChunker> TAContainedFileItemChunker::chunkerForPath(const std::string& path,
                                                                                      std::uint32_t options,
                                                                                      std::uint32_t itemId) {
    std::shared_ptr<TAFileItem> item;
    if (auto partial = TAPartialFile::withFileOnDisk(path)) {
        if (const auto& info = partial->partialFileHeader().fileInfo()) item = info->toFileItem();
    }
    if (!item) {
        VLOG_DEBUG("Unabled to get file item from partial file at '%@', so instantiation of "
                   "TAContainedFileItemChunker will also fail here.",
                   path);
        return nullptr;
    }
    return std::make_unique<TAContainedFileItemChunker>(path, options, itemId, std::move(item));
}

Bytes TAContainedFileItemChunker::getFirstPayload() { return encode(*fileItem_, fileItem_->flags()); }
