// Turns a received transfer stream (data fork bytes, then resource fork
// bytes) back into the final item with its Mac metadata.
//
// Two forms:
// - partial-file form (TASerializer::deserializerWithPath): works in place
//   on a complete partial file: reads its trailer, checks that every stream
//   byte is there, copies the resource-fork part into the fork, cuts the
//   file back to its data fork (which drops the trailer) and writes the
//   metadata;
// - direct form (the constructor taking stream bytes): writes an item that
//   arrived whole before anything of it reached the disk.
//
// Everything is made, opened and removed through a TADestinationFolder, so
// a name or path from the peer never leads outside the destination or
// through a symbolic link (by default the folder that holds the item; the
// receiving task should hand in its destination). A folder gets its
// Finder information and comment at once; its permissions, lock and dates
// are left for the moment its contents are finished (the stream's
// folder-finished marker), so a read-only or locked folder never refuses its
// own children. Metadata that cannot be written does not fail the item; it
// is reported in warnings() for the task to show.
//
// Made for one item, run once on one thread; its code, text, warnings and
// output path stay readable afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/TABaseFileInfo.h"
#include "protocol/TADestinationFolder.h"
#include "protocol/TASerializer.h"

class TAFileInfo;

class TADeserializer : public TASerializer {
public:
    static constexpr int kNoReadableFileError = 101;
    static constexpr int kCreateFileError = 102;
    static constexpr int kCorruptStreamError = 103;
    static constexpr int kCreateItemError = 105;
    static constexpr int kPlainFileStreamError = 111;
    static constexpr int kUnsupportedNodeTypeError = 117;

    // Fields left out when a folder is made and written when its contents
    // are finished: permissions, locked state, modification date.
    static constexpr std::uint32_t kDeferredFolderFields = TAField::perms | TAField::locked | TAField::modificationDate;
    // Resource fork copied from the partial file in pieces of this size.
    static constexpr std::size_t kResourceForkCopyPieceSize = 32768;

    // Consent for a received link or alias, given its target; without one
    // every link is created (never followed).
    using TargetConsent = std::function<bool(const std::string& target)>;

    // Partial-file form for the partial file at `path`.
    explicit TADeserializer(std::string path);
    // Direct form: the whole stream in memory, for the item at `outputPath`.
    TADeserializer(Bytes streamData, std::shared_ptr<TAFileInfo> fileInfo, std::string outputPath);
    ~TADeserializer() override;

    // Where items may be made; defaults to the folder holding the item.
    void setDestination(std::shared_ptr<TADestinationFolder> destination) { destination_ = std::move(destination); }
    const std::shared_ptr<TADestinationFolder>& destination() const { return destination_; }

    int preflight() override;
    int createFileHandles() override;
    int run() override;

    int deserializeDirectoryStream();
    int deserializePlainFileStream();
    int deserializeMacFileStream();
    int deserializeSymbolicLinkStream();
    // Final name and metadata of a file.
    int writeFileInfo();

    bool shouldDeserializeSymlinkWithTarget(const std::string& target) const;
    bool shouldDeserializeAliasWithTarget(const std::string& target) const;
    void setSymlinkConsent(TargetConsent consent) { symlinkConsent_ = std::move(consent); }
    void setAliasConsent(TargetConsent consent) { aliasConsent_ = std::move(consent); }

    bool shouldRenameWhenDone() const { return shouldRenameWhenDone_; }
    void setShouldRenameWhenDone(bool v) { shouldRenameWhenDone_ = v; }
    bool shouldWriteFinderComments() const { return shouldWriteFinderComments_; }
    void setShouldWriteFinderComments(bool v) { shouldWriteFinderComments_ = v; }
    bool isDirectForm() const { return directFromDataMode_; }
    // Direct form: the item's name, and its sidecar's, are known to be free
    // (the receiving task made the folder): no look at them comes first, and
    // a whole file is written, given its information and only then linked
    // under its name, so that it is no file at all until it is finished. A
    // name taken meanwhile fails the item.
    void setNameKnownFree(bool free) { nameKnownFree_ = free; }
    // Stream bytes in the partial file: where its trailer started.
    std::uint64_t partialFileHeaderOffset() const { return partialFileHeaderOffset_; }

    // Metadata that could not be written (permissions, lock, type and
    // creator, ...): the item itself is complete.
    const std::vector<std::string>& warnings() const { return warnings_; }

    // Tests only: called with the item's full path once it is opened and
    // before it is finished, so a test can change the folders around it
    // at that very moment. Empty in the program.
    using FinishingHook = std::function<void(const std::string& path)>;
    static void setFinishingHookForTesting(FinishingHook hook);

private:
    const TAFileInfo& fileInfo() const;
    std::shared_ptr<TADestinationFolder> destinationFor(const std::string& path);
    // Removes what stands where a folder or link is to be made: the partial
    // file itself, or (direct form) only an empty file.
    bool removeItemInTheWay();
    // Writes `fields` of the item's information at `path`; failures become warnings.
    void writeMetadata(std::uint32_t fields, const std::string& path);
    bool writeResourceForkFromPartialFile(std::uint64_t dataLength, std::uint64_t forkLength);
    bool writeResourceForkBytes(std::span<const std::uint8_t> fork);
    bool prepareResourceFork();
    // The whole-file form of setNameKnownFree; nothing when the item cannot be
    // written so here (a fork, no unnamed files or user attributes on this
    // disk), and nothing of it is left then.
    std::optional<int> writeWholeFileUnnamed();

    bool shouldRenameWhenDone_ = false;
    bool shouldWriteFinderComments_ = false;
    bool directFromDataMode_ = false;
    bool nameKnownFree_ = false;
    Bytes streamData_;
    std::uint64_t partialFileHeaderOffset_ = 0;
    std::shared_ptr<TADestinationFolder> destination_;
    // The item as it was opened or made: its folder's descriptor and its
    // name. Fork, sidecar and metadata are written through it.
    TADestinationFolder::PinnedItem pinned_;
    TargetConsent symlinkConsent_;
    TargetConsent aliasConsent_;
    std::vector<std::string> warnings_;
};
