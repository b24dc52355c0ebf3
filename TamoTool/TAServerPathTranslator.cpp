#include "TamoTool/TAServerPathTranslator.h"

#include "protocol/TAServerFileManager.h"

TAServerPathTranslator& TAServerPathTranslator::defaultTranslator() {
    static auto* translator = new TAServerPathTranslator;
    return *translator;
}

std::optional<std::string> TAServerPathTranslator::translateRemotePath(std::string_view clientPath) const {
    return TAServerFileManager::resolveClientPath(clientPath);
}

std::optional<std::string> TAServerPathTranslator::translateLocalPath(std::string_view localPath) const {
    return TAServerFileManager::clientPathForPath(localPath);
}
