// The disk readers of TABaseFileInfo over an item already being looked at,
// so that every reader of one item shares one status, one list of its
// attributes and one read of its sidecar (a listing reads each entry this
// way). The TABaseFileInfo members that take a path are these over a fresh
// look at the path; both fill a record alike.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/files/ItemMetadata.h"
#include "protocol/TABaseFileInfo.h"

// As TABaseFileInfo::readStatFields.
bool TAReadStatFields(TABaseFileInfo& info, std::uint32_t fields, tamo::files::ItemMetadata& item);
// As TABaseFileInfo::readLaunchServicesFields.
bool TAReadLaunchServicesFields(TABaseFileInfo& info, std::uint32_t fields, tamo::files::ItemMetadata& item);
// As TABaseFileInfo::readCatalogInfoFields: a final link is followed.
bool TAReadCatalogInfoFields(TABaseFileInfo& info, std::uint32_t fields, tamo::files::ItemMetadata& item);

// The account names a record carries for an owner and a group: the name in
// the system's databases, else the number as text.
std::string TAUserNameForId(uid_t uid);
std::string TAGroupNameForId(gid_t gid);

// The same names, each looked up once while the table lives: the user and
// group databases are read through NSS, which rereads its files for every
// lookup. Whoever holds a table decides how long a name may be kept. Used
// by one thread at a time.
class TAAccountNames {
public:
    const std::string& userName(uid_t uid);
    const std::string& groupName(gid_t gid);
    void clear();

private:
    std::unordered_map<uid_t, std::string> users_;
    std::unordered_map<gid_t, std::string> groups_;
};
