// The producers of one listing entry's records. A node chunker reads
// nothing until its first record is due, then runs the reader's first pass;
// its second record runs the expensive second pass. A listing makes a new
// chunker for each record: its first record reads only what that record
// sends (the Finder information, and no status when told the entry's file
// type), and one asked for its second record alone reads every field once.
// A root chunker gives the one fixed record of a mounted volume; a
// contained chunker the one record a partial file's trailer describes. Each
// chunker belongs to the one listing or information request that made it
// and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "TamoTool/TAFileItemReader.h"
#include "foundation/QSBytes.h"
#include "protocol/TAFileItem.h"

class TAFileItemChunker {
public:
    // File name, node type and invisible flag: all the first record holds,
    // whatever the client asked, so the names of a large folder come quickly.
    static constexpr std::uint32_t kFirstChunkOptions =
        TAFileItemFieldFileName | TAFileItemFieldNodeType | TAFileItemFieldInvisible;

    // A root chunker for an entry of a folder of volumes, else a node
    // chunker; `folder` is what the listing of the entry's folder shares.
    static std::unique_ptr<TAFileItemChunker> chunkerForPath(const std::string& path, std::uint32_t options,
                                                             std::uint32_t itemId,
                                                             const std::shared_ptr<TAListingFolder>& folder);
    // The same for an item read on its own (an information request): a root
    // chunker for a path directly inside the volumes folder.
    static std::unique_ptr<TAFileItemChunker> chunkerForPath(const std::string& path, std::uint32_t options,
                                                             std::uint32_t itemId);
    static std::uint32_t firstChunkOptions() { return kFirstChunkOptions; }

    TAFileItemChunker(std::string path, std::uint32_t options, std::uint32_t itemId)
        : path_(std::move(path)), requestedOptions_(options), itemId_(itemId) {}
    virtual ~TAFileItemChunker() = default;

    void setInvisible(bool invisible) { isInvisible_ = invisible; }
    // The entry's file type as its folder gave it (S_IFMT bits; 0 when not
    // known): a node chunker's first record then reads no status.
    void setFileType(std::uint32_t fileType) { fileType_ = fileType; }
    // Made by a listing, whose second record a chunker of its own reads: the
    // first record then reads only what it sends, whether or not the folder
    // gave the entry's type.
    void setListingEntry(bool listingEntry) { listingEntry_ = listingEntry; }
    // The entry's first record; an empty payload for a record that cannot
    // be encoded.
    virtual Bytes getFirstPayload() = 0;
    virtual bool hasNextPayload() const = 0;
    // The next record; nothing when there is none (a volume's empty chunk).
    virtual Bytes getNextPayload() = 0;

    const std::string& path() const { return path_; }

protected:
    // The record of `item` with the fields of `mask` that it holds.
    static Bytes encode(const TAFileItem& item, std::uint32_t mask);

    std::string path_;
    std::uint32_t requestedOptions_;
    std::uint32_t itemId_;
    bool isInvisible_ = false;
    std::uint32_t fileType_ = 0;
    bool listingEntry_ = false;
};

class TAFileItemNodeChunker : public TAFileItemChunker {
public:
    TAFileItemNodeChunker(std::string path, std::uint32_t options, std::uint32_t itemId,
                          std::shared_ptr<TAListingFolder> folder = nullptr);
    Bytes getFirstPayload() override;
    bool hasNextPayload() const override { return secondChunkOptions_ != 0; }
    Bytes getNextPayload() override;
    void populateSecondPassData();

private:
    // A reader of `wantedFields` for a fresh item of this entry.
    void startReading(std::uint32_t wantedFields, std::uint32_t fileType);

    std::shared_ptr<TAListingFolder> folder_;
    std::uint32_t secondChunkOptions_;
    std::shared_ptr<TAFileItem> fileItem_;
    std::unique_ptr<TAFileItemReader> fileItemReader_;
};

class TAFileItemRootChunker : public TAFileItemChunker {
public:
    using TAFileItemChunker::TAFileItemChunker;
    Bytes getFirstPayload() override;
    bool hasNextPayload() const override { return false; }
    Bytes getNextPayload() override { return {}; }
};

class TAContainedFileItemChunker : public TAFileItemChunker {
public:
    // The chunker of the partial file at `path`; nothing when the file has
    // no trailer that gives an item.
    static std::unique_ptr<TAContainedFileItemChunker> chunkerForPath(const std::string& path, std::uint32_t options,
                                                                      std::uint32_t itemId);
    TAContainedFileItemChunker(std::string path, std::uint32_t options, std::uint32_t itemId,
                               std::shared_ptr<TAFileItem> item)
        : TAFileItemChunker(std::move(path), options, itemId), fileItem_(std::move(item)) {}
    // Every field the trailer gave, whatever was asked.
    Bytes getFirstPayload() override;
    bool hasNextPayload() const override { return false; }
    Bytes getNextPayload() override { return {}; }

private:
    std::shared_ptr<TAFileItem> fileItem_;
};
