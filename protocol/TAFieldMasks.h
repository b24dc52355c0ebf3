// The field vocabularies of the file records. Three masks name the same
// fields with different bit values: the populated-field mask of
// TABaseFileInfo (TAField), the flag word of a listing item record, which is
// also what listing and file-information requests ask for (TAFileItemField),
// and the options word of a transfer file information record
// (TAFileInfoOption). A bit of one is never a bit of another: convert with
// the functions below, never by value.
#pragma once

#include <cstdint>

enum TAFileItemField : std::uint32_t {
    TAFileItemFieldFileName = 0x80000000,
    TAFileItemFieldNodeType = 0x40000000,
    TAFileItemFieldFileSize = 0x20000000,
    TAFileItemFieldInvisible = 0x10000000,
    TAFileItemFieldAliasSymlinkTarget = 0x08000000,
    TAFileItemFieldCreationDate = 0x04000000,
    TAFileItemFieldModificationDate = 0x02000000,
    TAFileItemFieldMacType = 0x01000000,
    TAFileItemFieldMacCreator = 0x00800000,
    TAFileItemFieldShortComments = 0x00400000,
    TAFileItemFieldFullComments = 0x00200000,
    TAFileItemFieldItemFlags = 0x00100000,
    TAFileItemFieldDateUploaded = 0x00080000,
    TAFileItemFieldDownloadCount = 0x00040000,
    TAFileItemFieldSettableFields = 0x00020000,
    TAFileItemFieldDisplayName = 0x00010000,
    TAFileItemFieldOwner = 0x00008000,
    TAFileItemFieldGroup = 0x00004000,
    TAFileItemFieldPerms = 0x00002000,
    TAFileItemFieldFinderFlags = 0x00001000,
    TAFileItemFieldRemoteIconRef = 0x00000800,
};

enum TAFileInfoOption : std::uint16_t {
    TAFileInfoOptionMacType = 0x8000,
    TAFileInfoOptionMacCreator = 0x4000,
    TAFileInfoOptionComments = 0x2000,
    TAFileInfoOptionCreationDate = 0x1000,
    TAFileInfoOptionDataForkLength = 0x0800,
    TAFileInfoOptionResourceForkLength = 0x0400,
    TAFileInfoOptionFinderFlags = 0x0200,
    TAFileInfoOptionLocked = 0x0100,
    TAFileInfoOptionPerms = 0x0080,
    TAFileInfoOptionSymlinkTarget = 0x0040,
    TAFileInfoOptionPackageIconFile = 0x0020,
    TAFileInfoOptionPackageIconPath = 0x0010,
};

// The record fields that base fields give a listing item: the file size from
// the data fork length, the item-flag byte from locked, alias or symlink, the
// target from either link target. Comments give nothing: a listing carries
// them only when asked for (short or full).
std::uint32_t TAFileItemFieldsForBaseFields(std::uint32_t baseFields);
// The base fields to read from disk for the record fields asked for (a
// listing or file-information request's options).
std::uint32_t TABaseFieldsForFileItemFields(std::uint32_t itemFields);
// The options word bits that base fields give a transfer record (the package
// icon bits come from the record itself).
std::uint16_t TAFileInfoOptionsForBaseFields(std::uint32_t baseFields);
// The base fields an options word carries.
std::uint32_t TABaseFieldsForFileInfoOptions(std::uint16_t options);
