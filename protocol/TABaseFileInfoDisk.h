// The disk readers of TABaseFileInfo over an item already being looked at,
// so that every reader of one item shares one status, one list of its
// attributes and one read of its sidecar (a listing reads each entry this
// way). The TABaseFileInfo members that take a path are these over a fresh
// look at the path; both fill a record alike.
#pragma once

#include <cstdint>

#include "platform/files/ItemMetadata.h"
#include "protocol/TABaseFileInfo.h"

// As TABaseFileInfo::readStatFields.
bool TAReadStatFields(TABaseFileInfo& info, std::uint32_t fields, tamo::files::ItemMetadata& item);
// As TABaseFileInfo::readLaunchServicesFields.
bool TAReadLaunchServicesFields(TABaseFileInfo& info, std::uint32_t fields, tamo::files::ItemMetadata& item);
// As TABaseFileInfo::readCatalogInfoFields: a final link is followed.
bool TAReadCatalogInfoFields(TABaseFileInfo& info, std::uint32_t fields, tamo::files::ItemMetadata& item);
