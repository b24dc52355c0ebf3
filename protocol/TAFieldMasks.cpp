#include "protocol/TAFieldMasks.h"

#include "protocol/TABaseFileInfo.h"

namespace {

struct ItemMapping {
    std::uint32_t base;
    std::uint32_t item;
};

// Base field -> record field of a listing item.
constexpr ItemMapping kItemMappings[] = {
    {TAField::fileName, TAFileItemFieldFileName},
    {TAField::nodeType, TAFileItemFieldNodeType},
    {TAField::dataForkLength, TAFileItemFieldFileSize},
    {TAField::creationDate, TAFileItemFieldCreationDate},
    {TAField::modificationDate, TAFileItemFieldModificationDate},
    {TAField::macType, TAFileItemFieldMacType},
    {TAField::macCreator, TAFileItemFieldMacCreator},
    {TAField::locked, TAFileItemFieldItemFlags},
    {TAField::alias, TAFileItemFieldItemFlags},
    {TAField::symlink, TAFileItemFieldItemFlags},
    {TAField::owner, TAFileItemFieldOwner},
    {TAField::group, TAFileItemFieldGroup},
    {TAField::perms, TAFileItemFieldPerms},
    {TAField::invisible, TAFileItemFieldInvisible},
    {TAField::symlinkTarget, TAFileItemFieldAliasSymlinkTarget},
    {TAField::aliasTarget, TAFileItemFieldAliasSymlinkTarget},
    {TAField::finderFlags, TAFileItemFieldFinderFlags},
};

struct OptionMapping {
    std::uint32_t base;
    std::uint16_t option;
};

constexpr OptionMapping kOptionMappings[] = {
    {TAField::macType, TAFileInfoOptionMacType},
    {TAField::macCreator, TAFileInfoOptionMacCreator},
    {TAField::comments, TAFileInfoOptionComments},
    {TAField::creationDate, TAFileInfoOptionCreationDate},
    {TAField::dataForkLength, TAFileInfoOptionDataForkLength},
    {TAField::resourceForkLength, TAFileInfoOptionResourceForkLength},
    {TAField::finderFlags, TAFileInfoOptionFinderFlags},
    {TAField::locked, TAFileInfoOptionLocked},
    {TAField::perms, TAFileInfoOptionPerms},
    {TAField::symlinkTarget, TAFileInfoOptionSymlinkTarget},
};

}  // namespace

std::uint32_t TAFileItemFieldsForBaseFields(std::uint32_t baseFields) {
    std::uint32_t out = 0;
    for (const auto& m : kItemMappings)
        if (baseFields & m.base) out |= m.item;
    return out;
}

std::uint32_t TABaseFieldsForFileItemFields(std::uint32_t itemFields) {
    std::uint32_t out = 0;
    for (const auto& m : kItemMappings)
        if (itemFields & m.item) out |= m.base;
    // The file size is both forks; comments are read for either comment field.
    if (itemFields & TAFileItemFieldFileSize) out |= TAField::resourceForkLength;
    if (itemFields & (TAFileItemFieldShortComments | TAFileItemFieldFullComments)) out |= TAField::comments;
    return out;
}

std::uint16_t TAFileInfoOptionsForBaseFields(std::uint32_t baseFields) {
    std::uint16_t out = 0;
    for (const auto& m : kOptionMappings)
        if (baseFields & m.base) out |= m.option;
    return out;
}

std::uint32_t TABaseFieldsForFileInfoOptions(std::uint16_t options) {
    std::uint32_t out = 0;
    for (const auto& m : kOptionMappings)
        if (options & m.option) out |= m.base;
    return out;
}
