#include "TamoTool/TAFileItemReader.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "TamoTool/TAIconHandleTable.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/FileOperations.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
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

// Owner and group names by id. The user and group databases are read
// through NSS, which rereads its files for every lookup: a listing of a
// large folder owned by one user would read /etc/passwd once per entry.
class AccountNames {
public:
    static AccountNames& shared() {
        static auto* names = new AccountNames;
        return *names;
    }
    std::string user(uid_t uid) {
        std::lock_guard l(lock_);
        if (auto it = users_.find(uid); it != users_.end()) return it->second;
        struct passwd pw;
        struct passwd* found = nullptr;
        std::vector<char> buffer(kBufferSize);
        std::string name = ::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found
                               ? std::string(found->pw_name)
                               : std::to_string(uid);
        return users_.emplace(uid, std::move(name)).first->second;
    }
    std::string group(gid_t gid) {
        std::lock_guard l(lock_);
        if (auto it = groups_.find(gid); it != groups_.end()) return it->second;
        struct group gr;
        struct group* found = nullptr;
        std::vector<char> buffer(kBufferSize);
        std::string name = ::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found
                               ? std::string(found->gr_name)
                               : std::to_string(gid);
        return groups_.emplace(gid, std::move(name)).first->second;
    }

private:
    static constexpr std::size_t kBufferSize = 16384;  // a group with many members
    std::mutex lock_;
    std::unordered_map<uid_t, std::string> users_;   // guarded by lock_
    std::unordered_map<gid_t, std::string> groups_;  // guarded by lock_
};

}  // namespace

TAFileItemReader::TAFileItemReader(std::string path, std::shared_ptr<TAFileItem> item, std::uint32_t wantedItemFields)
    : path_(std::move(path)),
      fileItem_(std::move(item)),
      // Node type and the link flag steer the passes themselves.
      wantedBaseFields_(TABaseFieldsForFileItemFields(wantedItemFields) | TAField::nodeType | TAField::symlink),
      wantsIcon_((wantedItemFields & TAFileItemFieldRemoteIconRef) != 0) {}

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
    constexpr std::uint32_t kAccountFields = TAField::owner | TAField::group;
    statResult_ = item.readStatFields(kStatFields & wantedBaseFields_ & ~kAccountFields, path_);
    if (!statResult_) {
        item.setServerCantRead(true);
    } else {
        statReportsDirectory_ = item.nodeType() == TANodeTypeDirectory;
        struct stat st {};
        if ((wantedBaseFields_ & kAccountFields) && ::lstat(path_.c_str(), &st) == 0) {
            if (wantedBaseFields_ & TAField::owner) item.setOwner(AccountNames::shared().user(st.st_uid));
            if (wantedBaseFields_ & TAField::group) item.setGroup(AccountNames::shared().group(st.st_gid));
        }
    }
    std::uint32_t request = TAField::nodeType | TAField::alias;
    if (!forceInvisible) request |= TAField::invisible;
    if (!statReportsDirectory_) request |= TAField::macType | TAField::macCreator;
    if (forceInvisible) item.setInvisible(true);
    launchServicesResult_ = item.readLaunchServicesFields(request, path_);
    if (launchServicesResult_) {
        item.setNodeTypeFromAliasTypes();
    } else if (tf::isInvisibleName(item.fileName())) {
        item.setInvisible(true);
    }
}

void TAFileItemReader::readSecondPassData() {
    auto& item = *fileItem_;
    if (statResult_ && !item.isSymbolicLink()) {
        const int mode = statReportsDirectory_ ? (R_OK | X_OK) : R_OK;
        if (::access(path_.c_str(), mode) != 0) item.setServerCantRead(true);
    }
    if (launchServicesResult_) {
        if (item.isPackage() && !item.readPkgInfoTypeCreatorFromPath(path_))
            (void)item.readLaunchServicesFields(TAField::macType | TAField::macCreator, path_);
        if (!item.isSymbolicLink()) (void)item.readCatalogInfoFields(kCatalogFields & wantedBaseFields_, path_);
    }
    readIconRef();
}

void TAFileItemReader::readIconRef() {
    if (!wantsIcon_) return;  // no record carries it
    auto& item = *fileItem_;
    TAIconHandleKey key;
    tf::FinderInfo info{};
    if (tf::hasNulByte(path_) || !tf::readFinderInfo(path_, info)) {
        VLOG_DEBUG("Cannot make FSRef from %@ (will skip)", path_);
        return;
    }
    if (tf::finderFlagsOf(info) & tf::kFinderFlagHasCustomIcon) key.customIconPath = path_;
    key.nodeType = item.nodeType();
    key.macType = item.macType();
    key.macCreator = item.macCreator();
    key.extension = tf::pathExtension(item.fileName());
    item.setRemoteIconRef(TAIconHandleTable::shared().handleForKey(key));
}
