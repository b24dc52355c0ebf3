/*
 * Reads one file, folder or link into the item its caller supplied, taking what it needs through
 * metadata_. The first pass leaves flags telling how its status and type reads went, and the
 * second pass branches on them, so it must run after the first. Failures are not returned: a
 * failed status read or access check marks the item as unreadable and the passes carry on.
 */
#include "TamoTool/TAFileItemReader.h"

#include <unistd.h>

#include "TamoTool/TAIconHandleTable.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/FileOperations.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "protocol/TABaseFileInfoDisk.h"
#include "protocol/TAFieldMasks.h"

namespace tf = tamo::files;

namespace {

// What the file status gives an item.
constexpr std::uint32_t kStatFields = TAField::dataForkLength | TAField::modificationDate | TAField::symlink |
                                      TAField::owner | TAField::group | TAField::perms | TAField::nodeType;
// What the catalog gives: fork lengths, Finder flags, lock, dates, comment.
constexpr std::uint32_t kCatalogFields = TAField::dataForkLength | TAField::resourceForkLength |
                                         TAField::finderFlags | TAField::locked | TAField::creationDate |
                                         TAField::modificationDate | TAField::comments;

}  // namespace

// folder_ is never null after this: a reader given none makes its own. metadata_ is built from
// folder_, not from the parameter, which has been moved from by then.
TAFileItemReader::TAFileItemReader(std::string path, std::shared_ptr<TAFileItem> item, std::uint32_t wantedItemFields,
                                   std::shared_ptr<TAListingFolder> folder)
    : folder_(folder ? std::move(folder) : std::make_shared<TAListingFolder>()),
      metadata_(std::move(path), folder_->sidecars(), folder_->folderDescriptor()),
      fileItem_(std::move(item)),
      wantedItemFields_(wantedItemFields),
      // Node type and the link flag steer the passes themselves.
      wantedBaseFields_(TABaseFieldsForFileItemFields(wantedItemFields) | TAField::nodeType | TAField::symlink),
      wantsIcon_((wantedItemFields & TAFileItemFieldRemoteIconRef) != 0) {}

// The name is set before the passes because the invisibility fallback and the icon key's extension
// read it. An item comes back even when the path cannot be read.
std::shared_ptr<TAFileItem> TAFileItemReader::readPath(const std::string& path) {
    auto item = TAFileItem::item();
    item->setUniqueId(0);
    item->setFileName(lastPathComponent(path));
    TAFileItemReader reader(path, item);
    reader.readFirstPassData(false);
    reader.readSecondPassData();
    return item;
}

void TAFileItemReader::readFirstPassData(bool forceInvisible) {
    auto& item = *fileItem_;
    // A path cut short by a NUL byte would name another item.
    const bool usable = tf::CheckedPath::acceptable(path());
    constexpr std::uint32_t kAccountFields = TAField::owner | TAField::group;
    // The owner and group need the status even where the folder gave the type.
    const bool wantsAccounts = (wantedBaseFields_ & kAccountFields) != 0;
    // When accounts are wanted the status is fetched first, and its failure skips the field read.
    // Owner and group are masked out because they are set below by name.
    statResult_ = usable && (!wantsAccounts || metadata_.readStatus()) &&
                  TAReadStatFields(item, kStatFields & wantedBaseFields_ & ~kAccountFields, metadata_);
    if (!statResult_) {
        item.setServerCantRead(true);
    } else {
        // Taken before setNodeTypeFromAliasTypes runs, so the second pass picks its access mode by
        // what this read reported.
        statReportsDirectory_ = item.nodeType() == TANodeTypeDirectory;
        const auto& status = metadata_.status();
        if (wantedBaseFields_ & TAField::owner) item.setOwner(folder_->userName(status.uid));
        if (wantedBaseFields_ & TAField::group) item.setGroup(folder_->groupName(status.gid));
    }
    std::uint32_t request = TAField::nodeType | TAField::alias;
    // A forced flag is not requested, so the read below has no say in it.
    if (!forceInvisible) request |= TAField::invisible;
    if (!statReportsDirectory_) request |= TAField::macType | TAField::macCreator;
    if (forceInvisible) item.setInvisible(true);
    launchServicesResult_ = usable && TAReadLaunchServicesFields(item, request, metadata_);
    if (launchServicesResult_) {
        item.setNodeTypeFromAliasTypes();
    } else if (tf::isInvisibleName(item.fileName())) {
        // Without an answer from that read, the name alone can still mark the item invisible.
        item.setInvisible(true);
    }
}

void TAFileItemReader::readSecondPassData() {
    auto& item = *fileItem_;
    // access() follows links, so for a symbolic link it would test the target instead.
    if (statResult_ && !item.isSymbolicLink()) {
        // A folder needs read permission to be listed and search permission to reach what is in
        // it.
        const int mode = statReportsDirectory_ ? (R_OK | X_OK) : R_OK;
        if (!metadata_.modeSurelyGrants(mode) && ::access(path().c_str(), mode) != 0) item.setServerCantRead(true);
    }
    if (launchServicesResult_) {
        // The first pass requests no type and creator for a directory, so a package whose PkgInfo
        // gives none gets them here.
        if (item.isPackage() && !item.readPkgInfoTypeCreatorFromPath(path()))
            (void)TAReadLaunchServicesFields(item, TAField::macType | TAField::macCreator, metadata_);
        if (!item.isSymbolicLink()) (void)TAReadCatalogInfoFields(item, kCatalogFields & wantedBaseFields_, metadata_);
    }
    // The record carries comments only under their own bits: set them for
    // the forms asked for, so a comment read from disk also travels.
    if (item.hasField(TAField::comments)) {
        std::string comments = item.comments();
        if (wantedItemFields_ & TAFileItemFieldShortComments) item.setShortComments(comments);
        if (wantedItemFields_ & TAFileItemFieldFullComments) item.setFullComments(comments);
    }
    // Runs last, since the icon key uses the node type, type and creator that the steps above may
    // have just filled.
    readIconRef();
}

void TAFileItemReader::readIconRef() {
    if (!wantsIcon_) return;  // no record carries it
    auto& item = *fileItem_;
    TAIconHandleKey key;
    tf::FinderInfo info{};
    if (!tf::CheckedPath::acceptable(path()) || !metadata_.finderInfo(info)) {
        VLOG_DEBUG("Cannot make FSRef from %@ (will skip)", path());
        return;
    }
    // The path alone then identifies the icon, so the kind fields set below do not affect its
    // handle.
    if (tf::finderFlagsOf(info) & tf::kFinderFlagHasCustomIcon) key.customIconPath = path();
    key.nodeType = item.nodeType();
    key.macType = item.macType();
    key.macCreator = item.macCreator();
    key.extension = tf::pathExtension(item.fileName());
    item.setRemoteIconRef(TAIconHandleTable::shared().handleForKey(key));
}
